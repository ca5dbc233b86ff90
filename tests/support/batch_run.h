// Runs brindle-batch as a user would, and looks at what it left: the tree
// below an output folder, the lines of its report, and the listing that
// brindle itself writes for a module as the batch runs it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/run_binary.h"

#ifndef BRINDLE_BATCH_BINARY
#error "BRINDLE_BATCH_BINARY must name the batch program under test"
#endif

namespace modtest {

inline run_result run_batch(const std::vector<std::string>& args, const run_options& opts = {})
{
    std::vector<std::string> argv{"brindle-batch"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(BRINDLE_BATCH_BINARY, argv, opts, false);
}

// The programs, copied where an unprivileged user can run them: brindle
// beside brindle-batch, as an installation has them.
inline std::string install_programs(const std::string& folder)
{
    std::filesystem::create_directories(folder);
    for (const auto& [from, name] : {std::pair<std::string, std::string>{BRINDLE_BATCH_BINARY, "brindle-batch"},
                                     {BRINDLE_BINARY, "brindle"}}) {
        std::filesystem::copy_file(from, folder + "/" + name, std::filesystem::copy_options::overwrite_existing);
        ::chmod((folder + "/" + name).c_str(), 0755);
    }
    return folder + "/brindle-batch";
}

inline run_result run_installed(const std::string& program, const std::vector<std::string>& args, run_options opts)
{
    std::vector<std::string> argv{"brindle-batch"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(program, argv, opts, false);
}

// A batch started in the background, its standard output and error going to
// files in `capture`.
struct started_batch {
    pid_t pid = -1;
    std::string out_path;
    std::string err_path;
};

inline started_batch start_batch(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& capture, const std::function<void()>& prepare = {})
{
    started_batch b{-1, capture + "/batch.out", capture + "/batch.err"};
    std::vector<std::string> argv{"brindle-batch"};
    argv.insert(argv.end(), args.begin(), args.end());
    b.pid = ::fork();
    if (b.pid == 0) {
        const int out = ::open(b.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(b.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0)
            ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        for (const int sig : {SIGHUP, SIGINT, SIGPIPE, SIGTERM})
            ::signal(sig, SIG_DFL);
        set_sanitizer_options();
        if (prepare)
            prepare();
        std::vector<char*> raw;
        for (std::string& a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        ::execv(program.c_str(), raw.data());
        ::_exit(127);
    }
    return b;
}

// Waits for the batch; the status is 128 + the signal when one ended it.
inline run_result wait_batch(const started_batch& b)
{
    int wstatus = 0;
    run_result r;
    if (::waitpid(b.pid, &wstatus, 0) != b.pid)
        return r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : WIFSIGNALED(wstatus) ? 128 + WTERMSIG(wstatus) : -1;
    r.out = read_file(b.out_path);
    r.err = read_file(b.err_path);
    return r;
}

// What the stand-in writes into its FIFO when it holds a run: its process
// id. "" when no run came there within the time.
inline std::string read_gate(const std::string& fifo, int seconds = 30)
{
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return {};
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[64];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // no writer yet
    }
    ::close(fd);
    return text.substr(0, text.find('\n'));
}

// Whether the process has ended (gone, or a zombie nobody reaped yet),
// waiting up to `seconds` for it.
inline bool process_ends(pid_t pid, int seconds = 10)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            return true;
        const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t paren = stat.rfind(')');
        if (paren != std::string::npos && paren + 2 < stat.size() && (stat[paren + 2] == 'Z' || stat[paren + 2] == 'X'))
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Every entry below a folder, as paths relative to it ("sub/a.dis",
// "sub"), links not followed.
inline std::vector<std::string> tree_below(const std::string& folder)
{
    std::vector<std::string> out;
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        out.push_back(std::filesystem::relative(it->path(), folder).string());
    std::sort(out.begin(), out.end());
    return out;
}

// The entries below a folder that a batch leaves only when it did not
// finish: staging folders, and in its own folder anything but the lock and
// the records.
inline std::vector<std::string> leftovers_below(const std::string& folder)
{
    std::vector<std::string> out;
    for (const std::string& entry : tree_below(folder)) {
        const std::string name = std::filesystem::path(entry).filename().string();
        const bool own = entry.rfind(".brindle-batch/", 0) == 0;
        if (name.rfind(".brindle-batch-", 0) == 0 || (own && entry != ".brindle-batch/lock" && entry != ".brindle-batch/records"))
            out.push_back(entry);
    }
    return out;
}

// The report's lines after its header, by path (the first field).
inline std::map<std::string, std::string> report_lines(const std::string& report)
{
    std::map<std::string, std::string> lines;
    const std::string text = read_file(report);
    std::size_t at = text.find('\n');
    while (at != std::string::npos && at + 1 < text.size()) {
        const std::size_t end = text.find('\n', at + 1);
        const std::string line = text.substr(at + 1, end - at - 1);
        lines[line.substr(0, line.find('\t'))] = line;
        at = end;
    }
    return lines;
}

// What brindle itself writes for a module run as the batch runs it: in a
// fresh folder, with the sample folder NAME.samples/ made first when the
// options choose a sample format (each line feed of NAME written \n, a
// backslash and an n), and the module's absolute path last. The files map
// holds every file of the folder by relative path.
struct direct_run {
    run_result result;
    std::map<std::string, std::string> files;
};

inline direct_run run_as_batch_does(const std::string& module, const std::string& name,
                                    std::vector<std::string> options, bool sample_folder)
{
    temp_dir dir;
    if (sample_folder) {
        std::string folder;
        for (const char c : name)
            folder += c == '\n' ? std::string("\\n") : std::string(1, c);
        folder += ".samples";
        std::filesystem::create_directory(dir / folder);
        options.push_back("-p");
        options.push_back(folder + "/");
    }
    options.push_back(module);
    run_options opts;
    opts.cwd = dir.path();
    direct_run d;
    d.result = run_brindle(options, opts);
    for (const std::string& entry : tree_below(dir.path()))
        if (std::filesystem::is_regular_file(dir / entry))
            d.files[entry] = read_file(dir / entry);
    return d;
}

} // namespace modtest
