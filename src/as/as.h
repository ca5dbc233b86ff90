// brindle-as: the assembler's command line and run. It reads a listing that
// brindle wrote (or one edited within its grammar) and writes the module it
// describes.
#pragma once

#include <cstdint>

#include "listreader/sample_conversion.h"

// The program's version, as --version prints it.
extern const char brindle_as_version[];

// One whole run. Returns its exit status: 0 when the module was written, 1
// when the listing was refused (or an output failed, through fatal), 2 for
// a malformed command line.
int brindle_as_main(int argc, char** argv);

// The converter of --convert at a rate, with or without dither, which the
// program's main gives (it links the audio libraries); brindle_as_main has
// none and refuses --convert.
using converter_maker = sample_conversion (*)(std::uint32_t rate, bool dither);
int brindle_as_main_converting(int argc, char** argv, converter_maker converter);
