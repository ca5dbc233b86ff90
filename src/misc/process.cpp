#include "misc/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include "misc/fatal.h"
#include "misc/standard_descriptors.h"

namespace {

extern "C" void end_by_signal(int sig)
{
    remove_unfinished_file();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    // Held back until the handler returns; then the default action ends the
    // process, so that its parent sees the usual status.
    raise(sig);
}

// A signal that ends the run also removes the sample file in progress (its
// temporary file). A signal ignored from the start, as under nohup, stays
// ignored. While the handler runs, every other such signal waits.
void remove_unfinished_file_on_signals()
{
    struct sigaction action {};
    action.sa_handler = end_by_signal;
    action.sa_mask = unfinished_file_signal_set();
    for (int sig = 1; sig <= highest_unfinished_file_signal(); ++sig) {
        struct sigaction before {};
        if (sigismember(&action.sa_mask, sig) == 1 && sigaction(sig, nullptr, &before) == 0 &&
            before.sa_handler != SIG_IGN)
            sigaction(sig, &action, nullptr);
    }
}

} // namespace

void prepare_process()
{
    hold_closed_standard_descriptors();
    remove_unfinished_file_on_signals();
}
