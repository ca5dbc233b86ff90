// The way out of the batch's child processes that read a module for the
// catalogue: the reader ends one through fatal when it refuses the file.
// A child leaves at once, its message written: it must not run the
// batch's own clean-up, nor write again what waits in the batch's buffers.
#include <unistd.h>

#include <cstdio>

#include "misc/fatal.h"

void end_process(int status)
{
    std::fflush(stderr);
    ::_exit(status);
}
