// The listing's lines, read in large blocks. A line ends at a line feed; a
// carriage return right before it belongs to the line end (CR LF), one
// anywhere else to the line. Lines are handed out as views into the block,
// valid until the next call.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// The longest line kept. No line that the disassembler writes comes near
// it; a longer one is reported and skipped.
inline constexpr std::size_t max_line_bytes = 65536 - 1;

struct line_source {
    std::FILE* in = nullptr;
    std::vector<char> block;  // max_line_bytes + 1 bytes
    std::size_t begin = 0;    // the unread bytes are block[begin, end)
    std::size_t end = 0;
    bool at_end = false;       // the stream has no more bytes
    bool read_failed = false;  // the stream reported an error
    int number = 0;            // of the last line handed out, from 1
    bool held = false;         // the last line is to be handed out again
    std::string_view last;
    bool last_too_long = false;
    std::string long_start;  // the start of the last line when it was too long
};

void start_lines(line_source& src, std::FILE* in);

struct source_line {
    std::string_view text;  // without its line end
    int number;
    bool too_long;  // longer than max_line_bytes; text is its first 80 bytes
};

// The next line, or false at the end of the listing (or on a read error,
// which read_failed tells).
bool next_line(line_source& src, source_line& line);
// Hands the last line out again at the next call.
void hold_line(line_source& src);
