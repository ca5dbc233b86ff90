#include "misc/fatal.h"

#include <cstdio>

// Neither function touches the heap: "Out of Memory" must still reach the
// user when memory is exhausted.

void fatal(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputs("\n", stderr);
    end_process(1);
}

void warn(const char* format, ...)
{
    // Composed first, so that the warning goes out in one write.
    char text[1024];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof text)
        std::fwrite(text, 1, static_cast<std::size_t>(n), stderr);
    else
        std::vfprintf(stderr, format, again);
    va_end(again);
    va_end(args);
}
