// Preloaded into the program: once the bytes handed to fwrite on streams
// other than standard output and standard error add up to
// RAISE_AFTER_BYTES, sends the process the signal RAISE_SIGNAL (a number).
// So a test interrupts a run in the middle of a sample file, at a byte it
// chooses, without sleeping. With RAISE_IN=create or RAISE_IN=rename the
// signal comes instead in the first creation of a temporary sample file
// (just after the file is made) or in the first rename (just before it). At load it creates the file RAISE_LOADED_MARK,
// so that a test can tell that the library was loaded at all (a static
// program takes no preloaded library).
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

using fwrite_fn = std::size_t (*)(const void*, std::size_t, std::size_t, std::FILE*);
using open_fn = int (*)(const char*, int, ...);
using rename_fn = int (*)(const char*, const char*);

unsigned long long limit = 0;
int signal_number = 0;
unsigned long long written = 0;
std::string_view raise_in;
bool raised = false;

void raise_once(std::string_view where)
{
    if (raise_in == where && !raised && signal_number != 0) {
        raised = true;
        ::raise(signal_number);
    }
}

__attribute__((constructor)) void load()
{
    if (const char* n = std::getenv("RAISE_AFTER_BYTES"))
        limit = std::strtoull(n, nullptr, 10);
    if (const char* s = std::getenv("RAISE_SIGNAL"))
        signal_number = std::atoi(s);
    if (const char* in = std::getenv("RAISE_IN"))
        raise_in = in;
    if (const char* mark = std::getenv("RAISE_LOADED_MARK")) {
        const int fd = ::open(mark, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0)
            ::close(fd);
    }
}

} // namespace

extern "C" std::size_t fwrite(const void* data, std::size_t size, std::size_t count, std::FILE* stream)
{
    static const auto next = reinterpret_cast<fwrite_fn>(::dlsym(RTLD_NEXT, "fwrite"));
    const std::size_t done = next(data, size, count, stream);
    if (stream != stdout && stream != stderr && signal_number != 0 && raise_in.empty()) {
        written += static_cast<unsigned long long>(size) * count;
        if (written >= limit)
            ::raise(signal_number);
    }
    return done;
}

extern "C" int open(const char* path, int flags, ...)
{
    static const auto next = reinterpret_cast<open_fn>(::dlsym(RTLD_NEXT, "open"));
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    const int fd = next(path, flags, mode);
    if (fd >= 0 && std::strstr(path, ".brindle-") != nullptr)
        raise_once("create");
    return fd;
}

extern "C" int rename(const char* from, const char* to)
{
    static const auto next = reinterpret_cast<rename_fn>(::dlsym(RTLD_NEXT, "rename"));
    raise_once("rename");
    return next(from, to);
}
