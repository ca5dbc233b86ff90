// The names of the sample files: prefix, instrument index, with -m the
// instrument's name made safe, suffix.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// The most bytes of an instrument's name that a file name carries: all
// that the instrument record stores.
inline constexpr std::size_t most_name_bytes = 22;

// An instrument's name as a part of a file name: each byte other than an
// ASCII letter, digit, '-', '_' or '.' becomes '_', each run of '_' one
// '_', and those at either end go, so that a name of nothing but
// punctuation and spaces is empty; at most most_name_bytes bytes.
std::string safe_file_name_part(const std::string& name);

// Names every instrument with data: prefix (default "inst"), index, and
// with `instrument_names` '-' and the safe part of its name unless that is
// empty, then the suffix. The index alone keeps the names apart.
void make_sample_filenames(const std::optional<std::string>& prefix, const std::optional<std::string>& suffix,
                           bool instrument_names);
