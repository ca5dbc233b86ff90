// IFF 8SVX files built by hand for the tests: big-endian fields, chunks
// padded to an even size, and the file that brindle writes for an
// instrument (VHDR, NAME, BODY).
#pragma once

#include <cstdint>
#include <string>

namespace modtest {

inline std::string be32(std::uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16 & 0xFF), static_cast<char>(v >> 8 & 0xFF),
            static_cast<char>(v & 0xFF)};
}

inline std::string be16(std::uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

// A chunk of `content`, with the pad byte after an odd size that its size
// does not count.
inline std::string iff_chunk(const std::string& id, const std::string& content)
{
    std::string c = id + be32(static_cast<std::uint32_t>(content.size())) + content;
    if (content.size() % 2 != 0)
        c.push_back('\0');
    return c;
}

struct svx_voice {
    std::uint32_t one_shot = 0;  // bytes
    std::uint32_t repeat = 0;    // bytes
    std::uint16_t rate = 16574;
    std::uint8_t octaves = 1;
    std::uint8_t compression = 0;
    std::uint32_t volume = 0x10000;
};

inline std::string svx_vhdr(const svx_voice& v)
{
    return iff_chunk("VHDR", be32(v.one_shot) + be32(v.repeat) + be32(0) + be16(v.rate) +
                                 std::string(1, static_cast<char>(v.octaves)) +
                                 std::string(1, static_cast<char>(v.compression)) + be32(v.volume));
}

inline std::string svx_form(const std::string& chunks)
{
    return "FORM" + be32(static_cast<std::uint32_t>(4 + chunks.size())) + "8SVX" + chunks;
}

// The file brindle writes: the name with a zero after an odd length inside
// its chunk, the whole sample as the body; the loop [one_shot, one_shot +
// repeat) in bytes, or the whole body once with repeat 0; the volume 0 to
// 64 as a Fixed of which 64 is 0x10000.
inline std::string svx_as_written(const std::string& name, const std::string& body, std::uint32_t loop_start,
                                  std::uint32_t loop_bytes, std::uint16_t rate, unsigned volume)
{
    const std::string padded_name = name.size() % 2 != 0 ? name + std::string(1, '\0') : name;
    svx_voice v;
    v.one_shot = loop_bytes == 0 ? static_cast<std::uint32_t>(body.size()) : loop_start;
    v.repeat = loop_bytes;
    v.rate = rate;
    v.volume = volume * 1024u;
    return svx_form(svx_vhdr(v) + iff_chunk("NAME", padded_name) + iff_chunk("BODY", body));
}

} // namespace modtest
