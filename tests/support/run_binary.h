// Runs the real program and captures everything it does: standard output,
// standard error and the exit status. Tests compare them byte for byte.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#ifndef BRINDLE_BINARY
#error "BRINDLE_BINARY must name the program under test"
#endif
#ifndef BRINDLE_AS_BINARY
#error "BRINDLE_AS_BINARY must name the assembler under test"
#endif

namespace modtest {

struct run_result {
    std::string out;    // standard output
    std::string err;    // standard error
    int status = -1;    // exit status, or 128 + signal number
};

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool file_exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The names of every entry of a folder, sub-folders included by name only.
inline std::set<std::string> folder_entries(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// A fresh folder below the system's temporary folder, removed with all it
// holds at the end of the test. A folder that cannot be made throws, so that
// no test goes on to build its paths at the root.
class temp_dir {
public:
    temp_dir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/brindle-test-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "cannot make a temporary folder " + pattern);
        path_ = buf.data();
    }
    ~temp_dir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Writes the bytes to a new file of that name; false when any step fails.
inline bool write_file(const std::string& path, const std::string& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

inline bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    return write_file(path, std::string(bytes.begin(), bytes.end()));
}

// In a sanitizer build a report must not pass for a fatal error: both would
// otherwise end with status 1. Called in the child before it starts the
// program; options already set in the environment stay.
inline void set_sanitizer_options()
{
    ::setenv("ASAN_OPTIONS", "abort_on_error=1:detect_leaks=1", 0);
    ::setenv("UBSAN_OPTIONS", "abort_on_error=1:halt_on_error=1:print_stacktrace=1", 0);
}

struct run_options {
    std::string cwd;             // working folder of the run; empty = the test's own
    std::string stdout_path;     // where standard output goes; empty = captured
    std::string argv0 = "brindle";  // the name the program is started under
    long file_size_limit = -1;   // RLIMIT_FSIZE in bytes, SIGXFSZ ignored; -1 = none
    unsigned watchdog_seconds = 0;  // SIGALRM after this long (status 128 + 14); 0 = none
    std::function<void()> prepare;  // run in the child just before the program starts
};

// Runs `program` with the given argv (argv[0] included) and captures what it
// writes. With `search_path` a program name without a slash is looked up on
// PATH as the shell would.
inline run_result run_process(const std::string& program, std::vector<std::string> argv, const run_options& opts,
                              bool search_path)
{
    temp_dir capture;
    const std::string out_path = opts.stdout_path.empty() ? capture / "stdout" : opts.stdout_path;
    const std::string err_path = capture / "stderr";
    run_result result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0)
            ::_exit(126);
        const int in = ::open("/dev/null", O_RDONLY);
        if (in >= 0)
            ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (!opts.cwd.empty() && ::chdir(opts.cwd.c_str()) != 0)
            ::_exit(126);
        if (opts.file_size_limit >= 0) {
            // A write past the limit then fails with EFBIG instead of
            // killing the process.
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(opts.file_size_limit), static_cast<rlim_t>(opts.file_size_limit)};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(126);
        }
        set_sanitizer_options();
        if (opts.prepare)
            opts.prepare();
        if (opts.watchdog_seconds > 0)
            ::alarm(opts.watchdog_seconds);
        std::vector<char*> args;
        for (std::string& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        if (search_path)
            ::execvp(program.c_str(), args.data());
        else
            ::execv(program.c_str(), args.data());
        ::_exit(127);
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    if (WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        result.status = 128 + WTERMSIG(wstatus);
    if (opts.stdout_path.empty())
        result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

// Runs the program with the given arguments (argv[0] is opts.argv0).
inline run_result run_brindle(const std::vector<std::string>& args, const run_options& opts = {})
{
    std::vector<std::string> argv{opts.argv0};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(BRINDLE_BINARY, argv, opts, false);
}

// Runs the assembler with the given arguments (argv[0] is "brindle-as").
inline run_result run_brindle_as(const std::vector<std::string>& args, const run_options& opts = {})
{
    std::vector<std::string> argv{"brindle-as"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(BRINDLE_AS_BINARY, argv, opts, false);
}

// Writes the image to a.mod in a fresh folder and runs the program there on
// it, the file name last. An image that cannot be written throws.
inline run_result run_image(const std::vector<std::uint8_t>& image, std::vector<std::string> args)
{
    temp_dir dir;
    if (!write_file(dir / "a.mod", image))
        throw std::runtime_error("cannot write " + dir / "a.mod");
    args.push_back("a.mod");
    run_options opts;
    opts.cwd = dir.path();
    return run_brindle(args, opts);
}

} // namespace modtest
