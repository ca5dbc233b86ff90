// The byte layout of a MOD file: where each stored record lies and how its
// fields are packed. The reader, the module writer, the exact listing and the
// note texts of both directions take every offset, width and bit of a record
// from here, so that a field has one description.
#pragma once

#include <cstddef>
#include <cstdint>

#include "misc/byte_order.h"

inline constexpr int song_name_bytes = 20;
inline constexpr int sample_name_bytes = 22;
inline constexpr int sample_record_bytes = 30;
inline constexpr int song_table_entries = 128;
inline constexpr int rows_per_pattern = 64;
inline constexpr int bytes_per_note = 4;
inline constexpr int tag_bytes = 4;

// Song name, instrument records, then the song table: the song length, the
// restart position and the order entries.
inline constexpr int song_table_bytes = 2 + song_table_entries;

static_assert(song_name_bytes + song_table_bytes == 5 * sample_record_bytes,
              "song name, song length, restart and order table fill five records' room");
static_assert(sample_record_bytes * (31 + 5) == 1080, "the tag of a 31-instrument module follows the order table");
static_assert(sample_record_bytes * (15 + 5) == 600, "where a 15-instrument module would carry its tag");

// The file offset of instrument i's record, of the song table and of the
// tag, in a module of `instruments` records.
constexpr long instrument_record_at(int i) { return song_name_bytes + long{sample_record_bytes} * i; }
constexpr long song_table_at(int instruments) { return instrument_record_at(instruments); }
constexpr long tag_at(int instruments) { return song_table_at(instruments) + song_table_bytes; }
static_assert(tag_at(31) == 1080 && tag_at(15) == 600);

// The 30 bytes of an instrument record: its name, then its length in words,
// the finetune byte (the finetune in the low nibble), the volume byte and
// the repeat's offset and length in words, all as stored.
struct instrument_record {
    static constexpr std::size_t name_at = 0;
    static constexpr std::size_t length_at = 22;
    static constexpr std::size_t finetune_at = 24;
    static constexpr std::size_t volume_at = 25;
    static constexpr std::size_t repeat_offset_at = 26;
    static constexpr std::size_t repeat_length_at = 28;
    static constexpr std::size_t size = 30;

    std::uint8_t name[sample_name_bytes] = {};
    std::uint16_t length = 0;
    std::uint8_t finetune = 0;
    std::uint8_t volume = 0;
    std::uint16_t repeat_offset = 0;
    std::uint16_t repeat_length = 0;

    static constexpr instrument_record from_bytes(const std::uint8_t* bytes)
    {
        instrument_record r;
        for (std::size_t k = 0; k < sizeof r.name; ++k)
            r.name[k] = bytes[name_at + k];
        r.length = load_be16(bytes + length_at);
        r.finetune = bytes[finetune_at];
        r.volume = bytes[volume_at];
        r.repeat_offset = load_be16(bytes + repeat_offset_at);
        r.repeat_length = load_be16(bytes + repeat_length_at);
        return r;
    }
    constexpr void to_bytes(std::uint8_t* bytes) const
    {
        for (std::size_t k = 0; k < sizeof name; ++k)
            bytes[name_at + k] = name[k];
        store_be16(bytes + length_at, length);
        bytes[finetune_at] = finetune;
        bytes[volume_at] = volume;
        store_be16(bytes + repeat_offset_at, repeat_offset);
        store_be16(bytes + repeat_length_at, repeat_length);
    }
};
static_assert(instrument_record::name_at + sample_name_bytes == instrument_record::length_at &&
                  instrument_record::repeat_length_at + 2 == instrument_record::size &&
                  instrument_record::size == sample_record_bytes,
              "the fields fill the record, one after the other");

// The 4 bytes of a note: the instrument's high nibble and the period's top
// four bits, the period's low byte, the instrument's low nibble and the
// effect, and the effect's parameter.
struct note_cell {
    static constexpr std::size_t size = bytes_per_note;

    int instrument = 0;  // 0 to 255; 0 = none
    int period = 0;      // 0 to 4095; 0 = none
    int effect = 0;      // 0 to 15
    int parameter = 0;   // 0 to 255

    static constexpr note_cell from_bytes(const std::uint8_t* bytes)
    {
        return {(bytes[0] & 0xF0) | bytes[2] >> 4, (bytes[0] & 0x0F) << 8 | bytes[1], bytes[2] & 0x0F, bytes[3]};
    }
    constexpr void to_bytes(std::uint8_t* bytes) const
    {
        bytes[0] = static_cast<std::uint8_t>((instrument & 0xF0) | (period >> 8 & 0x0F));
        bytes[1] = static_cast<std::uint8_t>(period & 0xFF);
        bytes[2] = static_cast<std::uint8_t>((instrument & 0x0F) << 4 | (effect & 0x0F));
        bytes[3] = static_cast<std::uint8_t>(parameter & 0xFF);
    }
};

// The parts of a stored note that do not need it unpacked.
constexpr int note_effect(const std::uint8_t* bytes) { return bytes[2] & 0x0F; }
constexpr int note_parameter(const std::uint8_t* bytes) { return bytes[3]; }
// A note of all four bytes 0, which the listing leaves out.
constexpr bool note_is_empty(const std::uint8_t* bytes)
{
    return bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0;
}
// A note with neither instrument nor period, whatever its effect.
constexpr bool note_is_bare(const std::uint8_t* bytes)
{
    return bytes[0] == 0 && bytes[1] == 0 && (bytes[2] & 0xF0) == 0;
}
// The same note with its effect and parameter replaced.
constexpr void set_note_effect(std::uint8_t* bytes, int effect, int parameter)
{
    bytes[2] = static_cast<std::uint8_t>((bytes[2] & 0xF0) | (effect & 0x0F));
    bytes[3] = static_cast<std::uint8_t>(parameter & 0xFF);
}

static_assert([] {
    const std::uint8_t bytes[4] = {0x1A, 0xBC, 0xD5, 0x7E};
    const note_cell n = note_cell::from_bytes(bytes);
    std::uint8_t back[4] = {};
    n.to_bytes(back);
    return n.instrument == 0x1D && n.period == 0xABC && n.effect == 5 && n.parameter == 0x7E &&
           back[0] == bytes[0] && back[1] == bytes[1] && back[2] == bytes[2] && back[3] == bytes[3];
}(), "a note's fields come back as they were packed");

// The song table after the instrument records: the song length, the restart
// position and the 128 order entries.
struct song_table_record {
    static constexpr std::size_t length_at = 0;
    static constexpr std::size_t restart_at = 1;
    static constexpr std::size_t order_at = 2;
    static constexpr std::size_t size = song_table_bytes;

    std::uint8_t length = 0;
    std::uint8_t restart = 0;
    std::uint8_t order[song_table_entries] = {};

    static constexpr song_table_record from_bytes(const std::uint8_t* bytes)
    {
        song_table_record t;
        t.length = bytes[length_at];
        t.restart = bytes[restart_at];
        for (std::size_t k = 0; k < song_table_entries; ++k)
            t.order[k] = bytes[order_at + k];
        return t;
    }
    constexpr void to_bytes(std::uint8_t* bytes) const
    {
        bytes[length_at] = length;
        bytes[restart_at] = restart;
        for (std::size_t k = 0; k < song_table_entries; ++k)
            bytes[order_at + k] = order[k];
    }
};
static_assert(song_table_record::order_at + song_table_entries == song_table_record::size);
