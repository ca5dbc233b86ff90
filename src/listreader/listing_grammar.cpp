#include "listreader/listing_grammar.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

#include "listreader/sample_input.h"
#include "listreader/stored_lines.h"
#include "listreader/value_text.h"
#include "notation/keywords.h"
#include "notation/note_text.h"
#include "notation/number_text.h"
#include "reader/tags.h"

namespace {

// ---------------------------------------------------------------------------
// Pieces of a line.

bool is_space(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_'; }

struct line_cursor {
    std::string_view text;
    std::size_t at = 0;
    bool in_block = true;  // the text lies in the line source's block (not a too long line's start)
    std::string_view number = {};  // the last number read, as written
};

void skip_spaces(line_cursor& c)
{
    while (c.at < c.text.size() && is_space(c.text[c.at]))
        ++c.at;
}

bool at_line_end(line_cursor& c)
{
    skip_spaces(c);
    return c.at >= c.text.size();
}

std::string_view read_word(line_cursor& c)
{
    skip_spaces(c);
    const std::size_t start = c.at;
    while (c.at < c.text.size() && is_word_char(c.text[c.at]))
        ++c.at;
    return c.text.substr(start, c.at - start);
}

// Numbers from here on are past every field; their reading stops growing
// at a value of this size, so that no value wraps.
constexpr long long past_every_field = 1000000000000LL;

// A decimal number with an optional minus sign, saturating far above every
// field, so that no value wraps.
bool read_number(line_cursor& c, long long& value)
{
    skip_spaces(c);
    std::size_t at = c.at;
    const std::size_t start = at;
    const bool negative = at < c.text.size() && c.text[at] == '-';
    if (negative)
        ++at;
    if (at >= c.text.size() || !is_digit(c.text[at]))
        return false;
    long long v = 0;
    for (; at < c.text.size() && is_digit(c.text[at]); ++at) {
        if (v < past_every_field)
            v = v * 10 + (c.text[at] - '0');
    }
    c.at = at;
    c.number = c.text.substr(start, at - start);
    value = negative ? -v : v;
    return true;
}

// The number last read, for a message: as written, so that one too large
// for any field is quoted whole, not as the value its reading stopped at.
std::string number_text(const line_cursor& c) { return written_number(c.number); }

bool read_char(line_cursor& c, char wanted)
{
    skip_spaces(c);
    if (c.at < c.text.size() && c.text[c.at] == wanted) {
        ++c.at;
        return true;
    }
    return false;
}

// The word or number at the start of `text`, up to white space or a comma
// (at least one character), quoted for a message.
std::string quoted_token(std::string_view text)
{
    std::size_t end = 1;
    while (end < text.size() && !is_space(text[end]) && text[end] != ',')
        ++end;
    return quoted(text.substr(0, end));
}

// The rest of a line after its keyword and one space or tab, as it stands.
std::string_view rest_after_keyword(const line_cursor& c)
{
    std::size_t at = c.at;
    if (at < c.text.size() && is_space(c.text[at]))
        ++at;
    return c.text.substr(at);
}

// ---------------------------------------------------------------------------
// Blocks in braces, which may span lines.

struct block_cursor {
    line_source* src;
    diagnostics* d;
    line_cursor line;
    int number;        // of the current line
    int open_line;     // of the line that opened the block
    const char* what;  // "the pattern order", "the track", "the sample data"
};

// Moves to the next character that is not white space, across line ends
// and over comment lines. False at the end of the listing, or at a line
// that begins with a keyword, which means the closing brace is missing; that
// line is then read again as a line of its own.
bool skip_blank(block_cursor& b)
{
    for (;;) {
        skip_spaces(b.line);
        if (b.line.at < b.line.text.size())
            return true;
        source_line next;
        if (!next_line(*b.src, next)) {
            report_error(*b.d, b.number, "the listing ends inside %s opened on line %d: expected }", b.what,
                         b.open_line);
            return false;
        }
        line_cursor look{next.text, 0};
        skip_spaces(look);
        const std::string_view rest = next.text.substr(look.at);
        if (rest.substr(0, 2) == "//")
            continue;
        if (!rest.empty() && (is_word_char(rest[0]) && !is_digit(rest[0]))) {
            hold_line(*b.src);
            report_error(*b.d, b.number, "expected } to close %s opened on line %d", b.what, b.open_line);
            return false;
        }
        if (next.too_long)
            report_error(*b.d, next.number, "line longer than %lld bytes", static_cast<long long>(max_line_bytes));
        b.line = {next.text, 0, !next.too_long};
        b.number = next.number;
    }
}

char peek(const block_cursor& b) { return b.line.text[b.line.at]; }

// After an error inside a block: skips to its closing brace.
void skip_block(block_cursor& b)
{
    for (;;) {
        if (!skip_blank(b))
            return;
        if (peek(b) == '}') {
            ++b.line.at;
            return;
        }
        ++b.line.at;
    }
}

// After the closing brace only white space may follow on its line.
void end_of_block(block_cursor& b)
{
    if (!at_line_end(b.line))
        report_error(*b.d, b.number, "unexpected %s after }", quoted(b.line.text.substr(b.line.at)).c_str());
}

// " = {" after the keyword of a block.
bool open_block(line_cursor& c) { return read_char(c, '=') && read_char(c, '{'); }

// Numbers separated by commas, with a comma after the last one or not, up
// to the closing brace: the pattern order. `take` receives each with its
// line and returns false to stop at an error. Returns whether the list was
// read without one.
template <typename take_number>
bool read_number_list(block_cursor& b, take_number take)
{
    bool after_number = false;
    for (;;) {
        if (!skip_blank(b))
            return false;
        const char c = peek(b);
        if (c == '}') {
            ++b.line.at;
            end_of_block(b);
            return true;
        }
        if (c == ',') {
            if (!after_number) {
                report_error(*b.d, b.number, "expected a number before ,");
                skip_block(b);
                return false;
            }
            ++b.line.at;
            after_number = false;
            continue;
        }
        long long value = 0;
        if (after_number || !read_number(b.line, value)) {
            const std::string found = quoted_token(b.line.text.substr(b.line.at));
            if (after_number)
                report_error(*b.d, b.number, "expected , or } after a number in %s, found %s", b.what, found.c_str());
            else
                report_error(*b.d, b.number, "expected a number in %s, found %s", b.what, found.c_str());
            skip_block(b);
            return false;
        }
        after_number = true;
        if (!take(value, number_text(b.line), b.number)) {
            skip_block(b);
            return false;
        }
    }
}

// ---------------------------------------------------------------------------
// The lines.

bool once(diagnostics& d, int& seen_line, int line, const char* keyword)
{
    if (seen_line != 0) {
        report_error(d, line, "second %s line (the first is on line %d)", keyword, std::abs(seen_line));
        return false;
    }
    seen_line = line;
    return true;
}

void read_mod_name(listed_module& m, diagnostics& d, const line_cursor& c, int line)
{
    if (!once(d, m.name_line, line, kw::mod_name))
        return;
    const std::string_view name = rest_after_keyword(c);
    if (name.size() > song_name_bytes) {
        report_error(d, line, "song name of %lld bytes: a module holds at most %lld",
                     static_cast<long long>(name.size()), static_cast<long long>(song_name_bytes));
        return;
    }
    for (const char ch : name) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b > 0x7E) {
            report_error(d, line,
                         "song name holds the byte 0x%x, which brindle refuses: only printable ASCII (0x20 to 0x7e)",
                         static_cast<unsigned>(b));
            return;
        }
    }
    m.mod_name = name;
}

// The keyword that begins a line as read_line reads it, or none for a
// comment, an empty line or a line of another form.
std::string_view line_keyword(std::string_view text)
{
    line_cursor c{text, 0};
    if (at_line_end(c) || text.substr(c.at, 2) == "//")
        return {};
    const std::string_view word = read_word(c);
    if (c.at < text.size() && is_word_char(text[c.at]))
        return {};
    return word;
}

bool is_comment_line(std::string_view text)
{
    line_cursor c{text, 0};
    return at_line_end(c) || text.substr(c.at, 2) == "//";
}

// A path that opens is shorter than this, so a name's lines end within it.
constexpr std::size_t longest_path = PATH_MAX;

// The path on the mod_filename line may hold line feeds, which brindle
// writes as they are: the value then goes on over the lines after it. It is
// every line up to the last mod_name line whose next line (comments and a
// stored_mod_name line aside) is the mod_tag, format or instruments line,
// as the header goes on after the song name; those lines are passed over
// here, unread. The mod_name line is looked for within the longest path's
// bytes after the mod_filename line, and the line after it within as many
// again.
void pass_over_filename_lines(line_source& src)
{
    const std::string_view ahead = look_ahead(src, max_line_bytes + 1);
    struct ahead_line {
        std::size_t start;  // in `ahead`
        std::string_view text;
    };
    std::vector<ahead_line> lines;
    // The header lines after the name come soon after it.
    for (std::size_t at = 0; at < ahead.size() && at < 2 * longest_path;) {
        std::size_t end = ahead.find('\n', at);
        // A last line without its line feed is whole only at the end of the
        // listing.
        if (end == std::string_view::npos && !src.at_end)
            break;
        end = std::min(end, ahead.size());
        std::string_view text = ahead.substr(at, end - at);
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        lines.push_back({at, text});
        at = end + 1;
    }
    std::size_t name_line = 0;
    for (std::size_t i = 0; i < lines.size() && lines[i].start < longest_path; ++i) {
        if (line_keyword(lines[i].text) != kw::mod_name)
            continue;
        std::size_t next = i + 1;
        while (next < lines.size() &&
               (is_comment_line(lines[next].text) || line_keyword(lines[next].text) == kw::stored_mod_name))
            ++next;
        if (next == lines.size())
            continue;
        const std::string_view keyword = line_keyword(lines[next].text);
        if (keyword == kw::mod_tag || keyword == kw::format || keyword == kw::instruments)
            name_line = i;
    }
    if (name_line == 0 || static_cast<std::size_t>(src.most_lines - src.number) <= name_line)
        return;
    take_lines(src, lines[name_line].start, name_line);
}

void read_mod_tag(listed_module& m, diagnostics& d, const line_cursor& c, int line)
{
    if (!once(d, m.tag_line, line, kw::mod_tag))
        return;
    const std::string_view tag = rest_after_keyword(c);
    if (!tag.empty() && tag.size() != 4) {
        report_error(d, line, "tag %s of %lld bytes: a tag is four characters, or none after -c", quoted(tag).c_str(),
                     static_cast<long long>(tag.size()));
        return;
    }
    if (tag.find('\0') != std::string_view::npos) {
        report_error(d, line, "tag holds a zero byte");
        return;
    }
    m.mod_tag = tag;
}

void read_format(listed_module& m, diagnostics& d, line_cursor& c, int line)
{
    if (!once(d, m.format_line, line, kw::format))
        return;
    const std::string_view value = read_word(c);
    if (value != "mod" || !at_line_end(c))
        report_error(d, line, "expected 'format mod': brindle-as writes MOD modules only");
}

void read_instruments(listed_module& m, diagnostics& d, line_cursor& c, int line)
{
    if (!once(d, m.instruments_line, line, kw::instruments))
        return;
    long long instruments = 0;
    long long channels = 0;
    const bool counted = read_number(c, instruments);
    const std::string instruments_text = counted ? number_text(c) : "";
    if (!counted || read_word(c) != kw::channels || !read_number(c, channels) || !at_line_end(c)) {
        report_error(d, line, "expected 'instruments N  channels M'");
        m.instruments_line = -line;
        return;
    }
    if (instruments < 0 || instruments > max_instruments) {
        report_error(d, line, "instruments %s out of range: a module holds 0 to 31", instruments_text.c_str());
        m.instruments_line = -line;  // refused: the blocks that follow are not checked against it
        return;
    }
    if (channels < 1 || channels > 127) {
        report_error(d, line, "channels %s out of range: 1 to 127", number_text(c).c_str());
        m.instruments_line = -line;
        return;
    }
    m.instruments = static_cast<int>(instruments);
    m.channels = static_cast<int>(channels);
}

void read_end_jump_pos(listed_module& m, diagnostics& d, line_cursor& c, int line)
{
    if (!once(d, m.restart_line, line, kw::end_jump_pos))
        return;
    long long value = 0;
    if (!read_number(c, value) || !at_line_end(c)) {
        report_error(d, line, "expected 'end_jump_pos N'");
        m.restart_line = -line;
        return;
    }
    if (value < 0 || value > 255) {
        report_error(d, line, "end_jump_pos %s out of range: a module holds 0 to 255", number_text(c).c_str());
        m.restart_line = -line;
        return;
    }
    m.restart = value;
}

void read_order(listed_module& m, diagnostics& d, line_source& src, line_cursor& c, int line)
{
    // A second order is refused, and read past all the same; so is one
    // before the header's instruments line.
    once(d, m.order_line, line, "pattern order");
    if (m.instruments_line == 0)
        report_error(d, line, "pattern order before the instruments line: the header comes first");
    if (!open_block(c)) {
        report_error(d, line, "expected 'pattern = {' and the pattern numbers");
        return;
    }
    block_cursor b{&src, &d, c, line, line, "the pattern order"};
    std::vector<int> order;
    bool too_long = false;
    const bool read = read_number_list(b, [&](long long value, const std::string& written, int at) {
        if (value < 0 || value > 255) {
            report_error(d, at, "pattern number %s out of range: 0 to 255", written.c_str());
            return false;
        }
        if (order.size() == song_table_entries) {
            if (!too_long)
                report_error(d, at, "more than 128 positions in the pattern order: a song has 1 to 128");
            too_long = true;
            return true;
        }
        order.push_back(static_cast<int>(value));
        return true;
    });
    if (read && order.empty())
        report_error(d, line, "no pattern in the pattern order: a song has 1 to 128 positions");
    if (m.order_line == line) {
        if (read && !too_long && !order.empty())
            m.order = std::move(order);
        else
            m.order_line = -line;  // refused, and said so
    }
}

// assume sample_number N, assume pattern N, assume sample N.
void read_assume(listed_module& m, diagnostics& d, line_cursor& c, int line)
{
    m.block = block_kind::none;
    m.block_index = -1;
    m.block_line = line;
    const std::string_view what = read_word(c);
    long long n = 0;
    const bool numbered = read_number(c, n) && at_line_end(c);
    block_kind kind = block_kind::none;
    if (what == kw::sample_number)
        kind = block_kind::instrument;
    else if (what == kw::pattern)
        kind = block_kind::pattern;
    else if (what == kw::sample)
        kind = block_kind::data;
    if (kind == block_kind::none || !numbered) {
        report_error(d, line, "expected 'assume sample_number N', 'assume pattern N' or 'assume sample N'");
        return;
    }
    if (m.instruments_line == 0) {
        report_error(d, line, "assume before the instruments line: the header comes first");
        return;
    }
    if (m.instruments_line < 0)
        return;  // the instruments line was refused, and said so
    if (kind == block_kind::pattern) {
        // A 257th pattern comes only from the truncation repair: whether the
        // module can hold it is decided once its sizes are known.
        if (n < 0 || n > max_stored_patterns) {
            report_error(d, line, "pattern number %s out of range: 0 to 255", number_text(c).c_str());
            m.pattern_block_refused = true;
            return;
        }
        const auto p = static_cast<std::size_t>(n);
        if (m.pattern_lines[p] != 0) {
            report_error(d, line, "second block for pattern %lld (the first is on line %d)", n, m.pattern_lines[p]);
            return;
        }
        m.pattern_lines[p] = line;
        m.patterns[p].assign(static_cast<std::size_t>(m.channels) * rows_per_pattern * bytes_per_note, 0);
        m.tracks_listed.assign(static_cast<std::size_t>(m.channels), false);
        m.last_track = -1;
    } else {
        if (n < 0 || n >= m.instruments) {
            report_error(d, line, "instrument %s out of range: the instruments line says %lld, numbered from 0",
                         number_text(c).c_str(), static_cast<long long>(m.instruments));
            return;
        }
        listed_instrument& s = m.samples[n];
        int& seen = kind == block_kind::instrument ? s.block_line : s.data_line;
        if (seen != 0) {
            report_error(d, line, "second %s for instrument %lld (the first is on line %d)",
                         kind == block_kind::instrument ? "block" : "data block", n, seen);
            return;
        }
        seen = line;
    }
    m.block = kind;
    m.block_index = static_cast<int>(n);
}

bool in_block(listed_module& m, diagnostics& d, block_kind kind, std::string_view keyword, int line)
{
    if (m.block == kind)
        return true;
    static constexpr const char* opener[] = {"", "assume sample_number N", "assume pattern N", "assume sample N"};
    if (m.block_line == 0 || m.block != block_kind::none)
        report_error(d, line, "%s outside its block: expected %s before it", std::string(keyword).c_str(),
                     opener[static_cast<int>(kind)]);
    // Otherwise the assume line was refused, and said so.
    return false;
}

void read_instrument_line(listed_module& m, diagnostics& d, std::string_view keyword, line_cursor& c, int line)
{
    if (!in_block(m, d, block_kind::instrument, keyword, line))
        return;
    listed_instrument& s = m.samples[m.block_index];
    if (keyword == kw::sample_name) {
        if (!once(d, s.name_line, line, kw::sample_name))
            return;
        const std::string_view name = rest_after_keyword(c);
        if (name.size() > sample_name_bytes) {
            report_error(d, line, "instrument %d name of %lld bytes: a module holds at most %lld", m.block_index,
                         static_cast<long long>(name.size()), static_cast<long long>(sample_name_bytes));
            return;
        }
        if (name.find('\0') != std::string_view::npos) {
            report_error(d, line, "instrument %d name holds a zero byte, which ends a name in a module", m.block_index);
            return;
        }
        s.name = name;
        m.name_continues = m.block_index;
        return;
    }
    if (keyword == kw::sample_filename) {
        if (!once(d, s.filename_line, line, kw::sample_filename))
            return;
        s.filename = rest_after_keyword(c);
        if (s.filename.empty())
            report_error(d, line, "expected 'sample_filename NAME'");
        return;
    }
    if (keyword == kw::sample_format) {
        if (!once(d, s.format_line, line, kw::sample_format))
            return;
        const std::string_view value = read_word(c);
        s.format = find_sample_input_format(value);
        if (s.format == nullptr || !at_line_end(c))
            report_error(d, line, "expected 'sample_format F' with F one of %s", sample_input_format_names().c_str());
        return;
    }
    if (keyword == kw::repeat_offset) {
        if (!once(d, s.repeat_line, line, kw::repeat_offset))
            return;
        const bool offset_read = read_number(c, s.repeat_offset);
        const std::string offset_text = offset_read ? number_text(c) : "";
        if (!offset_read || read_word(c) != kw::repeat_length || !read_number(c, s.repeat_length) ||
            !at_line_end(c) || s.repeat_offset < 0 || s.repeat_length < 0) {
            report_error(d, line, "expected 'repeat_offset O repeat_length L', each a number of bytes from 0");
            s.repeat_line = -line;  // refused: no second message about it
        } else if (s.repeat_offset >= past_every_field || s.repeat_length >= past_every_field) {
            // Too large for any sum to be shown: said as written.
            report_error(d, line,
                         "the loop 'repeat_offset %s repeat_length %s' runs past the end of every instrument: one "
                         "holds at most 131070 bytes",
                         offset_text.c_str(), number_text(c).c_str());
            s.repeat_line = -line;
        }
        return;
    }
    const bool finetune = keyword == kw::sample_finetune;
    int& seen = finetune ? s.finetune_line : s.volume_line;
    long long& value = finetune ? s.finetune : s.volume;
    if (!once(d, seen, line, finetune ? kw::sample_finetune : kw::sample_volume))
        return;
    if (!read_number(c, value) || !at_line_end(c)) {
        if (finetune)
            report_error(d, line, "expected 'sample_finetune F'");
        else
            report_error(d, line, "expected 'sample_volume V'");
        seen = -line;
        return;
    }
    if (finetune && (value < -8 || value > 7)) {
        report_error(d, line, "finetune %s out of range: -8 to 7", number_text(c).c_str());
        seen = -line;
    } else if (!finetune && (value < 0 || value > 255)) {
        report_error(d, line, "volume %s out of range: a module holds 0 to 255 (64 is full)", number_text(c).c_str());
        seen = -line;
    } else if (finetune && value == 0) {
        report_warning(d, line, "brindle lists no sample_finetune line for finetune 0");
    } else if (!finetune && value == 64) {
        report_warning(d, line, "brindle lists no sample_volume line for volume 64");
    } else if (!finetune && value > 64) {
        report_warning(d, line,
                       "volume %lld is written as given; brindle reads it as 64 and lists no sample_volume line",
                       static_cast<long long>(value));
    }
}

void take_note(listed_module& m, diagnostics& d, std::vector<std::uint8_t>& pattern, int track, std::uint64_t& rows,
               const note_item& item, int line)
{
    const std::uint64_t bit = std::uint64_t{1} << item.row;
    if ((rows & bit) != 0) {
        report_error(d, line, "second note for row %lld of track %lld", static_cast<long long>(item.row),
                     static_cast<long long>(track));
        return;
    }
    rows |= bit;
    const std::size_t at = bytes_per_note * (static_cast<std::size_t>(m.channels) * static_cast<std::size_t>(item.row) +
                                             static_cast<std::size_t>(track));
    std::copy(std::begin(item.bytes), std::end(item.bytes), pattern.begin() + static_cast<std::ptrdiff_t>(at));
    // The song's length matters only for PositionJump; before the pattern
    // order is read, the note is checked for a song long enough for any
    // position and kept to be checked again.
    int song_length = 1;
    if (depends_on_song_length(item.bytes)) {
        song_length = m.order_line > 0 ? static_cast<int>(m.order.size()) : 256;
        if (m.order_line <= 0 && m.jumps.size() < most_jump_notes) {
            m.jumps.push_back({line, {item.bytes[0], item.bytes[1], item.bytes[2], item.bytes[3]},
                               static_cast<std::uint8_t>(item.row)});
        } else if (m.order_line <= 0) {
            ++m.jumps_not_kept[item.bytes[3]];
            if (m.first_jump_not_kept == 0)
                m.first_jump_not_kept = line;
        }
    }
    // Nothing shown and an effect of parameter 0 (Arpeggio(0,0)): a note
    // that brindle does not list at all.
    if (note_is_empty(item.bytes)) {
        report_warning(d, line,
                       "the note %s is written as given; its four bytes are all zero, an empty note, which brindle "
                       "does not list",
                       std::string(item.text).c_str());
        return;
    }
    if (written_as_listed(item, song_length, m.effects))
        return;
    m.note_text.clear();
    append_note_text(m.note_text, item, song_length);
    report_warning(d, line, "the note %s is written as given; brindle lists it as %s", std::string(item.text).c_str(),
                   m.note_text.c_str());
}

void read_track(listed_module& m, diagnostics& d, line_source& src, line_cursor& c, int line)
{
    const bool in_pattern = in_block(m, d, block_kind::pattern, kw::track, line);
    long long track = 0;
    if (!read_number(c, track) || !open_block(c)) {
        report_error(d, line, "expected 'track N = {' and the notes");
        return;
    }
    const std::string track_text = number_text(c);
    block_cursor b{&src, &d, c, line, line, "the track"};
    if (!in_pattern) {
        skip_block(b);
        return;
    }
    if (track < 0 || track >= m.channels) {
        report_error(d, line, "track %s out of range: the instruments line says %lld channels, numbered from 0",
                     track_text.c_str(), static_cast<long long>(m.channels));
        skip_block(b);
        return;
    }
    const auto t = static_cast<std::size_t>(track);
    if (m.tracks_listed[t]) {
        report_error(d, line, "second track %lld in pattern %lld", static_cast<long long>(track),
                     static_cast<long long>(m.block_index));
        skip_block(b);
        return;
    }
    m.tracks_listed[t] = true;
    m.last_track = -1;
    std::vector<std::uint8_t>& pattern = m.patterns[static_cast<std::size_t>(m.block_index)];
    std::uint64_t rows = 0;
    bool after_note = false;
    for (;;) {
        const int before = b.number;
        if (!skip_blank(b))
            return;
        const char ch = peek(b);
        if (ch == '}') {
            ++b.line.at;
            end_of_block(b);
            break;
        }
        if (ch == ',' && after_note) {
            ++b.line.at;
            after_note = false;
            continue;
        }
        if (ch == ',') {
            report_error(d, b.number, "expected a note before , (a comma goes between two notes)");
            skip_block(b);
            return;
        }
        // Notes are separated by a comma, a line end or white space.
        const bool separated =
            !after_note || b.number != before || (b.line.at > 0 && is_space(b.line.text[b.line.at - 1]));
        note_item item;
        std::string error;
        if (!separated) {
            report_error(d, b.number, "expected , between notes, found %s",
                         quoted_token(b.line.text.substr(b.line.at)).c_str());
            skip_block(b);
            return;
        }
        if (!parse_note_item(b.line.text, b.line.at, item, error)) {
            report_error(d, b.number, "%s", error.c_str());
            skip_block(b);
            return;
        }
        take_note(m, d, pattern, static_cast<int>(track), rows, item, b.number);
        after_note = true;
    }
    if (rows == 0)
        report_warning(d, line, "brindle lists no track without notes");
    m.last_track = static_cast<int>(track);
    m.stored_effect_rows = 0;
}

void read_sample_data(listed_module& m, diagnostics& d, line_source& src, line_cursor& c, int line)
{
    const bool in_data = in_block(m, d, block_kind::data, kw::sample_data, line);
    if (!open_block(c)) {
        report_error(d, line, "expected 'sample_data = {' and the sample values");
        return;
    }
    block_cursor b{&src, &d, c, line, line, "the sample data"};
    if (!in_data) {
        skip_block(b);
        return;
    }
    listed_instrument& s = m.samples[m.block_index];
    if (s.data_block_line != 0) {
        report_error(d, line, "second sample_data for instrument %d (the first is on line %d)", m.block_index,
                     s.data_block_line);
        skip_block(b);
        return;
    }
    s.data_block_line = line;
    // The first word, which no listing shows, then room for the most values
    // an instrument holds (and the values past them, which are counted but
    // not kept), filled in place: these values are most of a listing's bytes.
    s.data.assign(2 + most_emitted_bytes, 0);
    const char* const block_end = b.src->block.data() + b.src->block.size();
    std::uint8_t* out = s.data.data() + 2;
    std::uint8_t* const room_end = s.data.data() + s.data.size();
    const auto too_many = [&] {
        if (!s.data_too_long)
            report_error(d, b.number,
                         "instrument %d has more than %zu sample values: an instrument holds at most that many past "
                         "its first word",
                         m.block_index, most_emitted_bytes);
        s.data_too_long = true;
    };
    for (;;) {
        // Whole lines of values as brindle writes them, as many as follow
        // one another in the line source's block, are taken at once.
        if (b.line.at >= b.line.text.size()) {
            const std::string_view unread = unread_in_block(*b.src);
            const auto room = static_cast<std::size_t>(room_end - out);
            const value_lines got =
                read_value_lines(unread.data(), std::min(unread.size(), 3 * room), out);
            out += got.values;
            take_lines(*b.src, got.bytes, got.lines);
            if (got.lines != 0)
                b.number = b.src->number;
        }
        // The next line, when it is one of values too, is taken at once;
        // anything else goes the general way, which knows comments, white
        // space and the lines that end a block.
        source_line next;
        if (b.line.at >= b.line.text.size() && next_line(*b.src, next)) {
            if (!next.too_long && next.text.size() >= 2 && next.text[0] == ' ' &&
                (is_digit(next.text[1]) || next.text[1] == '-')) {
                b.line = {next.text, 1};
                b.number = next.number;
            } else {
                hold_line(*b.src);
            }
        }
        if (!skip_blank(b))
            break;
        line_cursor& l = b.line;
        const char* p = l.text.data() + l.at;
        const char* const end = l.text.data() + l.text.size();
        // A line of values as brindle writes them, read at once where the
        // block holds seven bytes past it (a line too long for the block has
        // none); anything else, or a line that would fill the instrument,
        // the general way, which says what is wrong.
        if (l.in_block && p > l.text.data() && p[-1] == ' ' && block_end - end >= 7 &&
            static_cast<std::size_t>(room_end - out) > static_cast<std::size_t>(end - p)) {
            const std::ptrdiff_t read = read_value_line(p - 1, static_cast<std::size_t>(end - p + 1), out);
            if (read >= 0) {
                out += read;
                p = end;
            }
        }
        // Values, each followed by a comma, or by the line's end: those near
        // the block's end, with white space of their own, or out of range.
        while (p < end) {
            const char* const start = p;
            int value = 0;
            const bool negative = *p == '-';
            p += negative ? 1 : 0;
            if (p == end || !is_digit(*p)) {
                p = start;
                break;
            }
            value = *p++ - '0';
            while (p < end && is_digit(*p) && value < 1000)
                value = value * 10 + (*p++ - '0');
            if (p < end && is_digit(*p)) {
                p = start;
                break;
            }
            value = negative ? -value : value;
            if (value < -128 || value > 127) {
                report_error(d, b.number, "sample value %d out of range: -128 to 127", value);
                l.at = static_cast<std::size_t>(p - l.text.data());
                skip_block(b);
                s.data.resize(static_cast<std::size_t>(out - s.data.data()));
                return;
            }
            if (out != room_end)
                *out++ = static_cast<std::uint8_t>(value);
            else
                too_many();
            if (p < end && *p == ',') {
                ++p;
                while (p < end && is_space(*p))
                    ++p;
                continue;
            }
            while (p < end && is_space(*p))
                ++p;
            if (p < end && *p == ',') {
                ++p;
                while (p < end && is_space(*p))
                    ++p;
            } else if (p < end) {
                break;
            }
        }
        l.at = static_cast<std::size_t>(p - l.text.data());
        if (p == end)
            continue;
        if (*p == '}') {
            ++l.at;
            end_of_block(b);
            break;
        }
        report_error(d, b.number, "expected a sample value (-128 to 127) and a comma, found %s",
                     quoted_token(l.text.substr(l.at)).c_str());
        skip_block(b);
        break;
    }
    s.data.resize(static_cast<std::size_t>(out - s.data.data()));
}

// ---------------------------------------------------------------------------
// The lines of an exact listing: the stored bytes that the other lines do
// not determine. Each is read as it stands here; whether it still agrees
// with the listing around it is decided when the module is put together.

// A line of `count` numbers from `low` to `high` (or, with `count` 0, one
// to `most` of them) after its keyword; false with an error that gives the
// line's form.
bool read_stored_numbers(diagnostics& d, line_cursor& c, int line, const char* form, long long low, long long high,
                         std::size_t count, std::vector<long long>& values, std::size_t most = 0)
{
    values.clear();
    long long v = 0;
    while (read_number(c, v)) {
        if (v < low || v > high || values.size() == (count != 0 ? count : most)) {
            values.clear();
            break;
        }
        values.push_back(v);
    }
    if (!at_line_end(c) || values.empty() || (count != 0 && values.size() != count)) {
        report_error(d, line, "expected %s", form);
        return false;
    }
    return true;
}

std::string bytes_of(const std::vector<long long>& values)
{
    std::string out;
    for (const long long v : values)
        out.push_back(static_cast<char>(static_cast<std::uint8_t>(v)));
    return out;
}

void read_stored_header_line(listed_module& m, diagnostics& d, std::string_view keyword, line_cursor& c, int line)
{
    std::vector<long long> v;
    // Each once, read only when it is the first.
    auto take = [&](int& seen, const char* form, long long low, long long high, std::size_t count,
                    std::size_t most = 0) {
        if (!once(d, seen, line, std::string(keyword).c_str()))
            return false;
        if (!read_stored_numbers(d, c, line, form, low, high, count, v, most)) {
            seen = -line;
            return false;
        }
        return true;
    };
    if (keyword == kw::stored_mod_name) {
        if (take(m.stored_mod_name_line, "'stored_mod_name B1 ... B20' with each B from 0 to 255", 0, 255,
                 song_name_bytes))
            m.stored_mod_name = bytes_of(v);
    } else if (keyword == kw::stored_mod_tag) {
        if (take(m.stored_tag_line, "'stored_mod_tag B1 B2 B3 B4' with each B from 0 to 255", 0, 255, 4))
            m.stored_tag = bytes_of(v);
    } else if (keyword == kw::stored_end_jump_pos) {
        if (take(m.stored_restart_line, "'stored_end_jump_pos R' with R from 0 to 255", 0, 255, 1))
            m.stored_restart = static_cast<std::uint8_t>(v[0]);
    } else if (keyword == kw::stored_order_tail) {
        if (take(m.stored_order_line, "'stored_order_tail P ...' with 1 to 127 numbers from 0 to 255", 0, 255, 0,
                 song_table_entries - 1))
            for (const long long p : v)
                m.stored_order_tail.push_back(static_cast<std::uint8_t>(p));
    } else {
        // stored_excess: any number of lines, their bytes in order.
        if (!read_stored_numbers(d, c, line, "'stored_excess V ...' with 1 to 16 values from -128 to 127", -128, 127, 0,
                                 v, 16))
            return;
        if (m.stored_excess_line == 0)
            m.stored_excess_line = line;
        for (const long long b : v)
            m.stored_excess.push_back(static_cast<std::uint8_t>(b));
    }
}

void read_stored_instrument_line(listed_module& m, diagnostics& d, std::string_view keyword, line_cursor& c, int line)
{
    if (!in_block(m, d, block_kind::instrument, keyword, line))
        return;
    listed_instrument& s = m.samples[m.block_index];
    std::vector<long long> v;
    auto take = [&](int& seen, const char* form, long long low, long long high, std::size_t count) {
        if (!once(d, seen, line, std::string(keyword).c_str()))
            return false;
        if (!read_stored_numbers(d, c, line, form, low, high, count, v)) {
            seen = -line;
            return false;
        }
        return true;
    };
    if (keyword == kw::stored_name) {
        if (take(s.stored_name_line, "'stored_name B1 ... B22' with each B from 0 to 255", 0, 255, sample_name_bytes))
            s.stored_name = bytes_of(v);
    } else if (keyword == kw::stored_length) {
        if (take(s.stored_length_line, "'stored_length W' with W from 0 to 65535 words", 0, 65535, 1)) {
            s.stored_length = static_cast<std::uint16_t>(v[0]);
            m.any_stored_length = true;
        }
    } else if (keyword == kw::stored_finetune) {
        if (take(s.stored_finetune_line, "'stored_finetune B' with B from 0 to 255", 0, 255, 1))
            s.stored_finetune = static_cast<std::uint8_t>(v[0]);
    } else if (keyword == kw::stored_volume) {
        if (take(s.stored_volume_line, "'stored_volume B' with B from 0 to 255", 0, 255, 1))
            s.stored_volume = static_cast<std::uint8_t>(v[0]);
    } else if (keyword == kw::stored_repeat) {
        if (take(s.stored_repeat_line, "'stored_repeat O L' with O and L from 0 to 65535 words", 0, 65535, 2)) {
            s.stored_rpt_offset = static_cast<std::uint16_t>(v[0]);
            s.stored_rpt_length = static_cast<std::uint16_t>(v[1]);
        }
    } else if (take(s.stored_first_word_line, "'stored_first_word V1 V2' with each V from -128 to 127", -128, 127, 2)) {
        s.stored_first_word[0] = static_cast<std::uint8_t>(v[0]);
        s.stored_first_word[1] = static_cast<std::uint8_t>(v[1]);
    }
}

void read_stored_effect(listed_module& m, diagnostics& d, line_cursor& c, int line)
{
    if (!in_block(m, d, block_kind::pattern, kw::stored_effect, line))
        return;
    std::vector<long long>& v = m.stored_numbers;
    if (!read_stored_numbers(d, c, line, "'stored_effect R E P' with the row R from 0 to 63, the effect E from 0 to 15 "
                             "and the parameter P from 0 to 255",
                             0, 255, 3, v))
        return;
    if (v[0] > 63 || v[1] > 15) {
        report_error(d, line, "expected %s",
                     "'stored_effect R E P' with the row R from 0 to 63, the effect E from 0 to 15 and the parameter P "
                     "from 0 to 255");
        return;
    }
    const int row = static_cast<int>(v[0]);
    if (m.last_track < 0) {
        stale(d, line, kw::stored_effect, "no track of its pattern block comes before it");
        return;
    }
    const std::uint64_t bit = std::uint64_t{1} << row;
    if ((m.stored_effect_rows & bit) != 0) {
        report_error(d, line, "second stored_effect for row %lld of track %lld", static_cast<long long>(row),
                     static_cast<long long>(m.last_track));
        return;
    }
    m.stored_effect_rows |= bit;
    std::vector<std::uint8_t>& pattern = m.patterns[static_cast<std::size_t>(m.block_index)];
    const std::size_t at = bytes_per_note * (static_cast<std::size_t>(m.channels) * static_cast<std::size_t>(row) +
                                             static_cast<std::size_t>(m.last_track));
    if (note_is_empty(pattern.data() + at)) {
        stale(d, line, kw::stored_effect,
              text_of("track %lld shows no note in row %lld", static_cast<long long>(m.last_track),
                      static_cast<long long>(row)));
        return;
    }
    // A PositionJump's text depends on the song's length, which a pattern
    // order after this block has not told yet.
    const bool jump = v[1] == position_jump || note_effect(pattern.data() + at) == position_jump;
    if (jump && m.order_line <= 0) {
        if (m.deferred_effects.size() < most_deferred_effects) {
            m.deferred_effects.push_back({line, static_cast<std::uint16_t>(m.block_index), static_cast<std::uint16_t>(at),
                                          static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(v[1]),
                                          static_cast<std::uint8_t>(v[2])});
        } else {
            stale(d, line, kw::stored_effect, "too many PositionJump notes come before the pattern order to be checked");
        }
        return;
    }
    if (!stored_effect_agrees(pattern, at, row, static_cast<int>(v[1]), static_cast<int>(v[2]),
                              m.order_line > 0 ? static_cast<int>(m.order.size()) : 1, m.note_text, m.carried_text))
        effect_disagrees(d, line, m.note_text, m.carried_text);
}

// A name whose stored bytes hold line feeds spans lines of the listing: the
// lines after its sample_name line that show the rest of the stored name are
// its own, whatever they look like. Reads them, and tells whether the name
// as listed is the stored one.
void read_stored_name_lines(listed_instrument& s, line_source& src)
{
    const std::string_view stored(s.stored_name.data(), strnlen(s.stored_name.data(), s.stored_name.size()));
    // The pieces between its line feeds, each a line of the listing.
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t end = stored.find('\n', start);
        pieces.push_back(stored.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    if (!line_shows_piece(s.name, pieces[0]))
        return;
    for (std::size_t k = 1; k < pieces.size(); ++k) {
        source_line next;
        if (!next_line(src, next))
            return;
        if (next.too_long || !line_shows_piece(next.text, pieces[k])) {
            hold_line(src);
            return;
        }
    }
    s.name_as_stored = true;
}

// The keywords of a listing, to tell a line of a listing from anything else.
bool is_keyword(std::string_view keyword) { return kw::begins_a_line(keyword); }

} // namespace

bool read_line(listed_module& m, diagnostics& d, line_source& src, const source_line& line)
{
    line_cursor c{line.text, 0};
    if (at_line_end(c) || line.text.substr(c.at, 2) == "//") {
        // Comments and empty lines keep the line limit too; before the
        // first directive such a line ends the reading, as a first line
        // does.
        if (!line.too_long)
            return true;
        report_error(d, line.number, "line longer than %lld bytes", static_cast<long long>(max_line_bytes));
        return m.seen_directive;
    }
    const std::size_t start = c.at;
    const std::string_view keyword = read_word(c);
    const bool known = is_keyword(keyword) && (c.at == c.text.size() || !is_word_char(c.text[c.at]));
    // No line of a listing holds a zero byte (a name ends at its first): a
    // first line with one is a module or another binary file, whatever word
    // it begins with. A first line too long for the line source is judged
    // by the block of it that was read, never read to its end first: a
    // device like /dev/zero has no end.
    const bool zero_byte = line.zero_byte || line.text.find('\0') != std::string_view::npos;
    if (!m.seen_directive && (!known || zero_byte)) {
        if (line.text.substr(start, 3) == "\xEF\xBB\xBF") {
            report_error(d, line.number,
                         "not a listing as brindle writes it: it begins with a UTF-8 byte order mark, which brindle-as "
                         "does not take; save it without one");
            return false;
        }
        report_error(d, line.number,
                     "not a listing: expected a line as brindle writes it, such as 'mod_filename NAME', found %s",
                     quoted(line.text.substr(start)).c_str());
        return false;
    }
    const bool first = !m.seen_directive;
    m.seen_directive = true;
    if (line.too_long) {
        report_error(d, line.number, "line longer than %lld bytes", static_cast<long long>(max_line_bytes));
        // No listing begins so: the first line's rest is not read, however
        // long it goes on (a device or a pipe that never ends).
        return !first;
    }
    // A line of an assume block begins with white space and its keyword:
    // one of that form is never taken for the rest of a name, so that a
    // misspelt or newer keyword after a sample_name line is refused too.
    const bool block_line_form = start > 0 && !keyword.empty();
    if (!known && m.name_continues >= 0 && !block_line_form) {
        // A name that holds a line feed goes on after its line end, and the
        // rest of it reads as a line of its own.
        report_warning(d, line.number,
                       "this line continues the name of instrument %lld, which holds a line feed: the name is taken up "
                       "to its first line end",
                       static_cast<long long>(m.name_continues));
        return true;
    }
    m.name_continues = -1;
    if (!known) {
        if (keyword.empty())
            report_error(d, line.number, "expected a keyword at the start of the line, found %s",
                         quoted(line.text.substr(start)).c_str());
        else
            report_error(d, line.number, "unknown keyword %s", quoted(keyword).c_str());
        return true;
    }
    // The bytes after the last sample end the listing: a line after them
    // is refused (and read as it stands, so that its block is passed over).
    if (m.stored_excess_line > 0 && keyword != kw::stored_excess && !m.line_after_excess) {
        m.line_after_excess = true;
        report_error(d, line.number, "%s after the stored_excess lines (from line %d), which end the listing",
                     quoted(keyword).c_str(), m.stored_excess_line);
    }
    if (keyword == kw::mod_filename) {
        if (once(d, m.filename_line, line.number, kw::mod_filename))
            pass_over_filename_lines(src);
    } else if (keyword == kw::mod_name) {
        read_mod_name(m, d, c, line.number);
    } else if (keyword == kw::mod_tag) {
        read_mod_tag(m, d, c, line.number);
    } else if (keyword == kw::format) {
        read_format(m, d, c, line.number);
    } else if (keyword == kw::instruments) {
        read_instruments(m, d, c, line.number);
    } else if (keyword == kw::assume) {
        read_assume(m, d, c, line.number);
    } else if (keyword == kw::pattern) {
        read_order(m, d, src, c, line.number);
    } else if (keyword == kw::end_jump_pos) {
        read_end_jump_pos(m, d, c, line.number);
    } else if (keyword == kw::track) {
        read_track(m, d, src, c, line.number);
    } else if (keyword == kw::sample_data) {
        read_sample_data(m, d, src, c, line.number);
    } else if (keyword == kw::stored_effect) {
        read_stored_effect(m, d, c, line.number);
    } else if (kw::among(kw::stored_header_lines, keyword)) {
        read_stored_header_line(m, d, keyword, c, line.number);
    } else if (kw::among(kw::stored_instrument_lines, keyword)) {
        read_stored_instrument_line(m, d, keyword, c, line.number);
    } else {
        read_instrument_line(m, d, keyword, c, line.number);
        // The rest of a name whose stored bytes the block gave before it.
        if (keyword == kw::sample_name && m.block == block_kind::instrument) {
            listed_instrument& s = m.samples[m.block_index];
            if (s.stored_name_line > 0 && s.name_line == line.number) {
                read_stored_name_lines(s, src);
                if (s.name_as_stored)
                    m.name_continues = -1;
            }
        }
    }
    return true;
}
