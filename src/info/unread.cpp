// What is known of a module that the reader did not read as one.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "info/gather.h"
#include "info/sha256.h"

namespace {

// Where the last `lines` lines of `text` begin.
std::size_t start_of_last_lines(const std::string& text, std::size_t lines)
{
    std::size_t at = text.size();
    for (; lines > 0; --lines) {
        const std::size_t line_end = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
        if (line_end == std::string::npos)
            return 0;
        at = line_end;
    }
    return at + 1;
}

// The refusal among the child's messages: the fatal message, the last one,
// after the reader's warnings, each a line. The message may name the module,
// whose name may hold line ends of its own: then it takes as many lines more.
std::string refusal_of(std::string messages, const std::string& path)
{
    // The line end that fatal adds.
    if (!messages.empty() && messages.back() == '\n')
        messages.pop_back();
    std::size_t start = start_of_last_lines(messages, 1);
    const auto path_line_ends = static_cast<std::size_t>(std::count(path.begin(), path.end(), '\n'));
    if (path_line_ends != 0) {
        const std::size_t wider = start_of_last_lines(messages, path_line_ends + 1);
        if (messages.find(path, wider) != std::string::npos)
            start = wider;
    }
    return messages.substr(start);
}

// Of a refused module, what can be known without reading it as a module:
// its size and fingerprint, when it is a regular file that can be read.
void fill_file_facts(module_facts& facts)
{
    // Only a regular file is opened: the open of a FIFO would let a writer
    // waiting at it go on, into a pipe about to close, which the reader
    // takes care not to do.
    struct stat named {};
    if (::stat(facts.path.c_str(), &named) != 0 || !S_ISREG(named.st_mode))
        return;
    const int fd = ::open(facts.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        sha256_hash whole;
        std::vector<std::uint8_t> chunk(64 * 1024);
        std::uint64_t size = 0;
        ssize_t n = 0;
        while ((n = ::read(fd, chunk.data(), chunk.size())) > 0 || (n < 0 && errno == EINTR)) {
            if (n > 0) {
                whole.add(chunk.data(), static_cast<std::size_t>(n));
                size += static_cast<std::uint64_t>(n);
            }
        }
        if (n == 0) {
            facts.size = size;
            facts.sha256 = whole.result();
        }
    }
    ::close(fd);
}

} // namespace

module_facts unread_module_facts(const std::string& path, int wait_status, const std::string& messages,
                                 std::string& broken)
{
    module_facts refused;
    refused.path = path;
    broken.clear();
    if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == reader_refusal_status && !messages.empty()) {
        refused.refusal = refusal_of(messages, path);
    } else {
        // Not a refusal of brindle's: the reading itself broke.
        broken = WIFSIGNALED(wait_status) ? "the reading ended by signal " + std::to_string(WTERMSIG(wait_status))
                                          : "the reading failed";
        refused.refusal = "brindle-info: " + broken;
    }
    fill_file_facts(refused);
    return refused;
}
