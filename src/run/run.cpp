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
#include "samplefiles/sample_files.h"

namespace {

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The listing and the messages must never go into the module: with standard
// output or standard error open on the input file itself (">>", "1<>",
// "2>>" onto it), the run ends before anything more is read or written. A
// device is no file to damage.
void keep_input_unwritten(const struct stat& module, const char* path)
{
    if (!S_ISREG(module.st_mode))
        return;
    struct stat stream {};
    if (fstat(STDERR_FILENO, &stream) == 0 && same_file(stream, module)) {
        // Any message would land in the module: none is given.
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0 && null != STDERR_FILENO) {
            dup2(null, STDERR_FILENO);
            ::close(null);
        }
        end_process(1);
    }
    if (fstat(fileno(stdout), &stream) == 0 && same_file(stream, module))
        fatal("Error: standard output is the input file %s; not writing the listing into it", path);
}

} // namespace

std::FILE* open_mod_file(const char* path)
{
    struct stat status {};
    if (stat(path, &status) != 0)
        fatal("Cant stat file %s", path);
    // A FIFO would block the open until some writer came along, and its
    // status gives no size: it cannot be read as a module.
    if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))
        fatal("Cant open file %s", path);
    mod.file_size = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
    std::FILE* input = std::fopen(path, "rb");
    if (input == nullptr)
        fatal("Cant open file %s", path);
    use_stream_buffer(input, stream_role::input);
    // The file as opened, which is the one that must never be written.
    struct stat opened {};
    if (fstat(fileno(input), &opened) == 0)
        status = opened;
    remember_input_file(status.st_dev, status.st_ino);
    keep_input_unwritten(status, path);
    return input;
}

namespace {

int run(int argc, char** argv)
{
    use_stream_buffer(stdout, stream_role::listing);
    const run_args args = scan_options(argc, argv);
    struct stat stream {};
    if (fstat(fileno(stdout), &stream) == 0 && S_ISREG(stream.st_mode))
        remember_listing_file(stream.st_dev, stream.st_ino);
    if (fstat(STDERR_FILENO, &stream) == 0 && S_ISREG(stream.st_mode))
        remember_log_file(stream.st_dev, stream.st_ino);
    const std::unique_ptr<std::FILE, file_closer> input(open_mod_file(args.input_path.c_str()));

    if (mod.channels == 0)
        detect_format(input.get());
    if (mod.verbose >= 1)
        warn("Tag: %s  Instruments: %d  Channels: %d\n", mod.mod_tag.c_str(), int{mod.instruments},
             int{mod.channels});
    read_header(input.get());
    if (args.format != sample_format::internal)
        make_sample_filenames(args.prefix, args.suffix);

    print_header(args.input_path.c_str());
    print_sample_headers(args.format);
    print_pattern_sequence();
    if (!args.skip_patterns)
        dis_patterns(input.get());
    if (!args.skip_samples)
        dis_samples(input.get(), args.format);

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
