#include "info/play_time.h"

#include <array>
#include <cmath>

#include "layout/module_layout.h"
#include "notation/effects.h"

namespace {

constexpr int first_tempo = 0x20;     // Fxx from here on sets the tempo under CIA timing
constexpr int initial_speed = 6;
constexpr int initial_tempo = 125;
constexpr int vblank_tick_ms = 20;    // one PAL frame
constexpr int cia_tick_numerator = 2500;  // a tick lasts 2500 / tempo ms
constexpr int extended_pattern_loop = 0x6;
constexpr int extended_pattern_delay = 0xE;

// What the notes of one row ask of the song's flow, channel by channel in
// channel order: a later channel's speed, tempo, jump, break or delay wins.
struct row_flow {
    int speed = 0;        // 0 = unchanged
    int tempo = 0;        // 0 = unchanged
    int jump = -1;        // PositionJump target; -1 = none
    int break_row = -1;   // PatternBreak target row; -1 = none
    int delay = 0;        // PatternDelay: the row plays 1 + delay times
    int loop_to = -1;     // the row a pattern loop goes back to; -1 = none
    bool f00 = false;
    bool tempo_command = false;
};

// The walk's state between rows.
struct player_state {
    int speed = initial_speed;
    int tempo = initial_tempo;
    std::vector<int> loop_row;    // per channel: where E60 set the loop's start
    std::vector<int> loop_count;  // per channel: repeats left; 0 = not looping
};

// PatternBreak's parameter is two decimal digits; a row past the pattern's
// end starts the next pattern at its top, as ProTracker does.
int break_row_of(int parameter)
{
    const int row = 10 * (parameter >> 4) + (parameter & 0x0F);
    return row < rows_per_pattern ? row : 0;
}

row_flow read_row(const std::uint8_t* row_bytes, int row, int channels, tick_timing timing, player_state& state)
{
    row_flow flow;
    for (int ch = 0; ch < channels; ++ch) {
        const std::uint8_t* bytes = row_bytes + static_cast<std::size_t>(ch) * bytes_per_note;
        const int p = note_parameter(bytes);
        switch (note_effect(bytes)) {
        case set_speed:
            // F00 stops the song in ProTracker itself; the players of today
            // play on, and so does the walk: the row is only reported.
            if (p == 0)
                flow.f00 = true;
            else if (timing == tick_timing::vblank || p < first_tempo)
                flow.speed = p;
            else
                flow.tempo = p;
            flow.tempo_command = flow.tempo_command || p >= first_tempo;
            break;
        case position_jump:
            // As in ProTracker, a jump goes to row 0 of its position: it
            // drops the row of a break in an earlier channel, while a break
            // in a later channel still names the row.
            flow.jump = p;
            flow.break_row = -1;
            break;
        case pattern_break: flow.break_row = break_row_of(p); break;
        case extended: {
            const int x = p >> 4;
            const int y = p & 0x0F;
            if (x == extended_pattern_delay) {
                flow.delay = y;
            } else if (x == extended_pattern_loop) {
                // Each channel keeps its own loop: E60 marks the start, E6y
                // goes back y times, counting down on every pass.
                const auto c = static_cast<std::size_t>(ch);
                if (y == 0) {
                    state.loop_row[c] = row;
                } else if (state.loop_count[c] == 0) {
                    state.loop_count[c] = y;
                    flow.loop_to = state.loop_row[c];
                } else if (--state.loop_count[c] != 0) {
                    flow.loop_to = state.loop_row[c];
                }
            }
            break;
        }
        default: break;
        }
    }
    return flow;
}

// Milliseconds of the ticks counted at each tempo, rounded to the nearest.
std::uint64_t milliseconds(const std::array<std::uint64_t, 256>& ticks_at_tempo, tick_timing timing)
{
    long double ms = 0;
    for (std::size_t tempo = 1; tempo < ticks_at_tempo.size(); ++tempo) {
        const auto ticks = static_cast<long double>(ticks_at_tempo[tempo]);
        ms += timing == tick_timing::vblank ? ticks * vblank_tick_ms
                                            : ticks * cia_tick_numerator / static_cast<long double>(tempo);
    }
    return static_cast<std::uint64_t>(std::llround(ms));
}

} // namespace

sequence_time walk_sequence(const song_flow& song, int start, tick_timing timing, std::vector<bool>& visited,
                            std::vector<bool>& reached, bool& sets_tempo)
{
    sequence_time seq;
    seq.start_position = start;
    const auto channels = static_cast<std::size_t>(song.channels);
    std::vector<std::uint8_t> pattern(channels * bytes_per_note * rows_per_pattern);
    player_state state;
    std::array<std::uint64_t, 256> ticks_at_tempo{};

    int position = start;
    int row = 0;
    int loaded = -1;    // the position whose pattern is in the buffer
    for (std::uint32_t rows_played = 0;; ++rows_played) {
        if (position >= song.song_length) {
            // Past the last position the song restarts where the file says,
            // or ends; a break keeps its row there, as the players do.
            if (song.restart < 0 || song.restart >= song.song_length)
                break;
            position = song.restart;
        }
        const auto at = static_cast<std::size_t>(position) * rows_per_pattern + static_cast<std::size_t>(row);
        if (visited[at]) {
            seq.loops_to = position;
            break;
        }
        if (rows_played == max_rows_per_sequence) {
            seq.loops_to = position;
            seq.endless_loop = true;
            break;
        }
        visited[at] = true;
        reached[static_cast<std::size_t>(position)] = true;
        if (loaded != position) {
            song.read_pattern(song.order[position], pattern.data());
            loaded = position;
            state.loop_row.assign(channels, 0);
            state.loop_count.assign(channels, 0);
        }

        const row_flow flow = read_row(pattern.data() + static_cast<std::size_t>(row) * channels * bytes_per_note, row,
                                       song.channels, timing, state);
        if (flow.speed != 0)
            state.speed = flow.speed;
        if (flow.tempo != 0)
            state.tempo = flow.tempo;
        sets_tempo = sets_tempo || flow.tempo_command;
        if (flow.f00)
            seq.f00_rows.push_back({position, row});
        ticks_at_tempo[static_cast<std::size_t>(state.tempo)] +=
            static_cast<std::uint64_t>(state.speed) * static_cast<std::uint64_t>(1 + flow.delay);

        if (flow.jump >= 0 || flow.break_row >= 0) {
            position = flow.jump >= 0 ? flow.jump : position + 1;
            row = flow.break_row >= 0 ? flow.break_row : 0;
            loaded = -1;
        } else if (flow.loop_to >= 0) {
            // The rows a pattern loop plays again are not a return: they
            // count as played afresh.
            for (int r = flow.loop_to; r <= row; ++r)
                visited[static_cast<std::size_t>(position) * rows_per_pattern + static_cast<std::size_t>(r)] = false;
            row = flow.loop_to;
        } else if (++row == rows_per_pattern) {
            row = 0;
            ++position;
            loaded = -1;
        }
    }
    seq.duration_ms = milliseconds(ticks_at_tempo, timing);
    return seq;
}

song_time walk_song(const song_flow& song)
{
    song_time result;
    const auto rows = static_cast<std::size_t>(song.song_length) * rows_per_pattern;
    std::vector<bool> visited(rows, false);
    std::vector<bool> reached(static_cast<std::size_t>(song.song_length), false);
    for (int start = 0; start < song.song_length; ++start) {
        if (reached[static_cast<std::size_t>(start)])
            continue;
        result.sequences.push_back(walk_sequence(song, start, tick_timing::cia, visited, reached, result.sets_tempo));
    }
    if (result.sets_tempo) {
        std::vector<bool> fresh(rows, false);
        std::vector<bool> ignored(static_cast<std::size_t>(song.song_length), false);
        bool unused = false;
        result.main_vblank_ms = walk_sequence(song, 0, tick_timing::vblank, fresh, ignored, unused).duration_ms;
    }
    return result;
}
