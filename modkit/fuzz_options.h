// How the fuzz target turns its first bytes into a command line. The fuzz
// target and the seed generator share this layout, so that a seed's option
// bytes mean what the generator meant.
//
// byte 0: bits 0-1 verbose level (that many -v), bit 2 -u, bit 3 -np,
//         bit 4 -ns, bits 5-7 the low three bits of the -f value's index
//         (format_values)
// byte 1: bits 0-3 the -c value, bits 4-7 the -i value (nullptr = option absent)
// byte 2: bits 0-2 the -p value, bits 3-5 the -s value, bit 6 the input path
//         before the options, bit 7 an odd argument first (odd_values, by byte 3)
// byte 3: bits 0-2 which odd argument; bits 3-6 a final option without its
//         value: -p, -s, -c, -f; bit 7 a second -v -v after the path
// byte 4: bit 0 the high bit of the -f value's index; bit 1 -x; bits 2-7
//         unused
// Everything after the option bytes is the module, written to in0.mod.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzopt {

inline constexpr std::size_t option_bytes = 5;
inline constexpr const char* input_name = "in0.mod";
// A folder next to the input, for prefixes that name it.
inline constexpr const char* sub_folder = "dir";

// A value with spaces stands for one -f for each word: "w1 w" is -f w1
// followed by -f w, still 11025 Hz without INFO.
inline constexpr const char* format_values[16] = {
    nullptr, "i", "s", "a", "w", "w1", "wav", "w1 w", "l", "l1", "loop", "w1 l", "l w1", "s l", "l i", "l s",
};
inline constexpr const char* channel_values[16] = {
    nullptr, nullptr, nullptr, nullptr, "0", "4", "6", "8", "1", "3", "127", "128", "-1", "99999999999", "-0004", " 8",
};
inline constexpr const char* instrument_values[16] = {
    nullptr, nullptr, "15", "31", "0", "1", "32", "-1", "2147483648", "5", "30", "+3", "x", "-99999999999", "31", "15",
};
// "in" with the suffix ".mod" names instrument 0's file in0.mod: the input.
inline constexpr const char* prefix_values[8] = {nullptr, "", "p", "dir/", "nodir/x", "in", "-", "long"};
inline constexpr const char* suffix_values[8] = {nullptr, "", ".r", ".mod", "/", "long", "-x", ".wav"};
// "-f" first takes the next argument as its value, the input path among them.
inline constexpr const char* odd_values[8] = {"-verbose", "-u2", "-NP", "-nS", "-y", "-", "second.mod", "-f"};
inline constexpr const char* final_options[4] = {"-p", "-s", "-c", "-f"};

// Long enough that no file system takes the name.
inline std::string long_text() { return std::string(300, 'L'); }

struct options {
    int verbose = 0;
    bool unused = false;
    bool exact = false;
    bool skip_patterns = false;
    bool skip_samples = false;
    const char* format = nullptr;
    const char* channels = nullptr;
    const char* instruments = nullptr;
    const char* prefix = nullptr;
    const char* suffix = nullptr;
    bool path_first = false;
    const char* odd = nullptr;
    const char* final_option = nullptr;
    bool more_verbose = false;
};

inline options decode(const std::uint8_t* b)
{
    options o;
    o.verbose = b[0] & 3;
    o.unused = (b[0] & 4) != 0;
    o.exact = (b[4] & 2) != 0;
    o.skip_patterns = (b[0] & 8) != 0;
    o.skip_samples = (b[0] & 16) != 0;
    o.format = format_values[(b[0] >> 5) | (b[4] & 1) << 3];
    o.channels = channel_values[b[1] & 15];
    o.instruments = instrument_values[b[1] >> 4];
    o.prefix = prefix_values[b[2] & 7];
    o.suffix = suffix_values[(b[2] >> 3) & 7];
    o.path_first = (b[2] & 64) != 0;
    if ((b[2] & 128) != 0)
        o.odd = odd_values[b[3] & 7];
    for (int k = 0; k < 4; ++k) {
        if ((b[3] & (8 << k)) != 0) {
            o.final_option = final_options[k];
            break;
        }
    }
    o.more_verbose = (b[3] & 128) != 0;
    return o;
}

inline std::vector<std::uint8_t> encode(const options& o)
{
    auto index_of = [](const char* const* table, int n, const char* value) {
        for (int i = 0; i < n; ++i) {
            if (table[i] == value || (table[i] != nullptr && value != nullptr && std::string(table[i]) == value))
                return i;
        }
        return 0;
    };
    std::vector<std::uint8_t> b(option_bytes, 0);
    const int format = index_of(format_values, 16, o.format);
    b[0] = static_cast<std::uint8_t>((o.verbose & 3) | (o.unused ? 4 : 0) | (o.skip_patterns ? 8 : 0) |
                                     (o.skip_samples ? 16 : 0) | (format & 7) << 5);
    b[1] = static_cast<std::uint8_t>(index_of(channel_values, 16, o.channels) |
                                     index_of(instrument_values, 16, o.instruments) << 4);
    b[2] = static_cast<std::uint8_t>(index_of(prefix_values, 8, o.prefix) | index_of(suffix_values, 8, o.suffix) << 3 |
                                     (o.path_first ? 64 : 0) | (o.odd != nullptr ? 128 : 0));
    int final_bit = 0;
    for (int k = 0; k < 4; ++k) {
        if (o.final_option != nullptr && std::string(final_options[k]) == o.final_option)
            final_bit = 8 << k;
    }
    b[3] = static_cast<std::uint8_t>((o.odd != nullptr ? index_of(odd_values, 8, o.odd) : 0) | final_bit |
                                     (o.more_verbose ? 128 : 0));
    b[4] = static_cast<std::uint8_t>(format >> 3 | (o.exact ? 2 : 0));
    return b;
}

// The values of the -f options, in order; none without -f.
inline std::vector<std::string> format_args(const options& o)
{
    std::vector<std::string> values;
    if (o.format == nullptr)
        return values;
    std::string word;
    for (const char* c = o.format;; ++c) {
        if (*c == ' ' || *c == '\0') {
            values.push_back(word);
            word.clear();
            if (*c == '\0')
                break;
        } else {
            word.push_back(*c);
        }
    }
    return values;
}

// The command line, program name first.
inline std::vector<std::string> arguments(const options& o)
{
    auto text = [](const char* value) { return std::string(value) == "long" ? long_text() : std::string(value); };
    std::vector<std::string> args{"brindle"};
    if (o.odd != nullptr)
        args.emplace_back(o.odd);
    if (o.path_first)
        args.emplace_back(input_name);
    for (int i = 0; i < o.verbose; ++i)
        args.emplace_back("-v");
    if (o.unused)
        args.emplace_back("-u");
    if (o.exact)
        args.emplace_back("-x");
    if (o.skip_patterns)
        args.emplace_back("-np");
    if (o.skip_samples)
        args.emplace_back("-ns");
    for (const std::string& value : format_args(o))
        args.insert(args.end(), {"-f", value});
    if (o.channels != nullptr)
        args.insert(args.end(), {"-c", o.channels});
    if (o.instruments != nullptr)
        args.insert(args.end(), {"-i", o.instruments});
    if (o.prefix != nullptr)
        args.insert(args.end(), {"-p", text(o.prefix)});
    if (o.suffix != nullptr)
        args.insert(args.end(), {"-s", text(o.suffix)});
    if (!o.path_first)
        args.emplace_back(input_name);
    if (o.more_verbose)
        args.insert(args.end(), {"-v", "-v"});
    if (o.final_option != nullptr)
        args.emplace_back(o.final_option);
    return args;
}

} // namespace fuzzopt
