// Ending the run on an error, and the one-write warnings on standard error.
#pragma once

#include <csignal>
#include <cstdarg>

// Writes the formatted message to standard error without a line end, then a
// line end in a second write, then ends the process with status 1.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One write to standard error of a text that carries its own line end.
void warn(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Ends the process with the given status. The program's own definition calls
// std::exit; a harness that drives the passes in-process may link its own,
// which must not return either.
[[noreturn]] void end_process(int status);

// The file being written that a run must not leave behind: a temporary file
// that takes a sample file's name only once it is whole. A fatal end removes
// it before its message; the program's signal handlers remove it too.
//
// The signals that would end the run while such a file exists: they remove
// it, then end the process as their default action would. They are all the
// signals whose default action ends the process, but SIGKILL, which cannot
// be caught, and those of a crash or of a deliberate dump (SIGQUIT, SIGABRT,
// SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP), which keep their core
// dump and their way of ending: the hang-up, Ctrl-C, a closed pipe, kill,
// the file-size and CPU-time limits, the timers, the two user signals, the
// system's own (SIGPOLL, SIGPWR, SIGSTKFLT where they exist), and the
// real-time signals, which are known only at run time and so are not in
// this table. The signals 32 and 33, below SIGRTMIN, are the C library's
// own (glibc's, for its threads): it lets no handler be installed for them
// and no mask hold them back, so they end the run as SIGKILL does.
inline constexpr int unfinished_file_signals[] = {
    SIGHUP, SIGINT, SIGPIPE, SIGTERM, SIGXFSZ, SIGXCPU, SIGALRM, SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// All of them, the real-time signals (SIGRTMIN to SIGRTMAX) included, and
// the highest signal number among them. Inline, so that brindle-batch, which
// stops on the same signals, shares the table without the rest of fatal.
inline sigset_t unfinished_file_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : unfinished_file_signals)
        sigaddset(&set, sig);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        sigaddset(&set, sig);
#endif
    return set;
}

inline int highest_unfinished_file_signal()
{
    int highest = 0;
    for (const int sig : unfinished_file_signals)
        highest = sig > highest ? sig : highest;
#ifdef SIGRTMAX
    highest = SIGRTMAX > highest ? SIGRTMAX : highest;
#endif
    return highest;
}

// Keeps the file `name` of the folder open as `folder` as the unfinished
// file; the descriptor must stay open until the file is cleared or removed.
// Returns false when the name is too long to keep (the caller must then not
// create the file).
bool mark_unfinished_file(int folder, const char* name);
// The file is finished (renamed) or gone: nothing to remove any more.
void clear_unfinished_file();
// Removes the unfinished file, if any. Async-signal-safe.
void remove_unfinished_file();
