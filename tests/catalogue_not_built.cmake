# The test that stands for the tests of brindle-batch's catalogue when SQLite
# or nettle is missing: it fails, and says why.
message(FATAL_ERROR "brindle-batch was built without --catalog, so its tests cannot run: SQLite or nettle was not found (on Debian: apt-get install libsqlite3-dev nettle-dev pkg-config)")
