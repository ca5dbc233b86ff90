// The command line and the run sequence.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "reader/mod_state.h"
#include "samplefiles/sample_formats.h"

struct run_args {
    std::string input_path;
    bool have_input = false;
    sample_format format = sample_format::internal;
    std::optional<std::string> prefix;
    std::optional<std::string> suffix;
    bool skip_patterns = false;
    bool skip_samples = false;
    bool exact = false;  // -x
    bool instrument_names = false;  // -m: sample files named after their instruments too
};

// Writes the usage screen to standard error and ends the run with status 1.
[[noreturn]] void show_usage(const char* program);

// Scans the options into `mod` and the run arguments; shows the usage screen
// for anything it does not accept, and refuses channel and instrument counts
// the layout cannot hold.
run_args scan_options(int argc, char** argv);

// The arguments that the option scan takes as input paths: each one that is
// neither an option nor an option's value, also past the first argument
// that the scan refuses.
std::vector<const char*> path_arguments(int argc, char** argv);

// Opens the input in binary mode, having stored its size in mod.file_size.
// Ends the run at once when standard output or standard error is that file.
std::FILE* open_mod_file(const char* path);

// One whole run: options, detection, header, listing, sample pass. Returns
// the exit status of a complete run; every failure ends the process through
// end_process().
int brindle_main(int argc, char** argv);
