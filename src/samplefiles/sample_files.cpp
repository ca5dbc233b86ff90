/*
 * Gives each instrument with data its sample file name, kept in the record for the codec that
 * later opens the file. The instrument count and records must be filled first, so the run reads
 * the header before this.
 */
#include "samplefiles/sample_files.h"

#include "reader/mod_state.h"

namespace {

constexpr bool safe_byte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

} // namespace

std::string safe_file_name_part(const std::string& name)
{
    std::string part;
    for (const char c : name) {
        const char safe = safe_byte(c) ? c : '_';
        // "#Bass  Drum!" becomes "Bass_Drum_" here, and the last loop drops the final '_'.
        if (safe == '_' && (part.empty() || part.back() == '_'))
            continue;  // no '_' at the start, none twice
        part.push_back(safe);
    }
    // Cut before the trim below, since the cut can leave a '_' at the end.
    if (part.size() > most_name_bytes)
        part.resize(most_name_bytes);
    while (!part.empty() && part.back() == '_')
        part.pop_back();
    return part;
}

void make_sample_filenames(const std::optional<std::string>& prefix, const std::optional<std::string>& suffix,
                           bool instrument_names)
{
    for (int i = 0; i < mod.instruments; ++i) {
        sample_info& s = mod.samples[i];
        if (s.length == 0)
            continue;
        std::string name = prefix.value_or("inst") + std::to_string(i);
        if (instrument_names) {
            const std::string part = safe_file_name_part(s.name);
            if (!part.empty())
                name += "-" + part;
        }
        s.filename = name + suffix.value_or("");
    }
}
