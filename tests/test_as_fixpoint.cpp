// The assembler's promise: for a module M and options O (without -np and
// -ns), listing the module that brindle-as makes of `brindle O M` with the
// same options gives the same listing, line for line but for mod_filename,
// and the same sample files. One table of modules covers every repair the
// reader makes, every effect form, 15 and 31 instruments, 4, 6 and 8
// channels, every known tag at 1080 and 600 and none, -c and -i, unused
// patterns, names of every kind and every sample format; each is tried with
// the common option sets and with those of its own layout. The three kinds
// of listing that cannot come back (test_as_outside.cpp) are not in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "modkit/mod_builder.h"
#include "support/assembly.h"
#include "support/format_facts.h"
#include "support/run_binary.h"
#include "support/tag_facts.h"

namespace {

using modbuild::mod_builder;
using options = std::vector<std::string>;

// Tried on every module: these, and every value of -f that writes files.
std::vector<options> tried_on_every_module()
{
    std::vector<options> sets = {
        {},
        {"-v"},
        {"-u"},
        {"-v", "-v", "-u"},
        {"-u", "-v", "-f", "w", "-p", "x", "-s", ".snd"},
        {"-f", "w1", "-f", "l", "-u"},
    };
    for (const options& format : modtest::file_format_option_sets())
        sets.push_back(format);
    return sets;
}
const std::vector<options> common_options = tried_on_every_module();

struct fixpoint_case {
    const char* name;
    std::function<std::vector<std::uint8_t>()> image;
    std::vector<options> own_options;  // besides the common ones
};

void PrintTo(const fixpoint_case& c, std::ostream* os) { *os << c.name; }

std::vector<std::uint8_t> bytes_of(const mod_builder& m) { return m.bytes(); }

// Every effect with parameters that show each of its forms, in notes with
// and without instrument and period, over three patterns of a song of two
// positions (so that PositionJump(1) shows and PositionJump(2) does not).
mod_builder every_effect()
{
    mod_builder m;
    m.song_name("every effect").patterns(3).song({0, 1});
    m.sample(0, "lead", 40).sample(11, "twelve", 8).sample(30, "last", 6);
    const int parameters[] = {0x00, 0x01, 0x02, 0x05, 0x0F, 0x10, 0x11, 0x20, 0x37, 0x40, 0x50, 0x60, 0x8A, 0x99, 0xF0, 0xFF};
    const int cells[][2] = {{0, 0}, {1, 428}, {0, 214}, {12, 0}, {255, 4095}, {31, 1}};
    int at = 0;
    auto next = [&](int effect, int parameter) {
        const int pattern = at / 256;
        const int row = at / 4 % 64;
        const int channel = at % 4;
        const auto& cell = cells[at % 6];
        m.note(pattern, row, channel, cell[0], cell[1], effect, parameter);
        ++at;
    };
    for (int effect = 0; effect < 16; ++effect) {
        for (const int p : parameters)
            next(effect, p);
    }
    for (int x = 0; x < 16; ++x) {
        for (const int y : {0, 3, 15})
            next(14, x << 4 | y);
    }
    for (const int p : {99, 100, 165, 0x9F, 0xA0})
        next(13, p);
    return m;
}

// The loop forms: one that ends one word before the end (the QAV repair),
// one that runs past the end (cut), one that starts past it (turned off),
// stored lengths 0 and 1, from offset 0, to the very end, and two-word
// samples with and without a loop.
mod_builder loops()
{
    mod_builder m;
    m.song_name("loops");
    m.sample(0, "ends early", 60, 0, 64, 10, 49);
    m.sample(1, "fits", 60, 0, 64, 10, 50);
    m.sample(2, "runs past", 60, 0, 64, 10, 51);
    m.sample(3, "starts past", 60, 0, 64, 60, 4);
    m.sample(4, "length 0", 60, 0, 64, 7, 0);
    m.sample(5, "length 1", 60, 0, 64, 7, 1);
    m.sample(6, "from 0", 60, 0, 64, 0, 30);
    m.sample(7, "to the end", 60, 0, 64, 20, 40);
    m.sample(8, "two words", 2);
    m.sample(9, "two words 0 1", 2, 0, 64, 0, 1);
    m.sample(10, "two words 0 2", 2, 0, 64, 0, 2);
    m.sample(11, "two words 1 1", 2, 0, 64, 1, 1);
    m.sample(12, "three words", 3, 0, 64, 0, 3);
    return m;
}

// The last instrument with data loses `missing` bytes: the file ends that
// many bytes short of one more pattern, which the reader's truncation repair
// takes back from the last sample.
mod_builder truncated(int missing, std::uint16_t length, std::uint16_t rpt_offset, std::uint16_t rpt_length,
                      std::vector<int> song = {0})
{
    mod_builder m;
    m.song_name("truncated").patterns(3).song(song);
    m.sample(0, "first", 20, 3, 50, 2, 5);
    m.sample(4, "cut", length, 0, 64, rpt_offset, rpt_length);
    m.note(0, 0, 0, 1, 428).note(1, 1, 1, 5, 214, 12, 20).note(2, 63, 3, 5, 856);
    m.trailing(-missing);
    return m;
}

mod_builder tagged(int instruments, int channels, const char* tag)
{
    mod_builder m(instruments, channels, tag);
    m.song_name(std::string("tag ") + tag).patterns(2).song({1, 0, 1});
    m.sample(0, "a", 30, 0x0F, 32, 4, 10).sample(instruments - 1, "z", 12);
    m.note(0, 0, channels - 1, 1, 428, 15, 6).note(1, 32, 0, instruments, 214, 10, 0x40);
    return m;
}

std::vector<std::uint8_t> demo()
{
    const std::string bytes = modtest::read_file(std::string(BRINDLE_SOURCE_DIR) + "/examples/demo.mod");
    return {bytes.begin(), bytes.end()};
}

const std::vector<fixpoint_case> cases = {
    {"Demo", demo, {{"-c", "4", "-i", "31"}, {"-c", "4", "-i", "31", "-u", "-f", "a"}}},
    {"EveryEffect", [] { return bytes_of(every_effect()); }, {{"-c", "4", "-i", "31", "-v"}}},
    {"Loops", [] { return bytes_of(loops()); }, {}},
    {"FifteenWithTagAt600", [] { return bytes_of(tagged(15, 4, "M.K.")); }, {{"-c", "4", "-i", "15"}}},
    {"FifteenWithoutTag", [] { return bytes_of(tagged(15, 4, "")); }, {{"-i", "31"}}},
    {"FifteenEightChannels", [] { return bytes_of(tagged(15, 8, "8CHN")); }, {}},
    {"TagFLT4", [] { return bytes_of(tagged(31, 4, "FLT4")); }, {}},
    {"TagMKBang", [] { return bytes_of(tagged(31, 4, "M!K!")); }, {}},
    {"Tag4CHN", [] { return bytes_of(tagged(31, 4, "4CHN")); }, {}},
    {"TagMAndK", [] { return bytes_of(tagged(31, 4, "M&K!")); }, {}},
    {"Tag6CHN", [] { return bytes_of(tagged(31, 6, "6CHN")); }, {{"-c", "6", "-i", "31"}}},
    {"Tag8CHN", [] { return bytes_of(tagged(31, 8, "8CHN")); }, {{"-c", "8", "-i", "31", "-u"}}},
    {"TagOCTA", [] { return bytes_of(tagged(31, 8, "OCTA")); }, {}},
    {"TenChannelsWithC", [] { return bytes_of(tagged(31, 10, "10CH")); }, {{"-c", "10", "-i", "31"}}},
    {"ThirtyThreeChannelsWithC", [] { return bytes_of(tagged(31, 33, "33CH")); }, {{"-c", "33", "-i", "31", "-u"}}},
    {"OneChannelFiveInstruments", [] { return bytes_of(tagged(5, 1, "1CHN")); }, {{"-c", "1", "-i", "5"}}},
    {"NoInstrumentRecords",
     [] {
         mod_builder m(0, 4, "M.K.");
         m.note(0, 3, 2, 7, 300, 12, 10);
         return bytes_of(m);
     },
     {{"-c", "4"}, {"-c", "4", "-i", "0", "-u", "-v"}}},
    {"VolumesAboveFullAndFinetuneHighBits",
     [] {
         mod_builder m;
         m.sample(0, "65", 10, 0x17, 65).sample(1, "255", 10, 0xF8, 255).sample(2, "64", 10, 0x07, 64);
         m.sample(3, "0", 10, 0x08, 0);
         return bytes_of(m);
     },
     {}},
    {"TruncatedByOneWord", [] { return bytes_of(truncated(2, 40, 2, 10)); }, {}},
    {"TruncatedByTwoWords", [] { return bytes_of(truncated(4, 40, 2, 10)); }, {}},
    {"TruncatedIntoTheLoop", [] { return bytes_of(truncated(4, 40, 20, 20)); }, {}},
    {"TruncatedLoopTurnedOff", [] { return bytes_of(truncated(4, 6, 3, 3)); }, {}},
    // The loop then ends one word before the shortened sample's end.
    {"TruncatedLoopEndsAWordEarly", [] { return bytes_of(truncated(2, 40, 10, 28)); }, {{"-c", "4", "-i", "31"}}},
    {"TruncatedLoopEndsAWordEarlyTwoPlayed", [] { return bytes_of(truncated(4, 40, 10, 27, {0, 2})); }, {}},
    {"TruncatedBesideAZeroedInstrument",
     [] {
         mod_builder m = truncated(2, 40, 2, 10);
         m.sample(5, "zeroed after", 1);
         return bytes_of(m);
     },
     {}},
    {"ZeroedInstrumentsWithTheirBytes",
     [] {
         mod_builder m;
         m.sample(0, "zeroed", 1).sample(1, "after", 20).sample(2, "", 1).sample(3, "also", 8);
         return bytes_of(m);
     },
     {}},
    {"ZeroedInstrumentsWithoutTheirBytes",
     [] {
         mod_builder m;
         m.sample(0, "zeroed", 1).sample(1, "after", 20).sample(3, "also", 8);
         m.sample_data(0, {});
         return bytes_of(m);
     },
     {}},
    {"ExcessBytesAfterTheSamples",
     [] {
         mod_builder m;
         m.sample(0, "s", 10);
         m.trailing(3);
         return bytes_of(m);
     },
     {}},
    {"RestartPositions",
     [] {
         mod_builder m;
         m.patterns(2).song({0, 1, 0, 1, 1, 0, 0, 1, 0, 1}).restart(5);
         return bytes_of(m);
     },
     {}},
    {"RestartPastTheSong", [] { return bytes_of(mod_builder().song({0, 0, 0}).restart(3)); }, {}},
    {"RestartFiller", [] { return bytes_of(mod_builder().song({0, 0, 0}).restart(120)); }, {}},
    {"LongSongAndEntriesPastItsEnd",
     [] {
         mod_builder m;
         std::vector<int> order;
         for (int i = 0; i < 128; ++i)
             order.push_back(i % 3);
         m.patterns(4).song(order);
         return bytes_of(m);
     },
     {}},
    {"ElevenPositionsAndEntriesPastTheEnd",
     [] {
         mod_builder m;
         m.patterns(4).song({0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1}).order_entry(11, 3).order_entry(127, 3);
         return bytes_of(m);
     },
     {}},
    {"UnusedPatterns",
     [] {
         mod_builder m;
         m.patterns(5).song({2, 0});
         m.note(1, 0, 0, 1, 428).note(3, 5, 2, 2, 214, 15, 3).note(4, 63, 3, 3, 113);
         m.sample(0, "one", 8).sample(2, "three", 8);
         return bytes_of(m);
     },
     {}},
    {"Names",
     [] {
         mod_builder m;
         m.song_name("twenty characters ok");
         m.sample(0, "twenty-two characters!", 6).sample(1, "trailing spaces  ", 6).sample(2, " leading", 6);
         m.sample(3, "\x1b[31mred\x1b[0m", 6).sample(4, "caf\xe9 \xff", 6).sample(5, "name only", 0);
         m.sample(6, "", 6).sample(7, "tab\there", 6).sample(8, "// not a comment", 6).sample(9, "{[0]=::}", 0);
         // A carriage return inside a name, not before its line end.
         m.sample(10, "car\rriage", 6);
         return bytes_of(m);
     },
     {}},
    {"SongNameWithBytesAfterItsEnd",
     [] {
         mod_builder m;
         m.song_name_bytes({'a', 'b', 0, 'c', 'd', 0});
         return bytes_of(m);
     },
     {}},
    {"TrackLengths",
     [] {
         mod_builder m;
         for (int row = 0; row < 4; ++row)
             m.note(0, row * 3, 0, 1, 428);
         for (int row = 0; row < 5; ++row)
             m.note(0, row * 7, 1, 2, 214, 12, row);
         for (int row = 0; row < 64; ++row)
             m.note(0, row, 2, row % 32, 113 + row, row % 16, row * 4);
         m.note(0, 63, 3, 0, 0, 8, 0x77);
         return bytes_of(m);
     },
     {}},
    {"LargestSample",
     [] {
         mod_builder m;
         m.sample(0, "biggest", 65535, 0, 64, 100, 65435);
         m.sample(1, "next", 65535);
         return bytes_of(m);
     },
     {}},
};

class Fixpoint : public ::testing::TestWithParam<fixpoint_case> {};

TEST_P(Fixpoint, ListingOfTheAssembledModuleIsTheListing)
{
    const fixpoint_case& c = GetParam();
    const std::vector<std::uint8_t> image = c.image();
    std::vector<options> sets = c.own_options;
    sets.insert(sets.end(), common_options.begin(), common_options.end());
    int listed = 0;
    for (std::size_t k = 0; k < sets.size(); ++k) {
        const options& o = sets[k];
        std::string shown;
        for (const std::string& a : o)
            shown += " " + a;
        SCOPED_TRACE("options:" + shown);
        const modtest::round_trip r = modtest::assemble_round_trip(image, o);
        // A module of a layout that detection cannot find lists only with
        // its own options.
        if (k >= c.own_options.size() && r.first.status != 0)
            continue;
        ASSERT_EQ(r.first.status, 0) << r.first.err;
        ++listed;
        ASSERT_EQ(r.assembler.status, 0) << r.assembler.err;
        EXPECT_EQ(r.assembler.err, "");
        EXPECT_EQ(r.assembler.out, "");
        ASSERT_EQ(r.second.status, 0) << r.second.err;
        EXPECT_EQ(modtest::without_filename_line(r.second.out), modtest::without_filename_line(r.first.out));
        EXPECT_EQ(r.second_files, r.first_files);
    }
    EXPECT_GE(listed, 1);
}

INSTANTIATE_TEST_SUITE_P(Modules, Fixpoint, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<fixpoint_case>& p) { return std::string(p.param.name); });

// Every known tag is the tag of a 31-instrument module above, so that the
// round trip covers each layout that detection finds.
TEST(FixpointModules, EveryTagAtItsPlace)
{
    std::vector<std::string> tags_at_1080;
    for (const fixpoint_case& c : cases) {
        const std::vector<std::uint8_t> image = c.image();
        if (image.size() >= 1084)
            tags_at_1080.emplace_back(image.begin() + 1080, image.begin() + 1084);
    }
    for (const modtest::tag_fact& tag : modtest::tag_facts)
        EXPECT_NE(std::find(tags_at_1080.begin(), tags_at_1080.end(), tag.text), tags_at_1080.end())
            << "no module with the tag " << tag.text;
}

} // namespace
