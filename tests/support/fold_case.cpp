// A case-insensitive file system, as far as brindle-batch can tell, for the
// collision tests: preloaded into the batch, it folds ASCII letters to lower
// case in every path below FOLD_ROOT that the batch hands to the calls it
// makes on its outputs, so that "song.MOD.dis" and "song.mod.dis" name one
// file, as they do on such a file system. Names from the first component
// that begins with ".brindle-batch" on (the batch's staging folders and its
// own folder) keep their case: the batch makes them unique by itself. A
// name given relative to a folder's descriptor (openat and the rest) is
// folded as the part of the whole path that it is.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Folds the path of `length` bytes in place, when it lies below FOLD_ROOT.
// Allocates nothing.
void fold(char* path, std::size_t length)
{
    const char* root = std::getenv("FOLD_ROOT");
    if (root == nullptr || *root == '\0')
        return;
    const std::size_t n = std::strlen(root);
    if (length < n || std::strncmp(path, root, n) != 0 || (length > n && path[n] != '/'))
        return;
    const char* own = std::strstr(path + n, "/.brindle-batch");
    const std::size_t end = own == nullptr ? length : static_cast<std::size_t>(own - path);
    for (std::size_t i = n; i < end; ++i)
        if (path[i] >= 'A' && path[i] <= 'Z')
            path[i] = static_cast<char>(path[i] - 'A' + 'a');
}

std::string folded(const char* path)
{
    if (path == nullptr)
        return {};
    std::string out(path);
    fold(out.data(), out.size());
    return out;
}

// The name relative to the folder `folder` (a descriptor, or AT_FDCWD),
// folded as part of the folder's whole path.
std::string folded_at(int folder, const char* name)
{
    if (name == nullptr)
        return {};
    if (name[0] == '/')
        return folded(name);
    char buffer[4096];
    std::string above;
    if (folder == AT_FDCWD) {
        if (::getcwd(buffer, sizeof buffer) != nullptr)
            above = buffer;
    } else {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
        const ssize_t n = ::readlink(link, buffer, sizeof buffer);
        if (n > 0 && static_cast<std::size_t>(n) < sizeof buffer)
            above.assign(buffer, static_cast<std::size_t>(n));
    }
    if (above.empty() || above[0] != '/')
        return name;
    std::string whole = above + "/" + name;
    fold(whole.data(), whole.size());
    return whole.substr(above.size() + 1);
}

template <typename F>
F next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// The mode argument of an open call, which only one that may create a file
// has.
mode_t creation_mode(int flags, va_list args)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = creation_mode(flags, args);
    va_end(args);
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    return real(folded(path).c_str(), flags, mode);
}

int stat(const char* path, struct stat* status)
{
    static const auto real = next<int (*)(const char*, struct stat*)>("stat");
    return real(folded(path).c_str(), status);
}

int lstat(const char* path, struct stat* status)
{
    static const auto real = next<int (*)(const char*, struct stat*)>("lstat");
    return real(folded(path).c_str(), status);
}

int mkdir(const char* path, mode_t mode)
{
    static const auto real = next<int (*)(const char*, mode_t)>("mkdir");
    return real(folded(path).c_str(), mode);
}

int rmdir(const char* path)
{
    static const auto real = next<int (*)(const char*)>("rmdir");
    return real(folded(path).c_str());
}

int unlink(const char* path)
{
    static const auto real = next<int (*)(const char*)>("unlink");
    return real(folded(path).c_str());
}

int rename(const char* from, const char* to)
{
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    return real(folded(from).c_str(), folded(to).c_str());
}

DIR* opendir(const char* path)
{
    static const auto real = next<DIR* (*)(const char*)>("opendir");
    return real(folded(path).c_str());
}

int openat(int folder, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = creation_mode(flags, args);
    va_end(args);
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    return real(folder, folded_at(folder, path).c_str(), flags, mode);
}

int fstatat(int folder, const char* path, struct stat* status, int flags)
{
    static const auto real = next<int (*)(int, const char*, struct stat*, int)>("fstatat");
    return real(folder, folded_at(folder, path).c_str(), status, flags);
}

int mkdirat(int folder, const char* path, mode_t mode)
{
    static const auto real = next<int (*)(int, const char*, mode_t)>("mkdirat");
    const std::string name = folded_at(folder, path);
    const int made = real(folder, name.c_str(), mode);
    // With FOLD_SWAP_STAGE set, a staging folder that the batch has just
    // made is taken away at once and another one, which anyone may write,
    // put in its place: what someone who may write the output folder could
    // do between the batch's mkdirat and its next look.
    const char* base = std::strrchr(name.c_str(), '/');
    base = base == nullptr ? name.c_str() : base + 1;
    if (made == 0 && std::getenv("FOLD_SWAP_STAGE") != nullptr && std::strncmp(base, ".brindle-batch-", 15) == 0) {
        static const auto rename_at = next<int (*)(int, const char*, int, const char*)>("renameat");
        static const auto chmod_at = next<int (*)(int, const char*, mode_t, int)>("fchmodat");
        const std::string taken = name + ".taken";
        if (rename_at(folder, name.c_str(), folder, taken.c_str()) == 0 && real(folder, name.c_str(), 0777) == 0)
            chmod_at(folder, name.c_str(), 0777, 0);
    }
    return made;
}

int unlinkat(int folder, const char* path, int flags)
{
    static const auto real = next<int (*)(int, const char*, int)>("unlinkat");
    return real(folder, folded_at(folder, path).c_str(), flags);
}

int renameat(int from_folder, const char* from, int to_folder, const char* to)
{
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    return real(from_folder, folded_at(from_folder, from).c_str(), to_folder, folded_at(to_folder, to).c_str());
}

// With FOLD_NOTE set, each call adds "renameat2 FLAGS RESULT" to that file,
// so that a test sees which way the batch swapped two folders.
int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned int flags)
{
    static const auto real = next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    const int result =
        real(from_folder, folded_at(from_folder, from).c_str(), to_folder, folded_at(to_folder, to).c_str(), flags);
    const int error = errno;
    if (const char* note = std::getenv("FOLD_NOTE")) {
        static const auto real_open = next<int (*)(const char*, int, ...)>("open");
        const int fd = real_open(note, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        char line[64];
        const int n = std::snprintf(line, sizeof line, "renameat2 %u %d\n", flags, result);
        if (fd >= 0 && n > 0 && ::write(fd, line, static_cast<std::size_t>(n)) < 0)
            errno = error;
        if (fd >= 0)
            ::close(fd);
    }
    errno = error;
    return result;
}

} // extern "C"
