/*
 * Prepares the process before the run, whose result becomes the exit status.
 */
#include "misc/process.h"
#include "run/run.h"

int main(int argc, char** argv)
{
    prepare_process();
    return brindle_main(argc, argv);
}
