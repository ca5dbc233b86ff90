// Runs one command one or more times and prints, per run, one line:
//
//   <wall ms> <user ms> <system ms> <peak resident KiB>
//
// the wall-clock time from fork to exit, the CPU times and the peak resident
// memory of the command, as the kernel reports them to wait4().
//
//   timed_run [-n runs] [-o stdout-file] [-C folder] [-x] [-m] -- command args...
//
// With -m the command is instead stopped at its exit (a ptrace exit event,
// while its memory is still mapped) and each line gives, in KiB, from the
// kernel's status of the process:
//
//   <peak resident> <anonymous resident> <file-backed resident>
//
// The anonymous part is the program's own memory (heap, stack, data); the
// file-backed part is mapped code and read-only data of the program and its
// shared libraries, which varies by some tens of KiB from run to run with the
// state of the page cache. The processes that the command starts (fork,
// vfork, clone) are followed too, each stopped at its exit in the same way,
// and the line gives the figures of the one with the largest peak.
//
// Standard output of the command goes to the file (default /dev/null, made
// empty before every run), standard error to a file in the temporary folder
// that is shown when a run fails. The command runs in the folder given with
// -C; with -x every plain file in that folder is removed before each run, so
// that each run writes its files afresh. A run that exits with a status other
// than 0 ends this program with status 1.
#include <dirent.h>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <string>

namespace {

double now_ms()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double tv_ms(const timeval& tv)
{
    return static_cast<double>(tv.tv_sec) * 1e3 + static_cast<double>(tv.tv_usec) / 1e3;
}

struct one_run {
    double wall_ms;
    double user_ms;
    double sys_ms;
    long maxrss_kib;
};

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: timed_run [-n runs] [-o stdout-file] [-C folder] [-x] [-m] -- command args...\n");
    std::exit(2);
}

std::string error_file()
{
    const char* base = std::getenv("TMPDIR");
    return std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/timed_run." + std::to_string(getpid()) +
           ".err";
}

// Removes the plain files of the folder (not its subfolders).
void empty_folder(const char* folder)
{
    DIR* d = opendir(folder);
    if (d == nullptr) {
        std::perror(folder);
        std::exit(1);
    }
    while (const dirent* e = readdir(d)) {
        const std::string path = std::string(folder) + "/" + e->d_name;
        if (e->d_type == DT_REG && std::remove(path.c_str()) != 0) {
            std::perror(path.c_str());
            std::exit(1);
        }
    }
    closedir(d);
}

// The figures of -m, in KiB.
struct memory_at_exit {
    long peak = -1;
    long anonymous = -1;
    long file = -1;
};

memory_at_exit read_status(pid_t pid)
{
    memory_at_exit m;
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr)
        return m;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        long value = 0;
        if (std::sscanf(line, "VmHWM: %ld", &value) == 1)
            m.peak = value;
        else if (std::sscanf(line, "RssAnon: %ld", &value) == 1)
            m.anonymous = value;
        else if (std::sscanf(line, "RssFile: %ld", &value) == 1)
            m.file = value;
    }
    std::fclose(f);
    return m;
}

[[noreturn]] void report_failure(char** argv, int status, const std::string& err_path)
{
    std::fprintf(stderr, "timed_run: %s failed (status %d); its standard error:\n", argv[0],
                 WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    if (std::FILE* e = std::fopen(err_path.c_str(), "r")) {
        char line[512];
        int shown = 0;
        while (shown++ < 20 && std::fgets(line, sizeof line, e) != nullptr)
            std::fputs(line, stderr);
        std::fclose(e);
    }
    std::remove(err_path.c_str());
    std::exit(1);
}

void start_child(char** argv, const char* out_path, const char* folder, const std::string& err_path, bool traced)
{
    if (folder != nullptr && chdir(folder) != 0)
        _exit(126);
    const int out = open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
        _exit(126);
    close(out);
    close(err);
    if (traced) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(126);
        raise(SIGSTOP);
    }
    execvp(argv[0], argv);
    _exit(127);
}

memory_at_exit memory_once(char** argv, const char* out_path, const char* folder, const std::string& err_path)
{
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (pid == 0)
        start_child(argv, out_path, folder, err_path, true);
    memory_at_exit largest;
    int command_status = 0;
    bool options_set = false;
    for (;;) {
        int status = 0;
        const pid_t who = waitpid(-1, &status, __WALL);
        if (who < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ECHILD)
                break;
            std::perror("waitpid");
            std::exit(1);
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            if (who == pid)
                command_status = status;
            continue;
        }
        const int event = status >> 16;
        int deliver = 0;
        if (!options_set && who == pid) {
            // The stop before the exec: ask for the exit event, of this
            // process and of every one it starts.
            ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                   reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_TRACEFORK |
                                           PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE));
            options_set = true;
        } else if (event == PTRACE_EVENT_EXIT) {
            const memory_at_exit m = read_status(who);
            if (m.peak > largest.peak)
                largest = m;
        } else if (event == PTRACE_EVENT_EXEC || event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK ||
                   event == PTRACE_EVENT_CLONE) {
            // Nothing to pass on.
        } else if (who != pid && WSTOPSIG(status) == SIGSTOP) {
            // A process just started, stopped for its tracer.
        } else {
            deliver = WSTOPSIG(status);
        }
        ptrace(PTRACE_CONT, who, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
    }
    if (!WIFEXITED(command_status) || WEXITSTATUS(command_status) != 0)
        report_failure(argv, command_status, err_path);
    return largest;
}

one_run run_once(char** argv, const char* out_path, const char* folder, const std::string& err_path)
{
    const double start = now_ms();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (pid == 0)
        start_child(argv, out_path, folder, err_path, false);
    int status = 0;
    rusage usage_of_run{};
    while (wait4(pid, &status, 0, &usage_of_run) < 0) {
        if (errno != EINTR) {
            std::perror("wait4");
            std::exit(1);
        }
    }
    const double end = now_ms();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        report_failure(argv, status, err_path);
    return {end - start, tv_ms(usage_of_run.ru_utime), tv_ms(usage_of_run.ru_stime), usage_of_run.ru_maxrss};
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 1;
    const char* out_path = "/dev/null";
    const char* folder = nullptr;
    bool clean = false;
    bool memory = false;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "-x" || a == "-m") {
            (a == "-x" ? clean : memory) = true;
            continue;
        }
        if (i + 1 >= argc)
            usage();
        if (a == "-n")
            runs = std::atoi(argv[++i]);
        else if (a == "-o")
            out_path = argv[++i];
        else if (a == "-C")
            folder = argv[++i];
        else
            usage();
    }
    if (i >= argc || runs < 1 || (clean && folder == nullptr))
        usage();
    char** command = argv + i;
    const std::string err_path = error_file();

    for (int r = 0; r < runs; ++r) {
        if (clean)
            empty_folder(folder);
        if (memory) {
            const memory_at_exit m = memory_once(command, out_path, folder, err_path);
            std::printf("%ld %ld %ld\n", m.peak, m.anonymous, m.file);
            continue;
        }
        const one_run x = run_once(command, out_path, folder, err_path);
        std::printf("%.3f %.3f %.3f %ld\n", x.wall_ms, x.user_ms, x.sys_ms, x.maxrss_kib);
    }
    std::remove(err_path.c_str());
    return 0;
}
