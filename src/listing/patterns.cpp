// The pattern section: each played pattern (every stored one with -u) as
// tracks of non-empty notes with their effects by name.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "listing/effects.h"
#include "listing/listing.h"
#include "listing/text_out.h"
#include "listreader/note_text.h"
#include "misc/fatal.h"

namespace {

void name_with_one(std::string& out, std::string_view name, int value)
{
    out.append(name);
    out.push_back('(');
    append_number(out, value);
    out.push_back(')');
}

void name_with_two(std::string& out, std::string_view name, int x, int y)
{
    out.append(name);
    out.push_back('(');
    append_number(out, x);
    out.push_back(',');
    append_number(out, y);
    out.push_back(')');
}

// The table's name with its arguments in the table's form.
void generic(std::string& out, int number, int p)
{
    const effect_info& e = effect_table[number];
    switch (e.kind) {
    case effect_arguments::whole: name_with_one(out, e.name, p); break;
    case effect_arguments::nibbles: name_with_two(out, e.name, p >> 4, p & 0x0F); break;
    case effect_arguments::none: out.append(e.name); break;
    }
}

// Appends the effect text; returns false for a PositionJump past the song.
bool append_effect(std::string& out, int number, int p, int song_length)
{
    const int x = p >> 4;
    const int y = p & 0x0F;
    switch (number) {
    case arpeggio:
    case set_speed:
        if (p != 0)
            generic(out, number, p);
        break;
    case tone_portamento:
        if (p == 0)
            out.append(effect_table[number].name);
        else
            generic(out, number, p);
        break;
    case vibrato:
    case tremolo:
        if (x == 0 || y == 0)
            out.append(effect_table[number].name);
        else
            generic(out, number, p);
        break;
    case tone_portamento_volume_slide:
    case vibrato_volume_slide:
    case volume_slide:
        // A slide names one direction; with both nibbles set it does nothing.
        if (x == 0 || y == 0)
            generic(out, number, p);
        break;
    case not_used:
        break;
    case position_jump:
        if (p >= song_length)
            return false;
        generic(out, number, p);
        break;
    case set_volume:
        name_with_one(out, effect_table[number].name, p > 64 ? 64 : p);
        break;
    case pattern_break:
        // The parameter is two decimal digits, one per nibble.
        name_with_one(out, effect_table[number].name, 10 * x + y);
        break;
    case extended:
        if (p == set_loop_parameter)
            out.append(set_loop_name);
        else if (x == 8)
            out.append(effect_table[number].name);
        else
            name_with_one(out, extended_table[x], y);
        break;
    default:
        generic(out, number, p);
        break;
    }
    return true;
}

bool is_played(int pattern)
{
    for (int i = 0; i < mod.num_patterns_in_song; ++i) {
        if (mod.pattern_table[i] == pattern)
            return true;
    }
    return false;
}

void position_jump_warning(const unsigned char* note)
{
    if (mod.verbose >= 1)
        warn("PositionJump out of range %d (max %d)\n", int{note[3]}, mod.num_patterns_in_song - 1);
}

// With -x: whether the text of a note determines its bytes, by whether it
// shows neither instrument nor period, its effect and its parameter, found
// through note_text_determines once for each in the run (0 not yet known, 1
// it does, 2 it does not).
std::uint8_t text_determines[2][16][256];

bool determines(const unsigned char* note)
{
    const bool blank = note[0] == 0 && note[1] == 0 && (note[2] & 0xF0) == 0;
    std::uint8_t& known = text_determines[blank ? 1 : 0][note[2] & 0x0F][note[3]];
    if (known == 0)
        known = note_text_determines(note, mod.num_patterns_in_song) ? 1 : 2;
    return known == 1;
}

void append_track(std::string& out, const unsigned char* pattern, int p, int t)
{
    const int channels = mod.channels;
    auto note_at = [&](int row) { return pattern + bytes_per_note * (channels * row + t); };
    int n = 0;
    for (int row = 0; row < rows_per_pattern; ++row)
        n += note_is_empty(note_at(row)) ? 0 : 1;
    if (n == 0)
        return;
    if (mod.verbose >= 1) {
        out.append(" // Pattern ");
        append_number(out, p);
        out.append(" Track ");
        append_number(out, t);
        out.push_back('\n');
    }
    out.append(" track ");
    append_number(out, t);
    out.append(" = {");
    int k = 0;
    // With -x, the rows whose text leaves bytes of the note out.
    std::uint64_t stored_rows = 0;
    for (int row = 0; row < rows_per_pattern; ++row) {
        const unsigned char* note = note_at(row);
        if (note_is_empty(note))
            continue;
        k = k % 4 + 1;
        if (k == 1 && n > 4)
            out.append("\n\t");
        else if (k != 1)
            out.append(",\t");
        if (!append_note(out, note, row, mod.num_patterns_in_song))
            position_jump_warning(note);
        if (mod.exact_listing && !determines(note))
            stored_rows |= std::uint64_t{1} << row;
    }
    out.append(n > 4 ? "\n\t}\n" : " }\n");
    if (stored_rows != 0)
        append_stored_effects(out, pattern, t, stored_rows);
}

} // namespace

bool note_is_empty(const unsigned char* note)
{
    return note[0] == 0 && note[1] == 0 && note[2] == 0 && note[3] == 0;
}

bool append_note(std::string& out, const unsigned char* note, int row, int song_length)
{
    const int sample = (note[0] & 0xF0) | note[2] >> 4;
    const int period = (note[0] & 0x0F) << 8 | note[1];
    out.push_back('[');
    append_number(out, row);
    out.append("]=");
    if (sample != 0)
        append_number(out, sample);
    out.push_back(':');
    if (period != 0)
        append_number(out, period);
    out.push_back(':');
    return append_effect(out, note[2] & 0x0F, note[3], song_length);
}

void print_note(const unsigned char* note, int row)
{
    std::string out;
    if (!append_note(out, note, row, mod.num_patterns_in_song))
        position_jump_warning(note);
    flush_text(out);
}

void dis_patterns(std::FILE* input)
{
    if (std::fseek(input, static_cast<long>(mod.header_size), SEEK_SET) != 0)
        fatal("Badly formed MOD file, cant reach pattern data");
    const auto pattern_size = static_cast<std::size_t>(mod.pattern_size);
    // The pattern and room for its text are taken once, up front: a track
    // of 64 notes is at most about 3 KB of text, and the text is handed on
    // whenever it passes half the room, so it never needs more.
    constexpr std::size_t text_room = 16384;
    if (mod.exact_listing)
        std::memset(text_determines, 0, sizeof text_determines);
    std::vector<unsigned char> pattern;
    std::string out;
    try {
        pattern.resize(pattern_size);
        out.reserve(text_room);
    } catch (const std::bad_alloc&) {
        fatal("Out of Memory for pattern buffer");
    }

    for (int p = 0; p < mod.num_patterns; ++p) {
        // Every stored pattern is read, listed or not, so that the reads stay
        // in step with the file.
        if (std::fread(pattern.data(), 1, pattern_size, input) != pattern_size)
            fatal("Badly formed MOD file: cant read pattern %d", p);
        if (!mod.unused_patterns && !is_played(p)) {
            if (mod.verbose >= 1)
                warn("Skipping unused pattern %d\n", p);
            continue;
        }
        if (mod.verbose >= 1) {
            out.append("\n// Pattern ");
            append_number(out, p);
            out.append(", note format [line]=sample:tune:effect\n");
        }
        out.append("assume pattern ");
        append_number(out, p);
        out.push_back('\n');
        for (int t = 0; t < mod.channels; ++t) {
            append_track(out, pattern.data(), p, t);
            if (out.size() > text_room / 2)
                flush_text(out);
        }
        flush_text(out);
    }
}
