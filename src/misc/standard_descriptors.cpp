#include "misc/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

void hold_closed_standard_descriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1)
            continue;
        // open gives the lowest free descriptor, which is this one: the
        // lower ones are open by now.
        const int held = ::open("/dev/null", O_RDONLY);
        if (held >= 0 && held != fd)
            ::close(held);
    }
}
