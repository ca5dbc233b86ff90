// The limit of a mode: only the I/O that no program doing the mode's job can
// avoid, on the same module and with the same output sizes.
//
//   limit_io <module> [-o bytes] [file=bytes ...]
//
// Reads the whole module in large reads (of 64 KiB); writes `bytes` bytes to
// standard output (the listing's size) from a ready buffer in large writes;
// then, for each file=bytes in order, creates the file (an existing one is
// emptied) and writes its bytes in one write. The bytes come from one ready buffer,
// as large as the largest file, which the reads of the input go through, so
// nothing is formatted or computed: what is left is the system's cost of
// reading the input, writing the output and creating the files. The
// benchmark takes the sizes from the program's own outputs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// The size of each read of the input. Reads of 128 KiB, 256 KiB and 1 MiB
// were measured slower on the benchmark's largest module: the area they
// fill falls out of the processor's cache.
constexpr std::size_t read_piece = 64 * 1024;

[[noreturn]] void fail(const char* what, const std::string& name)
{
    std::fprintf(stderr, "limit_io: %s %s: %s\n", what, name.c_str(), std::strerror(errno));
    std::exit(1);
}

void write_all(int fd, const char* data, std::size_t size, const std::string& name)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            fail("cannot write", name);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

std::size_t parse_size(const char* text)
{
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0') {
        std::fprintf(stderr, "limit_io: bad size %s\n", text);
        std::exit(2);
    }
    return static_cast<std::size_t>(v);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: limit_io <module> [-o bytes] [file=bytes ...]\n");
        return 2;
    }
    const std::string module = argv[1];
    int k = 2;
    std::size_t listing = 0;
    if (k + 1 < argc && std::strcmp(argv[k], "-o") == 0) {
        listing = parse_size(argv[k + 1]);
        k += 2;
    }
    std::vector<std::pair<std::string, std::size_t>> files;
    std::size_t largest = 0;
    for (; k < argc; ++k) {
        const char* eq = std::strrchr(argv[k], '=');
        if (eq == nullptr) {
            std::fprintf(stderr, "limit_io: expected file=bytes, got %s\n", argv[k]);
            return 2;
        }
        files.emplace_back(std::string(argv[k], static_cast<std::size_t>(eq - argv[k])), parse_size(eq + 1));
        largest = files.back().second > largest ? files.back().second : largest;
    }

    // One buffer, large enough for the largest file in one write; it takes
    // the reads of the input and is the ready source of every write.
    std::vector<char> buffer(largest > read_piece ? largest : read_piece);
    const int in = ::open(module.c_str(), O_RDONLY);
    if (in < 0)
        fail("cannot open", module);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), read_piece);
        if (n < 0)
            fail("cannot read", module);
        if (n == 0)
            break;
    }
    ::close(in);

    for (std::size_t left = listing; left > 0;) {
        const std::size_t n = left < buffer.size() ? left : buffer.size();
        write_all(1, buffer.data(), n, "standard output");
        left -= n;
    }
    for (const auto& [name, size] : files) {
        const int out = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0)
            fail("cannot create", name);
        write_all(out, buffer.data(), size, name);
        if (::close(out) != 0)
            fail("cannot close", name);
    }
    return 0;
}
