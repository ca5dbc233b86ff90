// The module header: song name, instrument records, song table, and the
// number of stored patterns, which only the file size tells.
#include <cstring>

#include "misc/binio.h"
#include "misc/fatal.h"
#include "reader/mod_state.h"
#include "reader/reader.h"
#include "reader/repairs.h"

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
    const repeat_reading r = read_repeat(s.length, s.rpt_offset, s.rpt_length);
    if (mod.verbose >= 2 && r.zero_length)
        warn("rpt_length==0 in sample %d\n", i);
    if (r.ends_early && mod.verbose >= 1)
        warn("QAV length+offset+1=length in sample %d\n", i);
    if (r.offset_too_far && mod.verbose >= 1)
        warn("Warning: rpt_offset for sample %d out of range %u (words), looping turned off\n", i,
             static_cast<unsigned>(s.rpt_offset));
    if (r.length_cut && mod.verbose >= 1)
        warn("Warning: rpt_length for sample %d out of range %u, set to %u (words)\n", i,
             static_cast<unsigned>(r.length_before_cut), static_cast<unsigned>(r.rpt_length));
    s.rpt_offset = r.rpt_offset;
    s.rpt_length = r.rpt_length;
}

void read_sample_record(std::FILE* input, int i)
{
    sample_info& s = mod.samples[i];
    if (std::fseek(input, instrument_record_at(i), SEEK_SET) != 0)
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
    s.finetune = finetune_of(static_cast<std::uint8_t>(finetune));

    const int volume = std::getc(input);
    if (volume == EOF)
        fatal("Cant read sample %d's volume", i);
    s.volume = volume_of(static_cast<std::uint8_t>(volume));
    if (volume > 64 && mod.verbose >= 1)
        warn("Warning: volume for sample %d out of range %d, set to 64\n", i, volume);

    s.rpt_offset = s.stored_rpt_offset = read_word_be(input);
    s.rpt_length = s.stored_rpt_length = read_word_be(input);
    if (s.length != 0)
        normalise_repeat(s, i);
}

void read_song_table(std::FILE* input)
{
    if (std::fseek(input, song_table_at(mod.instruments), SEEK_SET) != 0)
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
    if (restart_out_of_range(restart, song_length)) {
        if (mod.verbose >= 2 || (mod.verbose == 1 && restart != 120))
            warn("Warning: end_jump_pos out of range %d, looping  disabled\n", restart);
        mod.end_jump_pos = 127;
    }

    if (std::fread(mod.pattern_table, 1, sizeof mod.pattern_table, input) != sizeof mod.pattern_table)
        fatal("Cant read pattern table");
}

void count_patterns()
{
    mod.pattern_size = static_cast<std::int16_t>(256 * (mod.channels & 0xFF));
    mod.header_size = static_cast<std::uint32_t>(tag_at(mod.instruments) + mod.tag_length);

    std::uint16_t lengths[max_instruments] = {};
    for (int i = 0; i < mod.instruments; ++i)
        lengths[i] = mod.samples[i].length;
    const size_reading r = read_sizes(mod.file_size, mod.header_size, static_cast<std::uint64_t>(mod.pattern_size),
                                      lengths, mod.instruments, mod.zeroed_count);
    if (r.too_short)
        fatal("Badly formed MOD file: file too short");
    if (r.count_out_of_range)
        fatal("Badly formed MOD file: num_patterns==%llu", static_cast<unsigned long long>(r.pattern_count));
    mod.num_patterns = static_cast<std::int16_t>(r.pattern_count);
    if (r.excess != 0 && mod.verbose >= 1)
        warn("Warning: excess data in file, %llu bytes\n", static_cast<unsigned long long>(r.excess));
    if (r.truncated) {
        // The repair gives the missing words back as a shorter last sample,
        // and the loop is fitted to what is left.
        sample_info& s = mod.samples[r.truncated_sample];
        const auto words = static_cast<std::uint16_t>(r.missing / 2);
        s.length = static_cast<std::uint16_t>(s.length - words);
        s.stored_length = static_cast<std::uint16_t>(s.stored_length - words);
        fit_repeat_to_cut(s.length, s.rpt_offset, s.rpt_length);
        ++mod.num_patterns;
        if (mod.verbose >= 1)
            warn("Warning: truncating last sample (#%d) by %u bytes to fix size\n", r.truncated_sample,
                 static_cast<unsigned>(r.missing));
    }
    mod.zeroed_in_file = r.zeroed_in_file;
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
