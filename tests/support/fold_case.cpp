// A case-insensitive file system, as far as brindle-batch can tell, for the
// collision tests: preloaded into the batch, it folds ASCII letters to lower
// case in every path below FOLD_ROOT that the batch hands to the calls it
// makes on its outputs, so that "song.MOD.dis" and "song.mod.dis" name one
// file, as they do on such a file system. Names from the first component
// that begins with ".brindle-batch" on (the batch's staging folders and its
// own folder) keep their case: the batch makes them unique by itself.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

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

template <typename F>
F next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// The name relative to the folder `folder_fd`, folded as its whole path
// would be: the folder's own path is what the system says it is.
std::string folded_at(int folder_fd, const char* name)
{
    if (name == nullptr || name[0] == '/' || folder_fd == AT_FDCWD)
        return folded(name);
    char folder[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(folder_fd);
    // (unistd.h would declare chdir below with arguments that cannot be null)
    static const auto read_link = next<ssize_t (*)(const char*, char*, std::size_t)>("readlink");
    const ssize_t length = read_link(link.c_str(), folder, sizeof folder);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof folder)
        return name;
    std::string whole(folder, static_cast<std::size_t>(length));
    whole += '/';
    const std::size_t start = whole.size();
    whole += name;
    fold(whole.data(), whole.size());
    return whole.substr(start);
}

// The real chdir, looked up when the library is loaded (see chdir below).
using chdir_call = int (*)(const char*);
chdir_call real_chdir = nullptr;
__attribute__((constructor)) void find_real_chdir()
{
    real_chdir = next<chdir_call>("chdir");
}

// The mode argument of an open call, which only one that creates a file has.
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

int openat(int folder_fd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = creation_mode(flags, args);
    va_end(args);
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    return real(folder_fd, folded_at(folder_fd, path).c_str(), flags, mode);
}

int fstatat(int folder_fd, const char* path, struct stat* status, int flags)
{
    static const auto real = next<int (*)(int, const char*, struct stat*, int)>("fstatat");
    return real(folder_fd, folded_at(folder_fd, path).c_str(), status, flags);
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

// Also the folder a run is started in, which the batch changes to in the
// run's own process between vfork and exec: there nothing may allocate, so
// the folded path is made in a buffer on the stack.
int chdir(const char* path)
{
    const std::size_t length = path == nullptr ? 0 : std::strlen(path);
    char out[4096];
    if (path == nullptr || length >= sizeof out)
        return real_chdir(path);
    std::memcpy(out, path, length + 1);
    fold(out, length);
    return real_chdir(out);
}

} // extern "C"
