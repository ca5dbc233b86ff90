// The sample values of a listing's data lines, as brindle writes them: a
// sign, one to three digits and a comma. They are most of a listing's bytes,
// so this reader of one of them takes the eight bytes at a time that hold it,
// and finds the comma and the number of digits without a branch on them,
// which sound data would make a coin toss.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Reads the value that starts at `at`, which must be followed by at least
// seven readable bytes. On success `value` is -999 to 999 (the caller checks
// the range) and `length` the bytes up to and including the comma, which may
// lie past the line's end (the caller checks that too). False for anything
// else: no comma in the eight bytes, no digit, more than three digits.
inline bool read_value_and_comma(const char* at, int& value, std::size_t& length)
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
    // The lowest byte that is a comma: a byte of the word XOR commas is zero
    // there, and the usual test for a zero byte marks the lowest one right.
    const std::uint64_t commas = word ^ 0x2C2C2C2C2C2C2C2Cull;
    const std::uint64_t zero = (commas - 0x0101010101010101ull) & ~commas & 0x8080808080808080ull;
    if (zero == 0)
        return false;
    const auto before_comma = static_cast<unsigned>(std::countr_zero(zero)) / 8;
    const unsigned negative = (word & 0xFF) == '-' ? 1u : 0u;
    const unsigned digits = before_comma - negative;
    if (before_comma > 4 || digits < 1 || digits > 3)
        return false;
    const std::uint64_t text = word >> (8 * negative);
    const auto d0 = static_cast<unsigned>(text & 0xFF) - unsigned{'0'};
    const auto d1 = static_cast<unsigned>(text >> 8 & 0xFF) - unsigned{'0'};
    const auto d2 = static_cast<unsigned>(text >> 16 & 0xFF) - unsigned{'0'};
    const bool all_digits = (d0 < 10) & ((digits < 2) | (d1 < 10)) & ((digits < 3) | (d2 < 10));
    if (!all_digits)
        return false;
    // The digits moved up so that the last sits in byte 2: then byte 0 is
    // the hundreds, byte 1 the tens, byte 2 the ones (a byte moved in is 0).
    // A borrow from a byte past the digits only reaches the bytes above.
    const std::uint64_t aligned = (text - 0x303030u) << (8 * (3 - digits));
    const auto magnitude = static_cast<unsigned>(aligned & 0xFF) * 100 + static_cast<unsigned>(aligned >> 8 & 0xFF) * 10 +
                           static_cast<unsigned>(aligned >> 16 & 0xFF);
    value = static_cast<int>((magnitude ^ (0u - negative)) + negative);
    length = before_comma + 1;
    return true;
}
