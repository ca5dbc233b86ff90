/*
 * Opens a named sample file, has the codec of its format turn it into bytes, and can hand a file
 * the codec refuses to a converter. Both reading functions share one opening step and one codec
 * step, so they apply the same file checks and report the same errors. The converter runs only
 * after the codec, on the same open file. A table of formats supplies the names that a listing may
 * use.
 */
#include "listreader/sample_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "listreader/diagnostics.h"
#include "misc/files.h"

namespace {

using open_file = std::unique_ptr<std::FILE, file_closer>;

} // namespace

// Returns a pointer into the format table, which the caller does not own, or null for an unknown
// name. The match is exact, including case.
const sample_format_record* find_sample_input_format(std::string_view listing_name)
{
    for (const sample_format_record& f : sample_formats) {
        // The null test must come first: comparing a string_view with a null pointer would read
        // through it.
        if (f.listing_name != nullptr && listing_name == f.listing_name)
            return &f;
    }
    return nullptr;
}

std::string sample_input_format_names()
{
    std::string names;
    for (const sample_format_record& f : sample_formats)
        if (f.listing_name != nullptr)
            names += (names.empty() ? "" : ", ") + std::string(f.listing_name);
    return names;
}

namespace {

// Opens the file as every sample file is opened: without waiting, a named
// pipe would wait for a writer; only a regular file is read, in blocking
// mode again.
open_file open_sample_input(const std::string& name, std::uint64_t& size, source_file& identity, std::string& error)
{
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = text_of("cannot open sample file %s: %s", name.c_str(), std::strerror(errno));
        return nullptr;
    }
    struct stat status {};
    // The flags are fetched so that only O_NONBLOCK is cleared and the others stay as they are.
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || flags == -1 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        ::close(fd);
        error = text_of("sample file %s is not a regular file", name.c_str());
        return nullptr;
    }
    // Set before any data is read, so the caller learns which file was opened even when its codec
    // then refuses it.
    identity = {name, status.st_dev, status.st_ino};
    open_file f(fdopen(fd, "rb"));
    if (f == nullptr) {
        ::close(fd);
        error = text_of("cannot open sample file %s: %s", name.c_str(), std::strerror(errno));
        return nullptr;
    }
    size = static_cast<std::uint64_t>(status.st_size > 0 ? status.st_size : 0);
    return f;
}

// The codec's reading of an open file, and whether the stream failed.
bool read_with_codec(std::FILE* f, const std::string& name, sample_format format, std::uint64_t size, std::size_t most,
                     std::vector<std::uint8_t>& bytes, bool& read_failed, std::string& error)
{
    bool ok = codec_of(format).read(f, name, size, most, bytes, error);
    // A codec may take a read error for the end of the file and report success, so the stream
    // itself is asked. If the codec already failed, its own message stays.
    read_failed = std::ferror(f) != 0;
    if (ok && read_failed) {
        error = text_of("cannot read sample file %s: %s", name.c_str(), std::strerror(errno));
        ok = false;
    }
    return ok;
}

} // namespace

bool read_sample_input(const std::string& name, sample_format format, std::size_t most,
                       std::vector<std::uint8_t>& bytes, source_file& identity, std::string& error)
{
    bytes.clear();
    std::uint64_t size = 0;
    const open_file f = open_sample_input(name, size, identity, error);
    bool read_failed = false;
    return f != nullptr && read_with_codec(f.get(), name, format, size, most, bytes, read_failed, error);
}

bool read_or_convert_sample_input(const std::string& name, sample_format format, std::size_t most,
                                  const sample_conversion& how, sample_reading& reading, source_file& identity,
                                  std::string& error)
{
    reading = sample_reading{};
    std::uint64_t size = 0;
    const open_file f = open_sample_input(name, size, identity, error);
    if (f == nullptr)
        return false;
    bool read_failed = false;
    const bool taken = read_with_codec(f.get(), name, format, size, most, reading.bytes, read_failed, error);
    // Raw and text files are taken as they are, as is a file that failed to
    // be read rather than refused.
    const bool audio = format != sample_format::sam && format != sample_format::txt;
    if (!audio || read_failed)
        return taken;
    // The descriptor still belongs to the stream, which closes it on return; its offset is
    // wherever the codec's reading left it.
    const int fd = fileno(f.get());
    if (taken) {
        how.loop_of(fd, reading.loop);
        return true;
    }
    // Kept apart from the codec's message in error, which is replaced only when the outcome is
    // failed.
    std::string why;
    converted_audio audio_out;
    switch (how.convert(fd, name, how, most, audio_out, why)) {
    case sample_conversion::outcome::not_audio:
        return false;  // the codec's refusal says what is wrong
    case sample_conversion::outcome::failed:
        error = why;
        return false;
    case sample_conversion::outcome::done:
        break;
    }
    reading.bytes = std::move(audio_out.bytes);
    reading.converted = true;
    reading.loop = audio_out.loop;
    reading.clipped = audio_out.clipped;
    reading.was = std::move(audio_out.was);
    return true;
}
