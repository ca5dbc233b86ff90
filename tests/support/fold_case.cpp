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

std::string folded(const char* path)
{
    const char* root = std::getenv("FOLD_ROOT");
    if (path == nullptr || root == nullptr || *root == '\0')
        return path == nullptr ? std::string() : std::string(path);
    const std::size_t n = std::strlen(root);
    std::string out(path);
    if (out.compare(0, n, root) != 0 || (out.size() > n && out[n] != '/'))
        return out;
    const std::size_t own = out.find("/.brindle-batch", n);
    const std::size_t end = own == std::string::npos ? out.size() : own;
    for (std::size_t i = n; i < end; ++i)
        if (out[i] >= 'A' && out[i] <= 'Z')
            out[i] = static_cast<char>(out[i] - 'A' + 'a');
    return out;
}

template <typename F>
F next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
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

} // extern "C"
