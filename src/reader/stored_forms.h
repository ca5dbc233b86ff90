// The stored forms of the reader's values: for a value of the module model,
// the bytes of a record that the reader, with its checks and repairs, reads
// back as that value. The module writer stores them, and the exact listing
// compares the file's own bytes with them to know which it must carry.
#pragma once

#include <cstdint>

#include "layout/module_layout.h"
#include "reader/mod_state.h"

// The repeat words of an instrument record as stored.
struct stored_repeat {
    std::uint16_t offset;  // in words
    std::uint16_t length;  // in words, as the file counts it
};

// The stored repeat words that the reader normalises to the record's loop:
// a loop of rpt_length words (in the reader's count) is stored one word
// longer; no loop as offset 0 and length 1, as trackers store it, or length
// 0 where length 1 would read as a loop to the sample's end (a sample of two
// words). A loop that ends one word before the sample's end has no such
// form: the reader takes it to run to the end.
stored_repeat stored_repeat_of(const sample_info& s);

// The stored finetune byte: the finetune's low four bits.
constexpr std::uint8_t stored_finetune(std::int8_t finetune) { return static_cast<std::uint8_t>(finetune & 0x0F); }

// The record that the assembler builds for an instrument as the listing
// shows it, `shown` being the reader's values after its repairs, with the
// length word `stored_length` as it is to be stored: an instrument without
// data (length 0) keeps its name only, its other fields 0; one without a
// loop has no repeat offset either.
sample_info listed_record(const sample_info& shown, std::uint16_t stored_length);

// The bytes of an instrument record but its name, as the module writer
// stores them for a record.
struct stored_record {
    std::uint16_t length;
    std::uint8_t finetune;
    std::uint8_t volume;
    stored_repeat repeat;
};
stored_record stored_record_of(const sample_info& s);

// The whole record: the name padded with zero bytes and the fields above.
instrument_record stored_instrument_record(const sample_info& s);
