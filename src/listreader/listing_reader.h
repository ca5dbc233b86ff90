// Reading a listing that the disassembler wrote (with any options but -np
// and -ns, at any verbosity), or one that a person edited within its
// grammar, back into a module held in memory, with the sample data from the
// listing itself or from the sample files it names.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

#include "listreader/diagnostics.h"
#include "listreader/sample_conversion.h"
#include "reader/mod_image.h"

// A sample file that the listing names and the assembler read.
struct source_file {
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
};

struct assembled_module {
    mod_image image;
    // Every sample file that was opened, also one whose data was refused.
    std::vector<source_file> sample_files;
    // Every name that the listing gives a sample file, read or not (a
    // refused listing reads none).
    std::vector<std::string> sample_file_names;
};

// Reads the listing from `in` (and each sample file it names, by that name
// relative to the working folder) into `out`, reporting every error and
// warning to `d`. Returns true when the module can be written: no error.
// With `conversion`, sample files that their format's codec refuses are
// converted (brindle-as --convert).
bool read_listing(std::FILE* in, diagnostics& d, assembled_module& out,
                  const sample_conversion* conversion = nullptr);
