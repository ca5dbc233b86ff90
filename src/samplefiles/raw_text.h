// The raw and text sample files: the emitted bytes as they are (sam), and
// one signed decimal number a line, each line ended by a bare LF (txt).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "reader/mod_state.h"

// Creates the record's file for a raw or text sample.
std::FILE* open_sample_file(const sample_info& record);
void write_raw_samples(std::FILE* out, const unsigned char* bytes, std::uint32_t count);
void write_text_samples(std::FILE* out, const unsigned char* bytes, std::uint32_t count);

// Reading them back (see sample_codec::read): every byte of a raw file; one
// number from -128 to 127 a line of a text file, spaces and tabs around it
// and a CR before the line end allowed.
bool read_raw_samples(std::FILE* in, const std::string& name, std::uint64_t size, std::size_t most,
                      std::vector<std::uint8_t>& bytes, std::string& error);
bool read_text_samples(std::FILE* in, const std::string& name, std::uint64_t size, std::size_t most,
                       std::vector<std::uint8_t>& bytes, std::string& error);
