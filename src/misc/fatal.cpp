#include "misc/fatal.h"

#include <cstdio>
#include <string>

namespace {

std::string format_text(const char* format, va_list args)
{
    va_list again;
    va_copy(again, args);
    char small[256];
    const int n = std::vsnprintf(small, sizeof small, format, args);
    std::string text;
    if (n < 0) {
        text = format;
    } else if (static_cast<std::size_t>(n) < sizeof small) {
        text.assign(small, static_cast<std::size_t>(n));
    } else {
        text.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    return text;
}

} // namespace

void fatal(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = format_text(format, args);
    va_end(args);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputs("\n", stderr);
    end_process(1);
}

void warn(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = format_text(format, args);
    va_end(args);
    std::fwrite(text.data(), 1, text.size(), stderr);
}
