// The walk of the song's flow (info/play_time.h) on built songs, against
// times worked out by hand. At the start a row lasts 6 ticks of 20 ms
// (speed 6, tempo 125): 120 ms, and a pattern of 64 rows 7680 ms.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "info/play_time.h"
#include "modkit/mod_builder.h"
#include "support/case_names.h"

namespace {

using modbuild::mod_builder;

struct flow_note {
    int pattern, row, channel, effect, parameter;
};

struct sequence_expected {
    int start;
    std::uint64_t ms;
    int loops_to;   // -1 = ends
};

struct flow_case {
    const char* name;
    std::vector<int> order;
    int restart;    // -1 = none
    std::vector<flow_note> notes;
    std::vector<sequence_expected> sequences;
    std::uint64_t vblank_ms;   // 0 = no tempo command
    std::vector<played_row> f00_rows = {};
};

// The song's patterns as the builder stores them, read as the walk asks.
song_time walk(const flow_case& c)
{
    int patterns = 1;
    for (const int p : c.order)
        patterns = std::max(patterns, p + 1);
    mod_builder m;
    m.patterns(patterns).song(c.order);
    for (const flow_note& n : c.notes)
        m.note(n.pattern, n.row, n.channel, 0, 0, n.effect, n.parameter);
    const std::vector<std::uint8_t> bytes = m.bytes();
    std::vector<std::uint8_t> order(c.order.begin(), c.order.end());
    song_flow song;
    song.channels = 4;
    song.song_length = static_cast<int>(c.order.size());
    song.restart = c.restart;
    song.order = order.data();
    song.read_pattern = [&](int pattern, std::uint8_t* out) {
        std::memcpy(out, bytes.data() + m.header_size() + m.pattern_size() * static_cast<std::size_t>(pattern),
                    m.pattern_size());
    };
    return walk_song(song);
}

const flow_case flow_cases[] = {
    {"one plain pattern ends", {0}, -1, {}, {{0, 7680, -1}}, 0},
    {"restart within the song loops to it", {0, 1}, 1, {}, {{0, 15360, 1}}, 0},
    // Rows 0 to 10 of position 0, row 0 of 1, whose break goes on past the
    // end at the restart, at the break's row: rows 40 to 63 of position 0.
    {"a break past the end keeps its row at the restart", {0, 1}, 0, {{0, 10, 0, 0xD, 0}, {1, 0, 0, 0xD, 0x40}},
     {{0, 36 * 120, 1}}, 0},
    {"speed 3 halves each row", {0}, -1, {{0, 0, 0, 0xF, 3}}, {{0, 3840, -1}}, 0},
    // 6 x 2500 / 64 = 234.375 ms a row; under VBlank F40 is speed 64: 1280 ms a row.
    {"tempo 64", {0}, -1, {{0, 0, 0, 0xF, 0x40}}, {{0, 15000, -1}}, 81920},
    // 3 x 2500 / 64 ms a row, whichever channel sets which.
    {"speed and tempo on one row", {0}, -1, {{0, 0, 0, 0xF, 3}, {0, 0, 1, 0xF, 0x40}}, {{0, 7500, -1}}, 81920},
    {"a later tempo on the row wins", {0}, -1, {{0, 0, 0, 0xF, 0x40}, {0, 0, 3, 0xF, 0xFA}}, {{0, 3840, -1}}, 81920 * 250 / 64},
    {"F00 plays on, reported", {0}, -1, {{0, 5, 2, 0xF, 0}}, {{0, 7680, -1}}, 0, {{0, 5}}},
    // 16 rows of position 0, then position 1 whole.
    {"break to the next position", {0, 1}, -1, {{0, 15, 0, 0xD, 0}}, {{0, 9600, -1}}, 0},
    // D32 is row 32, decimal: 1 row, then rows 32 to 63 of position 1.
    {"break to a decimal row", {0, 1}, -1, {{0, 0, 0, 0xD, 0x32}}, {{0, 3960, -1}}, 0},
    {"break past row 63 starts the next at its top", {0, 1}, -1, {{0, 0, 0, 0xD, 0x64}}, {{0, 7800, -1}}, 0},
    // Position 1 jumps back to 0: everything once, then a row played again.
    {"jump back loops", {0, 1}, -1, {{1, 63, 0, 0xB, 0}}, {{0, 15360, 0}}, 0},
    // 0 jumps to 2; 1, which nobody reached, is a sequence of its own that
    // runs into rows the first one played.
    {"jump forward leaves a second sequence", {0, 1, 2}, -1, {{0, 0, 0, 0xB, 2}}, {{0, 7800, -1}, {1, 7680, 2}}, 0},
    {"jump and break together", {0, 1, 2}, -1, {{0, 0, 0, 0xB, 2}, {0, 0, 1, 0xD, 0x10}},
     {{0, 55 * 120, -1}, {1, 74 * 120, 2}}, 0},
    // A jump in a later channel drops the break's row: position 2 from row 0.
    {"break then a later jump", {0, 1, 2}, -1, {{0, 0, 0, 0xD, 0x10}, {0, 0, 1, 0xB, 2}},
     {{0, 65 * 120, -1}, {1, 64 * 120, 2}}, 0},
    {"jump past the song's end ends it", {0, 1}, -1, {{0, 0, 0, 0xB, 5}}, {{0, 120, -1}, {1, 7680, -1}}, 0},
    {"a pattern that loops on itself", {0, 1, 2}, -1, {{0, 63, 0, 0xB, 0}}, {{0, 7680, 0}, {1, 15360, -1}}, 0},
    // Rows 0 to 3 three times, then 4 to 63.
    {"pattern loop", {0}, -1, {{0, 0, 0, 0xE, 0x60}, {0, 3, 0, 0xE, 0x62}}, {{0, 72 * 120, -1}}, 0},
    // Each channel its own loop: 0 1 0 1, then 2 3 2 3, then 4 to 63.
    {"pattern loops per channel", {0}, -1,
     {{0, 0, 0, 0xE, 0x60}, {0, 1, 0, 0xE, 0x61}, {0, 2, 1, 0xE, 0x60}, {0, 3, 1, 0xE, 0x61}}, {{0, 68 * 120, -1}}, 0},
    // E6x without E60 goes back to the top of the pattern.
    {"pattern loop from the top", {0}, -1, {{0, 9, 3, 0xE, 0x61}}, {{0, 74 * 120, -1}}, 0},
    {"pattern delay", {0}, -1, {{0, 0, 0, 0xE, 0xE3}}, {{0, 63 * 120 + 480, -1}}, 0},
    {"pattern delay at speed 2", {0}, -1, {{0, 0, 0, 0xE, 0xE1}, {0, 0, 1, 0xF, 2}}, {{0, 63 * 40 + 80, -1}}, 0},
};

class FlowCase : public ::testing::TestWithParam<flow_case> {};

TEST_P(FlowCase, SequencesAndTimesAreThoseWorkedOutByHand)
{
    const flow_case& c = GetParam();
    const song_time t = walk(c);
    ASSERT_EQ(t.sequences.size(), c.sequences.size());
    for (std::size_t k = 0; k < c.sequences.size(); ++k) {
        EXPECT_EQ(t.sequences[k].start_position, c.sequences[k].start) << k;
        EXPECT_EQ(t.sequences[k].duration_ms, c.sequences[k].ms) << k;
        EXPECT_EQ(t.sequences[k].loops_to, c.sequences[k].loops_to) << k;
        EXPECT_FALSE(t.sequences[k].endless_loop);
    }
    EXPECT_EQ(t.sets_tempo, c.vblank_ms != 0);
    if (c.vblank_ms != 0) {
        EXPECT_EQ(t.main_vblank_ms, c.vblank_ms);
    }
    ASSERT_EQ(t.sequences[0].f00_rows.size(), c.f00_rows.size());
    for (std::size_t k = 0; k < c.f00_rows.size(); ++k) {
        EXPECT_EQ(t.sequences[0].f00_rows[k].position, c.f00_rows[k].position);
        EXPECT_EQ(t.sequences[0].f00_rows[k].row, c.f00_rows[k].row);
    }
}

INSTANTIATE_TEST_SUITE_P(Flow, FlowCase, ::testing::ValuesIn(flow_cases),
                         [](const ::testing::TestParamInfo<flow_case>& p) { return modtest::case_name(p.param.name); });

// Two loops of one channel that restart each other (E61 at rows 1 and 2:
// each finds the counter the other left at 0) never run out: the walk stops
// after its limit of rows and says so, instead of running for ever.
TEST(PlayTime, LoopsThatNeverRunOutAreCutShort)
{
    flow_case c{"endless", {0}, -1, {{0, 1, 1, 0xE, 0x61}, {0, 2, 1, 0xE, 0x61}}, {}, 0};
    const song_time t = walk(c);
    ASSERT_EQ(t.sequences.size(), 1u);
    EXPECT_TRUE(t.sequences[0].endless_loop);
    EXPECT_EQ(t.sequences[0].loops_to, 0);
    EXPECT_EQ(t.sequences[0].duration_ms, std::uint64_t{max_rows_per_sequence} * 120);
}

} // namespace
