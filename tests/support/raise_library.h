// The library that tests preload into the program to interrupt a run at a
// moment they choose (support/raise_after_bytes.cpp): after some bytes of
// sample data, in the creation or the rename of a temporary sample file, or
// just before the open of a name. With SIGSTOP the test itself acts at that
// moment (changes the files, looks at the process) and lets the run go on
// with SIGCONT. A test that needs the library skips itself when it is not
// built, or when the program takes no preloaded library (a static build).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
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

// The variables that load the library into a program started by the shell
// script that follows them, with the library's own `settings` ("RAISE_IN=open
// RAISE_OPEN=inst1.sam", ...). The library makes the file `loaded_mark` as
// it loads; the shell expands the name ("$PWD/../loaded").
inline std::string raise_preload(const std::string& settings, const std::string& loaded_mark)
{
#ifdef RAISE_AFTER_BYTES_LIBRARY
    return std::string("LD_PRELOAD='") + RAISE_AFTER_BYTES_LIBRARY + "' RAISE_LOADED_MARK=\"" + loaded_mark +
           "\" ASAN_OPTIONS=verify_asan_link_order=0:$ASAN_OPTIONS " + settings + " ";
#else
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

// Waits until the started program stops itself (RAISE_SIGNAL=SIGSTOP);
// false when it ended instead, which the caller then reports.
inline bool wait_until_stopped(pid_t pid)
{
    int wstatus = 0;
    return ::waitpid(pid, &wstatus, WUNTRACED) == pid && WIFSTOPPED(wstatus);
}

// Lets a stopped program go on and waits for its end.
inline shell_result continue_and_wait(pid_t pid)
{
    ::kill(pid, SIGCONT);
    return wait_shell(pid);
}

} // namespace modtest
