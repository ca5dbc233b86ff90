# The one test of a build configured without GoogleTest: it fails, and says why.
message(FATAL_ERROR "GoogleTest was not found when this build was configured, so no test was built. "
  "Install it (on Debian or Ubuntu: sudo apt-get install libgtest-dev libgmock-dev), then configure, build and test again.")
