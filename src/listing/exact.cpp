// The exact listing (-x): the listing of the other options, every line the
// same, plus lines that carry the stored bytes that those lines do not
// determine. A line is added exactly where the bytes that brindle-as would
// store for the listed values (the forms of src/modwriter, the note texts
// read back, the tag for the channel count) differ from the bytes the file
// holds, so a clean module's exact listing is its -u listing and little more.
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "listing/listing.h"
#include "layout/module_layout.h"
#include "listing/text_out.h"
#include "misc/binio.h"
#include "misc/fatal.h"
#include "notation/keywords.h"
#include "reader/reader.h"
#include "reader/stored_forms.h"
#include "reader/tags.h"

namespace {

// What the input holds beside what the reader kept.
struct stored_bytes {
    std::vector<unsigned char> header;  // the bytes before the first pattern
    unsigned char first_word[max_instruments][2] = {};
    bool first_word_listed[max_instruments] = {};  // a stored_first_word line is needed
    std::uint32_t samples_end = 0;                   // just past the last instrument's data
};

stored_bytes stored;

// Lines of at most this many bytes: a name's, a tag's, the excess's.
constexpr std::size_t excess_per_line = 16;

// Reads at the offset without the stream: a seek would throw away the
// stream's buffer, and the next read through it would fill a whole buffer
// again for the two bytes of a first word. The passes after this one seek
// to their own parts of the file.
void read_exactly(std::FILE* input, std::uint64_t offset, unsigned char* into, std::size_t count)
{
    const int fd = fileno(input);
    while (count > 0) {
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
            fatal("%s", read_failed);
        const ssize_t got = pread(fd, into, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            fatal("%s", read_failed);
        const auto n = static_cast<std::size_t>(got);
        into += n;
        count -= n;
        offset += n;
    }
}

instrument_record record_at(int i)
{
    return instrument_record::from_bytes(stored.header.data() + instrument_record_at(i));
}

// The keyword of a stored line of an instrument's block or of a track,
// which begin with a space.
void block_keyword(std::string& out, const char* keyword)
{
    out.push_back(' ');
    out.append(keyword);
}

void append_unsigned_bytes(std::string& out, const unsigned char* bytes, std::size_t count)
{
    for (std::size_t k = 0; k < count; ++k) {
        out.push_back(' ');
        append_number(out, bytes[k]);
    }
}

void append_signed_bytes(std::string& out, const unsigned char* bytes, std::size_t count)
{
    for (std::size_t k = 0; k < count; ++k) {
        out.push_back(' ');
        append_number(out, static_cast<std::int8_t>(bytes[k]));
    }
}

// The stored record of instrument i against the one that brindle-as would
// store for its listed values, with its length word as stored.
struct record_pair {
    instrument_record raw;
    stored_record neutral;
};

record_pair record_of(int i)
{
    const instrument_record raw = record_at(i);
    return {raw, stored_record_of(listed_record(mod.samples[i], raw.length))};
}

bool repeat_differs(const record_pair& r)
{
    return r.raw.repeat_offset != r.neutral.repeat.offset || r.raw.repeat_length != r.neutral.repeat.length;
}

// A name's bytes are shown exactly when none follows its first zero byte
// and none breaks its line (a line feed, or a carriage return, which a line
// end can swallow).
bool name_shown_exactly(const unsigned char* raw, std::size_t size)
{
    const std::size_t shown = strnlen(reinterpret_cast<const char*>(raw), size);
    for (std::size_t k = 0; k < size; ++k) {
        if (k < shown ? raw[k] == '\n' || raw[k] == '\r' : raw[k] != 0)
            return false;
    }
    return true;
}

bool needs_line(int i, stored_place place)
{
    const record_pair r = record_of(i);
    switch (place) {
    case stored_place::before_name: return !name_shown_exactly(r.raw.name, sample_name_bytes);
    case stored_place::after_name: return r.raw.length != mod.samples[i].length;
    case stored_place::after_finetune: return r.raw.finetune != r.neutral.finetune;
    case stored_place::after_volume: return r.raw.volume != r.neutral.volume;
    case stored_place::after_repeat: return repeat_differs(r) || stored.first_word_listed[i];
    }
    return false;
}

} // namespace

void read_stored_bytes(std::FILE* input, sample_format format)
{
    stored = stored_bytes{};
    stored.header.resize(mod.header_size);
    read_exactly(input, 0, stored.header.data(), stored.header.size());
    stored.samples_end = place_samples();
    // The first word of every instrument with data, which the listing
    // leaves out (a file of the whole sample holds it), and the two bytes
    // of each instrument that a stored length of one word made empty, when
    // the file holds them: they are there even when both are 0.
    const bool whole = format_record(format).whole_sample;
    for (int i = 0; i < mod.instruments; ++i) {
        const sample_info& s = mod.samples[i];
        const bool zeroed_bytes = s.length == 0 && s.stored_length == 1 && mod.zeroed_in_file;
        if ((s.length == 0 || whole) && !zeroed_bytes)
            continue;
        read_exactly(input, s.data_offset - 2, stored.first_word[i], 2);
        stored.first_word_listed[i] = zeroed_bytes || stored.first_word[i][0] != 0 || stored.first_word[i][1] != 0;
    }
}

void append_stored_song_name(std::string& out)
{
    if (name_shown_exactly(stored.header.data(), song_name_bytes))
        return;
    out.append(kw::stored_mod_name);
    append_unsigned_bytes(out, stored.header.data(), song_name_bytes);
    out.push_back('\n');
}

void append_stored_tag(std::string& out)
{
    // A tag that detection found is listed as it is stored; after -c the
    // listing shows none, and the assembler writes the tag of the channel
    // count in its place.
    if (mod.tag_length == 0 || !mod.mod_tag.empty())
        return;
    const unsigned char* tag = stored.header.data() + tag_at(mod.instruments);
    if (std::memcmp(tag, tag_for_channels(mod.channels).data(), 4) == 0)
        return;
    out.append(kw::stored_mod_tag);
    append_unsigned_bytes(out, tag, 4);
    out.push_back('\n');
}

bool stored_instrument_lines(int i)
{
    for (const stored_place place : {stored_place::before_name, stored_place::after_name,
                                     stored_place::after_finetune, stored_place::after_volume,
                                     stored_place::after_repeat})
        if (needs_line(i, place))
            return true;
    return false;
}

void append_stored_instrument(std::string& out, int i, stored_place place)
{
    if (!needs_line(i, place))
        return;
    const record_pair r = record_of(i);
    switch (place) {
    case stored_place::before_name:
        block_keyword(out, kw::stored_name);
        append_unsigned_bytes(out, r.raw.name, sample_name_bytes);
        break;
    case stored_place::after_name:
        block_keyword(out, kw::stored_length);
        out.push_back(' ');
        append_number(out, r.raw.length);
        break;
    case stored_place::after_finetune:
        block_keyword(out, kw::stored_finetune);
        out.push_back(' ');
        append_number(out, r.raw.finetune);
        break;
    case stored_place::after_volume:
        block_keyword(out, kw::stored_volume);
        out.push_back(' ');
        append_number(out, r.raw.volume);
        break;
    case stored_place::after_repeat:
        if (repeat_differs(r)) {
            block_keyword(out, kw::stored_repeat);
            out.push_back(' ');
            append_number(out, r.raw.repeat_offset);
            out.push_back(' ');
            append_number(out, r.raw.repeat_length);
            out.push_back('\n');
        }
        if (!stored.first_word_listed[i])
            return;
        block_keyword(out, kw::stored_first_word);
        append_signed_bytes(out, stored.first_word[i], 2);
        break;
    }
    out.push_back('\n');
}

void append_stored_order(std::string& out)
{
    const song_table_record table = song_table_record::from_bytes(stored.header.data() + song_table_at(mod.instruments));
    const int song_length = mod.num_patterns_in_song;
    // The restart byte, when the listing does not show it and it is not the
    // 127 that stands for none.
    if (mod.end_jump_pos > 126 && table.restart != 127) {
        out.append(kw::stored_end_jump_pos);
        out.push_back(' ');
        append_number(out, table.restart);
        out.push_back('\n');
    }
    // The order entries past the song's end, when any is not 0.
    const unsigned char* tail = table.order + song_length;
    const auto count = static_cast<std::size_t>(song_table_entries - song_length);
    bool all_zero = true;
    for (std::size_t k = 0; k < count; ++k)
        all_zero = all_zero && tail[k] == 0;
    if (all_zero)
        return;
    out.append(kw::stored_order_tail);
    append_unsigned_bytes(out, tail, count);
    out.push_back('\n');
}

void append_stored_effects(std::string& out, const unsigned char* pattern, int track, std::uint64_t rows)
{
    for (; rows != 0; rows &= rows - 1) {
        const int row = std::countr_zero(rows);
        const unsigned char* note = pattern + bytes_per_note * (mod.channels * row + track);
        block_keyword(out, kw::stored_effect);
        out.push_back(' ');
        append_number(out, row);
        out.push_back(' ');
        append_number(out, note_effect(note));
        out.push_back(' ');
        append_number(out, note_parameter(note));
        out.push_back('\n');
    }
}

void print_stored_excess(std::FILE* input)
{
    if (mod.file_size <= stored.samples_end)
        return;
    std::uint64_t left = mod.file_size - stored.samples_end;
    if (std::fseek(input, static_cast<long>(stored.samples_end), SEEK_SET) != 0)
        fatal("%s", read_failed);
    std::string out;
    unsigned char line[excess_per_line];
    while (left > 0) {
        const std::size_t n = left < excess_per_line ? static_cast<std::size_t>(left) : excess_per_line;
        if (std::fread(line, 1, n, input) != n)
            fatal("%s", read_failed);
        out.append(kw::stored_excess);
        append_signed_bytes(out, line, n);
        out.push_back('\n');
        left -= n;
        if (out.size() > 8192)
            flush_text(out);
    }
    flush_text(out);
}
