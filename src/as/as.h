// brindle-as: the assembler's command line and run. It reads a listing that
// brindle wrote (or one edited within its grammar) and writes the module it
// describes.
#pragma once

// The program's version, as --version prints it.
extern const char brindle_as_version[];

// One whole run. Returns its exit status: 0 when the module was written, 1
// when the listing was refused (or an output failed, through fatal), 2 for
// a malformed command line.
int brindle_as_main(int argc, char** argv);
