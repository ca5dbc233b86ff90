// How brindle's option scan reads its arguments: an option is decided by
// its second character alone (and -n by its third), and -c, -i, -f, -p and
// -s take the next argument as their value, whatever it holds. The scan
// follows these rules, and brindle-batch reads the options it passes on to
// brindle by them, so the two cannot read one command line differently.
#pragma once

#include <string_view>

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
