// A library that tests preload into the program to make allocations of one
// size fail, as they would on a machine whose memory is used up: every
// operator new of FAIL_NEW_SIZE bytes throws std::bad_alloc, and every other
// one is malloc's. At load it creates the file FAIL_LOADED_MARK, so that a
// test can tell a program that took it from one that takes no preloaded
// library (a static build).
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

namespace {

long size_to_fail = -1;

__attribute__((constructor)) void load()
{
    if (const char* n = std::getenv("FAIL_NEW_SIZE"))
        size_to_fail = std::atol(n);
    if (const char* mark = std::getenv("FAIL_LOADED_MARK")) {
        const int fd = ::open(mark, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0)
            ::close(fd);
    }
}

} // namespace

void* operator new(std::size_t n)
{
    if (static_cast<long>(n) == size_to_fail)
        throw std::bad_alloc();
    void* p = std::malloc(n != 0 ? n : 1);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
