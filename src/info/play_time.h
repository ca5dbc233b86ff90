// The song as a ProTracker-family player walks it, without mixing: which
// rows play, in which order, and for how long. Pure: the patterns come from
// a reader that fills one pattern at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// The timing of a tick: CIA timing, where Fxx below 0x20 sets the speed
// (ticks per row) and 0x20 and above the tempo (a tick lasts 2500 / tempo
// ms); or VBlank timing, where every Fxx sets the speed and a tick lasts one
// PAL frame, 20 ms, as the oldest trackers played it.
enum class tick_timing : unsigned char { cia, vblank };

struct song_flow {
    int channels = 4;                       // 1 to 127
    int song_length = 1;                    // positions played: 1 to 128
    int restart = -1;                       // the position played after the last one; -1 = none
    const std::uint8_t* order = nullptr;    // song_length pattern numbers
    // Fills `bytes` (64 x channels x 4) with the stored pattern `pattern`.
    std::function<void(int pattern, std::uint8_t* bytes)> read_pattern;
};

struct played_row {
    int position = 0;
    int row = 0;
};

struct sequence_time {
    int start_position = 0;
    std::uint64_t duration_ms = 0;
    int loops_to = -1;                      // the position it returns to; -1 = it ends
    bool endless_loop = false;              // cut short: its pattern loops never ran out
    std::vector<played_row> f00_rows;       // rows played that hold F00, which the players play on
};

struct song_time {
    std::vector<sequence_time> sequences;   // the main one (from position 0) first
    bool sets_tempo = false;                // some played row holds Fxx >= 0x20
    std::uint64_t main_vblank_ms = 0;       // the main sequence under VBlank timing
};

// Rows that one sequence plays at most before it is taken to loop for ever:
// only pattern loops of several channels that restart each other get there.
inline constexpr std::uint32_t max_rows_per_sequence = 1u << 18;

// Every sequence of the song: the main one from position 0, then one from
// each position that no earlier sequence reached, in position order.
song_time walk_song(const song_flow& song);

// One sequence from `start`, with the rows that earlier sequences played
// marked in `visited` (song_length x 64 flags; the walk adds its own), and
// the positions it reached marked in `reached`.
sequence_time walk_sequence(const song_flow& song, int start, tick_timing timing, std::vector<bool>& visited,
                            std::vector<bool>& reached, bool& sets_tempo);
