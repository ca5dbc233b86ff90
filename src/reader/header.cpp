// The module header: song name, instrument records, song table, and the
// number of stored patterns, which only the file size tells.
#include <cstring>

#include "misc/binio.h"
#include "misc/fatal.h"
#include "reader/mod_state.h"

namespace {

bool printable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

void read_song_name(std::FILE* input)
{
    if (std::fseek(input, 0, SEEK_SET) != 0)
        fatal("Badly formed MOD file");
    unsigned char raw[song_name_bytes];
    if (std::fread(raw, 1, sizeof raw, input) != sizeof raw)
        fatal("Badly formed MOD file - mod name");
    // All twenty bytes count, also those after the first NUL: a real song
    // name pads with NULs, anything else means this is not a module.
    for (const unsigned char c : raw) {
        if (c >= 0x80 || (!printable(c) && c != 0))
            fatal("Bad mod name, character 0x%x", static_cast<unsigned>(c));
    }
    mod.mod_name.assign(reinterpret_cast<const char*>(raw), strnlen(reinterpret_cast<const char*>(raw), sizeof raw));
}

// Makes the loop fit the sample, warning about every change.
void normalise_repeat(sample_info& s, int i)
{
    if (mod.verbose >= 2 && s.rpt_length == 0)
        warn("rpt_length==0 in sample %d\n", i);

    // Most trackers store the loop length one word longer than the program
    // counts it; a loop that ends exactly one word before the sample's end
    // was written by one that does not.
    const std::uint32_t length = s.length;
    if (s.rpt_length != 0 && length == std::uint32_t{s.rpt_offset} + s.rpt_length + 1) {
        if (mod.verbose >= 1)
            warn("QAV length+offset+1=length in sample %d\n", i);
    } else if (s.rpt_length != 0) {
        --s.rpt_length;
    }

    // A loop that starts past the end cannot play: switch it off.
    if (length <= s.rpt_offset) {
        if (mod.verbose >= 1)
            warn("Warning: rpt_offset for sample %d out of range %u (words), looping turned off\n", i,
                 static_cast<unsigned>(s.rpt_offset));
        s.rpt_offset = s.length;
        s.rpt_length = 0;
    }

    // A loop that runs past the end: cut it at the sample's last word.
    if (s.rpt_length != 0 && std::uint32_t{s.rpt_offset} + s.rpt_length >= length) {
        const auto fitted = static_cast<std::uint16_t>(length - s.rpt_offset - 1);
        if (mod.verbose >= 1)
            warn("Warning: rpt_length for sample %d out of range %u, set to %u (words)\n", i,
                 static_cast<unsigned>(s.rpt_length), static_cast<unsigned>(fitted));
        s.rpt_length = fitted;
    }
}

void read_sample_record(std::FILE* input, int i)
{
    sample_info& s = mod.samples[i];
    if (std::fseek(input, song_name_bytes + sample_record_bytes * i, SEEK_SET) != 0)
        fatal("Badly formed MOD file, cant read sample headers");

    char raw[sample_name_bytes];
    if (std::fread(raw, 1, sizeof raw, input) != sizeof raw)
        fatal("Cant read sample name %d", i);
    s.name.assign(raw, strnlen(raw, sizeof raw));
    if (mod.verbose >= 2) {
        for (const char ch : s.name) {
            const auto c = static_cast<unsigned char>(ch);
            if (c < 0x80 && !printable(c))
                warn("Warning: Bad character in sample #%d name, character 0x%x in %s\n", i,
                     static_cast<unsigned>(c), s.name.c_str());
        }
    }

    s.length = s.stored_length = read_word_be(input);
    // A one-word sample is how trackers mark an unused slot: treat it as
    // empty, but remember that its two bytes may still be in the file.
    if (s.length == 1) {
        if (mod.verbose >= 2)
            warn("Warning: zeroing sample %d length (was %u)\n", i, 1u);
        s.length = 0;
        ++mod.zeroed_count;
    }

    const int finetune = std::getc(input);
    if (finetune == EOF)
        fatal("Cant read sample %d's finetune", i);
    // Low nibble, two's complement; the high nibble is ignored.
    s.finetune = static_cast<std::int8_t>((finetune & 0x08) ? (finetune & 0x0F) - 16 : finetune & 0x0F);

    const int volume = std::getc(input);
    if (volume == EOF)
        fatal("Cant read sample %d's volume", i);
    s.volume = static_cast<std::uint8_t>(volume);
    if (volume > 64) {
        if (mod.verbose >= 1)
            warn("Warning: volume for sample %d out of range %d, set to 64\n", i, volume);
        s.volume = 64;
    }

    s.rpt_offset = read_word_be(input);
    s.rpt_length = read_word_be(input);
    if (s.length != 0)
        normalise_repeat(s, i);
}

void read_song_table(std::FILE* input)
{
    if (std::fseek(input, song_name_bytes + sample_record_bytes * long{mod.instruments}, SEEK_SET) != 0)
        fatal("Badly formed MOD file, cant reach pattern info");

    const int song_length = std::getc(input);
    if (song_length == EOF)
        fatal("Cant read num_patterns_in_song");
    if (song_length == 0 || song_length > song_table_entries)
        fatal("Badly formed MOD file, num_patterns_in_song==%d", song_length);
    mod.num_patterns_in_song = static_cast<std::uint8_t>(song_length);

    const int restart = std::getc(input);
    if (restart == EOF)
        fatal("Cant read end_jump_pos");
    mod.end_jump_pos = static_cast<std::uint8_t>(restart);
    // A restart past the song's end cannot be followed. Many trackers store
    // 120 there as a filler, so that one is reported only at level 2.
    if (restart <= 126 && restart >= song_length) {
        if (mod.verbose >= 2 || (mod.verbose == 1 && restart != 120))
            warn("Warning: end_jump_pos out of range %d, looping  disabled\n", restart);
        mod.end_jump_pos = 127;
    }

    if (std::fread(mod.pattern_table, 1, sizeof mod.pattern_table, input) != sizeof mod.pattern_table)
        fatal("Cant read pattern table");
}

// The highest instrument with data, or -1 when every instrument is empty.
int last_sample_with_data()
{
    for (int i = mod.instruments - 1; i >= 0; --i) {
        if (mod.samples[i].length != 0)
            return i;
    }
    return -1;
}

// Ripped modules often cut the last sample by a word or two: the file then
// holds one pattern more than the division gives, with the sample data a
// few bytes short at the end.
void truncate_last_sample(std::uint64_t& sample_bytes, std::uint32_t missing)
{
    const int k = last_sample_with_data();
    if (k < 0)
        return;  // nothing to shorten: the excess stays ignored
    sample_info& s = mod.samples[k];
    const auto words = static_cast<std::uint16_t>(missing / 2);
    s.length = static_cast<std::uint16_t>(s.length - words);
    s.stored_length = static_cast<std::uint16_t>(s.stored_length - words);
    if (std::uint32_t{s.rpt_offset} + s.rpt_length >= s.length) {
        const long fitted = long{s.length} - s.rpt_offset - 1;
        if (fitted < 1) {
            s.rpt_offset = 0;
            s.rpt_length = 0;
        } else {
            s.rpt_length = static_cast<std::uint16_t>(fitted);
        }
    }
    ++mod.num_patterns;
    sample_bytes -= missing;
    if (mod.verbose >= 1)
        warn("Warning: truncating last sample (#%d) by %u bytes to fix size\n", k, static_cast<unsigned>(missing));
}

void count_patterns()
{
    mod.pattern_size = static_cast<std::int16_t>(256 * (mod.channels & 0xFF));
    mod.header_size = static_cast<std::uint32_t>(sample_record_bytes * (mod.instruments + 5) + mod.tag_length);

    std::uint64_t sample_bytes = 0;
    for (int i = 0; i < mod.instruments; ++i)
        sample_bytes += 2u * std::uint64_t{mod.samples[i].length};
    const std::uint64_t zeroed_bytes = 2u * static_cast<std::uint64_t>(mod.zeroed_count);

    const std::uint64_t file_size = mod.file_size;
    const std::uint64_t header_size = mod.header_size;
    const auto pattern_size = static_cast<std::uint64_t>(mod.pattern_size);
    if (file_size < header_size + sample_bytes)
        fatal("Badly formed MOD file: file too short");
    const std::uint64_t count = (file_size - sample_bytes - header_size) / pattern_size;
    if (count < 1 || count > max_stored_patterns)
        fatal("Badly formed MOD file: num_patterns==%llu", static_cast<unsigned long long>(count));
    mod.num_patterns = static_cast<std::int16_t>(count);

    const std::uint64_t total = header_size + pattern_size * count + sample_bytes;
    if (total != file_size && total + zeroed_bytes != file_size) {
        const std::uint64_t excess = file_size - total;
        if (mod.verbose >= 1)
            warn("Warning: excess data in file, %llu bytes\n", static_cast<unsigned long long>(excess));
        if (excess >= pattern_size - 4) {
            const auto missing = static_cast<std::uint32_t>(pattern_size - excess);
            // An odd shortfall cannot come from cutting whole words.
            if (missing % 2 == 0)
                truncate_last_sample(sample_bytes, missing);
        }
    }

    mod.zeroed_in_file =
        zeroed_bytes != 0 &&
        header_size + pattern_size * static_cast<std::uint64_t>(mod.num_patterns) + sample_bytes + zeroed_bytes ==
            file_size;
}

void check_pattern_table()
{
    for (const std::uint8_t entry : mod.pattern_table) {
        if (entry >= mod.num_patterns)
            fatal("Illegal pattern number %d", int{entry});
    }
}

} // namespace

void read_header(std::FILE* input)
{
    read_song_name(input);
    for (int i = 0; i < mod.instruments; ++i)
        read_sample_record(input, i);
    read_song_table(input);
    count_patterns();
    check_pattern_table();
}
