// Little-endian fields of the files the program writes (RIFF WAVE), read
// from and put into byte strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace modtest {

// The 32-bit field at `at`; the bytes must be there.
inline std::uint32_t le32_at(const std::string& bytes, std::size_t at)
{
    std::uint32_t v = 0;
    for (std::size_t k = 4; k-- > 0;)
        v = v << 8 | static_cast<std::uint8_t>(bytes.at(at + k));
    return v;
}

inline void put_le16(std::string& out, std::uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

inline void put_le32(std::string& out, std::uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>(v >> shift & 0xFF));
}

} // namespace modtest
