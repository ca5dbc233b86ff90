// The batch's file work: stamps and identities, whole writes, folders made
// and removed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "batch/batch.h"

namespace batch {

namespace {

// The characters of a time's text, made without the heap: a rerun compares
// two of them for every module it skips.
struct time_characters {
    char text[64];
    std::size_t size = 0;
    std::string_view view() const { return {text, size}; }
};

time_characters characters_of(const struct timespec& t)
{
    time_characters out;
    char* at = std::to_chars(out.text, out.text + 24, static_cast<long long>(t.tv_sec)).ptr;
    *at++ = '.';
    char nanoseconds[24];
    const char* end = std::to_chars(nanoseconds, nanoseconds + sizeof nanoseconds, static_cast<long long>(t.tv_nsec)).ptr;
    const std::size_t digits = static_cast<std::size_t>(end - nanoseconds);
    for (std::size_t i = digits; i < 9; ++i)
        *at++ = '0';
    at = std::copy(nanoseconds, nanoseconds + digits, at);
    out.size = static_cast<std::size_t>(at - out.text);
    return out;
}

} // namespace

std::string time_text(const struct timespec& t)
{
    return std::string(characters_of(t).view());
}

bool time_is(const struct timespec& t, std::string_view text)
{
    return characters_of(t).view() == text;
}

bool operator==(const file_stamp& a, const file_stamp& b)
{
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified == b.modified &&
           a.changed == b.changed;
}

std::optional<file_stamp> stamp_of(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return file_stamp{status.st_dev, status.st_ino, static_cast<long long>(status.st_size), time_text(status.st_mtim),
                      time_text(status.st_ctim)};
}

std::optional<file_identity> entry_identity(const std::string& path, bool* is_folder)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    if (is_folder != nullptr)
        *is_folder = S_ISDIR(status.st_mode);
    return file_identity{status.st_dev, status.st_ino};
}

std::string error_text(int error)
{
    return std::strerror(error);
}

bool write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string write_whole_file(const std::string& path, const std::string& temporary, std::string_view text)
{
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return "cannot create " + temporary + ": " + error_text(errno);
    const bool written = write_all(fd, text);
    const int write_error = errno;
    const bool closed = ::close(fd) == 0;
    const int close_error = errno;
    if (!written || !closed) {
        ::unlink(temporary.c_str());
        return "cannot write " + path + ": " + error_text(written ? close_error : write_error);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return "cannot write " + path + ": " + error_text(error);
    }
    return {};
}

bool read_to_end(int fd, std::string& text)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> read_whole_file(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    const bool read = read_to_end(fd, text);
    ::close(fd);
    if (!read)
        return std::nullopt;
    return text;
}

std::string make_folders(const std::string& path)
{
    std::size_t at = 0;
    while (at != std::string::npos) {
        at = path.find('/', at + 1);
        const std::string folder = path.substr(0, at);
        if (::mkdir(folder.c_str(), 0777) == 0)
            continue;
        const int error = errno;
        struct stat status {};
        if (::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
            continue;
        return "cannot make folder " + folder + ": " + error_text(error == EEXIST ? ENOTDIR : error);
    }
    return {};
}

bool remove_tree(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(status.st_mode))
        return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    if (DIR* folder = ::opendir(path.c_str())) {
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(folder)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..")
                names.emplace_back(name);
        }
        ::closedir(folder);
        for (const std::string& name : names)
            remove_tree(joined(path, name));
    }
    return ::rmdir(path.c_str()) == 0 || errno == ENOENT;
}

} // namespace batch
