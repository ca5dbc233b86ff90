// The pattern section: each played pattern (every stored one with -u) as
// tracks of non-empty notes with their effects by name.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "listing/listing.h"
#include "listing/text_out.h"
#include "misc/fatal.h"
#include "notation/keywords.h"
#include "notation/note_text.h"
#include "reader/reader.h"

namespace {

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
    out.push_back(' ');
    out.append(kw::track);
    out.push_back(' ');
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
        if (listing_choice.exact && !note_text_determines(note, mod.num_patterns_in_song))
            stored_rows |= std::uint64_t{1} << row;
    }
    out.append(n > 4 ? "\n\t}\n" : " }\n");
    if (stored_rows != 0)
        append_stored_effects(out, pattern, t, stored_rows);
}

} // namespace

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
            fatal(cant_read_pattern, p);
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
        append_assume_line(out, kw::pattern, p);
        for (int t = 0; t < mod.channels; ++t) {
            append_track(out, pattern.data(), p, t);
            if (out.size() > text_room / 2)
                flush_text(out);
        }
        flush_text(out);
    }
}
