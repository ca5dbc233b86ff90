// The batch's command line, in GNU style: options and SOURCEs in any order,
// long options with "=VALUE" or the next argument, and after "--" the
// options that every run of brindle gets.
#include <charconv>
#include <string>
#include <string_view>

#include "batch/batch.h"
#include "run/option_grammar.h"

namespace batch {

namespace {

// Checked in apply before the count is narrowed to unsigned, so the cast there cannot lose digits.
inline constexpr unsigned max_jobs = 4096;

enum class option_id {
    output, jobs, all_files, force, progress, no_progress, brindle, catalogue, no_listings, strict, help, version
};

// One row of the table below. takes_value decides how parse_command_line treats the argument: true
// makes it look for a value, attached or next, and false makes it refuse an attached one.
struct known_option {
    std::string_view long_name;
    char short_name;  // '\0' = none
    bool takes_value;
    option_id id;
};

// A new option needs a row here, an option_id, a case in apply and a line in help_text. The
// lookups take the first matching row, so a name must not appear twice.
constexpr known_option known_options[] = {
    {"output", 'o', true, option_id::output},
    {"jobs", 'j', true, option_id::jobs},
    {"all-files", '\0', false, option_id::all_files},
    {"force", '\0', false, option_id::force},
    {"progress", '\0', false, option_id::progress},
    {"no-progress", '\0', false, option_id::no_progress},
    {"brindle", '\0', true, option_id::brindle},
    {"catalog", '\0', true, option_id::catalogue},
    {"no-listings", '\0', false, option_id::no_listings},
    {"strict", '\0', false, option_id::strict},
    {"help", '\0', false, option_id::help},
    {"version", '\0', false, option_id::version},
};

// The whole name must match: "--out" does not stand for "--output", and the empty name of "--=x"
// finds nothing. Null means unknown, and the caller words the refusal.
const known_option* find_long(std::string_view name)
{
    for (const known_option& known : known_options)
        if (known.long_name == name)
            return &known;
    return nullptr;
}

// Rows without a letter hold '\0', which is skipped explicitly so that such a row can never be the
// answer. Upper and lower case differ here.
const known_option* find_short(char name)
{
    for (const known_option& known : known_options)
        if (known.short_name != '\0' && known.short_name == name)
            return &known;
    return nullptr;
}

// Applies one option; returns "" or why it is refused.
std::string apply(command_line& line, const known_option& known, std::string_view shown, const std::string& value)
{
    // Each case overwrites its field, so a repeated option takes its last value: -j 2 -j 8 gives 8
    // jobs. --progress and --no-progress share one field, so the later of the two wins.
    switch (known.id) {
    case option_id::output:
        if (value.empty())
            return "the output folder given to " + std::string(shown) + " is empty";
        line.output = value;
        break;
    case option_id::jobs: {
        unsigned long long n = 0;
        const char* end = value.data() + value.size();
        // from_chars accepts no blank or sign here and stops at the first character that is no
        // digit, hence the test that it reached the end. "8" passes; "8x" stops early, "0" is
        // below the range, and a number too long for n comes back as an error.
        const auto [at, error] = std::from_chars(value.data(), end, n);
        if (value.empty() || error != std::errc() || at != end || n < 1 || n > max_jobs)
            return std::string(shown) + " needs a number of jobs from 1 to " + decimal(static_cast<long long>(max_jobs)) +
                   ", not '" + value + "'";
        line.jobs = static_cast<unsigned>(n);
        break;
    }
    case option_id::all_files:
        line.all_files = true;
        break;
    case option_id::force:
        line.force = true;
        break;
    case option_id::progress:
        line.progress = progress_choice::on;
        break;
    case option_id::no_progress:
        line.progress = progress_choice::off;
        break;
    case option_id::brindle:
        if (value.empty())
            return "the program given to " + std::string(shown) + " is empty";
        line.brindle = value;
        break;
    case option_id::catalogue:
        if (value.empty())
            return "the catalogue given to " + std::string(shown) + " is empty";
        line.catalogue = value;
        break;
    case option_id::no_listings:
        line.no_listings = true;
        break;
    case option_id::strict:
        line.strict = true;
        break;
    case option_id::help:
        line.help = true;
        break;
    case option_id::version:
        line.version = true;
        break;
    }
    return {};
}

} // namespace

// Reads the arguments from left to right and stops at the first refusal, leaving the line half
// filled. The caller must therefore look at the refusal before using any field of the line.
parsed_command_line parse_command_line(int argc, const char* const* argv)
{
    parsed_command_line parsed;
    command_line& line = parsed.line;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            // Everything after the first "--" is copied as it stands, even -o or another "--".
            // Judging these options is left to scan_brindle_options.
            for (++i; i < argc; ++i)
                line.brindle_options.emplace_back(argv[i]);
            break;
        }
        // A lone "-" is a name, as it is to most programs.
        if (arg.size() < 2 || arg[0] != '-') {
            // An empty argument is shorter than two characters and so arrives here as a SOURCE. It
            // is refused at once, as it names nothing.
            if (arg.empty()) {
                parsed.refusal = "a SOURCE is an empty name";
                return parsed;
            }
            line.sources.emplace_back(arg);
            continue;
        }
        const known_option* known = nullptr;
        std::string shown;
        std::optional<std::string> attached;
        if (arg[1] == '-') {
            const std::string_view body = arg.substr(2);
            // The first '=' splits name from value, so "--output=a=b" gives the value "a=b".
            // Without one, substr takes the whole body as the name. "--output=" attaches an empty
            // value, which apply refuses, and does not fall back to the next argument.
            const std::size_t equals = body.find('=');
            known = find_long(body.substr(0, equals));
            shown = "--" + std::string(body.substr(0, equals));
            if (equals != std::string_view::npos)
                attached = std::string(body.substr(equals + 1));
        } else {
            // Whatever follows the letter is its value: "-j8" attaches "8", while "-j=8" attaches
            // "=8" and fails as a number. Letters are not bundled.
            known = find_short(arg[1]);
            shown = std::string(arg.substr(0, 2));
            if (arg.size() > 2)
                attached = std::string(arg.substr(2));
        }
        if (known == nullptr) {
            parsed.refusal = "unknown option " + std::string(arg);
            return parsed;
        }
        std::string value;
        if (known->takes_value) {
            if (attached) {
                value = *attached;
            } else if (i + 1 < argc) {
                // The next argument is taken whatever it looks like, so "-o -j" names a folder
                // "-j", and a "--" in this place is a value and not the end of the options.
                value = argv[++i];
            } else {
                parsed.refusal = "option " + shown + " needs a value";
                return parsed;
            }
        } else if (attached) {
            parsed.refusal = "option " + shown + " takes no value";
            return parsed;
        }
        parsed.refusal = apply(line, *known, shown, value);
        if (!parsed.refusal.empty())
            return parsed;
    }
    // Help and version need neither a folder nor a SOURCE, so they leave before the checks for
    // completeness. A malformed option anywhere before "--" has already been refused by then.
    if (line.help || line.version)
        return parsed;
    // These checks wait for the end of the loop because options and SOURCEs may come in any order.
    // Just the first thing lacking is reported.
    if (line.output.empty())
        parsed.refusal = "no output folder: give one with -o DIR";
    else if (line.sources.empty())
        parsed.refusal = "no SOURCE: give the folders or modules to list";
    else if (line.no_listings && !line.catalogue)
        parsed.refusal = "--no-listings needs --catalog FILE: without listings the batch makes only the catalogue";
    return parsed;
}

std::string usage_text()
{
    return "Usage: brindle-batch [OPTIONS] SOURCE... [-- BRINDLE-OPTIONS]\n"
           "Try 'brindle-batch --help' for more information.\n";
}

// The option lines repeat known_options by hand, and nothing checks that the two agree.
std::string help_text()
{
    return "Usage: brindle-batch [OPTIONS] SOURCE... [-- BRINDLE-OPTIONS]\n"
           "Lists every module under each SOURCE with brindle, several at a time, into\n"
           "DIR/<last component of SOURCE>/, and accounts for each in DIR/report.tsv.\n"
           "Modules are the regular files whose names end in .mod or begin with mod.\n"
           "(in any case); a listing and its sample folder appear only when their run\n"
           "succeeded, and a module unchanged since the last batch into DIR is skipped.\n"
           "\n"
           "  -o, --output DIR   the output folder (required)\n"
           "  -j, --jobs N       N runs at a time (default: one a processor)\n"
           "      --all-files    every regular file is a module\n"
           "      --force        list every module again, changed or not\n"
           "      --progress     a progress line on standard error, terminal or not\n"
           "      --no-progress  no progress line\n"
           "      --brindle PATH the brindle to run (default: the one installed beside\n"
           "                     brindle-batch, else brindle on PATH)\n"
           "      --catalog FILE keep each module's facts in the SQLite database FILE\n"
           "      --no-listings  with --catalog: the catalogue alone, no listing\n"
           "      --strict       brindle reads no tag that only other trackers write\n"
           "      --help         this text\n"
           "      --version      the version\n"
           "\n"
           "BRINDLE-OPTIONS go to every run (-v, -u, -f x, -c n, -i n, -np, -ns); with a\n"
           "sample format, the samples of song.mod go to song.mod.samples/ beside its\n"
           "listing song.mod.dis, so -p and -s are the batch's own.\n"
           "\n"
           "Exit status: 0 when no module failed, 1 when any did, 2 for a malformed\n"
           "command line or a set-up error. Manual page: brindle-batch(1).\n";
}

// Gathers what the batch itself must know about brindle's options and refuses those it sets for
// each run. It has to step over values just as brindle does, or a value would be taken for an
// option.
brindle_options_scan scan_brindle_options(const std::vector<std::string>& options)
{
    brindle_options_scan scan;
    for (std::size_t i = 0; i < options.size(); ++i) {
        const std::string& arg = options[i];
        if (arg.empty() || arg[0] != '-') {
            scan.refusal = "'" + arg + "' after -- is no option: brindle-batch gives each run its module";
            return scan;
        }
        // Only the second character counts, as brindle reads it: -pfoo is -p.
        const char letter = option_letter(arg);
        const std::string shown = arg.size() > 2 ? arg + " (read as -" + letter + ")" : arg;
        // Settled before i moves. For { "-f", VALUE, "-v" }, i goes from 0 to 1, so that
        // options[i] is the value in the switch, and the loop then continues at "-v". When the
        // option comes last, i stays and there is no value to look at.
        const bool has_value = i + 1 < options.size();
        if (option_takes_value(arg))
            i += has_value ? 1 : 0;
        switch (letter) {
        case 'p':
            scan.refusal = shown + " after -- is the batch's own: the sample files of song.mod go to song.mod.samples/";
            return scan;
        case 's':
            scan.refusal = shown + " after -- is the batch's own: the sample files keep their format's suffix";
            return scan;
        case 'f':
            // The first character of the value picks the format, from
            // brindle's own table; one it lacks is brindle's to refuse.
            if (has_value) {
                // A later -f with a known format overrides an earlier one, while an unknown value
                // leaves the earlier answer standing.
                if (const sample_format_record* chosen = format_of_value(options[i]))
                    scan.sample_files = chosen->format != sample_format::internal;
            }
            break;
        case 'n':
        case 'N':
            // The letter alone does not settle it, so the whole argument is passed. Once set, the
            // flag is not cleared by later options.
            if (skips_samples(arg))
                scan.skip_samples = true;
            break;
        case 't':
            scan.other_tags = true;
            break;
        default:
            // Whether brindle takes it is for brindle to say.
            break;
        }
    }
    return scan;
}

} // namespace batch
