/*
 * Formats in two passes, each over its own copy of the argument list: the first only measures, the
 * second writes into a string of that length.
 */
#include "misc/text_format.h"

#include <cstdio>

std::string text_of_list(const char* format, va_list args)
{
    va_list size_args;
    va_copy(size_args, args);
    const int n = std::vsnprintf(nullptr, 0, format, size_args);
    va_end(size_args);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) {
        va_list text_args;
        va_copy(text_args, args);
        // The extra byte is the terminating zero, which lands on the string's own.
        std::vsnprintf(text.data(), text.size() + 1, format, text_args);
        va_end(text_args);
    }
    return text;
}

std::string text_of(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = text_of_list(format, args);
    va_end(args);
    return text;
}
