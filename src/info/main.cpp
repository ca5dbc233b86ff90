/*
 * Runs prepare_process first, then returns info_main's status as the program's.
 */
#include "info/info.h"
#include "misc/process.h"

int main(int argc, char** argv)
{
    prepare_process();
    return info_main(argc, argv);
}
