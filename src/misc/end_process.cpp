// The program's way out: flush the standard streams and leave with the status.
#include "misc/fatal.h"

#include <cstdlib>

void end_process(int status)
{
    std::exit(status);
}
