// One codec per sample file format: how the disassembler writes an
// instrument's data into a file of the format (begin, write, end, the sink
// of the sample pass), and how the assembler reads it back. Each format of
// the format table (samplefiles/sample_formats.h) that makes files has its
// row here, so that a new format is its table row, its codec and its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "reader/mod_state.h"
#include "samplefiles/sample_formats.h"

struct sample_codec {
    sample_format format;
    // Opens the instrument's file and writes what comes before its data;
    // `byte_count` data bytes follow through `write`, and `end` writes what
    // comes after them. The sample pass closes the file.
    std::FILE* (*begin)(const sample_info& record);
    void (*write)(std::FILE* out, const unsigned char* bytes, std::uint32_t count);
    void (*end)(std::FILE* out, const sample_info& record);
    // Reads the sample bytes of an open file of `size` bytes named `name`,
    // as the module stores them (signed): at most `most`, or it fails with
    // `error` naming the file and what is wrong.
    bool (*read)(std::FILE* in, const std::string& name, std::uint64_t size, std::size_t most,
                 std::vector<std::uint8_t>& bytes, std::string& error);
};

// The codec of a format that makes files (every format but internal).
const sample_codec& codec_of(sample_format format);
// Whether a codec has both directions, as every format with a name in the
// listing must (the tests check each).
bool codec_is_whole(const sample_codec& codec);

// The most data bytes a file of the format holds: those of an instrument of
// 65535 words, without its first word, or with it for a whole-sample format.
inline constexpr std::size_t most_emitted_bytes = 2 * (65535 - 1);
inline constexpr std::size_t most_whole_bytes = 2 * 65535;
constexpr std::size_t most_sample_bytes(sample_format format)
{
    return format_record(format).whole_sample ? most_whole_bytes : most_emitted_bytes;
}

// The messages that every reader gives for a file with too many bytes and
// for one that changed while it was read.
std::string too_many_sample_bytes(const std::string& name, std::uint64_t count, std::size_t most);
std::string changed_while_read(const std::string& name);
