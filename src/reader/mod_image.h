// A whole module held in memory: its header in the reader's terms and the
// bytes that the file stores after the header. The assembler builds one from
// a listing and the module writer stores it, so that the reader, reading the
// file back, arrives at the same header (its repairs included) and the same
// pattern and sample bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reader/mod_state.h"

// The header of a module in the reader's terms: the fields of mod_state
// that the file stores, under the same names.
struct module_header {
    std::int16_t channels = 0;
    std::int16_t instruments = 0;
    std::string mod_tag;
    std::int16_t tag_length = 4;  // 4, or 0 for a module without a tag
    std::string mod_name;
    // The sample table: its repeat values in words, rpt_length one less
    // than stored; data_offset and filename are not used.
    sample_info samples[max_instruments];
    std::uint8_t num_patterns_in_song = 0;
    std::uint8_t end_jump_pos = 0;
    std::uint8_t pattern_table[song_table_entries] = {};
};

struct mod_image {
    module_header header;
    // One entry per stored pattern, pattern 0 first: its 64 x channels notes,
    // or nothing for a pattern whose notes are all empty.
    std::vector<std::vector<std::uint8_t>> patterns;
    // Each instrument's data as stored, its first word included. Normally
    // 2 x stored_length bytes; fewer only for the last instrument with data,
    // whose file then ends short of it (the reader's truncation repair gives
    // the missing words back as a shorter sample).
    std::vector<std::uint8_t> sample_data[max_instruments];
    // Stored forms that an exact listing carries, which the writer writes as
    // they are instead of the forms it chooses for the values: the raw
    // finetune byte (its high nibble too) and the repeat words as stored.
    // The other stored bytes fit the header's own fields: a name of 22 (a
    // song name of 20) bytes holds those after its first zero byte, and the
    // volume, the length word, the restart, the order and the tag are
    // written as the header holds them.
    std::optional<std::uint8_t> stored_finetune[max_instruments];
    std::optional<std::uint16_t> stored_rpt_offset[max_instruments];
    std::optional<std::uint16_t> stored_rpt_length[max_instruments];
    // The bytes after the last sample.
    std::vector<std::uint8_t> excess;
};
