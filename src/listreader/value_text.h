// The sample values of a listing's data lines, as brindle writes them: the
// 256 texts of misc/byte_text.h, " -128," to " 127,". They are most of a
// listing's bytes, so one is read from the eight bytes that hold it at a
// time: its comma found in the word, the bytes before the comma looked up
// in a table made from those same texts (a multiplicative hash that puts
// each of the 256 in a slot of its own), without a branch on the count of
// digits, which sound data would make a coin toss.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "misc/byte_text.h"

struct value_token {
    int value = 0;             // -128 to 127, when well formed
    unsigned comma = 8;        // bytes before the comma; 8 when none is among the eight
    bool well_formed = false;  // one of brindle's 256 texts of a byte, then the comma
    bool space_after = false;  // a space follows the comma
};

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

} // namespace value_text

// Reads the token at `at`, which must be followed by at least seven readable
// bytes (past the line's end, if need be: the caller checks where the comma
// lies).
inline value_token read_value_token(const char* at)
{
    // The eight bytes, the first in the lowest byte.
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    if constexpr (std::endian::native == std::endian::big) {
        std::uint64_t swapped = 0;
        for (int k = 0; k < 8; ++k)
            swapped = swapped << 8 | (word >> (8 * k) & 0xFF);
        word = swapped;
    }
    value_token t;
    // The lowest byte that is a comma: a byte of the word XOR commas is zero
    // there, and the usual test for a zero byte marks the lowest one right.
    // Without a comma the count is 64 bits: eight bytes.
    const std::uint64_t commas = word ^ 0x2C2C2C2C2C2C2C2Cull;
    const std::uint64_t zero = (commas - 0x0101010101010101ull) & ~commas & 0x8080808080808080ull;
    t.comma = static_cast<unsigned>(std::countr_zero(zero)) / 8;
    // The bytes before the comma (none when there is no comma, or it comes
    // first), looked up; a text of one to four bytes is one of the 256 only
    // when its slot holds it.
    const std::uint64_t key = word & ((std::uint64_t{1} << (8 * (t.comma & 7))) - 1);
    const value_text::slot& s = value_text::slots[value_text::slot_of(key)];
    t.well_formed = (s.key == key) & (t.comma - 1u <= 3u);
    t.value = static_cast<std::int8_t>(s.byte);
    t.space_after = (word >> (8 * ((t.comma + 1) & 7)) & 0xFF) == ' ';
    return t;
}
