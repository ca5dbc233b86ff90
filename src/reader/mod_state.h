// The one module of a run: its layout, its header fields after repair, and
// the table of instrument records. The command line presets a few fields,
// the reader fills and repairs the rest, and every later pass only reads it
// (the sample pass also places each instrument's data).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>

#include "layout/module_layout.h"

inline constexpr int max_instruments = 31;
inline constexpr int max_stored_patterns = 256;

struct sample_info {
    std::string name;                 // as stored, up to the first NUL (at most 22 characters)
    std::uint16_t length = 0;         // in 16-bit words as used; 0 = empty instrument
    std::uint16_t stored_length = 0;  // in words as read; 1 where length was zeroed
    std::int8_t finetune = 0;         // -8 to 7
    std::uint8_t volume = 0;          // 0 to 64
    std::uint16_t rpt_offset = 0;     // loop start, in words
    std::uint16_t rpt_length = 0;     // in words, one less than stored in most cases; 0 = no repeat
    std::uint16_t stored_rpt_offset = 0;  // the loop start word as read, before any repair
    std::uint16_t stored_rpt_length = 0;  // the loop length word as read, before any repair
    std::uint32_t data_offset = 0;    // file offset of the first emitted byte: two past the data's start
    std::string filename;             // the sample file, when samples go to files; empty = none
};

// The bytes of an instrument that the listing and most sample files show:
// its data without the first word, which trackers keep for themselves.
constexpr std::uint32_t emitted_bytes(const sample_info& s)
{
    return s.length == 0 ? 0 : 2u * (s.length - 1u);
}

// Every byte of an instrument, its first word included: what a sample file
// of a whole-sample format holds, so that its frame k is byte k of the
// instrument and the loop can be placed exactly.
constexpr std::uint32_t whole_sample_bytes(const sample_info& s)
{
    return 2u * s.length;
}

struct mod_state {
    std::int16_t channels = 0;        // notes per pattern row; 0 = not given, detect
    std::int16_t instruments = 0;     // instrument records in the file
    std::string mod_tag;              // the format tag as read; empty when none was found or -c was given
    std::int16_t tag_length = 4;      // bytes of tag between the order table and the first pattern: 4 or 0
    std::int16_t verbose = 0;         // one per -v
    bool other_tags = false;          // -t: detection also takes the tags of other trackers
    bool unused_patterns = false;     // also list patterns the song order does not play
    std::uint32_t wav_rate = 16574;   // WAVE sample rate in Hz
    bool wav_info = true;             // WAVE files get the LIST/INFO chunk
    std::string format_name = "mod";
    std::uint64_t file_size = 0;      // in bytes, from the file system (64 bits: no size wraps)
    std::string mod_name;             // the song name, up to the first NUL
    sample_info samples[max_instruments];
    std::int16_t zeroed_count = 0;    // instruments whose stored length 1 was set to 0
    std::uint8_t num_patterns_in_song = 0;  // song length: 1 to 128 order positions played
    std::uint8_t end_jump_pos = 0;    // restart position; above 126 = no restart
    std::uint8_t pattern_table[song_table_entries] = {};
    std::int16_t pattern_size = 0;    // bytes per pattern: 64 rows x 4 bytes x channels
    std::uint32_t header_size = 0;    // bytes before the first pattern
    std::int16_t num_patterns = 0;    // patterns stored in the file: 1 to 257
    bool zeroed_in_file = false;      // zeroed instruments still hold their 2 bytes of data
};

// The module of this run.
extern mod_state mod;
