/*
 * Prepares the process, then runs the assembler with --convert available.
 */
#include "as/as.h"
#include "convert/convert.h"
#include "misc/process.h"

int main(int argc, char** argv)
{
    prepare_process();
    return brindle_as_main_converting(argc, argv, audio_file_conversion);
}
