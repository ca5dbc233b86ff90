// The reader's passes over the module of this run (mod_state.h): format
// detection, then the header with its checks and repairs.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

#include "reader/mod_state.h"

// Format detection from the tags at 1080 and 600.
int check_tag(std::FILE* input, long offset, char (&buffer)[5]);
void detect_format(std::FILE* input);

// Reads and repairs the song name, the instrument records, the song table,
// and derives the number of stored patterns from the file size.
void read_header(std::FILE* input);

// Where each instrument's data lies: sets each record's data_offset and
// returns the offset just past the last instrument's data.
std::uint32_t place_samples();

// Opens the module at `path` for reading, as every program that reads one
// does: a FIFO or a socket is refused without being opened, the size is
// taken from the file as opened (into mod.file_size and `status`), and the
// stream gets the input's buffer.
std::FILE* open_module(const char* path, struct stat& status);

// The refusal of every program that reads a pattern the file does not hold
// whole, with the pattern's number.
inline constexpr char cant_read_pattern[] = "Badly formed MOD file: cant read pattern %d";
