// What is known of a module that the reader did not read as one.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "info/gather.h"
#include "info/sha256.h"

namespace {

// The last line of the child's messages: the fatal message, which ends in a
// line end of its own.
std::string last_line(std::string messages)
{
    while (!messages.empty() && messages.back() == '\n')
        messages.pop_back();
    const std::size_t start = messages.rfind('\n');
    return start == std::string::npos ? messages : messages.substr(start + 1);
}

// Of a refused module, what can be known without reading it as a module:
// its size and fingerprint, when it is a regular file that can be read.
void fill_file_facts(module_facts& facts)
{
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
        refused.refusal = last_line(messages);
    } else {
        // Not a refusal of brindle's: the reading itself broke.
        broken = WIFSIGNALED(wait_status) ? "the reading ended by signal " + std::to_string(WTERMSIG(wait_status))
                                          : "the reading failed";
        refused.refusal = "brindle-info: " + broken;
    }
    fill_file_facts(refused);
    return refused;
}
