# The one test of a build configured without libsndfile or libsoxr: it fails, and says why.
message(FATAL_ERROR "libsndfile or libsoxr was not found through pkg-config when this build was configured, so "
  "neither brindle-as nor any test was built. Install them (on Debian or Ubuntu: sudo apt-get install pkgconf "
  "libsndfile1-dev libsoxr-dev), then configure, build and test again.")
