// Opening the input and running the passes in their fixed order.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "listing/listing.h"
#include "misc/binio.h"
#include "misc/fatal.h"
#include "misc/stream_buffer.h"
#include "run/run.h"
#include "misc/files.h"
#include "samplefiles/sample_files.h"
#include "wholefile/stream_guard.h"
#include "wholefile/whole_file.h"
#include "reader/reader.h"

namespace {

// The same for standard error before its first byte, which may come before
// the input is opened: the usage screen, a refused count, a failed open.
// Each file that an argument names as an input path counts, also one that
// the scan would refuse as a second input or after a refused option; a file
// named only as an option's value (-f w with 2>>w) is a log like any other.
void keep_named_inputs_unwritten(int argc, char** argv)
{
    struct stat log {};
    if (fstat(STDERR_FILENO, &log) != 0 || !S_ISREG(log.st_mode))
        return;
    for (const char* path : path_arguments(argc, argv)) {
        struct stat named {};
        if (stat(path, &named) == 0 && same_file(named, log))
            end_without_message();
    }
}

} // namespace

std::FILE* open_mod_file(const char* path)
{
    struct stat status {};
    std::FILE* input = open_module(path, status);
    // The file as opened is the one that must never be written.
    remember_input_file(status.st_dev, status.st_ino);
    // The listing and the messages must never go into the module.
    keep_log_off(status);
    keep_output_off(status, path, "listing");
    return input;
}

namespace {

int run(int argc, char** argv)
{
    use_stream_buffer(stdout, stream_role::listing);
    keep_named_inputs_unwritten(argc, argv);
    const run_args args = scan_options(argc, argv);
    struct stat stream {};
    if (fstat(fileno(stdout), &stream) == 0) {
        if (S_ISREG(stream.st_mode))
            remember_listing_file(stream.st_dev, stream.st_ino);
        else if (written_as_stream(stream))
            remember_listing_stream(stream.st_dev, stream.st_ino);
    }
    if (fstat(STDERR_FILENO, &stream) == 0) {
        if (S_ISREG(stream.st_mode))
            remember_log_file(stream.st_dev, stream.st_ino);
        else if (written_as_stream(stream))
            remember_log_stream(stream.st_dev, stream.st_ino);
    }
    const std::unique_ptr<std::FILE, file_closer> input(open_mod_file(args.input_path.c_str()));

    if (mod.channels == 0)
        detect_format(input.get());
    if (mod.verbose >= 1)
        warn("Tag: %s  Instruments: %d  Channels: %d\n", mod.mod_tag.c_str(), int{mod.instruments},
             int{mod.channels});
    read_header(input.get());
    if (args.format != sample_format::internal)
        make_sample_filenames(args.prefix, args.suffix, args.instrument_names);

    listing_choice.exact = args.exact;
    if (args.exact)
        read_stored_bytes(input.get(), args.format);
    print_header(args.input_path.c_str());
    print_sample_headers(args.format);
    print_pattern_sequence();
    if (!args.skip_patterns)
        dis_patterns(input.get());
    if (!args.skip_samples)
        dis_samples(input.get(), args.format);
    if (args.exact)
        print_stored_excess(input.get());

    // The listing is the product: a write to it that failed (a full disk)
    // must not end as success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        fatal("%s", write_failed);
    return 0;
}

} // namespace

int brindle_main(int argc, char** argv)
{
    // The pattern and sample buffers report their own exhaustion with a
    // message that names them. Every other allocation (the names read from
    // the module, the listing's text, the sample file names) ends here.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        fatal("Out of Memory");
    }
}
