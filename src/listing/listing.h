// The listing on standard output: header section, pattern blocks and the
// sample data pass with its sinks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "reader/mod_state.h"

// Header section.
void print_header(const char* path);
void print_sample_headers(sample_format format);
void print_pattern_sequence();

// Pattern section. A note is the 4 stored bytes of one row of one track.
void dis_patterns(std::FILE* input);
bool note_is_empty(const unsigned char* note);
// Appends the note item for `row` to `out`. Returns false when the note is a
// PositionJump past the song's end, whose effect text is then left out.
bool append_note(std::string& out, const unsigned char* note, int row, int song_length);
void print_note(const unsigned char* note, int row);

// Sample data pass and the sample sink.
void dis_samples(std::FILE* input, sample_format format);
void sample_out_begin(sample_format format, sample_info record, std::uint32_t byte_count, std::int16_t index);
void sample_out_write(const unsigned char* bytes, std::uint32_t count);
void sample_out_end();
// Closes a sample file left open by a run that ended early (for harnesses
// that run the passes more than once in one process).
void sample_out_reset();
