// The listing's lines, read in large blocks. A line ends at a line feed; a
// carriage return right before it belongs to the line end (CR LF), one
// anywhere else to the line. Lines are handed out as views into the block,
// valid until the next call.
#pragma once

#include <cstddef>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

// The longest line kept. No line that the disassembler writes comes near
// it; a longer one is reported and skipped.
inline constexpr std::size_t max_line_bytes = 65536 - 1;

// The most lines a listing may have: line numbers are counted in an int.
inline constexpr int max_listing_lines = std::numeric_limits<int>::max();

struct line_source {
    std::FILE* in = nullptr;
    std::vector<char> block;  // max_line_bytes + 1 bytes
    std::size_t begin = 0;    // the unread bytes are block[begin, end)
    std::size_t end = 0;
    bool at_end = false;       // the stream has no more bytes
    bool read_failed = false;  // the stream reported an error
    int number = 0;            // of the last line handed out, from 1
    int most_lines = max_listing_lines;
    bool too_many_lines = false;  // the listing goes on past most_lines
    bool held = false;         // the last line is to be handed out again
    std::string_view last;
    bool last_too_long = false;
    bool last_zero_byte = false;  // the part of the last too-long line read holds a zero byte
    std::string long_start;  // the start of the last line when it was too long
    bool skip_pending = false;  // the rest of the first line, too long, is still to be skipped
};

void start_lines(line_source& src, std::FILE* in);

struct source_line {
    std::string_view text;  // without its line end
    int number;
    bool too_long;  // longer than max_line_bytes; text is its first 80 bytes
    // A too-long line holds a zero byte in its first max_line_bytes + 1
    // bytes (a line that fits shows its own in text).
    bool zero_byte = false;
};

// The next line, or false at the end of the listing (or on a read error,
// which read_failed tells, or past the most lines, which too_many_lines
// tells). A line too long for the block is skipped to its end, but for the
// first one: that one is handed out as soon as the block is full, and its
// rest is skipped only when the next line is asked for, so that a reader
// that refuses the first line (a module, /dev/zero) has read no more than a
// block of it.
bool next_line(line_source& src, source_line& line);
// Hands the last line out again at the next call.
void hold_line(line_source& src);

// For a reader that takes whole lines straight from the block: its unread
// bytes that have seven readable bytes past them; none while a line is held
// or near the most lines.
std::string_view unread_in_block(const line_source& src);
// Marks the first `bytes` of those, `lines` whole lines, as read.
void take_lines(line_source& src, std::size_t bytes, std::size_t lines);

// The unread bytes, at least `wanted` of them where the listing holds that
// many (the block holds at most max_line_bytes + 1), without reading them:
// for a reader that must see lines ahead before it takes them with
// take_lines. None while a line is held or the first line's rest is still
// to be skipped.
std::string_view look_ahead(line_source& src, std::size_t wanted);
