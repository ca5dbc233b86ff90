// What brindle-info tells of one module: its layout, its instruments, its
// fingerprints, the effects it uses, the repairs the reader made and the
// time each sequence of the song plays. A plain record, filled by
// gather_facts (gather.h) and written by the JSON and summary writers
// (writers.h), so that a catalogue can be built on the same facts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "info/play_time.h"

using digest = std::array<std::uint8_t, 32>;   // a SHA-256

struct instrument_facts {
    int index = 0;
    std::string name;                    // as stored, up to the first NUL
    std::uint32_t length = 0;            // in bytes, as the reader uses it (0 = no data)
    int finetune = 0;                    // -8 to 7
    int volume = 0;                      // 0 to 64
    std::uint32_t stored_loop_start = 0;   // in bytes, as the record stores them
    std::uint32_t stored_loop_length = 0;
    std::uint32_t loop_start = 0;        // in bytes, as players play it; both 0 = no loop
    std::uint32_t loop_length = 0;
    std::optional<digest> sha256;        // of its sample bytes; none without data
};

// One repair of the reader: its kind (a fixed word, see repair_kinds) and
// the instrument it concerns, if any.
struct repair_facts {
    std::string kind;
    int instrument = -1;                 // -1 = the module as a whole
};

struct effect_count {
    std::string name;                    // the effect's name in the listing's tables
    std::uint64_t count = 0;
};

struct module_facts {
    std::string path;                    // as given on the command line
    std::optional<std::uint64_t> size;   // in bytes; none when the file could not be read
    std::optional<digest> sha256;        // of the whole file
    std::optional<std::string> refusal;  // the message brindle ends with, when it refuses the file

    // The rest is known only of a module that is read.
    std::optional<digest> sha256_without_names;
    std::optional<std::string> tag;      // as stored; none when no known tag was found, or with -c
    int channels = 0;
    int instrument_count = 0;            // instrument records in the file
    int instruments_with_data = 0;
    int song_length = 0;
    std::optional<int> restart;          // the position played after the last; none = no restart
    int played_patterns = 0;             // distinct patterns among the song's positions
    int stored_patterns = 0;
    std::uint64_t bytes_after_samples = 0;
    std::vector<instrument_facts> instruments;   // those with a name or data
    std::vector<effect_count> effects;   // used in the played patterns, each note once
    std::optional<int> period_min;       // of the notes in the played patterns; none without notes
    std::optional<int> period_max;
    std::uint64_t notes_outside_octaves = 0;
    std::vector<repair_facts> repairs;
    std::vector<sequence_time> sequences;
    std::optional<std::uint64_t> vblank_duration_ms;  // the main sequence under VBlank timing, when it differs
};

// The periods of ProTracker's three octaves over all finetunes: C-1 at
// finetune -8 to B-3 at finetune 7.
inline constexpr int lowest_octave_period = 907;
inline constexpr int highest_octave_period = 108;
