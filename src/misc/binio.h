// Checked binary transfers. Every operation either completes or ends the run
// through fatal(): reads with "Premature EOF while reading file.", writes with
// "Error writing file.  You are probably out of disk space.". Callers never
// test the results.
#pragma once

#include <cstdint>
#include <cstdio>

std::uint16_t read_word_le(std::FILE* stream);
std::uint16_t read_word_be(std::FILE* stream);
std::uint32_t read_long_le(std::FILE* stream);
std::uint32_t read_long_be(std::FILE* stream);

void write_word_le(std::FILE* stream, std::uint16_t value);
void write_word_be(std::FILE* stream, std::uint16_t value);
void write_long_le(std::FILE* stream, std::uint32_t value);
void write_long_be(std::FILE* stream, std::uint32_t value);

// Writes the string and its terminator, plus one more zero byte when the
// string's length is even, so that an even number of bytes goes out.
void write_padded_string(std::FILE* stream, const char* text);

// Block transfers in pieces of at most 65520 bytes per stream call. The
// element size must be 1 to 65520; other sizes end the run. Both return the
// element count they were given.
std::uint32_t read_block(void* buffer, std::uint16_t element_size, std::uint32_t count, std::FILE* stream);
std::uint32_t write_block(const void* buffer, std::uint16_t element_size, std::uint32_t count, std::FILE* stream);

// A four-character chunk identifier as the value that write_long_le puts out
// as those characters in order.
constexpr std::uint32_t fourcc(const char (&id)[5])
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(id[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(id[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(id[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(id[3])) << 24;
}

inline constexpr char read_failed[] = "Premature EOF while reading file.";
inline constexpr char write_failed[] = "Error writing file.  You are probably out of disk space.";
