// How brindle's option scan reads its arguments: an option is decided by
// its second character alone (and -n by its third), and -c, -i, -f, -p and
// -s take the next argument as their value, whatever it holds. The scan
// follows these rules, and brindle-batch reads the options it passes on to
// brindle by them, so the two cannot read one command line differently.
#pragma once

#include <cctype>
#include <climits>
#include <string>
#include <string_view>

#include "reader/mod_state.h"
#include "samplefiles/sample_formats.h"

// The character that decides an option ("-verbose" is -v); '\0' for "-".
constexpr char option_letter(std::string_view option) { return option.size() > 1 ? option[1] : '\0'; }

// Whether the option takes the next argument as its value.
constexpr bool option_takes_value(std::string_view option)
{
    switch (option_letter(option)) {
    case 'c':
    case 'i':
    case 'f':
    case 'p':
    case 's': return true;
    default: return false;
    }
}

// -np and -ns (in either case, of both letters): no pattern blocks, no
// sample data.
constexpr bool is_skip_option(std::string_view option)
{
    const char letter = option_letter(option);
    return letter == 'n' || letter == 'N';
}
constexpr bool skips_patterns(std::string_view option)
{
    return is_skip_option(option) && option.size() > 2 && (option[2] == 'p' || option[2] == 'P');
}
constexpr bool skips_samples(std::string_view option)
{
    return is_skip_option(option) && option.size() > 2 && (option[2] == 's' || option[2] == 'S');
}

// The sample format that a value of -f chooses, by its first character;
// none for a value that chooses none.
constexpr const sample_format_record* format_of_value(std::string_view value)
{
    if (value.empty())
        return nullptr;
    for (const sample_format_record& f : sample_formats)
        if (f.option_letter == value[0])
            return &f;
    return nullptr;
}

// -f w1: the WAVE files at the common rate, without the INFO chunk.
constexpr bool is_plain_wave_value(const sample_format_record& chosen, std::string_view value)
{
    return chosen.format == sample_format::wav && value.size() > 1 && value[1] == '1';
}

// A count as "%d" reads it: leading white space, an optional sign, digits;
// whatever follows is ignored. Values beyond int saturate (and are then
// refused by the range checks) instead of wrapping.
struct scanned_count {
    bool scanned = false;
    long long value = 0;
    std::string text;  // the sign and digits as given, for messages
};

inline scanned_count scan_count(const char* text)
{
    const char* at = text;
    while (std::isspace(static_cast<unsigned char>(*at)))
        ++at;
    const char* number = at;
    bool negative = false;
    if (*at == '+' || *at == '-')
        negative = *at++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*at)))
        return {};
    long long value = 0;
    constexpr long long limit = 1LL << 40;
    for (; std::isdigit(static_cast<unsigned char>(*at)); ++at) {
        if (value < limit)
            value = value * 10 + (*at - '0');
    }
    if (value > INT_MAX)
        value = negative ? -static_cast<long long>(INT_MAX) - 1 : INT_MAX;
    // The value as a plain decimal, also when it is too large for any type.
    const char* digits = number + (*number == '+' || *number == '-' ? 1 : 0);
    while (*digits == '0' && digits + 1 < at)
        ++digits;
    std::string shown = std::string(negative && *digits != '0' ? "-" : "") + std::string(digits, at);
    return {true, negative ? -value : value, std::move(shown)};
}

// The refusals of counts out of range: a pattern of 64 rows x 4 bytes a
// channel must fit the signed 16-bit pattern size, and the instrument table
// has at most max_instruments records.
inline constexpr char bad_channel_count[] = "Bad channel count %s for -c: must be from 1 to 127 (0 detects the format)";
inline constexpr char bad_instrument_count[] = "Bad instrument count %s for -i: must be from 0 to %d";
constexpr bool channel_count_refused(long long channels) { return channels < 0 || channels > 127; }
// Without -c, detection decides the instrument count, so -i alone is not
// checked.
constexpr bool instrument_count_refused(long long channels, long long instruments)
{
    return channels != 0 && (instruments < 0 || instruments > max_instruments);
}
