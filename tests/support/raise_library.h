// The library that tests preload into the program to interrupt a run at a
// moment they choose (support/raise_after_bytes.cpp): after some bytes of
// sample data, in the creation or the rename of a temporary sample file,
// just after that rename, or just before the open of a name. With SIGSTOP the test itself acts at that
// moment (changes the files, looks at the process) and lets the run go on
// with SIGCONT. A test that needs the library skips itself when it is not
// built, or when the program takes no preloaded library (a static build).
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "support/run_binary.h"
#include "support/shell_run.h"

namespace modtest {

inline bool have_raise_library()
{
#ifdef RAISE_AFTER_BYTES_LIBRARY
    return true;
#else
    return false;
#endif
}

namespace raise_detail {

inline std::string preload_of(const std::string& library, const std::string& settings, const std::string& loaded_mark)
{
    return "LD_PRELOAD='" + library + "' RAISE_LOADED_MARK=\"" + loaded_mark +
           "\" ASAN_OPTIONS=verify_asan_link_order=0:$ASAN_OPTIONS " + settings + " ";
}

} // namespace raise_detail

// The variables that load the library into a program started by the shell
// script that follows them, with the library's own `settings` ("RAISE_IN=open
// RAISE_OPEN=inst1.sam", ...). The library makes the file `loaded_mark` as
// it loads; the shell expands the name ("$PWD/../loaded").
inline std::string raise_preload(const std::string& settings, const std::string& loaded_mark)
{
#ifdef RAISE_AFTER_BYTES_LIBRARY
    return raise_detail::preload_of(RAISE_AFTER_BYTES_LIBRARY, settings, loaded_mark);
#else
    (void)settings;
    (void)loaded_mark;
    return "";
#endif
}

// The same for a program run as another user: the library is copied below
// `base` first, as the program is (other_users.h), since the build folder
// may lie in a folder that only its owner may enter.
inline std::string raise_preload_for_anyone(const temp_dir& base, const std::string& settings,
                                            const std::string& loaded_mark)
{
#ifdef RAISE_AFTER_BYTES_LIBRARY
    const std::string copy = base / "libraise_after_bytes.so";
    std::filesystem::copy_file(RAISE_AFTER_BYTES_LIBRARY, copy, std::filesystem::copy_options::overwrite_existing);
    ::chmod(copy.c_str(), 0755);
    return raise_detail::preload_of(copy, settings, loaded_mark);
#else
    (void)base;
    (void)settings;
    (void)loaded_mark;
    return "";
#endif
}

// Whether the program takes the library at all: a run that only shows the
// usage screen, with the library preloaded. Asked before a run that could
// wait for ever without the library's stop (at a FIFO without a reader).
inline bool program_takes_raise_library()
{
    if (!have_raise_library())
        return false;
    temp_dir dir;
    run_shell(raise_preload("", dir / "loaded") + "exec \"$BRINDLE\" 2>/dev/null", dir.path());
    return file_exists(dir / "loaded");
}

// A run started with start_shell that stops itself (RAISE_SIGNAL=SIGSTOP):
// the test waits for the stop, acts, and lets the run go on. A run that the
// test leaves early (a failed assertion) is killed and reaped, so that no
// stopped program stays behind.
class stopping_run {
public:
    explicit stopping_run(pid_t pid) : pid_(pid) {}
    ~stopping_run()
    {
        if (!ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    stopping_run(const stopping_run&) = delete;
    stopping_run& operator=(const stopping_run&) = delete;

    pid_t pid() const { return pid_; }

    // Waits until the program stops; false when it ended instead.
    bool wait_until_stopped()
    {
        int wstatus = 0;
        if (::waitpid(pid_, &wstatus, WUNTRACED) == pid_ && WIFSTOPPED(wstatus))
            return true;
        ended_ = true;
        return false;
    }

    // Lets the stopped program go on and waits for its end.
    shell_result continue_and_wait()
    {
        ::kill(pid_, SIGCONT);
        ended_ = true;
        return wait_shell(pid_);
    }

private:
    pid_t pid_;
    bool ended_ = false;
};

} // namespace modtest
