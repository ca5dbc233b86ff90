// The format tags that name a module's layout: four characters after the
// order table, compared as exactly four bytes (case and punctuation matter).
// Detection reads them; the assembler writes them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

struct known_tag {
    char text[5];
    std::int16_t channels;
};

// In the order detection compares them; the first of each channel count is
// the one the assembler writes for it.
inline constexpr known_tag known_tags[] = {
    {"M.K.", 4}, {"FLT4", 4}, {"M!K!", 4}, {"4CHN", 4}, {"M&K!", 4}, {"6CHN", 6}, {"8CHN", 8}, {"OCTA", 8},
};

// The known tag of these four bytes, or none.
inline const known_tag* find_known_tag(const char* four)
{
    for (const known_tag& tag : known_tags) {
        if (std::memcmp(four, tag.text, 4) == 0)
            return &tag;
    }
    return nullptr;
}

// The first known tag for a channel count, or none.
constexpr const known_tag* known_tag_for(int channels)
{
    for (const known_tag& tag : known_tags) {
        if (tag.channels == channels)
            return &tag;
    }
    return nullptr;
}

// The tag that stands for a channel count where the listing does not give
// the stored one (a listing made with -c): the known tag of the count, else
// nCHN for 1 to 9 and nnCH for 10 to 32 channels, else four zero bytes.
inline std::string tag_for_channels(int channels)
{
    if (const known_tag* tag = known_tag_for(channels))
        return tag->text;
    if (channels >= 1 && channels <= 9)
        return std::to_string(channels) + "CHN";
    if (channels >= 10 && channels <= 32)
        return std::to_string(channels) + "CH";
    return std::string(4, '\0');
}
