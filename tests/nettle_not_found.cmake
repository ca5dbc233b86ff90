# The test that stands for brindle-info's tests when nettle is missing: it
# fails, and says why.
message(FATAL_ERROR "brindle-info was not built, so its tests cannot run: nettle was not found (on Debian: apt-get install nettle-dev pkg-config)")
