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

// The tags that other trackers write after 31 instruments, which detection
// takes only when asked (brindle -t): each sets the channel count it stands
// for and 31 instruments. Taken from the MOD loaders of libxmp and
// libopenmpt, which read them all. A digit of the count stands where the
// form has an 'n'; a form without one stands for `lowest` channels. The
// counts run from `lowest` to `highest` in steps of `step`. The known tags
// come first in detection, so 4CHN, 6CHN and 8CHN stay known tags.
struct other_tag_form {
    char form[5];
    std::int16_t lowest;
    std::int16_t highest;
    std::int16_t step;
};

// FastTracker's nCHN and nnCH, Octalyser's CD61 and CD81, TakeTracker's
// TDZ1 to TDZ3, Digital Tracker's FA04, FA06 and FA08, Oktalyzer's OKTA,
// NoiseTracker's N.T., and NSMS and LARD, which real 4-channel modules
// carry.
inline constexpr other_tag_form other_tag_forms[] = {
    {"nCHN", 1, 9, 1}, {"nnCH", 10, 32, 1}, {"CDn1", 6, 8, 2}, {"TDZn", 1, 3, 1}, {"FAnn", 4, 8, 2},
    {"OKTA", 8, 8, 1}, {"N.T.", 4, 4, 1},   {"NSMS", 4, 4, 1}, {"LARD", 4, 4, 1},
};

// The channel count that four bytes stand for as a tag of another tracker,
// or 0.
constexpr int other_tag_channels(const char* four)
{
    for (const other_tag_form& f : other_tag_forms) {
        int count = 0;
        bool digits = false;
        bool matches = true;
        for (int i = 0; i < 4 && matches; ++i) {
            if (f.form[i] != 'n') {
                matches = four[i] == f.form[i];
            } else if (four[i] >= '0' && four[i] <= '9') {
                count = count * 10 + (four[i] - '0');
                digits = true;
            } else {
                matches = false;
            }
        }
        if (!matches)
            continue;
        if (!digits)
            return f.lowest;
        if (count >= f.lowest && count <= f.highest && (count - f.lowest) % f.step == 0)
            return count;
    }
    return 0;
}

// The tags whose patterns are not stored as detection reads them: Startrekker's
// 8-channel modules keep each pattern as two 4-channel halves, the left
// channels in one stored pattern and the right in the next. brindle does not
// read that layout; with -t it refuses such a module rather than list its
// notes in the wrong channels.
struct refused_tag {
    char text[5];
    const char* why;
};

inline constexpr refused_tag refused_tags[] = {
    {"FLT8", "Startrekker 8-channel module, its patterns stored as pairs of 4-channel halves"},
};

inline const refused_tag* find_refused_tag(const char* four)
{
    for (const refused_tag& tag : refused_tags) {
        if (std::memcmp(four, tag.text, 4) == 0)
            return &tag;
    }
    return nullptr;
}
