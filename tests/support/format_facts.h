// What the tests know of each sample format, written out here once: the
// value of -f that chooses it, its name in the listing's sample_format line,
// its file suffix, whether its files hold the whole sample, and whether they
// are WAVE files. They are written by hand, not taken from the program's
// format table; test_facts checks that the two hold the same formats, so a format added to the program fails the suite until
// it is added here, and every test that walks this list then covers it.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace modtest {

struct format_fact {
    const char* option;        // the value of -f
    const char* listing_name;  // after " sample_format"; none for the internal format
    const char* suffix;        // the suffix of its files; none for the internal format
    bool whole_sample;         // the files begin at the instrument's first byte, not its second word
    bool wave;                 // RIFF WAVE files
    const char* low_rate;      // the value of -f for the same files at 11025 Hz without INFO, or none

    bool writes_files() const { return suffix != nullptr; }
};

inline constexpr format_fact format_facts[] = {
    {"i", nullptr, nullptr, false, false, nullptr},
    {"s", "sam", ".sam", false, false, nullptr},
    {"a", "txt", ".txt", false, false, nullptr},
    {"w", "wav", ".wav", false, true, "w1"},
    {"l", "wavloop", ".wav", true, true, nullptr},
    {"8", "8svx", ".8svx", true, false, nullptr},
};

// The format that a value of -f chooses: its first character decides.
inline const format_fact& format_of_option(std::string_view option)
{
    for (const format_fact& f : format_facts)
        if (!option.empty() && option[0] == f.option[0])
            return f;
    throw std::invalid_argument("no sample format for -f " + std::string(option));
}

// Every value of -f that writes sample files, each with its format's facts
// (option set to that value): each file format's letter, and after it the
// value of its low-rate files where it has one (-f w1).
inline std::vector<format_fact> file_format_options()
{
    std::vector<format_fact> out;
    for (const format_fact& f : format_facts) {
        if (!f.writes_files())
            continue;
        out.push_back(f);
        if (f.low_rate != nullptr) {
            format_fact low = f;
            low.option = f.low_rate;
            out.push_back(low);
        }
    }
    return out;
}

// "-f VALUE" for every value of file_format_options(), each a command line
// of its own.
inline std::vector<std::vector<std::string>> file_format_option_sets()
{
    std::vector<std::vector<std::string>> out;
    for (const format_fact& f : file_format_options())
        out.push_back({"-f", f.option});
    return out;
}

// The message that ends a run which cannot create the sample file `name`.
inline std::string cannot_create_message(const format_fact& f, const std::string& name)
{
    return f.wave ? "Cant create " + name + "\n" : "Error: Can't open file " + name + " for writing\n\n";
}

// The lines that name an instrument's sample file in the listing.
inline std::string sample_file_lines(const format_fact& f, const std::string& filename)
{
    if (!f.writes_files())
        return "";
    return std::string(" sample_format ") + f.listing_name + "\n sample_filename " + filename + "\n";
}

} // namespace modtest
