// The listing's grammar, line by line: directive lines that begin with a
// keyword (at the left margin, or after white space for the lines of an
// assume block), comment lines that begin with "//", and three blocks in
// braces that may span lines: the pattern order, a track and an
// instrument's sample data. Everything is read into a plain record of what
// the listing says (listed_module), which assemble() then turns into the
// module, choosing for each value that the listing leaves out the bytes
// that list as nothing.
#include "listreader/listing_reader.h"

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

#include "listing/listing.h"
#include "listreader/line_source.h"
#include "listreader/note_text.h"
#include "listreader/sample_input.h"
#include "listreader/value_text.h"
#include "modwriter/mod_writer.h"
#include "reader/repairs.h"
#include "reader/tags.h"

namespace {

// ---------------------------------------------------------------------------
// What the listing says.

struct listed_instrument {
    int block_line = 0;  // its assume sample_number line; 0 = none
    int name_line = 0;
    std::string name;
    int finetune_line = 0;
    long long finetune = 0;
    int volume_line = 0;
    long long volume = 64;
    int repeat_line = 0;
    long long repeat_offset = 0;  // in bytes, as listed
    long long repeat_length = 0;
    int format_line = 0;
    const sample_input_format* format = nullptr;
    int filename_line = 0;
    std::string filename;
    int data_line = 0;               // its assume sample line; 0 = no data block
    int data_block_line = 0;         // its sample_data line
    std::vector<std::uint8_t> data;  // the listed values
    bool data_too_long = false;

    // The stored bytes that an exact listing carries, each with its line
    // (0 = none; negative once refused or dropped).
    int stored_name_line = 0;
    std::string stored_name;  // the 22 bytes
    bool name_as_stored = false;  // the sample_name line (and those it spans) show the stored name
    int stored_length_line = 0;
    std::uint16_t stored_length = 0;
    int stored_finetune_line = 0;
    std::uint8_t stored_finetune = 0;
    int stored_volume_line = 0;
    std::uint8_t stored_volume = 0;
    int stored_repeat_line = 0;
    std::uint16_t stored_rpt_offset = 0;
    std::uint16_t stored_rpt_length = 0;
    int stored_first_word_line = 0;
    std::uint8_t stored_first_word[2] = {};
};

// A stored_effect line whose agreement depends on the song's length (a
// PositionJump), read before the pattern order: checked once the order is
// known.
struct deferred_effect {
    int line;
    std::uint16_t pattern;
    std::uint16_t at;  // the note's offset in its pattern
    std::uint8_t row;
    std::uint8_t effect;
    std::uint8_t parameter;
};

// The most kept; any more are dropped with a warning.
inline constexpr std::size_t most_deferred_effects = 65536;

// A PositionJump note in a pattern listed before the pattern order: its
// text depends on the song's length, which the order tells. Kept small: the
// note as written is the one brindle lists for a song long enough, which was
// checked when it was read.
struct jump_note {
    int line;
    std::uint8_t bytes[4];
    std::uint8_t row;
};

// The most such notes kept to be named in warnings; of those past them only
// the count by parameter is kept, so that no listing fills the memory.
inline constexpr std::size_t most_jump_notes = 4096;

enum class block_kind { none, instrument, pattern, data };

struct listed_module {
    bool seen_directive = false;
    int filename_line = 0;
    int name_line = 0;
    std::string mod_name;
    int tag_line = 0;
    std::string mod_tag;
    int format_line = 0;
    int instruments_line = 0;
    int instruments = 0;
    int channels = 0;
    int order_line = 0;
    std::vector<int> order;
    int restart_line = 0;
    long long restart = 127;
    listed_instrument samples[max_instruments];
    // Room for a 257th pattern, which only an exact listing of a module cut
    // short (the reader's truncation repair) may hold.
    std::vector<std::vector<std::uint8_t>> patterns = std::vector<std::vector<std::uint8_t>>(max_stored_patterns + 1);
    std::vector<int> pattern_lines = std::vector<int>(max_stored_patterns + 1, 0);
    std::vector<jump_note> jumps;
    std::size_t jumps_not_kept[256] = {};
    int first_jump_not_kept = 0;

    // The block that the lines beginning with white space belong to: the
    // last assume line, or none when it was refused.
    block_kind block = block_kind::none;
    int block_index = -1;
    int block_line = 0;
    // The instrument whose sample_name line came last, while the lines
    // after it may be the rest of a name that holds a line feed.
    int name_continues = -1;
    // Which tracks the current pattern block has listed.
    std::vector<bool> tracks_listed;
    // The text of the last note as brindle lists it, and of the note as a
    // stored_effect line carries it; kept for their room, as is the room for
    // the numbers of a stored line.
    std::string note_text;
    std::string carried_text;
    effect_texts effects;
    std::vector<long long> stored_numbers;

    // The stored bytes of the header that an exact listing carries.
    int stored_mod_name_line = 0;
    std::string stored_mod_name;  // the 20 bytes
    int stored_tag_line = 0;
    std::string stored_tag;  // the 4 bytes
    int stored_restart_line = 0;
    std::uint8_t stored_restart = 0;
    int stored_order_line = 0;
    std::vector<std::uint8_t> stored_order_tail;
    int stored_excess_line = 0;  // the first
    std::vector<std::uint8_t> stored_excess;
    bool any_stored_length = false;
    // The track whose closing line came last in the current pattern block,
    // which stored_effect lines belong to, and the rows they named.
    int last_track = -1;
    std::uint64_t stored_effect_rows = 0;
    std::vector<deferred_effect> deferred_effects;
};

// ---------------------------------------------------------------------------
// Pieces of a line.

bool is_space(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_'; }

struct line_cursor {
    std::string_view text;
    std::size_t at = 0;
    bool in_block = true;  // the text lies in the line source's block (not a too long line's start)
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

// A decimal number with an optional minus sign, saturating far above every
// field, so that no value wraps.
bool read_number(line_cursor& c, long long& value)
{
    skip_spaces(c);
    std::size_t at = c.at;
    const bool negative = at < c.text.size() && c.text[at] == '-';
    if (negative)
        ++at;
    if (at >= c.text.size() || !is_digit(c.text[at]))
        return false;
    long long v = 0;
    for (; at < c.text.size() && is_digit(c.text[at]); ++at) {
        if (v < 1000000000000LL)
            v = v * 10 + (c.text[at] - '0');
    }
    c.at = at;
    value = negative ? -v : v;
    return true;
}

bool read_char(line_cursor& c, char wanted)
{
    skip_spaces(c);
    if (c.at < c.text.size() && c.text[c.at] == wanted) {
        ++c.at;
        return true;
    }
    return false;
}

// A piece of text for a message, with bytes that are not printable shown as
// \xNN, cut after 24 characters.
std::string shown(std::string_view text)
{
    constexpr std::size_t most = 24;
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < most; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x20 && b < 0x7F) {
            out.push_back(static_cast<char>(b));
        } else {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\x";
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 15]);
        }
    }
    if (text.size() > most)
        out += "...";
    return out;
}

std::string quoted(std::string_view text)
{
    std::string out(1, '\'');
    out += shown(text);
    out.push_back('\'');
    return out;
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
        if (!take(value, b.number)) {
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
    if (!once(d, m.name_line, line, "mod_name"))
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

void read_mod_tag(listed_module& m, diagnostics& d, const line_cursor& c, int line)
{
    if (!once(d, m.tag_line, line, "mod_tag"))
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
    if (!once(d, m.format_line, line, "format"))
        return;
    const std::string_view value = read_word(c);
    if (value != "mod" || !at_line_end(c))
        report_error(d, line, "expected 'format mod': brindle-as writes MOD modules only");
}

void read_instruments(listed_module& m, diagnostics& d, line_cursor& c, int line)
{
    if (!once(d, m.instruments_line, line, "instruments"))
        return;
    long long instruments = 0;
    long long channels = 0;
    if (!read_number(c, instruments) || read_word(c) != "channels" || !read_number(c, channels) || !at_line_end(c)) {
        report_error(d, line, "expected 'instruments N  channels M'");
        m.instruments_line = -line;
        return;
    }
    if (instruments < 0 || instruments > max_instruments) {
        report_error(d, line, "instruments %lld out of range: a module holds 0 to 31",
                     static_cast<long long>(instruments));
        m.instruments_line = -line;  // refused: the blocks that follow are not checked against it
        return;
    }
    if (channels < 1 || channels > 127) {
        report_error(d, line, "channels %lld out of range: 1 to 127", static_cast<long long>(channels));
        m.instruments_line = -line;
        return;
    }
    m.instruments = static_cast<int>(instruments);
    m.channels = static_cast<int>(channels);
}

void read_end_jump_pos(listed_module& m, diagnostics& d, line_cursor& c, int line)
{
    if (!once(d, m.restart_line, line, "end_jump_pos"))
        return;
    long long value = 0;
    if (!read_number(c, value) || !at_line_end(c)) {
        report_error(d, line, "expected 'end_jump_pos N'");
        m.restart_line = -line;
        return;
    }
    if (value < 0 || value > 255) {
        report_error(d, line, "end_jump_pos %lld out of range: a module holds 0 to 255", static_cast<long long>(value));
        m.restart_line = -line;
        return;
    }
    m.restart = value;
}

void read_order(listed_module& m, diagnostics& d, line_source& src, line_cursor& c, int line)
{
    // A second order is refused, and read past all the same.
    once(d, m.order_line, line, "pattern order");
    if (!open_block(c)) {
        report_error(d, line, "expected 'pattern = {' and the pattern numbers");
        return;
    }
    block_cursor b{&src, &d, c, line, line, "the pattern order"};
    std::vector<int> order;
    bool too_long = false;
    const bool read = read_number_list(b, [&](long long value, int at) {
        if (value < 0 || value > 255) {
            report_error(d, at, "pattern number %lld out of range: 0 to 255", static_cast<long long>(value));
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
    if (what == "sample_number")
        kind = block_kind::instrument;
    else if (what == "pattern")
        kind = block_kind::pattern;
    else if (what == "sample")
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
            report_error(d, line, "pattern number %lld out of range: 0 to 255", static_cast<long long>(n));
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
            report_error(d, line, "instrument %lld out of range: the instruments line says %lld, numbered from 0",
                         static_cast<long long>(n), static_cast<long long>(m.instruments));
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
    if (keyword == "sample_name") {
        if (!once(d, s.name_line, line, "sample_name"))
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
    if (keyword == "sample_filename") {
        if (!once(d, s.filename_line, line, "sample_filename"))
            return;
        s.filename = rest_after_keyword(c);
        if (s.filename.empty())
            report_error(d, line, "expected 'sample_filename NAME'");
        return;
    }
    if (keyword == "sample_format") {
        if (!once(d, s.format_line, line, "sample_format"))
            return;
        const std::string_view value = read_word(c);
        s.format = find_sample_input_format(value);
        if (s.format == nullptr || !at_line_end(c))
            report_error(d, line, "expected 'sample_format F' with F one of %s", sample_input_format_names().c_str());
        return;
    }
    if (keyword == "repeat_offset") {
        if (!once(d, s.repeat_line, line, "repeat_offset"))
            return;
        if (!read_number(c, s.repeat_offset) || read_word(c) != "repeat_length" || !read_number(c, s.repeat_length) ||
            !at_line_end(c) || s.repeat_offset < 0 || s.repeat_length < 0) {
            report_error(d, line, "expected 'repeat_offset O repeat_length L', each a number of bytes from 0");
            s.repeat_line = -line;  // refused: no second message about it
        }
        return;
    }
    const bool finetune = keyword == "sample_finetune";
    int& seen = finetune ? s.finetune_line : s.volume_line;
    long long& value = finetune ? s.finetune : s.volume;
    if (!once(d, seen, line, finetune ? "sample_finetune" : "sample_volume"))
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
        report_error(d, line, "finetune %lld out of range: -8 to 7", static_cast<long long>(value));
        seen = -line;
    } else if (!finetune && (value < 0 || value > 255)) {
        report_error(d, line, "volume %lld out of range: a module holds 0 to 255 (64 is full)",
                     static_cast<long long>(value));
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
    const bool in_pattern = in_block(m, d, block_kind::pattern, "track", line);
    long long track = 0;
    if (!read_number(c, track) || !open_block(c)) {
        report_error(d, line, "expected 'track N = {' and the notes");
        return;
    }
    block_cursor b{&src, &d, c, line, line, "the track"};
    if (!in_pattern) {
        skip_block(b);
        return;
    }
    if (track < 0 || track >= m.channels) {
        report_error(d, line, "track %lld out of range: the instruments line says %lld channels, numbered from 0",
                     static_cast<long long>(track), static_cast<long long>(m.channels));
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
    const bool in_data = in_block(m, d, block_kind::data, "sample_data", line);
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

// An added line that no longer agrees with the listing: its value goes, the
// listing's is written.
void stale(diagnostics& d, int line, const char* keyword, const std::string& why)
{
    report_warning(d, line, "%s does not agree with the listing: %s; the line is dropped, the listing's value is written",
                   keyword, why.c_str());
}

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
    if (keyword == "stored_mod_name") {
        if (take(m.stored_mod_name_line, "'stored_mod_name B1 ... B20' with each B from 0 to 255", 0, 255,
                 song_name_bytes))
            m.stored_mod_name = bytes_of(v);
    } else if (keyword == "stored_mod_tag") {
        if (take(m.stored_tag_line, "'stored_mod_tag B1 B2 B3 B4' with each B from 0 to 255", 0, 255, 4))
            m.stored_tag = bytes_of(v);
    } else if (keyword == "stored_end_jump_pos") {
        if (take(m.stored_restart_line, "'stored_end_jump_pos R' with R from 0 to 255", 0, 255, 1))
            m.stored_restart = static_cast<std::uint8_t>(v[0]);
    } else if (keyword == "stored_order_tail") {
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
    if (keyword == "stored_name") {
        if (take(s.stored_name_line, "'stored_name B1 ... B22' with each B from 0 to 255", 0, 255, sample_name_bytes))
            s.stored_name = bytes_of(v);
    } else if (keyword == "stored_length") {
        if (take(s.stored_length_line, "'stored_length W' with W from 0 to 65535 words", 0, 65535, 1)) {
            s.stored_length = static_cast<std::uint16_t>(v[0]);
            m.any_stored_length = true;
        }
    } else if (keyword == "stored_finetune") {
        if (take(s.stored_finetune_line, "'stored_finetune B' with B from 0 to 255", 0, 255, 1))
            s.stored_finetune = static_cast<std::uint8_t>(v[0]);
    } else if (keyword == "stored_volume") {
        if (take(s.stored_volume_line, "'stored_volume B' with B from 0 to 255", 0, 255, 1))
            s.stored_volume = static_cast<std::uint8_t>(v[0]);
    } else if (keyword == "stored_repeat") {
        if (take(s.stored_repeat_line, "'stored_repeat O L' with O and L from 0 to 65535 words", 0, 65535, 2)) {
            s.stored_rpt_offset = static_cast<std::uint16_t>(v[0]);
            s.stored_rpt_length = static_cast<std::uint16_t>(v[1]);
        }
    } else if (take(s.stored_first_word_line, "'stored_first_word V1 V2' with each V from -128 to 127", -128, 127, 2)) {
        s.stored_first_word[0] = static_cast<std::uint8_t>(v[0]);
        s.stored_first_word[1] = static_cast<std::uint8_t>(v[1]);
    }
}

// The note at `at` of `pattern` with the stored effect and parameter of a
// stored_effect line, if brindle lists the two alike: then it is written.
bool stored_effect_agrees(std::vector<std::uint8_t>& pattern, std::size_t at, int row, int effect, int parameter,
                          int song_length, std::string& listed, std::string& carried)
{
    listed.clear();
    carried.clear();
    note_item shown;
    shown.row = row;
    std::copy(pattern.begin() + static_cast<std::ptrdiff_t>(at), pattern.begin() + static_cast<std::ptrdiff_t>(at) + 4,
              std::begin(shown.bytes));
    note_item stored = shown;
    stored.bytes[2] = static_cast<std::uint8_t>((shown.bytes[2] & 0xF0) | effect);
    stored.bytes[3] = static_cast<std::uint8_t>(parameter);
    append_note_text(listed, shown, song_length);
    append_note_text(carried, stored, song_length);
    if (listed != carried || note_is_empty(stored.bytes))
        return false;
    std::copy(std::begin(stored.bytes), std::end(stored.bytes), pattern.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

void effect_disagrees(diagnostics& d, int line, const std::string& listed, const std::string& carried)
{
    stale(d, line, "stored_effect",
          text_of("brindle lists its note as %s, the track shows %s", carried.c_str(), listed.c_str()));
}

void read_stored_effect(listed_module& m, diagnostics& d, line_cursor& c, int line)
{
    if (!in_block(m, d, block_kind::pattern, "stored_effect", line))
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
        stale(d, line, "stored_effect", "no track of its pattern block comes before it");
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
        stale(d, line, "stored_effect",
              text_of("track %lld shows no note in row %lld", static_cast<long long>(m.last_track),
                      static_cast<long long>(row)));
        return;
    }
    // A PositionJump's text depends on the song's length, which a pattern
    // order after this block has not told yet.
    const bool jump = v[1] == 11 || (pattern[at + 2] & 0x0F) == 11;
    if (jump && m.order_line <= 0) {
        if (m.deferred_effects.size() < most_deferred_effects) {
            m.deferred_effects.push_back({line, static_cast<std::uint16_t>(m.block_index), static_cast<std::uint16_t>(at),
                                          static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(v[1]),
                                          static_cast<std::uint8_t>(v[2])});
        } else {
            stale(d, line, "stored_effect", "too many PositionJump notes come before the pattern order to be checked");
        }
        return;
    }
    if (!stored_effect_agrees(pattern, at, row, static_cast<int>(v[1]), static_cast<int>(v[2]),
                              m.order_line > 0 ? static_cast<int>(m.order.size()) : 1, m.note_text, m.carried_text))
        effect_disagrees(d, line, m.note_text, m.carried_text);
}

// A line of the listing shows a piece of a name whose last byte is a
// carriage return as it stands when the listing's line ends are CR LF, and
// without that byte when they are LF, which then reads as part of the line
// end.
bool line_shows_piece(std::string_view line, std::string_view piece)
{
    return line == piece || (!piece.empty() && piece.back() == '\r' && line == piece.substr(0, piece.size() - 1));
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

constexpr const char* instrument_keywords[] = {"sample_name",   "sample_finetune", "sample_volume",
                                               "repeat_offset", "sample_format",   "sample_filename"};

bool is_instrument_keyword(std::string_view keyword)
{
    return std::find(std::begin(instrument_keywords), std::end(instrument_keywords), keyword) !=
           std::end(instrument_keywords);
}

constexpr const char* stored_header_keywords[] = {"stored_mod_name", "stored_mod_tag", "stored_end_jump_pos",
                                                   "stored_order_tail", "stored_excess"};
constexpr const char* stored_instrument_keywords[] = {"stored_name",   "stored_length", "stored_finetune",
                                                      "stored_volume", "stored_repeat", "stored_first_word"};

template <std::size_t n>
bool among(const char* const (&keywords)[n], std::string_view keyword)
{
    return std::find(std::begin(keywords), std::end(keywords), keyword) != std::end(keywords);
}

// The keywords of a listing, to tell a line of a listing from anything else.
bool is_keyword(std::string_view keyword)
{
    static constexpr const char* others[] = {"mod_filename", "mod_name", "mod_tag",      "format", "instruments",
                                             "assume",       "pattern",  "end_jump_pos", "track",  "sample_data",
                                             "stored_effect"};
    return is_instrument_keyword(keyword) || among(others, keyword) || among(stored_header_keywords, keyword) ||
           among(stored_instrument_keywords, keyword);
}

// One line of the listing. Returns false when the listing is not one at all.
bool read_line(listed_module& m, diagnostics& d, line_source& src, const source_line& line)
{
    line_cursor c{line.text, 0};
    if (at_line_end(c))
        return true;
    if (line.text.substr(c.at, 2) == "//")
        return true;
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
        report_error(d, line.number,
                     "not a listing: expected a line as brindle writes it, such as 'mod_filename NAME', found %s",
                     quoted(line.text.substr(start)).c_str());
        return false;
    }
    m.seen_directive = true;
    if (line.too_long) {
        report_error(d, line.number, "line longer than %lld bytes", static_cast<long long>(max_line_bytes));
        return true;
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
    if (keyword == "mod_filename") {
        once(d, m.filename_line, line.number, "mod_filename");
    } else if (keyword == "mod_name") {
        read_mod_name(m, d, c, line.number);
    } else if (keyword == "mod_tag") {
        read_mod_tag(m, d, c, line.number);
    } else if (keyword == "format") {
        read_format(m, d, c, line.number);
    } else if (keyword == "instruments") {
        read_instruments(m, d, c, line.number);
    } else if (keyword == "assume") {
        read_assume(m, d, c, line.number);
    } else if (keyword == "pattern") {
        read_order(m, d, src, c, line.number);
    } else if (keyword == "end_jump_pos") {
        read_end_jump_pos(m, d, c, line.number);
    } else if (keyword == "track") {
        read_track(m, d, src, c, line.number);
    } else if (keyword == "sample_data") {
        read_sample_data(m, d, src, c, line.number);
    } else if (keyword == "stored_effect") {
        read_stored_effect(m, d, c, line.number);
    } else if (among(stored_header_keywords, keyword)) {
        read_stored_header_line(m, d, keyword, c, line.number);
    } else if (among(stored_instrument_keywords, keyword)) {
        read_stored_instrument_line(m, d, keyword, c, line.number);
    } else {
        read_instrument_line(m, d, keyword, c, line.number);
        // The rest of a name whose stored bytes the block gave before it.
        if (keyword == "sample_name" && m.block == block_kind::instrument) {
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

// ---------------------------------------------------------------------------
// From what the listing says to the module.

void check_header(const listed_module& m, diagnostics& d, int last_line)
{
    if (m.format_line == 0)
        report_error(d, last_line, "the listing has no 'format mod' line");
    if (m.name_line == 0)
        report_error(d, last_line, "the listing has no mod_name line");
    if (m.order_line == 0)
        report_error(d, last_line, "the listing has no pattern order ('pattern = {')");
    if (m.instruments_line <= 0)
        return;  // the checks below need it (and without it no block was read)
    // A 257th pattern: only an exact listing of a module cut short, with the
    // stored lengths of the cut, holds one (decided with the sizes).
    if (m.pattern_lines[max_stored_patterns] != 0 && !m.any_stored_length)
        report_error(d, m.pattern_lines[max_stored_patterns],
                     "assume pattern 256: a module holds at most 256 patterns, 0 to 255 (brindle lists a 257th only "
                     "after its truncation repair)");
    if (std::none_of(m.pattern_lines.begin(), m.pattern_lines.end(), [](int l) { return l != 0; }))
        report_error(d, last_line, "the listing has no pattern blocks: one made with -np cannot be assembled");
    if (m.tag_line != 0 && !m.mod_tag.empty()) {
        const known_tag* tag = find_known_tag(m.mod_tag.c_str());
        if (tag == nullptr)
            report_warning(
                d, m.tag_line,
                "the tag %s is written as given; brindle does not know it and reads the module only with -c and -i",
                quoted(m.mod_tag).c_str());
        else if (tag->channels != m.channels)
            report_warning(
                d, m.tag_line,
                "the tag %s is written as given; it stands for %lld channels, the instruments line says %lld",
                m.mod_tag.c_str(), static_cast<long long>(tag->channels), static_cast<long long>(m.channels));
        if (tag != nullptr && m.instruments != 31 && m.instruments != 15)
            report_warning(d, m.tag_line,
                           "brindle finds a tag only after 31 or 15 instruments; with %lld it reads the module only "
                           "with -c and -i",
                           static_cast<long long>(m.instruments));
    }
    if (m.tag_line == 0 && (m.instruments != 15 || m.channels != 4))
        report_warning(d, m.instruments_line,
                       "without a mod_tag line brindle reads a module as 15 instruments and 4 channels");
    const auto song_length = static_cast<long long>(m.order.size());
    if (m.restart_line > 0 && !m.order.empty() && (m.restart >= song_length || m.restart > 126))
        report_warning(d, m.restart_line,
                       "end_jump_pos %lld is written as given; brindle lists no end_jump_pos line for a position past "
                       "the song's end",
                       static_cast<long long>(m.restart));
}

// An instrument's sample data, from its block or its file: the stored bytes,
// first word included.
bool instrument_data(listed_instrument& s, int i, diagnostics& d, assembled_module& out)
{
    if (s.format != nullptr || s.filename_line != 0) {
        if (s.data_line != 0) {
            report_error(d, s.data_line, "instrument %d has a sample file and sample data in the listing", i);
            return false;
        }
        if (s.format == nullptr || s.filename_line == 0) {
            report_error(d, std::abs(s.format_line != 0 ? s.format_line : s.filename_line),
                         "instrument %d: expected both 'sample_format F' and 'sample_filename NAME'", i);
            return false;
        }
        const bool whole = s.format->kind == sample_input_kind::whole_wave;
        std::vector<std::uint8_t> bytes;
        source_file identity;
        std::string error;
        const bool read = read_sample_input(s.filename, s.format->kind, whole ? most_whole_bytes : most_emitted_bytes,
                                            bytes, identity, error);
        if (!identity.name.empty())
            out.sample_files.push_back(identity);
        if (!read) {
            report_error(d, s.filename_line, "%s (instrument %d)", error.c_str(), i);
            return false;
        }
        if (bytes.size() % 2 != 0) {
            report_error(
                d, s.filename_line,
                "sample file %s holds an odd number of bytes, %zu: an instrument holds whole words (instrument %d)",
                s.filename.c_str(), bytes.size(), i);
            return false;
        }
        if (whole && bytes.empty()) {
            report_error(d, s.filename_line,
                         "sample file %s holds no data (instrument %d): a file of the whole sample holds its first "
                         "word at least",
                         s.filename.c_str(), i);
            return false;
        }
        if (whole) {
            s.data = std::move(bytes);
        } else {
            s.data.assign(2, 0);
            s.data.insert(s.data.end(), bytes.begin(), bytes.end());
        }
        return true;
    }
    if (s.data_line == 0)
        return true;
    if (s.data_block_line == 0) {
        report_error(d, s.data_line, "instrument %d: expected 'sample_data = {' after 'assume sample %d'", i, i);
        return false;
    }
    if (s.data.size() % 2 != 0) {
        report_error(d, s.data_block_line,
                     "instrument %d has an odd number of sample values, %zu: an instrument holds whole words", i,
                     s.data.size() - 2);
        return false;
    }
    return !s.data_too_long;
}

// The loop as the record holds it, in words; the listing gives bytes.
void set_repeat(sample_info& r, const listed_instrument& s, int i, diagnostics& d)
{
    r.rpt_offset = 0;
    r.rpt_length = 0;
    if (s.repeat_line <= 0)
        return;
    const long long n = r.length;
    const long long o = s.repeat_offset / 2;
    const long long l = s.repeat_length / 2;
    if (o + l >= n) {
        report_error(d, s.repeat_line,
                     "the loop of instrument %lld, bytes %lld to %lld, runs past the end of its %lld bytes",
                     static_cast<long long>(i), static_cast<long long>(s.repeat_offset),
                     static_cast<long long>(s.repeat_offset + s.repeat_length + 1), static_cast<long long>(2 * n));
        return;
    }
    r.rpt_offset = static_cast<std::uint16_t>(o);
    r.rpt_length = static_cast<std::uint16_t>(l);
    if (l == 0) {
        report_warning(d, s.repeat_line, "a loop of length 0 is written as given; brindle lists no repeat line for it");
    } else if (s.repeat_offset % 2 != 0 || s.repeat_length % 2 != 0) {
        report_warning(d, s.repeat_line,
                       "odd repeat values are written in whole words; brindle lists them as 'repeat_offset %lld "
                       "repeat_length %lld'",
                       static_cast<long long>(2 * o), static_cast<long long>(2 * l));
    }
}

// A loop that ends one word before its sample's end has no stored form of
// its own: the reader takes such a loop to run to the end. After the
// truncation repair the disassembler lists one, when the last sample was
// cut within its loop's last word; the module is then stored cut the same
// way, the sample a word longer than its data, so that the repair gives the
// listed loop back.
bool needs_cut_last_word(const sample_info& r)
{
    return r.length != 0 && r.rpt_length != 0 && std::uint32_t{r.rpt_offset} + r.rpt_length + 2 == r.length;
}

// ---------------------------------------------------------------------------
// The stored bytes of an exact listing, each used while it agrees with the
// listing around it: while brindle, reading the module with those bytes,
// would list what the listing shows next to them.

bool has_stored_lines(const listed_instrument& s)
{
    return s.stored_name_line != 0 || s.stored_length_line != 0 || s.stored_finetune_line != 0 ||
           s.stored_volume_line != 0 || s.stored_repeat_line != 0 || s.stored_first_word_line != 0;
}

std::size_t data_words(const listed_instrument& s) { return s.data.size() / 2; }

// Which of the lines that decide the module's sizes are used.
struct stored_sizes {
    bool length[max_instruments] = {};        // the stored_length line
    bool zeroed_bytes[max_instruments] = {};  // the two bytes of an instrument stored as one word
    bool excess = false;
};

// Whether the module, stored with the data of the listing, the stored
// lengths and bytes chosen and `patterns` patterns, reads back with those
// patterns and instruments of those lengths.
bool sizes_agree(const listed_module& m, const stored_sizes& z, std::size_t patterns)
{
    const std::uint64_t header = static_cast<std::uint64_t>(sample_record_bytes * (m.instruments + 5)) +
                                 (m.tag_line != 0 ? 4u : 0u);
    const std::uint64_t pattern_size = 256u * static_cast<std::uint64_t>(m.channels & 0xFF);
    std::uint16_t lengths[max_instruments] = {};
    int zeroed = 0;
    int zeroed_with_bytes = 0;
    std::uint64_t size = header + pattern_size * patterns;
    for (int i = 0; i < m.instruments; ++i) {
        const listed_instrument& s = m.samples[i];
        // Without a line the writer stores the data's words.
        const std::size_t word = z.length[i] ? s.stored_length : data_words(s);
        size += s.data.size();
        if (word == 1) {
            ++zeroed;
            if (z.zeroed_bytes[i]) {
                size += 2;
                ++zeroed_with_bytes;
            }
        } else {
            lengths[i] = static_cast<std::uint16_t>(word);
        }
    }
    if (z.excess)
        size += m.stored_excess.size();
    const size_reading r = read_sizes(size, header, pattern_size, lengths, m.instruments, zeroed);
    if (r.too_short || r.count_out_of_range || r.pattern_count + (r.truncated ? 1u : 0u) != patterns)
        return false;
    for (int i = 0; i < m.instruments; ++i) {
        const std::size_t cut = r.truncated && i == r.truncated_sample ? r.missing / 2 : 0;
        if (lengths[i] - cut != data_words(m.samples[i]))
            return false;
    }
    return zeroed_with_bytes == 0 ? !r.zeroed_in_file : zeroed_with_bytes == zeroed && r.zeroed_in_file;
}

// The stored length words, the two bytes of instruments stored as one word
// and the bytes after the last sample: each must fit the data it stands
// beside, and all together must give a module that reads back with the
// listed patterns and data. Where they do not, the lines go, those of the
// truncation repair first, until the rest agree.
stored_sizes resolve_stored_sizes(listed_module& m, diagnostics& d, std::size_t patterns)
{
    stored_sizes z;
    bool any = false;
    for (int i = 0; i < m.instruments; ++i) {
        listed_instrument& s = m.samples[i];
        const std::size_t n = data_words(s);
        if (s.stored_length_line > 0) {
            const std::size_t w = s.stored_length;
            // As the data, as an instrument stored as one word (empty), or
            // as one cut by the truncation repair, a word or two longer.
            if (w == n || (n == 0 && w == 1) || (w >= 2 && (w == n + 1 || w == n + 2))) {
                z.length[i] = true;
                any = any || w != n;
            } else {
                stale(d, s.stored_length_line, "stored_length",
                      text_of("the instrument holds %lld words of data", static_cast<long long>(n)));
                s.stored_length_line = -s.stored_length_line;
            }
        }
        if (s.stored_first_word_line > 0 && s.data.empty()) {
            if (z.length[i] && s.stored_length == 1) {
                z.zeroed_bytes[i] = true;
                any = true;
            } else {
                stale(d, s.stored_first_word_line, "stored_first_word", "the instrument has no sample data");
                s.stored_first_word_line = -s.stored_first_word_line;
            }
        }
    }
    if (m.stored_excess_line > 0) {
        z.excess = true;
        any = true;
    }
    if (!any)
        return z;
    const char* why = "a module stored so would read with other patterns or samples of other lengths";
    for (int stage = 0; stage < 4 && !sizes_agree(m, z, patterns); ++stage) {
        for (int i = 0; i < m.instruments; ++i) {
            listed_instrument& s = m.samples[i];
            const bool cut = z.length[i] && s.stored_length >= 2 && s.stored_length != data_words(s);
            if ((stage == 0 && cut) || (stage == 3 && z.length[i] && s.stored_length == 1)) {
                z.length[i] = false;
                stale(d, s.stored_length_line, "stored_length", why);
                s.stored_length_line = -s.stored_length_line;
            }
            if (stage == 1 && z.zeroed_bytes[i]) {
                z.zeroed_bytes[i] = false;
                stale(d, s.stored_first_word_line, "stored_first_word", why);
                s.stored_first_word_line = -s.stored_first_word_line;
            }
        }
        if (stage == 2 && z.excess) {
            z.excess = false;
            stale(d, m.stored_excess_line, "stored_excess", why);
        }
    }
    return z;
}

std::string loop_text(std::uint16_t rpt_offset, std::uint16_t rpt_length)
{
    if (rpt_length == 0)
        return "no loop";
    return text_of("'repeat_offset %lld repeat_length %lld'", 2 * static_cast<long long>(rpt_offset),
                   2 * static_cast<long long>(rpt_length));
}

// The stored name, finetune, volume and repeat words of an instrument, where
// brindle reads them as the values its block shows (the record as the
// listing gives it, its length word as it is to be stored).
void use_stored_instrument(listed_instrument& s, int i, diagnostics& d, mod_image& image)
{
    sample_info& r = image.header.samples[i];
    if (s.stored_name_line > 0) {
        const std::string_view shown(s.stored_name.data(), strnlen(s.stored_name.data(), s.stored_name.size()));
        // A name on one line may also come before its stored bytes.
        const bool as_listed =
            s.name_as_stored || (shown.find('\n') == std::string_view::npos && line_shows_piece(s.name, shown));
        if (s.name_line > 0 ? as_listed : shown.empty())
            r.name = s.stored_name;
        else
            stale(d, s.stored_name_line, "stored_name",
                  text_of("it holds the name %s, the block shows %s", quoted(shown).c_str(), quoted(s.name).c_str()));
    }
    // An instrument without data shows none of these.
    const bool shown = r.length != 0;
    if (s.stored_finetune_line > 0) {
        if (!shown || finetune_of(s.stored_finetune) == r.finetune)
            image.stored_finetune[i] = s.stored_finetune;
        else
            stale(d, s.stored_finetune_line, "stored_finetune",
                  text_of("brindle reads it as finetune %lld, the block shows %lld",
                          static_cast<long long>(finetune_of(s.stored_finetune)), static_cast<long long>(r.finetune)));
    }
    if (s.stored_volume_line > 0) {
        if (!shown || volume_of(s.stored_volume) == r.volume)
            r.volume = s.stored_volume;
        else
            stale(d, s.stored_volume_line, "stored_volume",
                  text_of("brindle reads it as volume %lld, the block shows %lld",
                          static_cast<long long>(volume_of(s.stored_volume)), static_cast<long long>(r.volume)));
    }
    if (s.stored_repeat_line > 0) {
        std::uint16_t offset = 0;
        std::uint16_t length = 0;
        if (shown) {
            // Read against the stored length, then fitted to the data when
            // the truncation repair shortened the instrument.
            const repeat_reading read = read_repeat(r.stored_length, s.stored_rpt_offset, s.stored_rpt_length);
            offset = read.rpt_offset;
            length = read.rpt_length;
            if (r.stored_length != r.length)
                fit_repeat_to_cut(r.length, offset, length);
        }
        if (!shown || (length == r.rpt_length && (length == 0 || offset == r.rpt_offset))) {
            image.stored_rpt_offset[i] = s.stored_rpt_offset;
            image.stored_rpt_length[i] = s.stored_rpt_length;
        } else {
            stale(d, s.stored_repeat_line, "stored_repeat",
                  text_of("brindle reads it as %s, the block shows %s", loop_text(offset, length).c_str(),
                          loop_text(r.rpt_offset, r.rpt_length).c_str()));
        }
    }
}

void use_stored_header(listed_module& m, diagnostics& d, std::size_t patterns, mod_image& image)
{
    mod_state& h = image.header;
    if (m.stored_mod_name_line > 0) {
        const std::string_view shown(m.stored_mod_name.data(),
                                     strnlen(m.stored_mod_name.data(), m.stored_mod_name.size()));
        int refused = -1;
        for (const char ch : m.stored_mod_name) {
            const auto b = static_cast<unsigned char>(ch);
            if (refused < 0 && b != 0 && (b < 0x20 || b > 0x7E))
                refused = b;
        }
        if (refused >= 0)
            stale(d, m.stored_mod_name_line, "stored_mod_name",
                  text_of("it holds the byte 0x%x, which brindle refuses in a song name", static_cast<unsigned>(refused)));
        else if (shown != m.mod_name)
            stale(d, m.stored_mod_name_line, "stored_mod_name",
                  text_of("it holds the song name %s, the mod_name line shows %s", quoted(shown).c_str(),
                          quoted(m.mod_name).c_str()));
        else
            h.mod_name = m.stored_mod_name;
    }
    if (m.stored_tag_line > 0) {
        if (m.tag_line == 0)
            stale(d, m.stored_tag_line, "stored_mod_tag", "the listing has no mod_tag line, so the module has no tag");
        else if (m.mod_tag.empty() || m.mod_tag == m.stored_tag)
            h.mod_tag = m.stored_tag;
        else
            stale(d, m.stored_tag_line, "stored_mod_tag",
                  text_of("it holds the tag %s, the mod_tag line shows %s", quoted(m.stored_tag).c_str(),
                          quoted(m.mod_tag).c_str()));
    }
    const auto song_length = static_cast<long long>(m.order.size());
    if (m.stored_restart_line > 0) {
        const int r = m.stored_restart;
        const bool listed = r <= 126 && r < song_length;
        if (m.restart_line > 0 && r != m.restart)
            stale(d, m.stored_restart_line, "stored_end_jump_pos",
                  text_of("the end_jump_pos line says %lld", static_cast<long long>(m.restart)));
        else if (m.restart_line <= 0 && listed)
            stale(d, m.stored_restart_line, "stored_end_jump_pos",
                  text_of("brindle would list it as 'end_jump_pos %lld'", static_cast<long long>(r)));
        else
            h.end_jump_pos = m.stored_restart;
    }
    if (m.stored_order_line > 0) {
        const std::vector<std::uint8_t>& tail = m.stored_order_tail;
        const auto past = std::find_if(tail.begin(), tail.end(), [&](std::uint8_t p) { return p >= patterns; });
        if (static_cast<long long>(tail.size()) != song_table_entries - song_length)
            stale(d, m.stored_order_line, "stored_order_tail",
                  text_of("it holds %lld entries, the song of %lld positions leaves %lld",
                          static_cast<long long>(tail.size()), song_length,
                          static_cast<long long>(song_table_entries - song_length)));
        else if (past != tail.end())
            stale(d, m.stored_order_line, "stored_order_tail",
                  text_of("it names pattern %lld, the module holds patterns 0 to %lld", static_cast<long long>(*past),
                          static_cast<long long>(patterns) - 1));
        else
            std::copy(tail.begin(), tail.end(), h.pattern_table + song_length);
    }
    // The stored effects that waited for the song's length.
    for (const deferred_effect& e : m.deferred_effects) {
        std::string listed;
        std::string carried;
        if (e.pattern < patterns &&
            !stored_effect_agrees(m.patterns[e.pattern], e.at, e.row, e.effect, e.parameter, static_cast<int>(song_length),
                                  listed, carried))
            effect_disagrees(d, e.line, listed, carried);
    }
}

void assemble(listed_module& m, diagnostics& d, int last_line, assembled_module& out)
{
    mod_image& image = out.image;
    mod_state& h = image.header;
    h = mod_state{};
    h.channels = static_cast<std::int16_t>(m.channels);
    h.instruments = static_cast<std::int16_t>(m.instruments);
    h.mod_name = m.mod_name;
    h.tag_length = m.tag_line != 0 ? 4 : 0;
    h.mod_tag = m.tag_line == 0 ? "" : m.mod_tag.empty() ? tag_for_channels(m.channels) : m.mod_tag;
    h.num_patterns_in_song = static_cast<std::uint8_t>(m.order.size());
    h.end_jump_pos = m.restart_line > 0 ? static_cast<std::uint8_t>(m.restart) : 127;
    // The entries past the song's end are not listed: 0.
    int highest = -1;
    for (std::size_t i = 0; i < m.order.size(); ++i) {
        h.pattern_table[i] = static_cast<std::uint8_t>(m.order[i]);
        highest = std::max(highest, m.order[i]);
    }
    for (int p = 0; p <= max_stored_patterns; ++p) {
        if (m.pattern_lines[static_cast<std::size_t>(p)] != 0)
            highest = std::max(highest, p);
    }

    // PositionJump notes listed before the order, now that the song's
    // length is known: one past the song's end lists without its effect.
    for (const jump_note& j : m.jumps) {
        note_item item;
        item.row = j.row;
        std::copy(std::begin(j.bytes), std::end(j.bytes), std::begin(item.bytes));
        if (j.bytes[3] < h.num_patterns_in_song)
            continue;
        const std::string as_written = note_text_as_listed(item, 256);
        report_warning(d, j.line, "the note %s is written as given; brindle lists it as %s", as_written.c_str(),
                       note_text_as_listed(item, h.num_patterns_in_song).c_str());
    }
    std::size_t more = 0;
    for (std::size_t p = h.num_patterns_in_song; p < 256; ++p)
        more += m.jumps_not_kept[p];
    count_warnings(d, m.first_jump_not_kept, more);

    // The data of every instrument first: the stored lengths of an exact
    // listing are checked against all of it.
    bool data_read[max_instruments] = {};
    bool all_read = true;
    for (int i = 0; i < m.instruments; ++i) {
        listed_instrument& s = m.samples[i];
        data_read[i] = instrument_data(s, i, d, out);
        all_read = all_read && data_read[i];
        if (!data_read[i] || s.stored_first_word_line <= 0 || s.data.empty())
            continue;
        // The first word: a file of the whole sample shows it.
        if (s.format == nullptr || s.format->kind != sample_input_kind::whole_wave) {
            s.data[0] = s.stored_first_word[0];
            s.data[1] = s.stored_first_word[1];
        } else if (s.data[0] != s.stored_first_word[0] || s.data[1] != s.stored_first_word[1]) {
            stale(d, s.stored_first_word_line, "stored_first_word",
                  text_of("the sample file holds the first word %lld %lld",
                          static_cast<long long>(static_cast<std::int8_t>(s.data[0])),
                          static_cast<long long>(static_cast<std::int8_t>(s.data[1]))));
        }
    }
    const std::size_t patterns = static_cast<std::size_t>(highest + 1);
    stored_sizes z;
    if (all_read)
        z = resolve_stored_sizes(m, d, patterns);
    if (m.pattern_lines[max_stored_patterns] != 0 && !(all_read && sizes_agree(m, z, patterns)))
        report_error(d, m.pattern_lines[max_stored_patterns],
                     "assume pattern 256: a module holds at most 256 patterns, 0 to 255 (brindle lists a 257th only "
                     "after its truncation repair)");

    int last_with_data = -1;
    bool one_word = false;
    for (int i = 0; i < m.instruments; ++i) {
        listed_instrument& s = m.samples[i];
        sample_info& r = h.samples[i];
        r.name = s.name;
        if (!data_read[i])
            continue;
        const int shows = s.finetune_line != 0 ? s.finetune_line
                          : s.volume_line != 0 ? s.volume_line
                          : s.repeat_line != 0 ? s.repeat_line
                                               : 0;
        if (s.data.empty()) {
            // Name only (or nothing): an empty instrument, as trackers keep
            // them for text.
            if (shows != 0)
                report_error(d, std::abs(shows),
                             "instrument %lld shows a finetune, volume or loop but has no sample data: a listing made "
                             "with -ns cannot be assembled",
                             static_cast<long long>(i));
            else if (s.block_line != 0 && s.name.empty() && !has_stored_lines(s))
                report_warning(d, s.block_line, "brindle lists no block for an instrument without name or data");
            r = listed_record(r, z.length[i] ? s.stored_length : 0);
            if (z.zeroed_bytes[i])
                image.sample_data[i].assign(std::begin(s.stored_first_word), std::end(s.stored_first_word));
            use_stored_instrument(s, i, d, image);
            continue;
        }
        const auto words = static_cast<std::uint16_t>(s.data.size() / 2);
        last_with_data = i;
        if (words == 1 && !z.length[i]) {
            // Only the truncation repair lists one: no module stores one
            // that the reader reads so, since it takes a stored length of 1
            // for an empty instrument.
            const int at = s.filename_line != 0 ? s.filename_line : s.data_block_line;
            report_warning(d, at,
                           "instrument %lld has no sample data past its first word: it is written with a stored length "
                           "of one word, which brindle lists as an empty instrument",
                           static_cast<long long>(i));
            one_word = true;
            r.stored_length = 1;
            r.length = 0;
            r.volume = static_cast<std::uint8_t>(s.volume);
            r.finetune = static_cast<std::int8_t>(s.finetune);
            image.sample_data[i] = std::move(s.data);
            continue;
        }
        r.length = words;
        r.stored_length = z.length[i] ? s.stored_length : words;
        r.finetune = static_cast<std::int8_t>(s.finetune);
        r.volume = static_cast<std::uint8_t>(s.volume);
        set_repeat(r, s, i, d);
        use_stored_instrument(s, i, d, image);
        image.sample_data[i] = std::move(s.data);
    }

    // The loop that ends one word before the end: see needs_cut_last_word.
    // An exact listing carries the stored length that such a cut needs.
    for (int i = 0; i < m.instruments; ++i) {
        sample_info& r = h.samples[i];
        if (z.length[i] || !needs_cut_last_word(r))
            continue;
        const listed_instrument& s = m.samples[i];
        if (i != last_with_data || one_word || r.length == 65535) {
            report_warning(d, s.repeat_line,
                           "the loop is written as given; brindle reads a loop that ends one word before its sample's "
                           "end as running to the end, and lists 'repeat_offset %lld repeat_length %lld'",
                           static_cast<long long>(2 * r.rpt_offset), static_cast<long long>(2 * (r.rpt_length + 1)));
            continue;
        }
        r.stored_length = static_cast<std::uint16_t>(r.length + 1);
        // The cut file must hold one whole pattern besides: a pattern that
        // the song does not play, which a listing without -u leaves out.
        if (highest < 1)
            highest = 1;
    }

    if (highest >= 0)
        image.patterns.resize(static_cast<std::size_t>(highest) + 1);
    use_stored_header(m, d, image.patterns.size(), image);
    if (z.excess)
        image.excess = m.stored_excess;
    for (std::size_t p = 0; p < image.patterns.size(); ++p)
        image.patterns[p] = std::move(m.patterns[p]);
    (void)last_line;
}

bool read_listed_module(std::FILE* in, diagnostics& d, listed_module& m, assembled_module& out)
{
    line_source src;
    start_lines(src, in);
    source_line line;
    int last_line = 1;
    bool listing = true;
    while (!too_many_errors(d) && next_line(src, line)) {
        last_line = line.number;
        if (!read_line(m, d, src, line)) {
            listing = false;
            break;
        }
    }
    if (src.read_failed) {
        report_error(d, last_line, "cannot read the listing: %s", std::strerror(errno));
        return false;
    }
    if (src.too_many_lines) {
        report_error(d, last_line, "the listing goes on past line %d", src.most_lines);
        return false;
    }
    if (!listing || too_many_errors(d))
        return false;
    if (!m.seen_directive) {
        report_error(d, 1, "not a listing: the file is empty");
        return false;
    }
    if (m.instruments_line == 0)
        report_error(d, last_line, "the listing has no 'instruments N  channels M' line");
    check_header(m, d, last_line);
    if (d.errors != 0)
        return false;
    assemble(m, d, last_line, out);
    return d.errors == 0;
}

} // namespace

bool read_listing(std::FILE* in, diagnostics& d, assembled_module& out)
{
    listed_module m;
    const bool ok = read_listed_module(in, d, m, out);
    for (const listed_instrument& s : m.samples) {
        if (s.filename_line != 0)
            out.sample_file_names.push_back(s.filename);
    }
    return ok;
}
