// RIFF WAVE sample files: 8-bit mono PCM, with a closing LIST/INFO chunk that
// carries the instrument's name and parameters.
#pragma once

#include <cstdint>
#include <cstdio>

#include "reader/mod_state.h"

// Creates the record's file and writes the whole header, every size
// included; the stream is left at the first sample byte.
std::FILE* wav_open(const sample_info& record, std::uint32_t rate, bool info);
// Sample bytes, each with its top bit inverted: MOD data is signed, 8-bit PCM
// unsigned around 128.
void write_wav_samples(std::FILE* out, const unsigned char* bytes, std::uint32_t count);
// Appends the LIST chunk when `info` is on. Does not close the stream.
void wav_close(std::FILE* out, const sample_info& record, bool info);
