// A note's text in a track, [row]=instrument:period:effect, in both
// directions: the text that the disassembler lists for the four bytes of a
// note, and the bytes that the assembler reads back from a text. For every
// effect text the reading picks bytes that the listing shows as that text; a
// text that it would list otherwise still gets its bytes, and the caller
// compares (note_text_as_listed) to warn. Whether a text determines its
// bytes is answered here too, by reading the listed text back, so that the
// exact listing and the assembler cannot disagree on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "layout/module_layout.h"
#include "notation/effects.h"

// Appends the note item for `row` as the listing shows the note in a song
// of `song_length` positions. Returns false when the note is a PositionJump
// past the song's end, whose effect text is then left out.
bool append_note(std::string& out, const std::uint8_t* note, int row, int song_length);

struct note_item {
    int row = 0;
    std::uint8_t bytes[4] = {};
    std::string_view text;  // the item as written, '[' to the end of its effect
    // Whether the row, the instrument and the period are written as the
    // disassembler writes them (no leading zeros, an instrument or period of
    // 0 left out), and where in `text` the effect's text begins.
    bool numbers_as_listed = false;
    std::size_t effect_at = 0;
};

// Parses the item that starts at text[at] ('['). On success `at` is just
// past it; on failure `error` says what was expected.
bool parse_note_item(std::string_view text, std::size_t& at, note_item& item, std::string& error);

// The effect number and parameter that the disassembler lists as `name`
// with these arguments (`arguments` of them in `values`; `parenthesised`
// whether the name had parentheses at all). False with `error` for a name
// it does not know or an argument out of its field.
bool effect_from_text(std::string_view name, bool parenthesised, const long long* values, int arguments, int& number,
                      int& parameter, std::string& error);

// Whether the note's text depends on the song's length (a PositionJump).
constexpr bool depends_on_song_length(const std::uint8_t* bytes) { return note_effect(bytes) == position_jump; }

// Whether the note's text, as the disassembler lists it in a song of
// `song_length` positions, determines its four bytes: whether the assembler,
// reading that text, writes these bytes again. The instrument and the
// period are always shown whole; the effect and its parameter are not
// (a parameter left out, a capped volume, a dropped jump, PatternBreak
// halves above 9, an effect that shows nothing). Decided by reading the
// text back, once for each effect, parameter and kind of note.
bool note_text_determines(const std::uint8_t* bytes, int song_length);

// The item as the disassembler lists the note in a song of `song_length`
// positions, appended to `out`.
void append_note_text(std::string& out, const note_item& item, int song_length);
std::string note_text_as_listed(const note_item& item, int song_length);

// The effect texts of a note as the disassembler lists them, by effect and
// parameter, each made when it is first asked for: one after another in
// `texts`, each entry of `at` its start and size there (not_made until then).
struct effect_texts {
    struct place {
        std::uint32_t start;
        std::uint32_t size;
    };
    static constexpr place not_made = {0, ~std::uint32_t{0}};
    std::string texts;
    std::vector<place> at = std::vector<place>(16 * 256, not_made);
};

// Whether the item is written as the disassembler lists its note in a song
// of `song_length` positions: note_text_as_listed(item, song_length) ==
// item.text, found without making the whole text.
bool written_as_listed(const note_item& item, int song_length, effect_texts& effects);
