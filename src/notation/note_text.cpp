#include "notation/note_text.h"

#include <iterator>

#include "layout/module_layout.h"
#include "misc/text_format.h"
#include "notation/effects.h"
#include "notation/number_text.h"

namespace {

constexpr int max_arguments = 2;

// A song long enough that every PositionJump shows its position.
constexpr int max_song_length_for_text = 256;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c); }

// Decimal digits at text[at], saturating far above any field; false when
// there are none.
bool read_digits(std::string_view text, std::size_t& at, long long& value)
{
    if (at >= text.size() || !is_digit(text[at]))
        return false;
    value = 0;
    for (; at < text.size() && is_digit(text[at]); ++at) {
        if (value < 1000000000)
            value = value * 10 + (text[at] - '0');
    }
    return true;
}

// How many digits the disassembler writes for a field's value: none for 0
// where it leaves the field out. A value past every field of a note (4095)
// is refused, whatever this gives for it.
std::size_t listed_digits(long long value, bool zero_left_out)
{
    if (value == 0 && zero_left_out)
        return 0;
    return value >= 0 && value < 4096 ? small_number_texts.entry[value].size : 0;
}

// The digits of a field from `field` up to the separator before `at`, as
// written, for a message about a value out of the field's range.
std::string digits_before(std::string_view text, std::size_t field, std::size_t at)
{
    return written_number(text.substr(field, at - 1 - field));
}

std::string quoted(std::string_view name)
{
    std::string out(1, '\'');
    out.append(name);
    out.push_back('\'');
    return out;
}

// The parameter of a PatternBreak that lists as `row`: the row is shown as
// 10 x high nibble + low nibble, so two decimal digits where they fit.
int pattern_break_parameter(int row)
{
    int x = row / 10;
    if (x > 15)
        x = 15;
    const int y = row - 10 * x;
    return x << 4 | y;
}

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

} // namespace

bool append_note(std::string& out, const unsigned char* note, int row, int song_length)
{
    const note_cell n = note_cell::from_bytes(note);
    out.push_back('[');
    append_number(out, row);
    out.append("]=");
    if (n.instrument != 0)
        append_number(out, n.instrument);
    out.push_back(':');
    if (n.period != 0)
        append_number(out, n.period);
    out.push_back(':');
    return append_effect(out, n.effect, n.parameter, song_length);
}

bool effect_from_text(std::string_view name, bool parenthesised, const long long* values, int arguments, int& number,
                      int& parameter, std::string& error)
{
    if (name == set_loop_name) {
        if (parenthesised) {
            error = text_of("SetLoop takes no arguments");
            return false;
        }
        number = extended;
        parameter = set_loop_parameter;
        return true;
    }
    for (int n = 0; n < static_cast<int>(std::size(effect_table)); ++n) {
        const effect_info& e = effect_table[n];
        if (name != e.name)
            continue;
        number = n;
        switch (e.kind) {
        case effect_arguments::none:
            if (parenthesised) {
                error = text_of("%s takes no arguments", quoted(name).c_str());
                return false;
            }
            // Extended alone is E8y, whose y the listing leaves out.
            parameter = n == extended ? 0x80 : 0;
            return true;
        case effect_arguments::whole: {
            const long long most = n == pattern_break ? 10 * 15 + 15 : 255;
            if (arguments == 0 && !parenthesised) {
                parameter = 0;
                return true;
            }
            if (arguments != 1 || values[0] > most) {
                error = text_of("%s takes one argument, 0 to %lld", quoted(name).c_str(), static_cast<long long>(most));
                return false;
            }
            const int value = static_cast<int>(values[0]);
            parameter = n == pattern_break ? pattern_break_parameter(value) : value;
            return true;
        }
        case effect_arguments::nibbles:
            if (arguments == 0 && !parenthesised) {
                parameter = 0;
                return true;
            }
            if (arguments != 2 || values[0] > 15 || values[1] > 15) {
                error = text_of("%s takes two arguments, each 0 to 15", quoted(name).c_str());
                return false;
            }
            parameter = static_cast<int>(values[0] << 4 | values[1]);
            return true;
        }
    }
    for (int x = 0; x < static_cast<int>(std::size(extended_table)); ++x) {
        if (name != extended_table[x])
            continue;
        number = extended;
        if (arguments == 0 && !parenthesised) {
            parameter = x << 4;
            return true;
        }
        if (arguments != 1 || values[0] > 15) {
            error = text_of("%s takes one argument, 0 to 15", quoted(name).c_str());
            return false;
        }
        parameter = x << 4 | static_cast<int>(values[0]);
        return true;
    }
    error = text_of("unknown effect %s", quoted(name).c_str());
    return false;
}

bool parse_note_item(std::string_view text, std::size_t& at, note_item& item, std::string& error)
{
    const std::size_t start = at;
    long long row = 0;
    long long sample = 0;
    long long period = 0;
    if (at >= text.size() || text[at] != '[') {
        error = text_of("expected a note, [row]=instrument:period:effect");
        return false;
    }
    ++at;
    std::size_t field = at;
    if (!read_digits(text, at, row) || at >= text.size() || text[at] != ']') {
        error = text_of("expected a row number and ] after [");
        return false;
    }
    bool as_listed = at - field == listed_digits(row, false);
    ++at;
    if (row > 63) {
        error = text_of("row %s out of range: a pattern has rows 0 to 63", digits_before(text, field, at).c_str());
        return false;
    }
    if (at >= text.size() || text[at] != '=') {
        error = text_of("expected = after the row");
        return false;
    }
    ++at;
    field = at;
    read_digits(text, at, sample);
    if (at >= text.size() || text[at] != ':') {
        error = text_of("expected the instrument number (or nothing) and : after =");
        return false;
    }
    as_listed = as_listed && at - field == listed_digits(sample, true);
    ++at;
    if (sample > 255) {
        error = text_of("instrument %s out of range: a note holds 0 to 255", digits_before(text, field, at).c_str());
        return false;
    }
    field = at;
    read_digits(text, at, period);
    if (at >= text.size() || text[at] != ':') {
        error = text_of("expected the period (or nothing) and : after the instrument");
        return false;
    }
    as_listed = as_listed && at - field == listed_digits(period, true);
    ++at;
    if (period > 4095) {
        error = text_of("period %s out of range: a note holds 0 to 4095", digits_before(text, field, at).c_str());
        return false;
    }

    const std::size_t name_start = at;
    while (at < text.size() && is_name_char(text[at]))
        ++at;
    const std::string_view name = text.substr(name_start, at - name_start);
    long long values[max_arguments] = {};
    int arguments = 0;
    bool parenthesised = false;
    if (at < text.size() && text[at] == '(') {
        parenthesised = true;
        ++at;
        for (;;) {
            long long value = 0;
            if (!read_digits(text, at, value)) {
                error = text_of("expected a number in the parentheses of %s", quoted(name).c_str());
                return false;
            }
            if (arguments < max_arguments)
                values[arguments] = value;
            ++arguments;
            if (at < text.size() && text[at] == ',') {
                ++at;
                continue;
            }
            if (at < text.size() && text[at] == ')') {
                ++at;
                break;
            }
            error = text_of("expected , or ) after an argument of %s", quoted(name).c_str());
            return false;
        }
    }
    if (name.empty() && parenthesised) {
        error = text_of("expected an effect name before (");
        return false;
    }

    int number = 0;
    int parameter = 0;
    if (name.empty()) {
        // Nothing shown. A note with neither instrument nor period needs an
        // effect that shows nothing to be a note at all: effect 8, which no
        // tracker of the format uses.
        number = sample == 0 && period == 0 ? not_used : arpeggio;
    } else if (!effect_from_text(name, parenthesised, values, arguments > max_arguments ? max_arguments + 1 : arguments,
                                 number, parameter, error)) {
        return false;
    }
    item.row = static_cast<int>(row);
    note_cell{static_cast<int>(sample), static_cast<int>(period), number, parameter}.to_bytes(item.bytes);
    item.text = text.substr(start, at - start);
    item.numbers_as_listed = as_listed;
    item.effect_at = name_start - start;
    return true;
}

void append_note_text(std::string& out, const note_item& item, int song_length)
{
    append_note(out, item.bytes, item.row, song_length);
}

std::string note_text_as_listed(const note_item& item, int song_length)
{
    std::string out;
    append_note_text(out, item, song_length);
    return out;
}

bool written_as_listed(const note_item& item, int song_length, effect_texts& effects)
{
    // A PositionJump's text depends on the song's length: made whole.
    if (depends_on_song_length(item.bytes))
        return note_text_as_listed(item, song_length) == item.text;
    // Otherwise the text is the three numbers, which the parse checked, and
    // the effect's text, which depends on the effect and parameter alone.
    if (!item.numbers_as_listed)
        return false;
    const int number = note_effect(item.bytes);
    const int parameter = note_parameter(item.bytes);
    effect_texts::place& at = effects.at[static_cast<std::size_t>(number << 8 | parameter)];
    if (at.size == effect_texts::not_made.size) {
        // The effect's text ends the listed text of a note that shows
        // neither instrument nor period, "[0]=::" and the effect.
        note_item bare;
        set_note_effect(bare.bytes, number, parameter);
        const std::string text = note_text_as_listed(bare, max_song_length_for_text).substr(std::size("[0]=::") - 1);
        at = {static_cast<std::uint32_t>(effects.texts.size()), static_cast<std::uint32_t>(text.size())};
        effects.texts += text;
    }
    return item.text.substr(item.effect_at) == std::string_view(effects.texts).substr(at.start, at.size);
}

bool note_text_determines(const std::uint8_t* bytes, int song_length)
{
    const int number = note_effect(bytes);
    const int parameter = note_parameter(bytes);
    // A PositionJump shows its position only within the song.
    if (number == position_jump && parameter >= song_length)
        return false;
    // Whether the note shows neither instrument nor period matters only to
    // an effect that shows nothing. Each entry is found once, for every run
    // of the process, since it depends on nothing else: 0 not yet known, 1
    // determined, 2 not.
    const bool blank = note_is_bare(bytes);
    static std::uint8_t known[2][16][256];
    std::uint8_t& entry = known[blank ? 1 : 0][number][parameter];
    if (entry == 0) {
        note_item stored;
        note_cell{0, blank ? 0 : 1, number, parameter}.to_bytes(stored.bytes);
        // Effect 0 with parameter 0 and nothing else is an empty note,
        // which is not listed: nothing to determine.
        bool same = number == 0 && parameter == 0 && blank;
        if (!same) {
            const std::string text = note_text_as_listed(stored, max_song_length_for_text);
            note_item read;
            std::size_t at = 0;
            std::string error;
            same = parse_note_item(text, at, read, error) && read.bytes[2] == stored.bytes[2] &&
                   read.bytes[3] == stored.bytes[3];
        }
        entry = same ? 1 : 2;
    }
    return entry == 1;
}
