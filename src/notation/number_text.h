// Decimal numbers as the listing writes them: the digits alone, no sign for
// 0 and up, no leading zeros. Both the listing and the assembler's check of
// a listed text use these.
#pragma once

#include <charconv>
#include <string>
#include <string_view>

// The digits of 0 to 4095 (every row, instrument, period and parameter of a
// note), four to an entry, with the count of digits.
struct small_number_text {
    char digits[4];
    unsigned char size;
};

inline constexpr auto small_number_texts = [] {
    struct table {
        small_number_text entry[4096];
    } t{};
    for (int v = 0; v < 4096; ++v) {
        small_number_text& e = t.entry[v];
        const int size = v >= 1000 ? 4 : v >= 100 ? 3 : v >= 10 ? 2 : 1;
        int rest = v;
        for (int k = size - 1; k >= 0; --k) {
            e.digits[k] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        }
        e.size = static_cast<unsigned char>(size);
    }
    return t;
}();

inline void append_number(std::string& out, long long value)
{
    if (value >= 0 && value < 4096) {
        const small_number_text& e = small_number_texts.entry[value];
        out.append(e.digits, e.size);
        return;
    }
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

// A number as a person wrote it ("-" and digits), for a message: its digits
// without leading zeros and its sign unless it is 0, so that the text is the
// number's own decimal, and one too large for any field is quoted whole
// rather than as the value its reading stopped at.
inline std::string written_number(std::string_view text)
{
    const bool negative = !text.empty() && text.front() == '-';
    std::string_view digits = text.substr(negative ? 1 : 0);
    while (digits.size() > 1 && digits.front() == '0')
        digits.remove_prefix(1);
    std::string out(negative && digits != "0" ? "-" : "");
    out.append(digits);
    return out;
}
