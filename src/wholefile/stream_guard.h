// A run's standard streams never go into the file it reads: with standard
// output or standard error open on that file (">>", "1<>", "2>>" onto it),
// the run ends before anything more is written. brindle keeps them off its
// module, brindle-as off its listing.
#pragma once

#include <sys/stat.h>

// Standard error on `input`: any message would land in it, so the run ends
// with status 1 and none. Only a regular file counts.
void keep_log_off(const struct stat& input);
// Standard output on `input`: the run ends with "Error: standard output is
// the input file PATH; not writing the PRODUCT into it". Only a regular
// file counts.
void keep_output_off(const struct stat& input, const char* path, const char* product);
// The end when standard error may be a file that no message must reach.
[[noreturn]] void end_without_message();
