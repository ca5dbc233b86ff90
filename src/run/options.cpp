// The option scan. Each option is decided by its second character alone (and
// for -n by its third), so -verbose acts as -v; options that take a value
// take the next argument unchanged.
#include <cctype>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "misc/fatal.h"
#include "run/option_grammar.h"
#include "run/run.h"
#include "samplefiles/wav.h"

namespace {

constexpr const char* usage_lines[] = {
    "Usage: %s [options] file.mod >file.dis\n",
    " options:\n",
    "  -c n = set number of channels (aka voices, tracks) to n\n",
    "  -i n = set number of instruments (aka samples) to n\n",
    "      without -c and -i, %s will attempt to figure out\n",
    "      the file format\n",
    "  -np = do not disassemble patterns\n",
    "  -ns = do not disassemble samples\n",
    "  -u  = unused patterns\n",
    "      sometimes there are more patterns in the file than are actually used\n",
    "      in the song.  By default these are ignored.  With the -u flag they are\n",
    "      disassembled.\n",
    "  -v = verbose (another -v = more verbose)\n",
    "  -f x = format of samples, values of x are:\n",
    "         i=internal, s=raw samples (.sam),\n",
    "         a=ascii (.txt), w=Microsoft wave (.wav)\n",
    "         w1=.wav at 11025 Hz, no INFO\n",
    "  -p prefix = prefix of sample output files (defaults to inst)\n",
    "  -s suffix = suffix of sample output files (override format default)\n",
    " file.mod = input file\n",
    " file.dis = output file\n",
};

} // namespace

std::vector<const char*> path_arguments(int argc, char** argv)
{
    std::vector<const char*> paths;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-')
            paths.push_back(argv[i]);
        else if (option_takes_value(argv[i]))
            ++i;
    }
    return paths;
}

void show_usage(const char* program)
{
    for (const char* line : usage_lines)
        std::fprintf(stderr, line, program, program);
    fatal("Operation Aborted.");
}

run_args scan_options(int argc, char** argv)
{
    const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "brindle";
    run_args args;
    scanned_count channels{false, mod.channels, {}};
    scanned_count instruments{false, mod.instruments, {}};

    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-') {
            if (args.have_input)
                show_usage(program);
            args.input_path = arg;
            args.have_input = true;
            continue;
        }
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        switch (option_letter(arg)) {
        case 'v':
            if (mod.verbose < INT16_MAX)
                ++mod.verbose;
            break;
        case 'c':
        case 'i': {
            if (value == nullptr)
                show_usage(program);
            ++i;
            scanned_count n = scan_count(value);
            if (n.scanned)
                (arg[1] == 'c' ? channels : instruments) = std::move(n);
            break;
        }
        case 'n':
        case 'N':
            if (skips_patterns(arg))
                args.skip_patterns = true;
            else if (skips_samples(arg))
                args.skip_samples = true;
            else
                show_usage(program);
            break;
        case 'f': {
            if (value == nullptr)
                show_usage(program);
            ++i;
            const sample_format_record* chosen = format_of_value(value);
            if (chosen == nullptr)
                show_usage(program);
            args.format = chosen->format;
            if (chosen->default_suffix != nullptr)
                args.suffix = chosen->default_suffix;
            // -f w1: the common rate and no INFO chunk. Nothing sets them back.
            if (is_plain_wave_value(*chosen, value)) {
                mod.wav_rate = plain_wave_rate;
                mod.wav_info = false;
            }
            break;
        }
        case 'p':
        case 's': {
            // With no next argument the prefix or suffix becomes none.
            std::optional<std::string>& target = arg[1] == 'p' ? args.prefix : args.suffix;
            if (value == nullptr) {
                target.reset();
            } else {
                target = value;
                ++i;
            }
            break;
        }
        case 'u':
            mod.unused_patterns = true;
            break;
        case 't':
            // Detection also takes the tags of other trackers; with -c it
            // does not run, and -t does nothing.
            mod.other_tags = true;
            break;
        case 'm':
            // Without a file format there are no names to give: -m does
            // nothing then.
            args.instrument_names = true;
            break;
        case 'x':
            // The exact listing holds every stored pattern, as -u lists them.
            args.exact = true;
            mod.unused_patterns = true;
            break;
        default:
            show_usage(program);
        }
    }
    if (!args.have_input)
        show_usage(program);

    // A pattern of 64 rows x 4 bytes must fit the signed 16-bit pattern size,
    // and the instrument table has 31 records. Without -c, detection decides
    // the instrument count, so -i alone is not checked.
    if (channel_count_refused(channels.value))
        fatal(bad_channel_count, channels.text.c_str());
    if (instrument_count_refused(channels.value, instruments.value))
        fatal(bad_instrument_count, instruments.text.c_str(), max_instruments);
    // The exact listing stands for every byte of the module: without the
    // patterns or the samples it could not.
    if (args.exact && (args.skip_patterns || args.skip_samples))
        fatal("Bad option -x with %s: an exact listing holds every pattern and every sample",
              args.skip_patterns && args.skip_samples ? "-np and -ns" : args.skip_patterns ? "-np" : "-ns");
    mod.channels = static_cast<std::int16_t>(channels.value);
    if (instruments.value >= INT16_MIN && instruments.value <= INT16_MAX)
        mod.instruments = static_cast<std::int16_t>(instruments.value);
    return args;
}
