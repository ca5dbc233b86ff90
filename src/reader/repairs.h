// The reader's checks and repairs of the stored header fields, as pure
// functions of the stored values: what each stored byte or word reads as.
// The reader prints its warnings from what they return; the assembler asks
// them whether the stored bytes that an exact listing carries read back as
// the values that the listing shows.
#pragma once

#include <cstdint>

#include "reader/mod_state.h"

// Low nibble, two's complement; the high nibble is ignored.
constexpr std::int8_t finetune_of(std::uint8_t stored)
{
    return static_cast<std::int8_t>((stored & 0x08) ? (stored & 0x0F) - 16 : stored & 0x0F);
}

// A volume above 64 is read as 64.
constexpr std::uint8_t volume_of(std::uint8_t stored) { return stored > 64 ? 64 : stored; }

// A restart position is followed only when it lies within the song; one
// past the song's end that is not already "no restart" (127 and above)
// becomes 127.
constexpr bool restart_out_of_range(int restart, int song_length) { return restart <= 126 && restart >= song_length; }

// The loop of an instrument of `length` words (not 0) whose record stores
// the repeat words `offset` and `stored_length`, and what the reading did
// on the way, for the reader's messages.
struct repeat_reading {
    std::uint16_t rpt_offset;
    std::uint16_t rpt_length;
    bool zero_length = false;     // the stored repeat length is 0
    bool ends_early = false;      // length = offset + repeat length + 1: the length is kept as stored
    bool offset_too_far = false;  // the loop started at or past the end: turned off
    bool length_cut = false;      // the loop ran past the end: cut to end at the last word
    std::uint16_t length_before_cut = 0;
};

repeat_reading read_repeat(std::uint16_t length, std::uint16_t offset, std::uint16_t stored_length);

// After the truncation repair has shortened an instrument to `length`
// words: a loop that now runs into the cut is made to end at the new last
// word, or turned off (offset and length 0) when too little of it is left.
void fit_repeat_to_cut(std::uint16_t length, std::uint16_t& rpt_offset, std::uint16_t& rpt_length);

// The loop that players play of an instrument of `length` words as used
// (after the zeroing and the truncation repair) whose record stores the
// repeat words `offset` and `stored_length`: the bytes [2 x offset,
// 2 x (offset + words)). It is the reader's reading after the range repairs
// (a loop past the end cut at the end, one starting at or past it turned
// off) but without the QAV case's extension to the sample's end, which
// libxmp and openmpt123 do not play; a loop of one word or less plays as
// none (words 0). The loop as read through read_repeat and then
// fit_repeat_to_cut to a truncated length is the same as the loop read
// at that length, so the length as used is all it needs.
struct played_loop {
    std::uint16_t offset = 0;  // in words; 0 when there is no loop
    std::uint16_t words = 0;   // 0 = no loop, else at least 2
};

played_loop played_repeat(std::uint16_t length, std::uint16_t offset, std::uint16_t stored_length);

// The same for an instrument as the reader left it.
inline played_loop played_repeat(const sample_info& s)
{
    return played_repeat(s.length, s.stored_rpt_offset, s.stored_rpt_length);
}

// How the file's size divides between header, patterns and sample data.
struct size_reading {
    bool too_short = false;          // the file ends before header and samples: not a module
    std::uint64_t pattern_count = 0;  // what the division gives, before any repair
    bool count_out_of_range = false;  // below 1 or above 256: not a module
    std::uint64_t excess = 0;         // bytes that do not add up (0 when the sizes agree)
    bool truncated = false;           // the last sample was cut short: one pattern more
    int truncated_sample = -1;        // which instrument lost `missing` bytes
    std::uint32_t missing = 0;
    bool zeroed_in_file = false;
};

// For instruments of `lengths` words (after the zeroing of one-word
// instruments; `zeroed_count` of them), a header of `header_size` bytes and
// patterns of `pattern_size` bytes in a file of `file_size` bytes.
size_reading read_sizes(std::uint64_t file_size, std::uint64_t header_size, std::uint64_t pattern_size,
                        const std::uint16_t* lengths, int instruments, int zeroed_count);
