// Reading an instrument's data back from the sample file that the listing
// names, in the form the disassembler wrote it: raw bytes (sam), one number
// a line (txt), 8-bit mono PCM WAVE (wav: the data chunk only, the listing's
// values win over the INFO and smpl chunks), and WAVE files of the whole
// sample (wavloop), which alone hold the sample's first word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "listreader/listing_reader.h"

enum class sample_input_kind { raw, text, wave, whole_wave };

struct sample_input_format {
    const char* listing_name;  // after " sample_format"
    sample_input_kind kind;
};

// The kind of file a sample_format line names, or none.
const sample_input_format* find_sample_input_format(std::string_view listing_name);

// The listing's names of the formats, for messages: "sam, txt, wav, wavloop".
std::string sample_input_format_names();

// The most data bytes a file may hold: those of an instrument of 65535
// words, without its first word, or with it for a whole-sample file.
inline constexpr std::size_t most_emitted_bytes = 2 * (65535 - 1);
inline constexpr std::size_t most_whole_bytes = 2 * 65535;

// Reads the file `name` into `bytes`: the sample bytes as the module stores
// them, signed (the first word included only for whole_wave). A file with
// more than `most` of them is refused without being read whole. False with
// `error` naming the file and what is wrong; `identity` gets the file's
// device and inode once it is open.
bool read_sample_input(const std::string& name, sample_input_kind kind, std::size_t most,
                       std::vector<std::uint8_t>& bytes, source_file& identity, std::string& error);
