// Runs a shell command line in a folder, so that tests can use the shell's
// own redirections (">>", "1<>", ">&-", "ulimit -f") on the real program.
// The script finds the program in "$BRINDLE".
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>

#include "misc/fatal.h"
#include "support/run_binary.h"

namespace modtest {

struct shell_result {
    int exit_status = -1;  // the exit status, or -1 when a signal ended it
    int signal = 0;        // the signal that ended it, or 0
};

inline shell_result decode_wait_status(int wstatus)
{
    shell_result r;
    if (WIFEXITED(wstatus))
        r.exit_status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        r.signal = WTERMSIG(wstatus);
    return r;
}

// Starts `/bin/sh -c script` in `cwd` with standard input on /dev/null, the
// usual signals at their default action and no core files; `prepare` runs
// in the child just before the shell starts. Returns the child's pid.
inline pid_t start_shell(const std::string& script, const std::string& cwd,
                         const std::function<void()>& prepare = {})
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    if (::chdir(cwd.c_str()) != 0)
        ::_exit(126);
    const int in = ::open("/dev/null", O_RDONLY);
    if (in >= 0 && in != 0) {
        ::dup2(in, 0);
        ::close(in);
    }
    // Signals ignored on entry to a shell cannot be reset by it: each one
    // that the program handles, and SIGQUIT.
    const sigset_t handled = unfinished_file_signal_set();
    for (int sig = 1; sig <= highest_unfinished_file_signal(); ++sig)
        if (sigismember(&handled, sig) == 1)
            ::signal(sig, SIG_DFL);
    ::signal(SIGQUIT, SIG_DFL);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::setenv("BRINDLE", BRINDLE_BINARY, 1);
    set_sanitizer_options();
    if (prepare)
        prepare();
    ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
}

inline shell_result wait_shell(pid_t pid)
{
    int wstatus = 0;
    if (::waitpid(pid, &wstatus, 0) != pid)
        return {};
    return decode_wait_status(wstatus);
}

inline shell_result run_shell(const std::string& script, const std::string& cwd,
                              const std::function<void()>& prepare = {})
{
    return wait_shell(start_shell(script, cwd, prepare));
}

} // namespace modtest
