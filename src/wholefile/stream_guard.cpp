/*
 * Compares the input's file status with that of standard output or standard error, and ends the
 * run on a match.
 */
#include "wholefile/stream_guard.h"

#include <fcntl.h>
#include <unistd.h>

#include "misc/fatal.h"
#include "misc/files.h"

void end_without_message()
{
    const int null = ::open("/dev/null", O_WRONLY);
    // If standard error was closed, open can return its very number, which must then stay open.
    if (null >= 0 && null != STDERR_FILENO) {
        dup2(null, STDERR_FILENO);
        ::close(null);
    }
    end_process(1);
}

void keep_log_off(const struct stat& input)
{
    struct stat stream {};
    // A failed fstat, as on a closed stream, counts as no match.
    if (S_ISREG(input.st_mode) && fstat(STDERR_FILENO, &stream) == 0 && same_file(stream, input))
        end_without_message();
}

void keep_output_off(const struct stat& input, const char* path, const char* product)
{
    struct stat stream {};
    if (S_ISREG(input.st_mode) && fstat(STDOUT_FILENO, &stream) == 0 && same_file(stream, input))
        fatal("Error: standard output is the input file %s; not writing the %s into it", path, product);
}
