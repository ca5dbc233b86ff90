/*
 * Cuts a stream into lines, handed out as views into one block. next_line looks for a line feed in
 * block[begin, end) and, finding none, has refill slide the unread bytes to the front and read
 * more behind them. start_lines must come first, as it sizes the block. take_lines moves the same
 * position and line count, so a reader can switch between whole runs of lines and next_line.
 */
#include "listreader/line_source.h"

#include <algorithm>
#include <cstring>

namespace {

// Moves the unread bytes to the front of the block and fills the rest.
void refill(line_source& src)
{
    const std::size_t unread = src.end - src.begin;
    if (src.begin != 0 && unread != 0)
        std::memmove(src.block.data(), src.block.data() + src.begin, unread);
    src.begin = 0;
    src.end = unread;
    while (!src.at_end && src.end < src.block.size()) {
        const std::size_t got = std::fread(src.block.data() + src.end, 1, src.block.size() - src.end, src.in);
        src.end += got;
        // Only a read of nothing ends the stream; a short one just leads to another try.
        if (got == 0) {
            src.at_end = true;
            src.read_failed = std::ferror(src.in) != 0;
        }
    }
}

std::string_view without_cr(const char* text, std::size_t size)
{
    if (size > 0 && text[size - 1] == '\r')
        --size;
    return {text, size};
}

// Skips the bytes up to and including the next line feed.
void skip_to_line_end(line_source& src)
{
    for (;;) {
        const std::size_t unread = src.end - src.begin;
        const void* lf = unread == 0 ? nullptr : std::memchr(src.block.data() + src.begin, '\n', unread);
        if (lf != nullptr) {
            src.begin = static_cast<std::size_t>(static_cast<const char*>(lf) - src.block.data()) + 1;
            return;
        }
        src.begin = src.end;
        if (src.at_end)
            return;
        refill(src);
    }
}

} // namespace

void start_lines(line_source& src, std::FILE* in)
{
    src = line_source{};
    src.in = in;
    // The extra byte holds the line feed of a longest line, so a full block without one proves the
    // line too long.
    src.block.resize(max_line_bytes + 1);
}

void hold_line(line_source& src) { src.held = true; }

bool next_line(line_source& src, source_line& line)
{
    if (src.held) {
        src.held = false;
        line = {src.last, src.number, src.last_too_long, src.last_zero_byte};
        return true;
    }
    if (src.skip_pending) {
        src.skip_pending = false;
        skip_to_line_end(src);
    }
    if (src.number >= src.most_lines) {
        // The listing ends here or has one line too many.
        if (src.begin == src.end)
            refill(src);
        // A listing of exactly most_lines lines has nothing unread here and ends normally.
        src.too_many_lines = src.begin != src.end;
        return false;
    }
    for (;;) {
        const char* start = src.block.data() + src.begin;
        const std::size_t unread = src.end - src.begin;
        const void* lf = unread == 0 ? nullptr : std::memchr(start, '\n', unread);
        if (lf != nullptr) {
            const auto size = static_cast<std::size_t>(static_cast<const char*>(lf) - start);
            src.begin += size + 1;
            src.last = without_cr(start, size);
            src.last_too_long = false;
            src.last_zero_byte = false;
            break;
        }
        // Tested only after the search, since the block may still hold many lines once the stream
        // has ended.
        if (src.at_end) {
            if (unread == 0)
                return false;
            src.begin = src.end;
            src.last = without_cr(start, unread);
            src.last_too_long = false;
            src.last_zero_byte = false;
            break;
        }
        // Here begin is 0 and the block full: refill could add nothing, and the loop would never
        // end.
        if (unread == src.block.size()) {
            // A line longer than the block: keep its start for the message
            // and skip the rest (the first line's only when the next line is
            // asked for).
            src.long_start.assign(start, 80);
            // Looked for before the skip below, which may overwrite the block; long_start is a
            // copy for the same reason.
            src.last_zero_byte = std::memchr(start, '\0', unread) != nullptr;
            src.begin = src.end;
            if (src.number == 0)
                src.skip_pending = true;
            else
                skip_to_line_end(src);
            src.last = src.long_start;
            src.last_too_long = true;
            break;
        }
        refill(src);
    }
    ++src.number;
    line = {src.last, src.number, src.last_too_long, src.last_zero_byte};
    return true;
}

std::string_view unread_in_block(const line_source& src)
{
    // A block holds fewer lines than bytes.
    if (src.held || src.skip_pending || src.block.size() - src.begin <= 7 ||
        src.most_lines - src.number <= static_cast<int>(max_line_bytes))
        return {};
    // With begin 0 and a full block of 65536 bytes the view has 65529, so it may stop inside a
    // line. The test above keeps the subtraction from wrapping below zero.
    return {src.block.data() + src.begin, std::min(src.end - src.begin, src.block.size() - src.begin - 7)};
}

void take_lines(line_source& src, std::size_t bytes, std::size_t lines)
{
    // The bytes include the line feeds, or the next line would start at one.
    src.begin += bytes;
    src.number += static_cast<int>(lines);
}

std::string_view look_ahead(line_source& src, std::size_t wanted)
{
    if (src.held || src.skip_pending)
        return {};
    // The refill moves the block's bytes, so views taken earlier no longer hold.
    if (src.end - src.begin < std::min(wanted, src.block.size()))
        refill(src);
    return {src.block.data() + src.begin, src.end - src.begin};
}
