/*
 * Gathers one module's facts through a single open file and the reader's global state `mod`, which
 * the format detection and header reading fill and the helpers then use. The header is read a
 * second time as raw values, so that the reader's repairs can be told from what the file stores.
 * One pass over the file then makes the fingerprints and the note and effect counts, and a last
 * walk through the song gives its playing times. The fingerprint without names is built across two
 * functions, so their order is part of its value.
 */
#include "info/gather.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "info/sha256.h"
#include "layout/module_layout.h"
#include "misc/binio.h"
#include "misc/fatal.h"
#include "misc/files.h"
#include "notation/effects.h"
#include "reader/mod_state.h"
#include "reader/reader.h"
#include "reader/repairs.h"

namespace {

constexpr std::size_t pass_chunk = 64 * 1024;

// The records as the file stores them, before the reader's repairs.
struct stored_header {
    instrument_record records[max_instruments];
    int restart = 0;
};

stored_header read_stored_header(std::FILE* input)
{
    stored_header h;
    std::uint8_t raw[instrument_record::size * max_instruments];
    // Needs mod.instruments, so the header must have been read first. With no instruments it is 0,
    // and the read of 0 bytes passes the check below.
    const auto bytes = static_cast<std::size_t>(mod.instruments) * instrument_record::size;
    if (std::fseek(input, instrument_record_at(0), SEEK_SET) != 0 || std::fread(raw, 1, bytes, input) != bytes)
        fatal("%s", read_failed);
    for (int i = 0; i < mod.instruments; ++i)
        h.records[i] = instrument_record::from_bytes(raw + static_cast<std::size_t>(i) * instrument_record::size);
    // The restart value is the second byte at the song table. It is kept as an int, so that a
    // stored 0xFF (255) differs from EOF.
    if (std::fseek(input, song_table_at(mod.instruments) + 1, SEEK_SET) != 0 || (h.restart = std::getc(input)) == EOF)
        fatal("%s", read_failed);
    return h;
}

// Each repair that the reader made, found again from the stored values with
// the reader's own pure functions.
std::vector<repair_facts> repairs_of(const stored_header& h)
{
    std::vector<repair_facts> repairs;
    std::uint16_t lengths[max_instruments] = {};
    for (int i = 0; i < mod.instruments; ++i) {
        const instrument_record& r = h.records[i];
        // A one-word sample marks an unused slot: read as empty.
        if (r.length == 1)
            repairs.push_back({"zeroed_length", i});
        // From here on the repaired length counts, for the loop and for read_sizes alike: a stored
        // 1 becomes 0, and such a slot gets no loop repair.
        lengths[i] = r.length == 1 ? 0 : r.length;
        if (volume_of(r.volume) != r.volume)
            repairs.push_back({"volume", i});
        if (lengths[i] != 0) {
            const repeat_reading loop = read_repeat(lengths[i], r.repeat_offset, r.repeat_length);
            if (loop.offset_too_far)
                repairs.push_back({"loop_off", i});
            if (loop.length_cut)
                repairs.push_back({"loop_cut", i});
        }
    }
    // Index -1 stands for a repair that belongs to the song and not to an instrument.
    if (restart_out_of_range(h.restart, mod.num_patterns_in_song))
        repairs.push_back({"restart", -1});
    const size_reading sizes = read_sizes(mod.file_size, mod.header_size, static_cast<std::uint64_t>(mod.pattern_size),
                                          lengths, mod.instruments, mod.zeroed_count);
    if (sizes.truncated)
        repairs.push_back({"truncated", sizes.truncated_sample});
    return repairs;
}

// The module without its names: the layout and the instrument records but
// for their names, as stored, then the stored patterns, then each
// instrument's sample fingerprint (32 zero bytes for one without data).
void hash_layout(sha256_hash& h, const stored_header& stored)
{
    // The restart byte comes from the stored header, not from mod.end_jump_pos, so a repair does
    // not change the fingerprint. Adding, dropping or reordering a byte here changes the
    // fingerprint of every module.
    const std::uint8_t layout[] = {static_cast<std::uint8_t>(mod.channels), static_cast<std::uint8_t>(mod.instruments),
                                   mod.num_patterns_in_song, static_cast<std::uint8_t>(stored.restart)};
    h.add(layout, sizeof layout);
    h.add(mod.pattern_table, sizeof mod.pattern_table);
    for (int i = 0; i < mod.instruments; ++i) {
        std::uint8_t record[instrument_record::size];
        stored.records[i].to_bytes(record);
        h.add(record + instrument_record::length_at, instrument_record::size - instrument_record::length_at);
    }
}

// Counts over the patterns that the song plays. `effects` is indexed by the effect number,
// `extended` by the high digit of an extended effect's parameter.
struct pattern_census {
    std::uint64_t effects[16] = {};
    std::uint64_t extended[16] = {};
    int period_min = 0;      // 0 = no note yet
    int period_max = 0;
    std::uint64_t outside_octaves = 0;
};

void count_pattern(pattern_census& census, const std::uint8_t* pattern, std::size_t bytes)
{
    for (std::size_t at = 0; at < bytes; at += bytes_per_note) {
        const note_cell note = note_cell::from_bytes(pattern + at);
        // An extended effect counts under its own number only: parameter 0x63 adds to extended[6],
        // and effects[extended] stays 0. Effect 0 with parameter 0 is an empty cell and is not
        // counted.
        if (note.effect == extended)
            ++census.extended[note.parameter >> 4];
        else if (note.effect != arpeggio || note.parameter != 0)
            ++census.effects[note.effect];
        if (note.period != 0) {
            if (census.period_min == 0 || note.period < census.period_min)
                census.period_min = note.period;
            if (note.period > census.period_max)
                census.period_max = note.period;
            // A period falls as the pitch rises, so the highest octave gives the lower bound and
            // the lowest octave the upper one.
            if (note.period < highest_octave_period || note.period > lowest_octave_period)
                ++census.outside_octaves;
        }
    }
}

// One pass over the whole file from its first byte: the file's fingerprint,
// the patterns into the census and the fingerprint without names, and each
// instrument's data into its own fingerprint.
void read_whole_file(std::FILE* input, module_facts& facts, sha256_hash& without_names, std::uint32_t samples_end)
{
    const std::uint64_t patterns_at = mod.header_size;
    const auto pattern_bytes = static_cast<std::size_t>(mod.pattern_size);
    const std::uint64_t patterns_end = patterns_at + std::uint64_t{pattern_bytes} * static_cast<std::uint64_t>(mod.num_patterns);
    // Patterns stored but not played still go into the fingerprint; only the played ones reach the
    // census.
    bool played[max_stored_patterns + 1] = {};
    for (int p = 0; p < mod.num_patterns_in_song; ++p)
        played[mod.pattern_table[p]] = true;

    std::vector<std::uint8_t> chunk(pass_chunk);
    std::vector<std::uint8_t> pattern(pattern_bytes);
    // These two outlive a chunk, because a pattern may begin in one chunk and end in the next.
    std::size_t in_pattern = 0;
    int pattern_index = 0;
    pattern_census census;
    sha256_hash whole;
    std::vector<sha256_hash> samples(static_cast<std::size_t>(mod.instruments));
    if (std::fseek(input, 0, SEEK_SET) != 0)
        fatal("%s", read_failed);
    std::uint64_t offset = 0;
    for (;;) {
        const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), input);
        if (got == 0)
            break;
        whole.add(chunk.data(), got);
        const std::uint64_t end = offset + got;
        // The patterns' part of this chunk.
        for (std::uint64_t at = std::max(offset, patterns_at); at < std::min(end, patterns_end);) {
            // Takes what the pattern still lacks or what the chunk still has, whichever is less.
            // With a header of 1084 bytes and patterns of 1024, a first chunk of 65536 holds 62
            // whole patterns and 964 bytes of the next; the second chunk gives the missing 60.
            const std::size_t take = std::min<std::uint64_t>(pattern_bytes - in_pattern, std::min(end, patterns_end) - at);
            std::copy_n(chunk.data() + (at - offset), take, pattern.data() + in_pattern);
            in_pattern += take;
            at += take;
            if (in_pattern == pattern_bytes) {
                without_names.add(pattern.data(), pattern_bytes);
                if (played[pattern_index])
                    count_pattern(census, pattern.data(), pattern_bytes);
                ++pattern_index;
                in_pattern = 0;
            }
        }
        // Each instrument's part of it.
        for (int i = 0; i < mod.instruments; ++i) {
            const sample_info& s = mod.samples[i];
            const std::uint64_t from = s.data_offset - 2u;
            const std::uint64_t to = from + whole_sample_bytes(s);
            // The overlap of the sample's bytes with this chunk, the end not included. A sample at
            // 60000 to 70000 gets 5536 bytes from the first chunk of 65536 and 4464 from the
            // second, in file order as the hash needs.
            const std::uint64_t a = std::max(from, offset);
            const std::uint64_t b = std::min(to, end);
            if (a < b)
                samples[static_cast<std::size_t>(i)].add(chunk.data() + (a - offset), static_cast<std::size_t>(b - a));
        }
        offset = end;
    }
    // fread gives 0 at the end of the file and on an error alike, so ferror tells them apart. A
    // file that ends before the samples do is refused too.
    if (std::ferror(input) || offset < samples_end)
        fatal("%s", read_failed);
    facts.sha256 = whole.result();

    for (int i = 0; i < mod.instruments; ++i) {
        const sample_info& s = mod.samples[i];
        // An instrument without data adds its zero digest as well, so each digest's place in the
        // fingerprint follows from the instrument's number.
        digest d{};
        if (s.length != 0)
            d = samples[static_cast<std::size_t>(i)].result();
        without_names.add(d);
        // facts.instruments leaves out empty slots, so an entry is found by its `index`, not by
        // its place in the list.
        for (instrument_facts& f : facts.instruments)
            if (f.index == i && s.length != 0)
                f.sha256 = d;
    }
    // Ordered by effect number, the extended effects after the others; those that never occur are
    // left out.
    for (int e = 0; e < 16; ++e)
        if (census.effects[e] != 0)
            facts.effects.push_back({std::string(effect_table[e].name), census.effects[e]});
    for (int x = 0; x < 16; ++x)
        if (census.extended[x] != 0)
            facts.effects.push_back({std::string(extended_table[x]), census.extended[x]});
    // Without a single note the period facts keep their initial values.
    if (census.period_min != 0) {
        facts.period_min = census.period_min;
        facts.period_max = census.period_max;
    }
    facts.notes_outside_octaves = census.outside_octaves;
}

void walk(std::FILE* input, module_facts& facts)
{
    song_flow song;
    song.channels = mod.channels;
    song.song_length = mod.num_patterns_in_song;
    // A restart outside the song becomes -1, with which the walk ends after the last position
    // instead of going on.
    song.restart = mod.end_jump_pos < mod.num_patterns_in_song ? int{mod.end_jump_pos} : -1;
    song.order = mod.pattern_table;
    // Seeks before each read, so the walk may ask for patterns in any order and more than once.
    // Pattern 3 of 1024 bytes after a header of 1084 is read at 4156.
    song.read_pattern = [input](int pattern, std::uint8_t* bytes) {
        const auto size = static_cast<std::size_t>(mod.pattern_size);
        const long at = static_cast<long>(mod.header_size) + static_cast<long>(size) * pattern;
        if (std::fseek(input, at, SEEK_SET) != 0 || std::fread(bytes, 1, size, input) != size)
            fatal(cant_read_pattern, pattern);
    };
    song_time t = walk_song(song);
    facts.sequences = std::move(t.sequences);
    // sets_tempo is true only after a sequence was walked, so testing it first keeps front() off
    // an empty list. The second duration is given only where the two timings differ.
    if (t.sets_tempo && t.main_vblank_ms != facts.sequences.front().duration_ms)
        facts.vblank_duration_ms = t.main_vblank_ms;
}

} // namespace

module_facts gather_facts(const char* path)
{
    module_facts facts;
    facts.path = path;
    struct stat status {};
    const std::unique_ptr<std::FILE, file_closer> input(open_module(path, status));
    facts.size = mod.file_size;
    if (mod.channels == 0)
        detect_format(input.get());
    read_header(input.get());
    // Must follow read_header, which settles the number of records, and works on the same handle.
    const stored_header stored = read_stored_header(input.get());

    if (!mod.mod_tag.empty())
        facts.tag = mod.mod_tag;
    facts.channels = mod.channels;
    facts.instrument_count = mod.instruments;
    facts.song_length = mod.num_patterns_in_song;
    if (mod.end_jump_pos < mod.num_patterns_in_song)
        facts.restart = mod.end_jump_pos;
    bool played[max_stored_patterns + 1] = {};
    for (int p = 0; p < mod.num_patterns_in_song; ++p) {
        // Counts a pattern at its first appearance only: an order of 0, 1, 0, 2 gives 3.
        facts.played_patterns += played[mod.pattern_table[p]] ? 0 : 1;
        played[mod.pattern_table[p]] = true;
    }
    facts.stored_patterns = mod.num_patterns;
    const std::uint32_t samples_end = place_samples();
    // The comparison keeps the unsigned difference from wrapping when the samples reach the end of
    // the file or beyond.
    facts.bytes_after_samples = mod.file_size > samples_end ? mod.file_size - samples_end : 0;

    for (int i = 0; i < mod.instruments; ++i) {
        const sample_info& s = mod.samples[i];
        if (s.length != 0)
            ++facts.instruments_with_data;
        // A slot with a name but no data is kept, since its name is a fact too.
        if (s.name.empty() && s.stored_length == 0)
            continue;
        instrument_facts f;
        f.index = i;
        f.name = s.name;
        f.length = whole_sample_bytes(s);
        f.finetune = s.finetune;
        f.volume = s.volume;
        // Offsets and lengths of loops are in words of two bytes: 100 becomes 200. The stored loop
        // is given beside the one that is played, as the two can differ.
        f.stored_loop_start = 2u * s.stored_rpt_offset;
        f.stored_loop_length = 2u * s.stored_rpt_length;
        const played_loop loop = played_repeat(s);
        f.loop_start = 2u * loop.offset;
        f.loop_length = 2u * loop.words;
        facts.instruments.push_back(std::move(f));
    }
    facts.repairs = repairs_of(stored);

    sha256_hash without_names;
    hash_layout(without_names, stored);
    // Comes after the instruments are listed, because it writes their fingerprints into the
    // entries, and between hash_layout and result(), because it adds the patterns and samples to
    // the same hash.
    read_whole_file(input.get(), facts, without_names, samples_end);
    facts.sha256_without_names = without_names.result();
    walk(input.get(), facts);
    return facts;
}

module_facts gather_facts_with_layout(const char* path, int channels, int instruments, bool other_tags)
{
    // Clears whatever an earlier reading left in the global state; the settings must come after
    // it, or they would be lost.
    mod = mod_state{};
    mod.channels = static_cast<std::int16_t>(channels);
    mod.instruments = static_cast<std::int16_t>(instruments);
    mod.other_tags = other_tags;
    return gather_facts(path);
}
