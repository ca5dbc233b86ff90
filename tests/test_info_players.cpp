// brindle-info's play time against two players on built songs that exercise
// each flow effect: each sequence's milliseconds against openmpt123's
// subsong of the same number, the sequences' start positions against xmp's,
// and the main sequence under VBlank timing against xmp --vblank (whole
// seconds). Every song sets a tempo (Fxx of 0x20 or more): in a module
// without one, openmpt123 0.6.9 starts the row after a PatternBreak at row 0
// whatever row the break names. A player that is not installed skips its
// part.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "modkit/mod_builder.h"
#include "support/case_names.h"
#include "support/run_binary.h"
#include "support/tools.h"

namespace {

using modbuild::mod_builder;
using modtest::run_result;
using modtest::temp_dir;

// One tune of a song as one program reports it. Both brindle-info's and xmp's lists use it, so
// entries are compared index by index. start stays 0 when the text names no position, and ms is
// signed so that a difference may go below zero.
struct sequence_seen {
    int start = 0;
    long long ms = 0;
};

struct info_seen {
    std::vector<sequence_seen> sequences;
    long long vblank_ms = -1;   // -1 = the same as the main sequence
};

// The sequences of brindle-info's JSON, read with python3.
info_seen info_of(const std::string& path)
{
    const run_result r = modtest::run_process(BRINDLE_INFO_BINARY, {"brindle-info", "--json", path}, {}, false);
    // EXPECT, since ASSERT cannot be used in a function that returns a value. After a failure the
    // reading goes on, and the caller stops if it gets no sequences.
    EXPECT_EQ(r.status, 0) << r.err;
    temp_dir dir;
    modtest::write_file(dir / "facts.json", r.out);
    // The script turns the JSON into plain lines: first the VBlank time, -1 for null, then "start
    // ms" for each sequence. A song of one tune may give "-1" and "0 4920".
    const run_result fields = modtest::run_tool(
        {"python3", "-c",
         "import json,sys\n"
         "o = json.load(open(sys.argv[1]))\n"
         "print(-1 if o['vblank_duration_ms'] is None else o['vblank_duration_ms'])\n"
         "for s in o['sequences']: print(s['start_position'], s['duration_ms'])\n",
         dir / "facts.json"});
    info_seen seen;
    // at is the line feed that closes the line last read. With no output it is npos, so the loop
    // below does not run and the list stays empty.
    std::size_t at = fields.out.find('\n');
    seen.vblank_ms = std::atoll(fields.out.substr(0, at).c_str());
    while (at != std::string::npos && at + 1 < fields.out.size()) {
        const std::size_t end = fields.out.find('\n', at + 1);
        // Without a closing line feed end is npos: substr then takes the rest, and at = end stops
        // the loop.
        const std::string line = fields.out.substr(at + 1, end - at - 1);
        const std::size_t space = line.find(' ');
        seen.sequences.push_back({std::atoi(line.substr(0, space).c_str()), std::atoll(line.substr(space + 1).c_str())});
        at = end;
    }
    return seen;
}

// "Duration...: 01:02.345" (or with hours) as milliseconds; -1 when absent.
long long openmpt_ms(const std::string& path, int subsong)
{
    const run_result r = modtest::run_tool({"openmpt123", "--info", "--subsong", std::to_string(subsong), path});
    const std::size_t at = r.out.find("Duration...: ");
    if (at == std::string::npos)
        return -1;
    // 13 is the length of "Duration...: "; the text runs to the end of that line.
    std::string text = r.out.substr(at + 13, r.out.find('\n', at) - at - 13);
    long long total = 0;
    long long field = 0;
    long long ms = 0;
    bool fraction = false;
    int digits = 0;
    // "01:02.345": the colon makes total 60 and clears field, field becomes 2, and the digits
    // after the point make ms 345, so the result is 62345. With hours each colon multiplies again:
    // "1:02:03" goes 60, 3720, then 3723 seconds.
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            if (fraction) {
                ms = ms * 10 + (c - '0');
                ++digits;
            } else {
                field = field * 10 + (c - '0');
            }
        } else if (c == ':') {
            total = (total + field) * 60;
            field = 0;
        } else if (c == '.') {
            fraction = true;
        }
    }
    // A short fraction is filled up to three digits, so ".5" counts as 500 ms; none at all leaves
    // 0.
    while (digits < 3) {
        ms *= 10;
        ++digits;
    }
    return (total + field) * 1000 + ms;
}

// xmp's sequences: "NminNNs (main sequence)", then "NminNNs (sequence K at
// position HH)", as seconds and start positions.
std::vector<sequence_seen> xmp_sequences(const std::vector<std::string>& options, const std::string& path)
{
    std::vector<std::string> argv{"xmp"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"--load-only", "-v", path});
    const run_result r = modtest::run_tool(argv);
    // Both streams are searched, so it does not matter which of them carries the times.
    const std::string text = r.out + r.err;
    std::vector<sequence_seen> seen;
    for (std::size_t at = text.find("min"); at != std::string::npos; at = text.find("min", at + 1)) {
        // Step back over the digits before "min" to the start of the minutes. The seconds begin 3
        // characters after at, and atoll stops at the "s": "1min05s" gives 65000 ms.
        std::size_t from = at;
        while (from > 0 && text[from - 1] >= '0' && text[from - 1] <= '9')
            --from;
        const std::size_t line_end = text.find('\n', at);
        const std::string line = text.substr(from, line_end - from);
        const long long minutes = std::atoll(line.c_str());
        const long long seconds = std::atoll(line.substr(at - from + 3).c_str());
        sequence_seen s{0, (minutes * 60 + seconds) * 1000};
        const std::size_t position = line.find("at position ");
        // An unmarked time is taken only while the list is empty, so a lone duration still gives
        // one entry and later stray matches of "min" are passed over.
        if (line.find("(main sequence)") == std::string::npos && position == std::string::npos &&
            line.find("Duration") == std::string::npos && seen.empty() == false)
            continue;
        // 12 is the length of "at position ". The number is hexadecimal: "0A" is position 10. The
        // main sequence names none and keeps 0.
        if (position != std::string::npos)
            s.start = static_cast<int>(std::strtol(line.substr(position + 12).c_str(), nullptr, 16));
        seen.push_back(s);
    }
    return seen;
}

struct player_note {
    int pattern, row, channel, effect, parameter;
};

// A case holds no expected times, as the players supply them. Notes name patterns, not positions:
// with the order {0, 0} each note is played twice.
struct player_case {
    const char* name;
    std::vector<int> order;
    std::vector<player_note> notes;
    int restart = 127;   // the stored restart byte: 127 = none
};

// Each song sets tempo 125 (the default) or another at its top.
const player_case player_cases[] = {
    {"break to a decimal row", {0, 1}, {{0, 0, 0, 0xF, 0x7D}, {0, 8, 1, 0xD, 0x32}}},
    {"jump back", {0, 1, 2}, {{0, 0, 0, 0xF, 0x7D}, {2, 40, 0, 0xB, 1}}},
    {"break then a later jump", {0, 1, 2, 3}, {{0, 0, 0, 0xF, 0x7D}, {0, 0, 1, 0xD, 0x10}, {0, 0, 2, 0xB, 2}}},
    {"jump forward leaves a second tune", {0, 1, 2, 3}, {{0, 0, 0, 0xF, 0x7D}, {0, 20, 0, 0xB, 2}, {3, 0, 0, 0xF, 0x50}, {3, 63, 1, 0xB, 3}}},
    {"pattern loop", {0}, {{0, 0, 0, 0xF, 0x7D}, {0, 4, 2, 0xE, 0x60}, {0, 11, 2, 0xE, 0x63}}},
    {"pattern loops per channel", {0}, {{0, 0, 0, 0xF, 0x90}, {0, 0, 1, 0xE, 0x60}, {0, 5, 1, 0xE, 0x62}, {0, 6, 2, 0xE, 0x60}, {0, 9, 2, 0xE, 0x61}}},
    {"pattern delay", {0, 0}, {{0, 0, 0, 0xF, 0x7D}, {0, 3, 1, 0xE, 0xE7}, {0, 30, 2, 0xE, 0xE2}}},
    {"speed and tempo", {0, 1}, {{0, 0, 0, 0xF, 0x40}, {0, 0, 1, 0xF, 0x03}, {1, 10, 0, 0xF, 0xC8}, {1, 20, 3, 0xF, 0x09}}},
    {"F00 plays on", {0}, {{0, 0, 0, 0xF, 0x7D}, {0, 16, 0, 0xF, 0x00}}},
    {"a song that ends", {0, 1}, {{0, 0, 0, 0xF, 0x64}}},
    {"a break past the end keeps its row at the restart", {0, 1},
     {{0, 0, 0, 0xF, 0x7D}, {0, 10, 0, 0xD, 0x00}, {1, 0, 0, 0xD, 0x40}}, 0},
};

class PlayerCase : public ::testing::TestWithParam<player_case> {};

TEST_P(PlayerCase, SequencesAgreeWithThePlayers)
{
    if (!modtest::have_tool("python3"))
        GTEST_SKIP() << "python3 is not installed";
    const bool have_openmpt = modtest::have_tool("openmpt123");
    const bool have_xmp = modtest::have_tool("xmp");
    // With neither player there would be nothing to compare, and the test would pass without
    // checking anything.
    if (!have_openmpt && !have_xmp)
        GTEST_SKIP() << "neither openmpt123 nor xmp is installed";
    const player_case& c = GetParam();
    int patterns = 1;
    for (const int p : c.order)
        patterns = std::max(patterns, p + 1);
    mod_builder m;
    m.patterns(patterns).song(c.order).restart(static_cast<std::uint8_t>(c.restart));
    m.sample(0, "tone", 200, 0, 64, 0, 200);
    // Notes in row 0 also carry instrument 1 and period 428; those in other rows hold their effect
    // alone.
    for (const player_note& n : c.notes)
        m.note(n.pattern, n.row, n.channel, n.row == 0 ? 1 : 0, n.row == 0 ? 428 : 0, n.effect, n.parameter);
    temp_dir dir;
    ASSERT_TRUE(m.write(dir / "song.mod"));
    const info_seen info = info_of(dir / "song.mod");
    // sequences[0] is read further down, and an empty list would make the openmpt123 loop pass
    // without a comparison.
    ASSERT_FALSE(info.sequences.empty());

    if (have_openmpt) {
        for (std::size_t k = 0; k < info.sequences.size(); ++k) {
            // Subsongs count from 0 like the sequences. A missing duration comes back as -1 and
            // fails the 20 ms limit for any sequence longer than 19 ms.
            const long long theirs = openmpt_ms(dir / "song.mod", static_cast<int>(k));
            EXPECT_LE(std::llabs(theirs - info.sequences[k].ms), 20) << "sequence " << k << ": openmpt123 " << theirs;
        }
    }
    if (have_xmp) {
        const std::vector<sequence_seen> xmp = xmp_sequences({}, dir / "song.mod");
        // This has to stop the test: the loop below indexes both lists by xmp's size.
        ASSERT_EQ(xmp.size(), info.sequences.size());
        for (std::size_t k = 0; k < xmp.size(); ++k) {
            EXPECT_EQ(xmp[k].start, info.sequences[k].start) << k;
            // xmp gives whole seconds, so up to 1000 ms of difference is allowed. The 41 rows of
            // "break to a decimal row" last 4920 ms, which agrees with either 4 or 5 seconds.
            EXPECT_LE(std::llabs(xmp[k].ms - info.sequences[k].ms), 1000) << k;
        }
        const std::vector<sequence_seen> vblank = xmp_sequences({"--vblank"}, dir / "song.mod");
        ASSERT_FALSE(vblank.empty());
        // A negative value means there is no separate VBlank time, so the main sequence's own time
        // is compared. Only xmp's first entry is used here.
        const long long ours = info.vblank_ms >= 0 ? info.vblank_ms : info.sequences[0].ms;
        EXPECT_LE(std::llabs(vblank[0].ms - ours), 1000) << "xmp --vblank";
    }
}

INSTANTIATE_TEST_SUITE_P(Players, PlayerCase, ::testing::ValuesIn(player_cases),
                         [](const ::testing::TestParamInfo<player_case>& p) { return modtest::case_name(p.param.name); });

} // namespace
