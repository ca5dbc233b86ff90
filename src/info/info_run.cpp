/*
 * Scans the command line, then handles the modules one after another, each in a forked child that
 * is joined to the parent by two pipes. The child sends the finished text of the facts through one
 * and its error messages through the other; the parent reads both to their ends, waits for the
 * child and only then prints. A child that gives no facts still yields a record, made from its
 * exit status and messages. The highest status of all modules becomes that of the run.
 */
#include "info/info.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "info/gather.h"
#include "info/writers.h"
#include "reader/mod_state.h"

#ifndef BRINDLE_VERSION
#define BRINDLE_VERSION "unknown"
#endif

namespace {

// The order matters: info_main keeps the highest status, so a failure outweighs a refusal. The
// child also exits with 2 when it cannot pass on its result, which keeps that apart from the
// reader's refusal, 1.
constexpr int status_refused = 1;
constexpr int status_failed = 2;

constexpr char usage_text[] =
    "Usage: brindle-info [--json] [-t] [-c channels [-i instruments]] module...\n"
    "  --json     one JSON object per module, on one line\n"
    "  -c n       read each module with n channels (1 to 127) instead of detecting its layout\n"
    "  -i n       and with n instruments (0 to 31; default 0)\n"
    "  -t         detection also takes the tags other trackers write (nothing with -c)\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n";

struct info_args {
    bool json = false;
    int channels = 0;       // 0 = detect
    int instruments = 0;
    bool other_tags = false;  // -t
    // Points into argv, in the order given.
    std::vector<const char*> modules;
};

// `format` must hold exactly one %s, which takes `value`.
[[noreturn]] void usage_error(const char* format, const char* value)
{
    std::fputs("brindle-info: ", stderr);
    std::fprintf(stderr, format, value);
    std::fputs("\n", stderr);
    std::fputs(usage_text, stderr);
    std::exit(status_failed);
}

[[noreturn]] void output_failed()
{
    // Takes the reason from errno, so call it before anything else can change that.
    std::fprintf(stderr, "brindle-info: cannot write the output: %s\n", std::strerror(errno));
    std::exit(status_failed);
}

int count_of(const char* option, const char* value, int low, int high)
{
    if (value == nullptr)
        usage_error("%s needs a number", option);
    const std::string_view text(value);
    int n = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be a number: "4x" stops at the x and is refused, as are an empty text
    // and a number too large for an int.
    if (r.ec != std::errc{} || r.ptr != text.data() + text.size() || n < low || n > high) {
        std::fprintf(stderr, "brindle-info: bad count %s for %s: must be from %d to %d\n", value, option, low, high);
        std::fputs(usage_text, stderr);
        std::exit(status_failed);
    }
    return n;
}

info_args scan_arguments(int argc, char** argv)
{
    info_args args;
    bool options = true;
    // Tells "-i 0" from no -i at all, as both leave `instruments` at 0.
    bool have_instruments = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        // An empty argument and a lone "-" count as modules, as does everything after "--".
        if (!options || arg.empty() || arg[0] != '-' || arg == "-") {
            args.modules.push_back(argv[i]);
        } else if (arg == "--") {
            options = false;
        } else if (arg == "--json") {
            args.json = true;
        } else if (arg == "--help") {
            std::fputs(usage_text, stdout);
            if (std::fflush(stdout) != 0)
                output_failed();
            std::exit(0);
        } else if (arg == "--version") {
            std::printf("brindle-info %s\n", BRINDLE_VERSION);
            if (std::fflush(stdout) != 0)
                output_failed();
            std::exit(0);
        } else if (arg == "-t") {
            args.other_tags = true;
        } else if (arg == "-c" || arg == "-i") {
            // The next argument is the value even if it looks like an option: "-c -i" complains of
            // a bad count "-i".
            const char* value = i + 1 < argc ? argv[++i] : nullptr;
            if (arg == "-c") {
                args.channels = count_of("-c", value, 1, 127);
            } else {
                args.instruments = count_of("-i", value, 0, max_instruments);
                have_instruments = true;
            }
        } else {
            usage_error("unknown option %s", argv[i]);
        }
    }
    // Checked after the loop, so that -i may stand before -c.
    if (have_instruments && args.channels == 0)
        usage_error("%s needs -c: without it the layout is detected", "-i");
    if (args.modules.empty())
        usage_error("%s", "no module given");
    return args;
}

void close_quietly(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    // With -1 stored, closing the same descriptor again does nothing.
    fd = -1;
}

// The child: reads the module with brindle's reader and writes its facts,
// whole, into `out`; a refusal ends it through fatal, whose message goes to
// standard error, the other pipe.
[[noreturn]] void read_in_child(const info_args& args, const char* path, int out, int err)
{
    // From here on whatever the reader prints to standard error goes into the pipe, so this must
    // come before the reading.
    if (::dup2(err, STDERR_FILENO) < 0)
        ::_exit(status_failed);
    ::close(err);
    // Reading and formatting end before the first write, so a refusal leaves the facts pipe empty.
    const module_facts facts = gather_facts_with_layout(path, args.channels, args.instruments, args.other_tags);
    const std::string text = args.json ? facts_json(facts) : facts_summary(facts);
    // A pipe may take only part of the text at once; `done` marks where to go on.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(out, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ::_exit(status_failed);
        done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
}

// Reads both pipes to their ends, whichever has something.
void drain(int out, int err, std::string& facts_text, std::string& messages)
{
    // Both are watched together: a parent waiting on one pipe would hang if the child were blocked
    // on the other, full one.
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string* into[2] = {&facts_text, &messages};
    int open_pipes = 2;
    char buffer[4096];
    while (open_pipes > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            // Any event leads to a read, not just POLLIN: a closed pipe may report only a hangup,
            // and the read then gives the end.
            if (fds[k].fd < 0 || fds[k].revents == 0)
                continue;
            const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // poll passes over a negative descriptor, so a finished pipe is not reported
                // again. The caller still closes the real one.
                fds[k].fd = -1;
                --open_pipes;
            } else {
                into[k]->append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
}

// True when stdio took the whole text; an error in writing it out may show only at a later fflush.
bool put(const std::string& text) { return std::fwrite(text.data(), 1, text.size(), stdout) == text.size(); }

// One module: its facts on standard output, and the status it adds.
int inform(const info_args& args, const char* path)
{
    // The child must not write again what waits in the parent's buffer.
    if (std::fflush(stdout) != 0)
        output_failed();
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "brindle-info: cannot read %s: cannot make a pipe: %s\n", path, std::strerror(errno));
        // When the second pipe fails the first is open already; descriptors never opened are still
        // -1 and are passed over.
        for (int& fd : out)
            close_quietly(fd);
        for (int& fd : err)
            close_quietly(fd);
        std::exit(status_failed);
    }
    const pid_t child = ::fork();
    if (child < 0) {
        std::fprintf(stderr, "brindle-info: cannot read %s: cannot start a process: %s\n", path, std::strerror(errno));
        std::exit(status_failed);
    }
    if (child == 0) {
        ::close(out[0]);
        ::close(err[0]);
        // Does not return, so the child never runs the parent's part below.
        read_in_child(args, path, out[1], err[1]);
    }
    // The parent must give up its own write ends before it drains: a pipe ends only when the last
    // of them is closed.
    close_quietly(out[1]);
    close_quietly(err[1]);
    std::string facts_text;
    std::string messages;
    drain(out[0], err[0], facts_text, messages);
    close_quietly(out[0]);
    close_quietly(err[0]);
    int wstatus = 0;
    // Waits after draining, since a child blocked on a full pipe would never end. A wait cut short
    // by a signal is repeated.
    while (::waitpid(child, &wstatus, 0) < 0 && errno == EINTR) {
    }

    // An exit status of 0 without any text does not count as success.
    if (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0 && !facts_text.empty()) {
        if (!put(facts_text))
            output_failed();
        return 0;
    }
    std::string broken;
    const module_facts refused = unread_module_facts(path, wstatus, messages, broken);
    if (!broken.empty())
        std::fprintf(stderr, "brindle-info: %s: %s\n", path, broken.c_str());
    const int status = broken.empty() ? status_refused : status_failed;
    // A refused module gets its record on standard output too, in the same format as the others.
    if (!put(args.json ? facts_json(refused) : facts_summary(refused)))
        output_failed();
    return status;
}

} // namespace

int info_main(int argc, char** argv)
{
    const info_args args = scan_arguments(argc, argv);
    int status = 0;
    for (const char* path : args.modules) {
        const int s = inform(args, path);
        // Statuses 0, 1, 0 give 1 for the run; one refused module does not stop the rest.
        status = s > status ? s : status;
    }
    // The last module's text may still be in the buffer, so an error in writing it can first show
    // here.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        output_failed();
    return status;
}
