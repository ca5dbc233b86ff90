// Preloaded into the program: once the bytes handed to fwrite on streams
// other than standard output and standard error add up to
// RAISE_AFTER_BYTES, sends the process the signal RAISE_SIGNAL (a number).
// So a test interrupts a run in the middle of a sample file, at a byte it
// chooses, without sleeping. At load it creates the file RAISE_LOADED_MARK,
// so that a test can tell that the library was loaded at all (a static
// program takes no preloaded library).
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

using fwrite_fn = std::size_t (*)(const void*, std::size_t, std::size_t, std::FILE*);

unsigned long long limit = 0;
int signal_number = 0;
unsigned long long written = 0;

__attribute__((constructor)) void load()
{
    if (const char* n = std::getenv("RAISE_AFTER_BYTES"))
        limit = std::strtoull(n, nullptr, 10);
    if (const char* s = std::getenv("RAISE_SIGNAL"))
        signal_number = std::atoi(s);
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
    if (stream != stdout && stream != stderr && signal_number != 0) {
        written += static_cast<unsigned long long>(size) * count;
        if (written >= limit)
            ::raise(signal_number);
    }
    return done;
}
