// Runs the real program and captures everything it does: standard output,
// standard error and the exit status. Tests compare them byte for byte.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef BRINDLE_BINARY
#error "BRINDLE_BINARY must name the program under test"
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

// A fresh folder below the system's temporary folder, removed at the end of
// the test.
class temp_dir {
public:
    temp_dir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/brindle-test-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()) != nullptr)
            path_ = buf.data();
    }
    ~temp_dir()
    {
        if (!path_.empty()) {
            const std::string cmd = "rm -rf '" + path_ + "'";
            [[maybe_unused]] const int rc = std::system(cmd.c_str());
        }
    }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct run_options {
    std::string cwd;             // working folder of the run; empty = the test's own
    std::string stdout_path;     // where standard output goes; empty = captured
    std::string argv0 = "brindle";  // the name the program is started under
    long file_size_limit = -1;   // RLIMIT_FSIZE in bytes, SIGXFSZ ignored; -1 = none
    unsigned watchdog_seconds = 0;  // SIGALRM after this long (status 128 + 14); 0 = none
};

// Runs the program with the given arguments (argv[0] is opts.argv0).
inline run_result run_brindle(const std::vector<std::string>& args, const run_options& opts = {})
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
        // In a sanitizer build a report must not pass for a fatal error: both
        // would otherwise end with status 1.
        ::setenv("ASAN_OPTIONS", "abort_on_error=1:detect_leaks=1", 0);
        ::setenv("UBSAN_OPTIONS", "abort_on_error=1:halt_on_error=1:print_stacktrace=1", 0);
        if (opts.watchdog_seconds > 0)
            ::alarm(opts.watchdog_seconds);
        std::vector<char*> argv;
        std::string argv0 = opts.argv0;
        argv.push_back(argv0.data());
        std::vector<std::string> copy = args;
        for (std::string& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(BRINDLE_BINARY, argv.data());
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

// Writes the image to a.mod in a fresh folder and runs the program there on
// it, the file name last.
inline run_result run_image(const std::vector<std::uint8_t>& image, std::vector<std::string> args)
{
    temp_dir dir;
    {
        std::ofstream f(dir / "a.mod", std::ios::binary);
        f.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    args.push_back("a.mod");
    run_options opts;
    opts.cwd = dir.path();
    return run_brindle(args, opts);
}

} // namespace modtest
