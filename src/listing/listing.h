// The listing on standard output: header section, pattern blocks and the
// sample data pass with its sinks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "reader/mod_state.h"
#include "samplefiles/sample_formats.h"

// What the run asks of the listing beyond the module model: -x, the exact
// listing, which carries every stored byte that the other lines leave out.
// The run sets it before the first pass.
struct listing_options {
    bool exact = false;
};
extern listing_options listing_choice;

// Header section.
void print_header(const char* path);
void print_sample_headers(sample_format format);
void print_pattern_sequence();

// Pattern section. A note is the 4 stored bytes of one row of one track
// (layout/module_layout.h), its text that of notation/note_text.h.
void dis_patterns(std::FILE* input);
void print_note(const unsigned char* note, int row);

// Sample data pass and the sample sink (each instrument's data placed by
// place_samples, reader/reader.h).
void dis_samples(std::FILE* input, sample_format format);
void sample_out_begin(sample_format format, sample_info record, std::uint32_t byte_count, std::int16_t index);
void sample_out_write(const unsigned char* bytes, std::uint32_t count);
void sample_out_end();
// Closes a sample file left open by a run that ended early (for harnesses
// that run the passes more than once in one process).
void sample_out_reset();

// The exact listing (-x): lines that carry every stored byte that the other
// lines do not determine, so that the listing stands for the module byte
// for byte. read_stored_bytes reads those bytes after read_header; each
// section then adds the lines of its part of the module.
void read_stored_bytes(std::FILE* input, sample_format format);
void append_stored_song_name(std::string& out);
void append_stored_tag(std::string& out);
// The instrument lines, in the places of the block's own lines.
enum class stored_place { before_name, after_name, after_finetune, after_volume, after_repeat };
bool stored_instrument_lines(int i);
void append_stored_instrument(std::string& out, int i, stored_place place);
void append_stored_order(std::string& out);
// The stored_effect lines of a track for the rows set in `rows` (bit r for
// row r): the notes whose text leaves bytes of their effect out.
void append_stored_effects(std::string& out, const unsigned char* pattern, int track, std::uint64_t rows);
// The bytes after the last sample, at the end of the listing.
void print_stored_excess(std::FILE* input);
