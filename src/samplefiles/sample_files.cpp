#include "samplefiles/sample_files.h"

#include "reader/mod_state.h"

void make_sample_filenames(const std::optional<std::string>& prefix, const std::optional<std::string>& suffix)
{
    for (int i = 0; i < mod.instruments; ++i) {
        sample_info& s = mod.samples[i];
        if (s.length == 0)
            continue;
        s.filename = prefix.value_or("inst") + std::to_string(i) + suffix.value_or("");
    }
}
