// The limit of a mode: only the I/O that no program doing the mode's job can
// avoid, on the same module and with the same output sizes.
//
//   limit_io <module> [-o bytes] [file=bytes ...]
//
// Reads the whole module in large reads; writes `bytes` bytes to standard
// output (the listing's size) from a ready buffer in large writes; then, for
// each file=bytes in order, creates the file (an existing one is emptied)
// and writes its bytes in one write (in several only for a file larger than
// the module). The bytes come from the module read
// into memory, so nothing is formatted or computed: what is left is the
// system's cost of reading the input, writing the output and creating the
// files. The benchmark takes the sizes from the program's own outputs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t read_piece = 1 << 20;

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
    const int in = ::open(module.c_str(), O_RDONLY);
    struct stat st {};
    if (in < 0 || ::fstat(in, &st) != 0)
        fail("cannot open", module);
    std::vector<char> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t have = 0;
    while (have < bytes.size()) {
        const std::size_t want = bytes.size() - have < read_piece ? bytes.size() - have : read_piece;
        const ssize_t n = ::read(in, bytes.data() + have, want);
        if (n <= 0)
            fail("cannot read", module);
        have += static_cast<std::size_t>(n);
    }
    ::close(in);
    if (bytes.empty())
        bytes.push_back('\n');

    const auto put = [&bytes](int fd, std::size_t left, const std::string& name) {
        while (left > 0) {
            const std::size_t n = left < bytes.size() ? left : bytes.size();
            write_all(fd, bytes.data(), n, name);
            left -= n;
        }
    };
    int k = 2;
    if (k + 1 < argc && std::strcmp(argv[k], "-o") == 0) {
        put(1, parse_size(argv[k + 1]), "standard output");
        k += 2;
    }
    for (; k < argc; ++k) {
        const char* eq = std::strrchr(argv[k], '=');
        if (eq == nullptr) {
            std::fprintf(stderr, "limit_io: expected file=bytes, got %s\n", argv[k]);
            return 2;
        }
        const std::string name(argv[k], static_cast<std::size_t>(eq - argv[k]));
        const std::size_t size = parse_size(eq + 1);
        const int out = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0)
            fail("cannot create", name);
        put(out, size, name);
        if (::close(out) != 0)
            fail("cannot close", name);
    }
    return 0;
}
