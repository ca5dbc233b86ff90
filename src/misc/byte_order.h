// Multi-byte fields in a byte buffer: the module's 16-bit fields are
// big-endian, the WAVE file's little-endian. The checked I/O reads and writes
// such fields on streams; these take them from and put them into memory.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

constexpr std::uint16_t load_be16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] << 8 | at[1]); }

constexpr void store_be16(std::uint8_t* at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value & 0xFF);
}

constexpr std::uint32_t load_be32(const std::uint8_t* at)
{
    return static_cast<std::uint32_t>(at[0]) << 24 | static_cast<std::uint32_t>(at[1]) << 16 |
           static_cast<std::uint32_t>(at[2]) << 8 | static_cast<std::uint32_t>(at[3]);
}
constexpr std::uint16_t load_le16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }

constexpr std::uint32_t load_le32(const std::uint8_t* at)
{
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// The eight bytes at `at` as one word, the first in the lowest byte, from
// any address: one load where the machine is little-endian.
inline std::uint64_t load_le64(const char* at)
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
