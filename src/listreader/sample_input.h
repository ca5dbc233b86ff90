// Reading an instrument's data back from the sample file that the listing
// names, through the codec of its format (samplefiles/sample_codecs.h): the
// file is opened here, only a regular file is read, and its identity is
// kept so that the assembler's output never replaces it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "listreader/listing_reader.h"
#include "samplefiles/sample_codecs.h"
#include "samplefiles/sample_formats.h"

// The format that a sample_format line names, or none: every format of the
// table that makes files.
const sample_format_record* find_sample_input_format(std::string_view listing_name);

// The listing's names of the formats, for messages: "wav, sam, txt, wavloop, 8svx".
std::string sample_input_format_names();

// Reads the file `name` into `bytes`: the sample bytes as the module stores
// them, signed (the first word included only for a whole-sample format). A
// file with more than `most` of them is refused without being read whole.
// False with `error` naming the file and what is wrong; `identity` gets the
// file's device and inode once it is open.
bool read_sample_input(const std::string& name, sample_format format, std::size_t most,
                       std::vector<std::uint8_t>& bytes, source_file& identity, std::string& error);
