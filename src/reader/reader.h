// The reader's passes over the module of this run (mod_state.h): format
// detection, then the header with its checks and repairs.
#pragma once

#include <cstdio>

#include "reader/mod_state.h"

// Format detection from the tags at 1080 and 600.
int check_tag(std::FILE* input, long offset, char (&buffer)[5]);
void detect_format(std::FILE* input);

// Reads and repairs the song name, the instrument records, the song table,
// and derives the number of stored patterns from the file size.
void read_header(std::FILE* input);
