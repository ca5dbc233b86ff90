// The names of the sample files: prefix, instrument index, suffix.
#pragma once

#include <optional>
#include <string>

// Names every instrument with data: prefix (default "inst"), index, suffix.
void make_sample_filenames(const std::optional<std::string>& prefix, const std::optional<std::string>& suffix);
