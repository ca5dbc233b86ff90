// Sample files: their names, and the raw and text kinds.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "reader/mod_state.h"

// Names every instrument with data: prefix (default "inst"), index, suffix.
void make_sample_filenames(const std::optional<std::string>& prefix, const std::optional<std::string>& suffix);

// Files that no sample file may replace: the input module, and the listing
// when standard output is a regular file.
void remember_input_file(dev_t device, ino_t inode);
void remember_listing_file(dev_t device, ino_t inode);
// Ends the run when `name` is the input module or the listing itself.
void refuse_protected_file(const std::string& name);

// Creates the record's file for a raw or text sample.
std::FILE* open_sample_file(const sample_info& record);
void write_raw_samples(std::FILE* out, const unsigned char* bytes, std::uint32_t count);
void write_text_samples(std::FILE* out, const unsigned char* bytes, std::uint32_t count);
// Closes a finished sample file; a buffer that never reached the disk ends
// the run with the write message.
void close_sample_file(std::FILE* out);
