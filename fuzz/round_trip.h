// The assembler's round trip, checked by the fuzz target for every module
// that lists: the listing of the module that brindle-as makes of a listing
// is that listing, but for its mod_filename line, and the sample files
// written from it hold the same sample bytes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "modkit/fuzz_options.h"

struct round_trip_hooks {
    // Runs brindle or brindle-as in-process with these arguments (the
    // program's name first) and returns its exit status.
    std::function<int(const std::vector<std::string>&)> brindle;
    std::function<int(const std::vector<std::string>&)> assembler;
    // Reports a broken promise and ends the fuzz run.
    std::function<void(const char* what, const std::string& detail)> broken;
};

// In the fuzz target's work folder, which holds the module as
// fuzzopt::input_name: the exact listing's round trip (brindle -x with the
// input's options, assembled, gives the module's very bytes back, whenever
// brindle -x lists it); the round trip for the options of the input (without
// the command line's oddities and without -np and -ns) and, when `o` asks
// for more verbosity after the path, for a second set drawn from them. A set
// whose first listing fails, and the three listings that cannot come back (a
// one-word instrument, pattern 256, a name that holds a line feed or ends in
// a carriage return), are skipped. Leaves the folder as it found it.
void check_round_trip(const fuzzopt::options& o, const round_trip_hooks& hooks);
