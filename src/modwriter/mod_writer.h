// Writing a MOD file from a module held in memory: the inverse of the
// reader. Each header field is stored in the form that the reader, with its
// checks and repairs, reads back as the field's value in the image.
#pragma once

#include <cstdint>
#include <cstdio>

#include "reader/mod_image.h"
#include "reader/stored_forms.h"

// Writes the whole module to the stream through the checked I/O: song name,
// instrument records, song table, tag, patterns, sample data. A failed write
// ends the run with the write message.
void write_module(std::FILE* out, const mod_image& image);
