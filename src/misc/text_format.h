// printf's formats into strings, for messages made away from the place that
// prints them.
#pragma once

#include <cstdarg>
#include <string>

// printf's format and arguments as a string.
std::string text_of(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with the arguments as a va_list, which it leaves as it found it.
std::string text_of_list(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
