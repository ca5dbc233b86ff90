// What a listing says, as the grammar reads it: a plain record of every
// value with the line it came from (0 = not listed), which the stored lines
// of an exact listing are checked against and the module image is built
// from. Reading fills it, line by line (listing_grammar.h); the checks of
// the stored lines (stored_lines.h) and the building of the image
// (assemble.h) only read it, but for what they take out of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "listreader/sample_conversion.h"
#include "notation/note_text.h"
#include "reader/mod_state.h"
#include "samplefiles/sample_formats.h"

struct listed_instrument {
    int block_line = 0;  // its assume sample_number line; 0 = none
    int name_line = 0;
    std::string name;
    int finetune_line = 0;
    long long finetune = 0;
    int volume_line = 0;
    long long volume = 64;
    int repeat_line = 0;
    long long repeat_offset = 0;  // in bytes, as listed
    long long repeat_length = 0;
    int format_line = 0;
    const sample_format_record* format = nullptr;
    int filename_line = 0;
    std::string filename;
    int data_line = 0;               // its assume sample line; 0 = no data block
    int data_block_line = 0;         // its sample_data line
    std::vector<std::uint8_t> data;  // the listed values
    bool data_too_long = false;
    // Under --convert: the sample file was converted; the loop it holds, in
    // bytes of `data`; the listing's loop did not fit the converted data.
    bool converted = false;
    sample_loop file_loop;
    bool listed_loop_dropped = false;

    // The stored bytes that an exact listing carries, each with its line
    // (0 = none; negative once refused or dropped).
    int stored_name_line = 0;
    std::string stored_name;  // the 22 bytes
    bool name_as_stored = false;  // the sample_name line (and those it spans) show the stored name
    int stored_length_line = 0;
    std::uint16_t stored_length = 0;
    int stored_finetune_line = 0;
    std::uint8_t stored_finetune = 0;
    int stored_volume_line = 0;
    std::uint8_t stored_volume = 0;
    int stored_repeat_line = 0;
    std::uint16_t stored_rpt_offset = 0;
    std::uint16_t stored_rpt_length = 0;
    int stored_first_word_line = 0;
    std::uint8_t stored_first_word[2] = {};
};

// A stored_effect line whose agreement depends on the song's length (a
// PositionJump), read before the pattern order: checked once the order is
// known.
struct deferred_effect {
    int line;
    std::uint16_t pattern;
    std::uint16_t at;  // the note's offset in its pattern
    std::uint8_t row;
    std::uint8_t effect;
    std::uint8_t parameter;
};

// The most kept; any more are dropped with a warning.
inline constexpr std::size_t most_deferred_effects = 65536;

// A PositionJump note in a pattern listed before the pattern order: its
// text depends on the song's length, which the order tells. Kept small: the
// note as written is the one brindle lists for a song long enough, which was
// checked when it was read.
struct jump_note {
    int line;
    std::uint8_t bytes[bytes_per_note];
    std::uint8_t row;
};

// The most such notes kept to be named in warnings; of those past them only
// the count by parameter is kept, so that no listing fills the memory.
inline constexpr std::size_t most_jump_notes = 4096;

enum class block_kind { none, instrument, pattern, data };

struct listed_module {
    bool seen_directive = false;
    int filename_line = 0;
    int name_line = 0;
    std::string mod_name;
    int tag_line = 0;
    std::string mod_tag;
    int format_line = 0;
    int instruments_line = 0;
    int instruments = 0;
    int channels = 0;
    int order_line = 0;
    std::vector<int> order;
    int restart_line = 0;
    long long restart = 127;
    listed_instrument samples[max_instruments];
    // Room for a 257th pattern, which only an exact listing of a module cut
    // short (the reader's truncation repair) may hold.
    std::vector<std::vector<std::uint8_t>> patterns = std::vector<std::vector<std::uint8_t>>(max_stored_patterns + 1);
    std::vector<int> pattern_lines = std::vector<int>(max_stored_patterns + 1, 0);
    bool pattern_block_refused = false;  // an assume pattern line was refused
    std::vector<jump_note> jumps;
    std::size_t jumps_not_kept[256] = {};
    int first_jump_not_kept = 0;

    // The block that the lines beginning with white space belong to: the
    // last assume line, or none when it was refused.
    block_kind block = block_kind::none;
    int block_index = -1;
    int block_line = 0;
    // The instrument whose sample_name line came last, while the lines
    // after it may be the rest of a name that holds a line feed.
    int name_continues = -1;
    // Which tracks the current pattern block has listed.
    std::vector<bool> tracks_listed;
    // The text of the last note as brindle lists it, and of the note as a
    // stored_effect line carries it; kept for their room, as is the room for
    // the numbers of a stored line.
    std::string note_text;
    std::string carried_text;
    effect_texts effects;
    std::vector<long long> stored_numbers;

    // The stored bytes of the header that an exact listing carries.
    int stored_mod_name_line = 0;
    std::string stored_mod_name;  // the 20 bytes
    int stored_tag_line = 0;
    std::string stored_tag;  // the 4 bytes
    int stored_restart_line = 0;
    std::uint8_t stored_restart = 0;
    int stored_order_line = 0;
    std::vector<std::uint8_t> stored_order_tail;
    int stored_excess_line = 0;  // the first
    bool line_after_excess = false;  // a line after them was refused
    std::vector<std::uint8_t> stored_excess;
    bool any_stored_length = false;
    // The track whose closing line came last in the current pattern block,
    // which stored_effect lines belong to, and the rows they named.
    int last_track = -1;
    std::uint64_t stored_effect_rows = 0;
    std::vector<deferred_effect> deferred_effects;
};

// A line of the listing shows a piece of a name whose last byte is a
// carriage return as it stands when the listing's line ends are CR LF, and
// without that byte when they are LF, which then reads as part of the line
// end.
inline bool line_shows_piece(std::string_view line, std::string_view piece)
{
    return line == piece || (!piece.empty() && piece.back() == '\r' && line == piece.substr(0, piece.size() - 1));
}
