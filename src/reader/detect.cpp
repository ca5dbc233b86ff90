// Format detection: a MOD file names its layout only through the optional
// four-character tag after the order table.
#include <cstddef>
#include <cstdio>

#include "misc/fatal.h"
#include "reader/mod_state.h"
#include "reader/reader.h"
#include "reader/tags.h"

namespace {

constexpr long tag_offset_31 = tag_at(31);
constexpr long tag_offset_15 = tag_at(15);

// The files of other trackers' own formats that a MOD without a known tag
// could be taken for. Each is matched by more than the letters at its start,
// so that a MOD whose song name begins with them is still read as a MOD.
// The bytes looked at all lie within the first 192, which a file that had
// its tag read at 1080 holds.
constexpr std::size_t foreign_head_bytes = 192;

struct foreign_format {
    const char* name;
    bool (*matches)(const unsigned char* head);
};

constexpr bool bytes_at(const unsigned char* head, std::size_t at, const char* text)
{
    for (std::size_t i = 0; text[i] != '\0'; ++i)
        if (head[at + i] != static_cast<unsigned char>(text[i]))
            return false;
    return true;
}

constexpr foreign_format foreign_formats[] = {
    // "Extended Module: " and the 0x1A after the 20-byte module name. In a
    // MOD, byte 37 is a character of the first instrument's name, never a
    // control character.
    {"an XM (FastTracker 2) module",
     [](const unsigned char* head) { return bytes_at(head, 0, "Extended Module: ") && head[37] == 0x1A; }},
    // "SCRM" at 44, 0x1A after the 28-byte song name and file type 16. In a
    // MOD, bytes 44 and 45 are the first instrument's finetune and volume:
    // 'S' has a high nibble no finetune has, 'C' (67) is above the highest
    // volume, 64.
    {"an S3M (Scream Tracker 3) module",
     [](const unsigned char* head) {
         return bytes_at(head, 44, "SCRM") && head[28] == 0x1A && head[29] == 16;
     }},
    // "IMPM", then the global and mixing volumes (at most 128), the initial
    // speed (not 0) and tempo (31 or more), the stereo separation (at most
    // 128), and the 64 channel volumes at 0x80 (at most 64 each). (The
    // pannings are no check: writers fill unused channels with 0xFF.) In a
    // MOD, bytes 0x32 and 0x33 begin the second instrument's name and the
    // channel volumes are names, lengths and loops of the fourth to sixth
    // instrument records: a song name beginning "IMPM" does not make them
    // all fit.
    {"an IT (Impulse Tracker) module",
     [](const unsigned char* head) {
         if (!bytes_at(head, 0, "IMPM") || head[0x30] > 128 || head[0x31] > 128 || head[0x32] == 0 ||
             head[0x33] < 31 || head[0x34] > 128)
             return false;
         for (std::size_t i = 0x80; i < 0xC0; ++i)
             if (head[i] > 64)
                 return false;
         return true;
     }},
};

// A file that begins as another format's module ends the run: listed as a
// MOD it would give a listing of nonsense and status 0.
void refuse_foreign_format(std::FILE* input)
{
    unsigned char head[foreign_head_bytes];
    if (std::fseek(input, 0, SEEK_SET) != 0 || std::fread(head, 1, sizeof head, input) != sizeof head)
        fatal("Badly formed MOD file: cant read its first %zu bytes", sizeof head);
    for (const foreign_format& f : foreign_formats) {
        if (f.matches(head))
            fatal("Not a MOD file: it is %s", f.name);
    }
}

// With -t, a tag that other trackers write after 31 instruments.
bool take_other_tag(const char (&at_1080)[5])
{
    if (const refused_tag* tag = find_refused_tag(at_1080))
        fatal("Unsupported tag %s: a %s, which brindle does not read", tag->text, tag->why);
    const int channels = other_tag_channels(at_1080);
    if (channels == 0)
        return false;
    mod.channels = static_cast<std::int16_t>(channels);
    mod.instruments = 31;
    mod.mod_tag.assign(at_1080, 4);
    return true;
}

} // namespace

int check_tag(std::FILE* input, long offset, char (&buffer)[5])
{
    if (std::fseek(input, offset, SEEK_SET) != 0)
        fatal("Badly formed MOD file: cant seek to tag");
    if (std::fread(buffer, 1, 4, input) != 4)
        fatal("Badly formed MOD file: cant read tag");
    buffer[4] = '\0';
    if (const known_tag* tag = find_known_tag(buffer)) {
        mod.channels = tag->channels;
        return 1;
    }
    return 0;
}

void detect_format(std::FILE* input)
{
    char at_1080[5];
    if (check_tag(input, tag_offset_31, at_1080)) {
        mod.instruments = 31;
        mod.mod_tag.assign(at_1080, 4);
        return;
    }
    char at_600[5];
    if (check_tag(input, tag_offset_15, at_600)) {
        // Such a file keeps its tag between the order table and the first
        // pattern, as the 31-instrument layout does, so tag_length stays 4.
        mod.instruments = 15;
        mod.mod_tag.assign(at_600, 4);
        return;
    }
    refuse_foreign_format(input);
    if (mod.other_tags && take_other_tag(at_1080))
        return;
    if (mod.verbose >= 1)
        warn("Warning: Unknown tag 31=%s 15=%s\n", at_1080, at_600);
    warn("Unknown mod format - assuming -c 4 -i 15\n");
    mod.channels = 4;
    mod.instruments = 15;
    mod.tag_length = 0;
}
