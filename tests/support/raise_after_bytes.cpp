// Preloaded into the program: once the bytes handed to fwrite on streams
// other than standard output and standard error add up to
// RAISE_AFTER_BYTES, sends the process the signal RAISE_SIGNAL (a number),
// once.
// So a test interrupts a run in the middle of a sample file, at a byte it
// chooses, without sleeping. With RAISE_IN the signal comes instead at one
// other moment, the first time it is reached:
// - create: in the creation of a temporary sample file, just after the file
//   is made;
// - rename: in the rename of a temporary sample file, just before it;
// - renamed: just after such a rename has succeeded;
// - open: just before the program opens the name RAISE_OPEN (as the program
//   spells it, relative to the folder it opens it in), by any call;
// - opened: just after such an open has succeeded.
// With RAISE_TIMES=n the signal comes the n-th time the moment is reached
// instead (the last of n sample files). With SIGSTOP as the signal the test itself can then change the files at
// that moment, between the program's look at a name and its open, and let
// the run go on with SIGCONT. At load it creates the file RAISE_LOADED_MARK,
// so that a test can tell that the library was loaded at all (a static
// program takes no preloaded library).
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

using fwrite_fn = std::size_t (*)(const void*, std::size_t, std::size_t, std::FILE*);
using open_fn = int (*)(const char*, int, ...);
using openat_fn = int (*)(int, const char*, int, ...);
using fopen_fn = std::FILE* (*)(const char*, const char*);
using rename_fn = int (*)(const char*, const char*);
using renameat_fn = int (*)(int, const char*, int, const char*);

unsigned long long limit = 0;
int signal_number = 0;
unsigned long long written = 0;
std::string_view raise_in;
std::string_view raise_open;
unsigned long long times = 1;
unsigned long long reached = 0;
bool raised = false;

void raise_once(std::string_view where)
{
    if (raise_in == where && !raised && signal_number != 0 && ++reached >= times) {
        raised = true;
        ::raise(signal_number);
    }
}

void before_open(const char* path)
{
    if (!raise_open.empty() && path != nullptr && raise_open == path)
        raise_once("open");
}

void after_open(int fd, const char* path)
{
    if (fd < 0 || path == nullptr)
        return;
    if (std::strstr(path, ".brindle-") != nullptr)
        raise_once("create");
    if (!raise_open.empty() && raise_open == path)
        raise_once("opened");
}

__attribute__((constructor)) void load()
{
    if (const char* n = std::getenv("RAISE_AFTER_BYTES"))
        limit = std::strtoull(n, nullptr, 10);
    if (const char* s = std::getenv("RAISE_SIGNAL"))
        signal_number = std::atoi(s);
    if (const char* in = std::getenv("RAISE_IN"))
        raise_in = in;
    if (const char* name = std::getenv("RAISE_OPEN"))
        raise_open = name;
    if (const char* n = std::getenv("RAISE_TIMES"))
        times = std::strtoull(n, nullptr, 10);
    if (const char* mark = std::getenv("RAISE_LOADED_MARK")) {
        const int fd = ::open(mark, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0)
            ::close(fd);
    }
}

mode_t mode_argument(int flags, va_list args)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

} // namespace

extern "C" std::size_t fwrite(const void* data, std::size_t size, std::size_t count, std::FILE* stream)
{
    static const auto next = reinterpret_cast<fwrite_fn>(::dlsym(RTLD_NEXT, "fwrite"));
    const std::size_t done = next(data, size, count, stream);
    if (stream != stdout && stream != stderr && signal_number != 0 && raise_in.empty() && !raised) {
        written += static_cast<unsigned long long>(size) * count;
        if (written >= limit) {
            raised = true;
            ::raise(signal_number);
        }
    }
    return done;
}

extern "C" int open(const char* path, int flags, ...)
{
    static const auto next = reinterpret_cast<open_fn>(::dlsym(RTLD_NEXT, "open"));
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    before_open(path);
    const int fd = next(path, flags, mode);
    after_open(fd, path);
    return fd;
}

extern "C" int openat(int folder, const char* path, int flags, ...)
{
    static const auto next = reinterpret_cast<openat_fn>(::dlsym(RTLD_NEXT, "openat"));
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    before_open(path);
    const int fd = next(folder, path, flags, mode);
    after_open(fd, path);
    return fd;
}

extern "C" std::FILE* fopen(const char* path, const char* mode)
{
    static const auto next = reinterpret_cast<fopen_fn>(::dlsym(RTLD_NEXT, "fopen"));
    before_open(path);
    std::FILE* const stream = next(path, mode);
    if (stream != nullptr)
        after_open(fileno(stream), path);
    return stream;
}

extern "C" int rename(const char* from, const char* to)
{
    static const auto next = reinterpret_cast<rename_fn>(::dlsym(RTLD_NEXT, "rename"));
    raise_once("rename");
    const int rc = next(from, to);
    if (rc == 0)
        raise_once("renamed");
    return rc;
}

extern "C" int renameat(int from_folder, const char* from, int to_folder, const char* to)
{
    static const auto next = reinterpret_cast<renameat_fn>(::dlsym(RTLD_NEXT, "renameat"));
    raise_once("rename");
    const int done = next(from_folder, from, to_folder, to);
    if (done == 0)
        raise_once("renamed");
    return done;
}
