/*
 * Moves binary data over stdio streams: 16-bit and 32-bit numbers in either byte order, strings
 * padded to an even length, and blocks of elements. The number functions are thin wrappers over
 * two templates that work byte by byte, so the host's byte order plays no part. No failure is
 * returned to the caller: each goes to fatal, and the code after those calls relies on it not
 * returning.
 */
#include "misc/binio.h"

#include "misc/fatal.h"

namespace {

// The largest number of bytes one stream call may move.
constexpr std::uint32_t piece_bytes = 65520;

// Takes `count` bytes one at a time, then makes the one test.
template <std::size_t count>
std::uint32_t take_bytes(std::FILE* stream, bool big_endian)
{
    int bytes[count];
    for (int& b : bytes)
        b = std::getc(stream);
    // Reading the file's very last byte does not set the end indicator, only trying to read past
    // it does. Both indicators stay set, so an earlier failure on the stream is caught here too.
    if (std::feof(stream) || std::ferror(stream))
        fatal("%s", read_failed);
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // The most significant byte goes first into the value: bytes 12 34 (hex) give 0x1234
        // big-endian and 0x3412 little-endian.
        const int b = big_endian ? bytes[i] : bytes[count - 1 - i];
        value = value << 8 | static_cast<std::uint32_t>(b & 0xFF);
    }
    return value;
}

template <std::size_t count>
void put_bytes(std::FILE* stream, std::uint32_t value, bool big_endian)
{
    for (std::size_t i = 0; i < count; ++i) {
        // For two bytes the shifts are 8, 0 big-endian and 0, 8 little-endian.
        const std::size_t shift = 8 * (big_endian ? count - 1 - i : i);
        std::putc(static_cast<int>(value >> shift & 0xFF), stream);
    }
    if (std::ferror(stream))
        fatal("%s", write_failed);
}

// The number of whole elements in one piece: 16380 for 4-byte elements, 1 for 40000-byte ones.
// Size 0 would divide by zero, and a size above piece_bytes would give 0, with which the transfer
// loops would never advance.
std::uint32_t piece_size(std::uint16_t element_size)
{
    if (element_size == 0 || element_size > piece_bytes)
        fatal("Block transfer with element size %u (must be 1 to %u)", static_cast<unsigned>(element_size),
              static_cast<unsigned>(piece_bytes));
    return piece_bytes / element_size;
}

} // namespace

std::uint16_t read_word_le(std::FILE* stream) { return static_cast<std::uint16_t>(take_bytes<2>(stream, false)); }
std::uint16_t read_word_be(std::FILE* stream) { return static_cast<std::uint16_t>(take_bytes<2>(stream, true)); }
std::uint32_t read_long_le(std::FILE* stream) { return take_bytes<4>(stream, false); }
std::uint32_t read_long_be(std::FILE* stream) { return take_bytes<4>(stream, true); }

void write_word_le(std::FILE* stream, std::uint16_t value) { put_bytes<2>(stream, value, false); }
void write_word_be(std::FILE* stream, std::uint16_t value) { put_bytes<2>(stream, value, true); }
void write_long_le(std::FILE* stream, std::uint32_t value) { put_bytes<4>(stream, value, false); }
void write_long_be(std::FILE* stream, std::uint32_t value) { put_bytes<4>(stream, value, true); }

// Text, terminator and pad always come to an even count: "abc" takes 4 bytes without a pad, "ab"
// takes 4 with one, and an empty string takes 2.
void write_padded_string(std::FILE* stream, const char* text)
{
    std::size_t n = 0;
    while (text[n] != '\0')
        ++n;
    if (std::fwrite(text, 1, n + 1, stream) != n + 1)
        fatal("%s", write_failed);
    // A failure of the pad byte stays in the stream's error indicator; check
    // it here so that it is reported at the string that caused it.
    if (n % 2 == 0 && std::putc(0, stream) == EOF)
        fatal("%s", write_failed);
}

// 20000 elements of 4 bytes go as 16380 and then 3620. A short piece is fatal, so the value
// returned is always `count`; for a count of 0 the buffer is not touched, though the element size
// is still checked.
std::uint32_t read_block(void* buffer, std::uint16_t element_size, std::uint32_t count, std::FILE* stream)
{
    const std::uint32_t piece = piece_size(element_size);
    auto* at = static_cast<unsigned char*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        const std::uint32_t want = count - done < piece ? count - done : piece;
        const std::size_t got = std::fread(at, element_size, want, stream);
        if (got != want)
            fatal("%s", read_failed);
        at += static_cast<std::size_t>(element_size) * want;
        done += want;
    }
    return done;
}

std::uint32_t write_block(const void* buffer, std::uint16_t element_size, std::uint32_t count, std::FILE* stream)
{
    const std::uint32_t piece = piece_size(element_size);
    const auto* at = static_cast<const unsigned char*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        const std::uint32_t want = count - done < piece ? count - done : piece;
        if (std::fwrite(at, element_size, want, stream) != want)
            fatal("%s", write_failed);
        // fwrite counts elements, but `at` moves in bytes.
        at += static_cast<std::size_t>(element_size) * want;
        done += want;
    }
    return done;
}
