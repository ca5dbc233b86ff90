// Opening a module and placing its sample data: what every program that
// reads a module shares.
#include <fcntl.h>
#include <unistd.h>

#include "misc/fatal.h"
#include "misc/stream_buffer.h"
#include "reader/mod_state.h"
#include "reader/reader.h"

namespace {

// A FIFO or a socket gives no size and no end to read up to: it cannot be
// read as a module.
bool no_file_to_read(const struct stat& status)
{
    return S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode);
}

} // namespace

std::FILE* open_module(const char* path, struct stat& status)
{
    // The look at the name gives the messages, in their order. A FIFO is
    // refused without being opened: an open would let a writer waiting at it
    // go on, into a pipe about to close.
    if (stat(path, &status) != 0)
        fatal("Cant stat file %s", path);
    if (no_file_to_read(status))
        fatal("Cant open file %s", path);
    // The size and the type are then taken again from the file as opened:
    // the name may have been given to another file in between. The open
    // does not wait (for a FIFO's writer, a device's carrier), nor make a
    // terminal the run's own; the reads that follow block as usual, so that
    // a device does not seem to end early.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        fatal("Cant open file %s", path);
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &status) != 0 || no_file_to_read(status) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        fatal("Cant open file %s", path);
    }
    mod.file_size = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
    std::FILE* input = fdopen(fd, "rb");
    if (input == nullptr) {
        ::close(fd);
        fatal("Cant open file %s", path);
    }
    use_stream_buffer(input, stream_role::input);
    return input;
}

std::uint32_t place_samples()
{
    // The data lies behind the last pattern, instrument after instrument.
    // With zeroed_in_file on, an instrument whose stored length 1 was set to
    // 0 still takes its two bytes.
    std::uint32_t at = mod.header_size + static_cast<std::uint32_t>(mod.pattern_size) *
                                             static_cast<std::uint32_t>(mod.num_patterns);
    for (int i = 0; i < mod.instruments; ++i) {
        sample_info& s = mod.samples[i];
        s.data_offset = at + 2;
        at += 2u * (mod.zeroed_in_file ? s.stored_length : s.length);
    }
    return at;
}
