// The sample values of a listing's data lines, as brindle writes them: the
// 256 texts of misc/byte_text.h, " -128," to " 127,". They are most of a
// listing's bytes, so lines of them are read at once: their commas found as
// a bit mask, 64 bytes at a time, and the bytes before each comma looked up
// in a table made from those same texts (a multiplicative hash that puts
// each of the 256 in a slot of its own), without a branch on the count of
// digits, which sound data would make a coin toss.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "misc/byte_order.h"
#include "misc/byte_text.h"

namespace value_text {

inline constexpr int slot_bits = 10;
// Found by trying: the one multiplier that matters is one that gives the 256
// texts 256 slots (the table below checks it).
inline constexpr std::uint64_t multiplier = 0x976e343c4bdc96b3ull;

constexpr std::uint32_t slot_of(std::uint64_t key)
{
    return static_cast<std::uint32_t>((key * multiplier) >> (64 - slot_bits));
}

// The key of a listing text " %d,": its bytes between the space and the comma,
// the first in the lowest byte.
constexpr std::uint32_t key_of(const byte_text& t)
{
    std::uint32_t key = 0;
    for (int k = 1; k + 1 < t.size; ++k)
        key |= static_cast<std::uint32_t>(static_cast<unsigned char>(t.text[k])) << (8 * (k - 1));
    return key;
}

// A slot holds a text's key in its low 32 bits, the key's size in bytes (1
// to 4) in the next 8 and the byte it stands for in the 8 above them; an
// empty slot has size 255, which no key read has.
inline constexpr std::uint64_t key_and_size = 0xFFFFFFFFFFull;

inline constexpr auto slots = [] {
    std::array<std::uint64_t, std::size_t{1} << slot_bits> table{};
    table.fill(key_and_size);
    for (int b = 0; b < 256; ++b) {
        const byte_text& t = listing_byte_texts[static_cast<std::size_t>(b)];
        const auto size = static_cast<std::uint64_t>(t.size - 2);
        table[slot_of(key_of(t))] = key_of(t) | size << 32 | static_cast<std::uint64_t>(b) << 40;
    }
    return table;
}();

static_assert([] {
    int used = 0;
    for (const std::uint64_t s : slots)
        used += (s & key_and_size) != key_and_size ? 1 : 0;
    return used == 256;
}(), "each of the 256 texts has a slot of its own");

// One bit for each comma of the word, the first byte's the lowest, and
// perhaps one for a '-' right after a comma: the plain test for a zero byte
// (of the word XOR commas) also marks a byte 1 above a zero one. The reader
// never takes such a '-' for a comma: after each comma it looks for a space
// or a line end and stops at anything else.
inline std::uint64_t commas_of(std::uint64_t word)
{
    const std::uint64_t x = word ^ 0x2C2C2C2C2C2C2C2Cull;
    const std::uint64_t zero = (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
    // The eight high bits gathered into the top byte, the first byte's bit lowest.
    return ((zero >> 7) * 0x0102040810204080ull) >> 56;
}

} // namespace value_text

struct value_lines {
    std::size_t bytes = 0;   // of the whole lines read, line feeds included
    std::size_t lines = 0;
    std::size_t values = 0;
};

namespace value_text {

// The masks of a key's bytes, by its size; 0 past 4, which gives no key.
inline constexpr std::uint64_t key_masks[8] = {0, 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF, 0, 0, 0};

// Reads values as brindle writes them from the `size` bytes at `text`,
// followed by at least seven readable bytes: a space, then values each with
// its comma, and after each comma a space or a line end, after a line end a
// space. A line ends at a comma followed by a line feed, or, with
// `one_line`, at the comma that is the last of the bytes. Reading stops at
// the first byte out of place; what the whole lines before it held is
// returned.
template <bool one_line>
value_lines read_values(const char* text, std::size_t size, std::uint8_t* out)
{
    value_lines whole;
    if (size == 0 || text[0] != ' ')
        return whole;
    std::uint8_t* const first = out;
    std::size_t value_start = 1;  // past the space
    for (std::size_t base = 0; base < size; base += 64) {
        std::uint64_t commas = 0;
        for (std::size_t k = 0; k < 64 && base + k < size; k += 8)
            commas |= commas_of(load_le64(text + base + k)) << k;
        if (size - base < 64)
            commas &= (std::uint64_t{1} << (size - base)) - 1;
        for (; commas != 0; commas &= commas - 1) {
            const std::size_t comma = base + static_cast<std::size_t>(std::countr_zero(commas));
            // One to four bytes before the comma, one of the 256 texts. No
            // comma lies before the start, which follows a space.
            const std::size_t key_size = std::min<std::size_t>(comma - value_start, 7);
            const std::uint64_t key = load_le64(text + value_start) & key_masks[key_size];
            const std::uint64_t s = slots[slot_of(key)];
            if ((s & key_and_size) != (key | key_size << 32))
                return whole;
            *out++ = static_cast<std::uint8_t>(s >> 40);
            // The byte after the comma is readable even past the bytes; a
            // space there leads to no further comma, as all lie within.
            const char after = text[comma + 1];
            if (after == ' ' && (!one_line || comma + 1 != size)) {
                value_start = comma + 2;
                continue;
            }
            const bool line_end = one_line ? comma + 1 == size : after == '\n' && comma + 1 < size;
            if (!line_end)
                return whole;
            whole.bytes = comma + 2;
            whole.values = static_cast<std::size_t>(out - first);
            ++whole.lines;
            if (one_line || comma + 2 >= size || text[comma + 2] != ' ')
                return whole;
            value_start = comma + 3;
        }
    }
    return whole;
}

} // namespace value_text

// Reads a line of values as brindle writes it, " V, V, ..., V,": the `size`
// bytes at `line` (the first a space, the last a comma), followed by at least
// seven readable bytes. Writes the values to `out`, which has room for
// size / 3 of them, and returns their count; returns -1 when the line is
// anything else (having written what it may).
inline std::ptrdiff_t read_value_line(const char* line, std::size_t size, std::uint8_t* out)
{
    const value_lines whole = value_text::read_values<true>(line, size, out);
    return whole.lines == 1 ? static_cast<std::ptrdiff_t>(whole.values) : -1;
}

// Reads lines of values as brindle writes them, each " V, V, ..., V," and a
// line feed, from the `size` bytes at `text` (followed by at least seven
// readable bytes), up to the first line that is anything else or does not end
// within them. Writes the values to `out`, which has room for size / 3 of
// them, and returns what the whole lines held (having written what it may
// past them).
inline value_lines read_value_lines(const char* text, std::size_t size, std::uint8_t* out)
{
    return value_text::read_values<false>(text, size, out);
}
