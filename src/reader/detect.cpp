// Format detection: a MOD file names its layout only through the optional
// four-character tag after the order table.
#include "misc/fatal.h"
#include "reader/mod_state.h"
#include "reader/reader.h"
#include "reader/tags.h"

namespace {

constexpr long tag_offset_31 = tag_at(31);
constexpr long tag_offset_15 = tag_at(15);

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
    if (mod.verbose >= 1)
        warn("Warning: Unknown tag 31=%s 15=%s\n", at_1080, at_600);
    warn("Unknown mod format - assuming -c 4 -i 15\n");
    mod.channels = 4;
    mod.instruments = 15;
    mod.tag_length = 0;
}
