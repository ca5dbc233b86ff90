// The sample values of a listing's data lines, as brindle writes them: the
// 256 texts of misc/byte_text.h, " -128," to " 127,". They are most of a
// listing's bytes, so a line of them is read at once: its commas and spaces
// found as bit masks, the bytes before each comma looked up in a table made
// from those same texts (a multiplicative hash that puts each of the 256 in
// a slot of its own), without a branch on the count of digits, which sound
// data would make a coin toss.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "misc/byte_text.h"

namespace value_text {

// A text's bytes before its comma, the first in the lowest byte.
struct slot {
    std::uint32_t key = 0xFFFFFFFFu;  // no text: no key has all four bytes 0xFF
    std::uint8_t byte = 0;
};

inline constexpr int slot_bits = 10;
// Found by trying: the one multiplier that matters is one that gives the 256
// texts 256 slots (the table below checks it).
inline constexpr std::uint64_t multiplier = 0x976e343c4bdc96b3ull;

constexpr std::uint32_t slot_of(std::uint64_t key)
{
    return static_cast<std::uint32_t>((key * multiplier) >> (64 - slot_bits));
}

// The key of a listing text " %d,": its bytes between the space and the comma.
constexpr std::uint32_t key_of(const byte_text& t)
{
    std::uint32_t key = 0;
    for (int k = 1; k + 1 < t.size; ++k)
        key |= static_cast<std::uint32_t>(static_cast<unsigned char>(t.text[k])) << (8 * (k - 1));
    return key;
}

inline constexpr auto slots = [] {
    std::array<slot, std::size_t{1} << slot_bits> table{};
    for (int b = 0; b < 256; ++b) {
        const byte_text& t = listing_byte_texts[static_cast<std::size_t>(b)];
        table[slot_of(key_of(t))] = {key_of(t), static_cast<std::uint8_t>(b)};
    }
    return table;
}();

static_assert([] {
    int used = 0;
    for (const slot& s : slots)
        used += s.key != 0xFFFFFFFFu ? 1 : 0;
    return used == 256;
}(), "each of the 256 texts has a slot of its own");

// The eight bytes at `at`, the first in the lowest byte.
inline std::uint64_t word_at(const char* at)
{
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    if constexpr (std::endian::native == std::endian::big) {
        std::uint64_t swapped = 0;
        for (int k = 0; k < 8; ++k)
            swapped = swapped << 8 | (word >> (8 * k) & 0xFF);
        word = swapped;
    }
    return word;
}

// One bit for each byte of the word that is `c`, the first byte's the lowest.
inline std::uint64_t bytes_equal(std::uint64_t word, char c)
{
    const std::uint64_t x = word ^ (0x0101010101010101ull * static_cast<unsigned char>(c));
    // 0x80 in each byte of x that is zero, and only there.
    const std::uint64_t zero = ~(((x & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | x) & 0x8080808080808080ull;
    // The eight high bits gathered into the top byte, the first byte's bit lowest.
    return ((zero >> 7) * 0x0102040810204080ull) >> 56;
}

} // namespace value_text

// Reads a line of values as brindle writes it, " V, V, ..., V,": the `size`
// bytes at `line` (the first a space, the last a comma), followed by at least
// seven readable bytes. Writes the values to `out`, which has room for
// size / 3 of them, and returns their count; returns -1 when the line is
// anything else (having written what it may).
//
// The commas and spaces of 64 bytes at a time are found as bit masks, and
// each value taken from the bytes between a space and the next comma: no
// value's place waits for the reading of the one before it.
inline std::ptrdiff_t read_value_line(const char* line, std::size_t size, std::uint8_t* out)
{
    if (size == 0 || line[size - 1] != ',')
        return -1;
    std::uint8_t* const first = out;
    std::uint64_t clean = 1;
    std::size_t value_start = 1;  // past the space
    std::uint64_t space_first = 1;  // the line starts with a space, as does each byte after a comma
    for (std::size_t base = 0; base < size; base += 64) {
        std::uint64_t commas = 0;
        std::uint64_t spaces = 0;
        for (std::size_t k = 0; k < 64 && base + k < size; k += 8) {
            const std::uint64_t word = value_text::word_at(line + base + k);
            commas |= value_text::bytes_equal(word, ',') << k;
            spaces |= value_text::bytes_equal(word, ' ') << k;
        }
        const std::size_t left = size - base;
        const std::uint64_t in_line = left >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << left) - 1;
        commas &= in_line;
        spaces &= in_line;
        clean &= static_cast<std::uint64_t>(spaces == (((commas << 1) | space_first) & in_line));
        space_first = commas >> 63;
        for (; commas != 0; commas &= commas - 1) {
            const std::size_t comma = base + static_cast<std::size_t>(std::countr_zero(commas));
            // One to four bytes before the comma (two to five with it).
            const std::size_t with_comma = comma + 1 - value_start;
            const std::uint64_t key = value_text::word_at(line + value_start) &
                                      ((std::uint64_t{1} << (8 * ((with_comma + 7) & 7))) - 1);
            const value_text::slot& s = value_text::slots[value_text::slot_of(key)];
            clean &= static_cast<std::uint64_t>((s.key == key) & (with_comma >= 2) & (with_comma <= 5));
            *out++ = s.byte;
            value_start = comma + 2;
        }
    }
    return clean != 0 ? out - first : -1;
}

struct value_lines {
    std::size_t bytes = 0;   // of the whole lines read, line feeds included
    std::size_t lines = 0;
    std::size_t values = 0;
};

// Reads lines of values as brindle writes them, each " V, V, ..., V," and a
// line feed, from the `size` bytes at `text` (followed by at least seven
// readable bytes), up to the first line that is anything else or does not end
// within them. Writes the values to `out`, which has room for size / 3 of
// them, and returns what the whole lines held (having written what it may
// past them).
//
// The same masks as a single line's, across line ends: after a comma comes a
// space or a line feed, after a line feed a space, and spaces nowhere else;
// the bytes up to the first that breaks this are read as values (a line feed
// anywhere else lies inside a value's text, which is then none of the 256).
inline value_lines read_value_lines(const char* text, std::size_t size, std::uint8_t* out)
{
    value_lines whole;
    std::uint8_t* const first = out;
    std::size_t value_start = 1;     // past the space
    std::uint64_t after_comma = 0;   // the chunk's first byte follows a comma
    std::uint64_t line_start = 1;    // the chunk's first byte starts a line
    for (std::size_t base = 0; base < size; base += 64) {
        std::uint64_t commas = 0;
        std::uint64_t spaces = 0;
        std::uint64_t line_feeds = 0;
        for (std::size_t k = 0; k < 64 && base + k < size; k += 8) {
            const std::uint64_t word = value_text::word_at(text + base + k);
            commas |= value_text::bytes_equal(word, ',') << k;
            spaces |= value_text::bytes_equal(word, ' ') << k;
            line_feeds |= value_text::bytes_equal(word, '\n') << k;
        }
        const std::size_t left = size - base;
        const std::uint64_t in_text = left >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << left) - 1;
        commas &= in_text;
        spaces &= in_text;
        line_feeds &= in_text;
        const std::uint64_t after = (commas << 1) | after_comma;
        const std::uint64_t starts = (line_feeds << 1) | line_start;
        const std::uint64_t bad = (spaces ^ (starts | (after & ~line_feeds))) & in_text;
        after_comma = commas >> 63;
        line_start = line_feeds >> 63;
        // The commas before the first byte out of place.
        std::uint64_t ends = bad == 0 ? commas : commas & ((bad & (~bad + 1)) - 1);
        for (; ends != 0; ends &= ends - 1) {
            const std::size_t comma = base + static_cast<std::size_t>(std::countr_zero(ends));
            const std::size_t with_comma = comma + 1 - value_start;
            const std::uint64_t key = value_text::word_at(text + value_start) &
                                      ((std::uint64_t{1} << (8 * ((with_comma + 7) & 7))) - 1);
            const value_text::slot& s = value_text::slots[value_text::slot_of(key)];
            if (s.key != key || with_comma < 2 || with_comma > 5)
                return whole;
            *out++ = s.byte;
            value_start = comma + 2;
            if (comma + 1 < size && text[comma + 1] == '\n') {
                whole.bytes = comma + 2;
                whole.values = static_cast<std::size_t>(out - first);
                ++whole.lines;
                ++value_start;  // past the next line's space
            }
        }
        if (bad != 0)
            break;
    }
    return whole;
}
