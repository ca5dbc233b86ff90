#include "misc/fatal.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// Plain static storage, so that a signal handler may read it: the folder's
// descriptor, the file's name in it and whether it names a file that is
// still to be removed.
int unfinished_folder = -1;
char unfinished_name[256];
volatile std::sig_atomic_t unfinished = 0;

} // namespace

bool mark_unfinished_file(int folder, const char* name)
{
    const std::size_t n = std::strlen(name);
    if (n >= sizeof unfinished_name)
        return false;
    std::memcpy(unfinished_name, name, n + 1);
    unfinished_folder = folder;
    unfinished = 1;
    return true;
}

void clear_unfinished_file()
{
    unfinished = 0;
}

void remove_unfinished_file()
{
    // Removed before it is forgotten: a signal that comes in between then
    // finds it still marked and removes it again, which does no harm.
    if (unfinished != 0) {
        ::unlinkat(unfinished_folder, unfinished_name, 0);
        unfinished = 0;
    }
}

// Neither function touches the heap: "Out of Memory" must still reach the
// user when memory is exhausted.

void fatal(const char* format, ...)
{
    // The sample file being written goes first: its message may be the last
    // thing the process manages to do.
    remove_unfinished_file();
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputs("\n", stderr);
    end_process(1);
}

void warn(const char* format, ...)
{
    // Composed first, so that the warning goes out in one write.
    char text[1024];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof text)
        std::fwrite(text, 1, static_cast<std::size_t>(n), stderr);
    else
        std::vfprintf(stderr, format, again);
    va_end(again);
    va_end(args);
}
