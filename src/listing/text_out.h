// Composing listing text in memory and handing it to standard output in
// large writes, instead of one formatted print per value.
#pragma once

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

inline void append_number(std::string& out, long long value)
{
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

inline void append_text(std::string& out, std::string_view text) { out.append(text); }

// Writes the text to standard output and empties it. Errors are left in the
// stream's indicator, which the run tests once at its end.
inline void flush_text(std::string& out)
{
    if (!out.empty())
        std::fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
}
