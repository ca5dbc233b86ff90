// The assembler's run: the command line, the listing read whole into a
// module in memory, its messages, then the module written in one go, to a
// file that appears whole or not at all, or to standard output.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "as/as.h"
#include "as/output_folder.h"
#include "listreader/listing_reader.h"
#include "misc/binio.h"
#include "misc/fatal.h"
#include "misc/stream_buffer.h"
#include "misc/text_format.h"
#include "modwriter/mod_writer.h"
#include "misc/files.h"
#include "wholefile/stream_guard.h"
#include "wholefile/whole_file.h"

#ifndef BRINDLE_VERSION
#error "BRINDLE_VERSION must give the program's version"
#endif
const char brindle_as_version[] = BRINDLE_VERSION;

namespace {

constexpr char usage_text[] =
    "Usage: brindle-as [-o FILE] [--convert [--rate HZ] [--no-dither]] [LISTING]\n"
    "Assembles a listing that brindle wrote, or one edited within its grammar,\n"
    "back into a MOD module.\n"
    "  -o FILE      write the module to FILE (default, or -: standard output)\n"
    "  --convert    convert sample files of other audio formats, rates, depths\n"
    "               and channel counts to 8-bit mono\n"
    "  --rate HZ    the rate they are converted to, 1000 to 192000 (default 16574)\n"
    "  --no-dither  round instead of dithering when converting\n"
    "  LISTING      the listing to read (default, or -: standard input)\n"
    "  --help       show this text and exit\n"
    "  --version    show the version and exit\n";

// The rates that --rate takes, in Hz: from below the lowest note a tracker
// plays to the highest rate of studio audio.
constexpr std::uint32_t lowest_rate = 1000;
constexpr std::uint32_t highest_rate = 192000;

struct as_args {
    bool have_output = false;
    std::string output;  // "-" for standard output
    bool have_listing = false;
    std::string listing;  // "-" for standard input
    bool convert = false;
    bool have_rate = false;
    std::uint32_t rate = 16574;
    bool no_dither = false;
};

// The outcome of the option scan: go on, or end with this status.
struct scan_result {
    bool run = true;
    int status = 0;
};

scan_result malformed(const std::string& why)
{
    std::fprintf(stderr, "brindle-as: %s\n%s", why.c_str(), usage_text);
    return {false, 2};
}

// --help and --version end with status 0 only when their text was written.
int answered_on_stdout()
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        fatal("%s", write_failed);
    return 0;
}

scan_result scan_args(int argc, char** argv, as_args& args)
{
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options && arg == "--") {
            options = false;
            continue;
        }
        if (options && arg == "--help") {
            std::fputs(usage_text, stdout);
            return {false, answered_on_stdout()};
        }
        if (options && arg == "--version") {
            std::printf("brindle-as %s\n", brindle_as_version);
            return {false, answered_on_stdout()};
        }
        if (options && arg.rfind("-o", 0) == 0) {
            if (args.have_output)
                return malformed("-o given twice");
            if (arg.size() > 2) {
                args.output = arg.substr(2);
            } else if (i + 1 < argc) {
                args.output = argv[++i];
            } else {
                return malformed("-o needs a file name");
            }
            if (args.output.empty())
                return malformed("-o needs a file name");
            args.have_output = true;
            continue;
        }
        if (options && arg == "--convert") {
            args.convert = true;
            continue;
        }
        if (options && arg == "--no-dither") {
            args.no_dither = true;
            continue;
        }
        if (options && (arg == "--rate" || arg.rfind("--rate=", 0) == 0)) {
            if (args.have_rate)
                return malformed("--rate given twice");
            std::string value;
            if (arg.size() > 6)
                value = arg.substr(7);
            else if (i + 1 < argc)
                value = argv[++i];
            else
                return malformed("--rate needs a rate in Hz");
            unsigned long long hz = 0;
            const auto [end, failed] = std::from_chars(value.data(), value.data() + value.size(), hz);
            if (value.empty() || failed != std::errc{} || end != value.data() + value.size() || hz < lowest_rate ||
                hz > highest_rate)
                return malformed(text_of("--rate takes a whole number of Hz from %u to %u, not '%s'", lowest_rate,
                                         highest_rate, value.c_str()));
            args.rate = static_cast<std::uint32_t>(hz);
            args.have_rate = true;
            continue;
        }
        if (options && arg.size() > 1 && arg[0] == '-')
            return malformed("unknown option " + arg);
        if (args.have_listing)
            return malformed("more than one listing: " + args.listing + " and " + arg);
        args.listing = arg;
        args.have_listing = true;
    }
    if (!args.convert && (args.have_rate || args.no_dither))
        return malformed(std::string(args.have_rate ? "--rate" : "--no-dither") + " needs --convert");
    return {};
}

// The module into standard output, which must be none of the files the
// listing came from.
void write_to_standard_output(const assembled_module& module, const struct stat& listing, const std::string& name)
{
    keep_output_off(listing, name.c_str(), "module");
    struct stat out {};
    if (fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode)) {
        for (const source_file& f : module.sample_files) {
            if (out.st_dev == f.device && out.st_ino == f.inode)
                fatal("Error: standard output is the sample file %s; not writing the module into it", f.name.c_str());
        }
    }
    use_stream_buffer(stdout, stream_role::listing);
    write_module(stdout, module.image);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        fatal("%s", write_failed);
}

// From the close of the module file on, its rename included, the run has
// done its work: a signal that would end it is held until the process
// ends, which discards it, so that the status is the one the work earned
// and the handlers, which remove an unfinished file, can no longer run once
// the rename has placed it.
void hold_ending_signals()
{
    const sigset_t held = unfinished_file_signal_set();
    sigprocmask(SIG_BLOCK, &held, nullptr);
}

void write_to_file(const assembled_module& module, const std::string& name)
{
    for (const source_file& f : module.sample_files)
        remember_source_file(f.device, f.inode);
    // The folder is walked to one name at a time, refusing a stranger's
    // link in a sticky folder on the way.
    std::FILE* out = open_sample_output_in(open_output_folder(name), name, open_message::module_file);
    if (isatty(fileno(out))) {
        std::fclose(out);
        discard_sample_file();
        fatal("Error: output file %s is a terminal; not writing a module to it", name.c_str());
    }
    write_module(out, module.image);
    // The last bytes are written while a signal still ends the run (and
    // removes the file); a failed write ends it at the close.
    std::fflush(out);
    hold_ending_signals();
    close_sample_file(out);
}

// Whether standard error, a regular file as `log`, is one of the sample
// files that the listing names or that were read: a message would land in
// it.
bool log_is_a_sample_file(const assembled_module& module, const struct stat& log)
{
    for (const source_file& f : module.sample_files) {
        if (log.st_dev == f.device && log.st_ino == f.inode)
            return true;
    }
    for (const std::string& name : module.sample_file_names) {
        struct stat named {};
        if (stat(name.c_str(), &named) == 0 && same_file(named, log))
            return true;
    }
    return false;
}

int run(int argc, char** argv, converter_maker converter)
{
    as_args args;
    const scan_result scanned = scan_args(argc, argv, args);
    if (!scanned.run)
        return scanned.status;
    if (args.convert && converter == nullptr)
        fatal("Error: this brindle-as is built without --convert");
    sample_conversion conversion;
    if (args.convert)
        conversion = converter(args.rate, !args.no_dither);
    // -o - is standard output, as the listing - is standard input.
    const bool to_file = args.have_output && args.output != "-";
    if (!to_file && isatty(STDOUT_FILENO))
        fatal("Error: standard output is a terminal; not writing a module to it (give -o FILE, or redirect it)");

    const bool from_stdin = !args.have_listing || args.listing == "-";
    const std::string name = from_stdin ? "<stdin>" : args.listing;
    std::unique_ptr<std::FILE, file_closer> opened;
    std::FILE* in = stdin;
    if (!from_stdin) {
        opened.reset(std::fopen(args.listing.c_str(), "rb"));
        if (opened == nullptr)
            fatal("Error: cannot open the listing %s: %s", name.c_str(), std::strerror(errno));
        in = opened.get();
    }
    // The listing is read in blocks of the line source's own: unbuffered,
    // each block is one read straight into it, where a stream buffer would
    // split it in two reads, the whole buffers and the rest.
    std::setvbuf(in, nullptr, _IONBF, 0);
    struct stat listing {};
    if (fstat(fileno(in), &listing) == 0)
        remember_input_file(listing.st_dev, listing.st_ino);
    struct stat log {};
    const bool log_is_file = fstat(STDERR_FILENO, &log) == 0 && S_ISREG(log.st_mode);
    if (log_is_file) {
        // Messages would land in the listing: none is given.
        keep_log_off(listing);
        remember_log_file(log.st_dev, log.st_ino);
    }
    forget_source_files();

    diagnostics d;
    d.listing = name;
    assembled_module module;
    const bool ok = read_listing(in, d, module, args.convert ? &conversion : nullptr);
    // Nor in a sample file: no message, and no module either.
    if (log_is_file && log_is_a_sample_file(module, log))
        end_process(1);
    const std::string messages = diagnostics_text(d);
    std::fwrite(messages.data(), 1, messages.size(), stderr);
    if (!ok)
        return 1;
    if (to_file)
        write_to_file(module, args.output);
    else
        write_to_standard_output(module, listing, name);
    return 0;
}

} // namespace

int brindle_as_main_converting(int argc, char** argv, converter_maker converter)
{
    try {
        return run(argc, argv, converter);
    } catch (const std::bad_alloc&) {
        fatal("Out of Memory");
    }
}

int brindle_as_main(int argc, char** argv) { return brindle_as_main_converting(argc, argv, nullptr); }
