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

const sample_format_record* find_sample_input_format(std::string_view listing_name)
{
    for (const sample_format_record& f : sample_formats) {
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

bool read_sample_input(const std::string& name, sample_format format, std::size_t most,
                       std::vector<std::uint8_t>& bytes, source_file& identity, std::string& error)
{
    bytes.clear();
    // Opened without waiting: a named pipe would wait for a writer. Only a
    // regular file is read, in blocking mode again.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = text_of("cannot open sample file %s: %s", name.c_str(), std::strerror(errno));
        return false;
    }
    struct stat status {};
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || flags == -1 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        ::close(fd);
        error = text_of("sample file %s is not a regular file", name.c_str());
        return false;
    }
    identity = {name, status.st_dev, status.st_ino};
    const open_file f(fdopen(fd, "rb"));
    if (f == nullptr) {
        ::close(fd);
        error = text_of("cannot open sample file %s: %s", name.c_str(), std::strerror(errno));
        return false;
    }
    const auto size = static_cast<std::uint64_t>(status.st_size > 0 ? status.st_size : 0);
    bool ok = codec_of(format).read(f.get(), name, size, most, bytes, error);
    if (ok && std::ferror(f.get())) {
        error = text_of("cannot read sample file %s: %s", name.c_str(), std::strerror(errno));
        ok = false;
    }
    return ok;
}
