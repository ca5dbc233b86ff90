// Ending the run on an error, and the one-write warnings on standard error.
#pragma once

#include <cstdarg>

// Writes the formatted message to standard error without a line end, then a
// line end in a second write, then ends the process with status 1.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One write to standard error of a text that carries its own line end.
void warn(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Ends the process with the given status. The program's own definition calls
// std::exit; a harness that drives the passes in-process may link its own,
// which must not return either.
[[noreturn]] void end_process(int status);
