// The lines of an exact listing that carry stored bytes (stored_name,
// stored_effect and the rest), each used while it agrees with the listing
// around it: while brindle, reading the module with those bytes, would list
// what the listing shows next to them. One that no longer agrees is dropped
// with a warning, and the listing's value is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "listreader/diagnostics.h"
#include "listreader/listed_module.h"
#include "reader/mod_image.h"

// An added line that no longer agrees with the listing: its value goes, the
// listing's is written.
void stale(diagnostics& d, int line, const char* keyword, const std::string& why);

// The note at `at` of `pattern` with the stored effect and parameter of a
// stored_effect line, if brindle lists the two alike: then it is written.
// `listed` and `carried` get the two texts.
bool stored_effect_agrees(std::vector<std::uint8_t>& pattern, std::size_t at, int row, int effect, int parameter,
                          int song_length, std::string& listed, std::string& carried);
void effect_disagrees(diagnostics& d, int line, const std::string& listed, const std::string& carried);

// Whether an instrument's block carries any stored line.
bool has_stored_lines(const listed_instrument& s);

// Which of the lines that decide the module's sizes are used.
struct stored_sizes {
    bool length[max_instruments] = {};        // the stored_length line
    bool zeroed_bytes[max_instruments] = {};  // the two bytes of an instrument stored as one word
    bool excess = false;
};

// Whether the module, stored with the data of the listing, the stored
// lengths and bytes chosen and `patterns` patterns, reads back with those
// patterns and instruments of those lengths.
bool sizes_agree(const listed_module& m, const stored_sizes& z, std::size_t patterns);

// The stored length words, the two bytes of instruments stored as one word
// and the bytes after the last sample: each must fit the data it stands
// beside, and all together must give a module that reads back with the
// listed patterns and data. Where they do not, the lines go, those of the
// truncation repair first, until the rest agree.
stored_sizes resolve_stored_sizes(listed_module& m, diagnostics& d, std::size_t patterns);

// The stored name, finetune, volume and repeat words of an instrument, where
// brindle reads them as the values its block shows (the record as the
// listing gives it, its length word as it is to be stored).
void use_stored_instrument(listed_instrument& s, int i, diagnostics& d, mod_image& image);

// The stored song name, tag, restart and order tail, and the stored effects
// that waited for the song's length, for a module of `patterns` patterns.
void use_stored_header(listed_module& m, diagnostics& d, std::size_t patterns, mod_image& image);
