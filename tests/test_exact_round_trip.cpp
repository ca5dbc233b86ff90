// The exact listing's promise: `brindle -x O M | brindle-as` gives M byte for
// byte, damaged bytes and all, for every sample format and layout option O.
// One table of built modules covers every repair of the reader, every
// stored bit that a note's text leaves out, the order table and restart
// oddities, names with bytes after their zero byte and with line ends, bytes
// after the samples, last samples cut short, instruments stored as one word
// with and without their bytes, the layouts of -c and -i. The exact listing
// is the -u listing of the same options with lines added, none changed.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "modkit/mod_builder.h"
#include "support/assembly.h"
#include "support/format_facts.h"
#include "support/run_binary.h"

namespace {

using modbuild::mod_builder;
using options = std::vector<std::string>;

// Every sample format, each with every module.
std::vector<options> every_format()
{
    std::vector<options> sets = {{}, {"-f", "w1", "-f", "l"}, {"-v", "-v"}};
    for (const options& format : modtest::file_format_option_sets())
        sets.push_back(format);
    return sets;
}
const std::vector<options> formats = every_format();

struct exact_case {
    const char* name;
    std::function<mod_builder()> module;
    std::vector<options> layouts = {{}};  // the layout options; each is tried with every format
    const char* file = nullptr;           // a module of the repository instead
};

void PrintTo(const exact_case& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

bool is_added(const std::string& line)
{
    const std::size_t start = line.find_first_not_of(' ');
    return start != std::string::npos && line.compare(start, 7, "stored_") == 0;
}

// The exact listing without its added lines: every stored_ line, and the
// block of an instrument that only they make (an assume line whose block
// holds no sample_name). Line by line, as the listing's lines are; a name
// that holds a line feed spans two of them either way.
std::string without_added_lines(const std::string& listing)
{
    const std::vector<std::string> lines = lines_of(listing);
    std::string out;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (is_added(lines[k]))
            continue;
        if (lines[k].rfind("assume sample_number ", 0) == 0) {
            std::size_t next = k + 1;
            while (next < lines.size() && is_added(lines[next]))
                ++next;
            if (next >= lines.size() || lines[next].rfind(" sample_name ", 0) != 0)
                continue;
        }
        out += lines[k] + "\n";
    }
    return out;
}

// The instruments of `tracker_module`: stored as trackers store them, a
// loop as offset and length + 1, no loop as 0 and 1, an empty slot with
// volume 0.
mod_builder tracker_module()
{
    mod_builder m;
    m.song_name("clean").patterns(2).song({0, 1}).restart(127);
    for (int i = 0; i < 31; ++i)
        m.sample(i, "", 0, 0, 0, 0, 1);
    m.sample(0, "kick", 40, 0, 64, 0, 1).sample(1, "lead", 32, 3, 48, 4, 21).sample(4, "text only", 0, 0, 0, 0, 1);
    m.note(0, 0, 0, 1, 428, 12, 40).note(0, 4, 1, 2, 214, 15, 6).note(1, 63, 3, 2, 856);
    return m;
}

// Every effect with every parameter, in notes with and without instrument
// and period, in a song of three positions (PositionJump past it shows
// nothing).
mod_builder every_stored_effect()
{
    mod_builder m;
    m.song_name("every effect").patterns(32).song({0, 1, 2});
    m.sample(0, "s", 8);
    int at = 0;
    for (int effect = 0; effect < 16; ++effect) {
        for (int parameter = 0; parameter < 256; ++parameter) {
            for (const bool blank : {true, false}) {
                const int pattern = at / 256;
                const int row = at / 4 % 64;
                const int channel = at % 4;
                m.note(pattern, row, channel, blank ? 0 : 1 + at % 31, blank ? 0 : 113 + at % 800, effect, parameter);
                ++at;
            }
        }
    }
    return m;
}

// The last instrument with data loses `missing` bytes at the file's end.
mod_builder cut_short(int missing, std::uint16_t length, std::uint16_t rpt_offset, std::uint16_t rpt_length,
                      int patterns = 3)
{
    mod_builder m;
    m.song_name("cut short").patterns(patterns).song({0});
    m.sample(0, "first", 20, 3, 50, 2, 5);
    m.sample(4, "cut", length, 0xA0, 70, rpt_offset, rpt_length);
    m.sample(6, "zeroed after it", 1, 0x12, 9, 3, 4);
    m.note(0, 0, 0, 1, 428).note(patterns - 1, 1, 1, 5, 214, 12, 20).note(patterns - 1, 63, 3, 5, 856);
    m.trailing(-missing);
    return m;
}

const std::vector<exact_case> cases = {
    {"Demo", nullptr, {{}, {"-c", "4", "-i", "31"}}, "examples/demo.mod"},
    {"TrackerForms", tracker_module, {{}, {"-c", "4", "-i", "31"}}},
    {"EveryStoredEffect", every_stored_effect, {{}, {"-c", "4", "-i", "31"}}},
    {"VolumesAndFinetuneBytes",
     [] {
         mod_builder m;
         m.sample(0, "65", 10, 0x17, 65).sample(1, "255", 10, 0xF8, 255).sample(2, "64", 10, 0x07, 64);
         m.sample(3, "0", 10, 0x08, 0).sample(4, "empty, odd bytes", 0, 0x9C, 200, 7, 9);
         m.sample(5, "", 0, 0xFF, 0xFF, 0xFFFF, 0xFFFF);
         return m;
     }},
    {"Loops",
     [] {
         mod_builder m;
         m.sample(0, "ends early", 60, 0, 64, 10, 49).sample(1, "fits", 60, 0, 64, 10, 50);
         m.sample(2, "runs past", 60, 0, 64, 10, 51).sample(3, "starts past", 60, 0, 64, 60, 4);
         m.sample(4, "length 0", 60, 0, 64, 7, 0).sample(5, "length 1", 60, 0, 64, 7, 1);
         m.sample(6, "from 0", 60, 0, 64, 0, 30).sample(7, "to the end", 60, 0, 64, 20, 40);
         m.sample(8, "two words", 2).sample(9, "two words 0 1", 2, 0, 64, 0, 1);
         m.sample(10, "two words 0 2", 2, 0, 64, 0, 2).sample(11, "two words 1 1", 2, 0, 64, 1, 1);
         m.sample(12, "three words", 3, 0, 64, 0, 3).sample(13, "huge words", 30, 0, 64, 65535, 65535);
         return m;
     }},
    {"CutByOneWord", [] { return cut_short(2, 40, 2, 10); }},
    {"CutByTwoWords", [] { return cut_short(4, 40, 2, 10); }},
    {"CutIntoTheLoop", [] { return cut_short(4, 40, 20, 20); }},
    {"CutLoopTurnedOff", [] { return cut_short(4, 6, 3, 3); }},
    {"CutLoopEndsAWordEarly", [] { return cut_short(2, 40, 10, 28); }},
    {"CutToOneWord", [] { return cut_short(2, 2, 0, 1); }},
    {"CutToNothing", [] { return cut_short(4, 2, 0, 1); }},
    // The fewest patterns a cut module can have: the division gives one.
    {"CutWithTwoPatterns", [] { return cut_short(2, 40, 2, 10, 2); }},
    {"CutTo257Patterns",
     [] {
         mod_builder m;
         m.patterns(257).sample(0, "s", 10).trailing(-2);
         m.note(256, 5, 1, 1, 300, 13, 0x1F);
         return m;
     }},
    {"OddShortfallIsExcess", [] { return cut_short(3, 40, 2, 10); }},
    {"ShortfallWithEveryInstrumentEmpty",
     [] {
         mod_builder m;
         m.patterns(2).sample(3, "name only", 0).trailing(-2);
         return m;
     }},
    {"ZeroedWithTheirBytes",
     [] {
         mod_builder m;
         m.sample(0, "zeroed", 1, 0x31, 70, 5, 6).sample(1, "after", 20).sample(2, "", 1).sample(3, "also", 8);
         m.sample_data(2, {0, 0});
         return m;
     }},
    {"ZeroedWithoutTheirBytes",
     [] {
         mod_builder m;
         m.sample(0, "zeroed", 1).sample(1, "after", 20).sample(2, "", 1).sample(3, "also", 8);
         m.sample_data(0, {}).sample_data(2, {});
         return m;
     }},
    {"ZeroedBytesAndExcess",
     [] {
         mod_builder m;
         m.sample(0, "zeroed", 1).sample(1, "after", 20);
         m.trailing(5);
         return m;
     }},
    {"ExcessBytes",
     [] {
         mod_builder m;
         m.sample(0, "s", 10).sample_data(0, std::vector<std::uint8_t>(20, 0x80));
         m.trailing(1000);
         return m;
     }},
    {"FirstWords",
     [] {
         mod_builder m;
         m.sample(0, "ramp", 10).sample(1, "quiet start", 4).sample_data(1, {0, 0, 1, 2, 3, 4, 5, 6});
         m.sample(2, "loud start", 4).sample_data(2, {0x80, 0x7F, 1, 2, 3, 4, 5, 6});
         return m;
     }},
    {"RestartAndOrderOddities",
     [] {
         mod_builder m;
         m.patterns(4).song({0, 1, 2}).restart(120).order_entry(3, 3).order_entry(127, 2).order_entry(60, 1);
         return m;
     }},
    {"RestartPastTheSong", [] { return mod_builder().song({0, 0, 0}).restart(3); }},
    {"RestartAboveNone", [] { return mod_builder().song({0, 0, 0}).restart(200); }},
    {"RestartWithinTheSong", [] { return mod_builder().patterns(2).song({0, 1, 0}).restart(2); }},
    {"WholeOrder",
     [] {
         mod_builder m;
         std::vector<int> order;
         for (int i = 0; i < 128; ++i)
             order.push_back(i % 3);
         return m.patterns(3).song(order).restart(0);
     }},
    {"Names",
     [] {
         mod_builder m;
         m.song_name_bytes({'a', 'b', 0, 'c', 'd', 0, ' ', '~'});
         m.sample(0, "two\nlines", 8).sample(1, "a\nmod_name x\n// y", 8).sample(2, "\n\n", 8);
         m.sample(3, "ends in cr\r", 8).sample(4, "car\rriage", 0).sample(5, "cr lf\r\nnext", 8);
         m.sample(6, std::string("tail\0after", 10), 8).sample(7, std::string("\0hidden", 7), 0);
         m.sample(8, std::string("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0z", 22), 4);
         m.sample(9, "  spaces  ", 4).sample(10, "\x1b[31mred\xe9", 4).sample(11, "assume sample_number 3", 4);
         m.sample(12, "x\n assume pattern 0", 4).sample(13, "\n", 0);
         return m;
     }},
    {"FifteenWithTagAt600", [] { return mod_builder(15, 4, "M.K.").song({0, 0}).restart(1); },
     {{}, {"-c", "4", "-i", "15"}}},
    {"FifteenWithoutTag",
     [] {
         mod_builder m(15, 4, "");
         m.patterns(2).sample(0, "s", 12, 0x91, 99, 3, 3);
         m.note(0, 0, 0, 1, 300, 12, 99);
         return m;
     },
     // Under -c the first bytes of pattern 0 are read as the tag, and the
     // module as one cut four bytes short.
     {{}, {"-i", "31"}, {"-c", "4", "-i", "15"}}},
    {"TagsUnderC",
     [] {
         mod_builder m(31, 8, "8CHN");
         m.sample(0, "s", 12).note(0, 3, 7, 1, 200, 10, 0x33);
         return m;
     },
     {{}, {"-c", "8", "-i", "31"}, {"-c", "4", "-i", "31"}, {"-c", "2", "-i", "31"}}},
    {"UnknownTagUnderC",
     [] {
         mod_builder m(31, 10, "10CH");
         m.sample(0, "s", 12).note(0, 3, 9, 1, 200);
         return m;
     },
     {{"-c", "10", "-i", "31"}}},
    {"NoInstrumentRecords",
     [] {
         mod_builder m(0, 4, "Ab\x01\xff");
         m.note(0, 3, 2, 7, 300, 12, 100);
         m.trailing(17);
         return m;
     },
     {{"-c", "4"}, {"-c", "4", "-i", "0"}}},
    {"UnusedPatterns",
     [] {
         mod_builder m;
         m.patterns(5).song({2, 0});
         m.note(1, 0, 0, 1, 428, 5, 0x11).note(3, 5, 2, 2, 214, 15, 0).note(4, 63, 3, 3, 113, 8, 0);
         m.sample(0, "one", 8).sample(2, "three", 8);
         return m;
     }},
    {"LargestSamples",
     [] {
         mod_builder m;
         m.sample(0, "biggest", 65535, 0, 64, 100, 65435).sample(1, "next", 65535, 0, 64, 0, 65535);
         return m;
     }},
};

class ExactRoundTrip : public ::testing::TestWithParam<exact_case> {};

std::vector<std::uint8_t> image_of(const exact_case& c)
{
    if (c.file != nullptr) {
        const std::string bytes = modtest::read_file(std::string(BRINDLE_SOURCE_DIR) + "/" + c.file);
        return {bytes.begin(), bytes.end()};
    }
    return c.module().bytes();
}

TEST_P(ExactRoundTrip, TheListingGivesTheModuleBack)
{
    const exact_case& c = GetParam();
    const std::vector<std::uint8_t> image = image_of(c);
    const std::string module(image.begin(), image.end());
    for (const options& layout : c.layouts) {
        for (const options& format : formats) {
            options o = layout;
            o.insert(o.end(), format.begin(), format.end());
            std::string shown;
            for (const std::string& a : o)
                shown += " " + a;
            SCOPED_TRACE("options:" + shown);
            options exact = o;
            exact.push_back("-x");
            const modtest::round_trip r = modtest::assemble_round_trip(image, exact);
            ASSERT_EQ(r.first.status, 0) << r.first.err;
            ASSERT_EQ(r.assembler.status, 0) << r.assembler.err;
            EXPECT_EQ(r.assembler.err, "");
            EXPECT_TRUE(r.module == module) << "the assembled module differs";
            // Its own exact listing is the same again, and it writes the
            // same sample files.
            EXPECT_EQ(modtest::without_filename_line(r.second.out), modtest::without_filename_line(r.first.out));
            EXPECT_EQ(r.second_files, r.first_files);

            // The listing of the same options with -u, every line of it in
            // its place.
            options plain = o;
            plain.push_back("-u");
            const modtest::run_result u = modtest::run_image(image, plain);
            ASSERT_EQ(u.status, 0) << u.err;
            EXPECT_EQ(without_added_lines(r.first.out), u.out);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, ExactRoundTrip, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<exact_case>& p) { return std::string(p.param.name); });

// An exact listing kept where its line ends become CR LF (a checkout on
// another system, an editor's setting) gives every module back all the
// same, also the names that hold a carriage return before a line feed or
// at their end.
TEST(ExactListing, CrLfLineEndsGiveEveryModuleBack)
{
    for (const exact_case& c : cases) {
        const std::vector<std::uint8_t> image = image_of(c);
        for (options o : c.layouts) {
            SCOPED_TRACE(c.name);
            o.push_back("-x");
            const modtest::run_result listed = modtest::run_image(image, o);
            ASSERT_EQ(listed.status, 0) << listed.err;
            std::string crlf;
            for (const char ch : listed.out) {
                if (ch == '\n')
                    crlf.push_back('\r');
                crlf.push_back(ch);
            }
            modtest::temp_dir dir;
            const modtest::run_result r = modtest::assemble_listing(dir, crlf);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(modtest::read_file(dir / "b.mod") == std::string(image.begin(), image.end()))
                << "the assembled module differs";
        }
    }
}

// A module stored as trackers store one lists exactly as with -u, but for
// the lines of its restart byte and its first sample words.
TEST(ExactListing, CleanModuleAddsOnlyRestartAndFirstWords)
{
    mod_builder m = tracker_module();
    m.restart(120);
    const modtest::run_result x = modtest::run_image(m.bytes(), {"-x"});
    const modtest::run_result u = modtest::run_image(m.bytes(), {"-u"});
    ASSERT_EQ(x.status, 0) << x.err;
    std::string added;
    for (const std::string& line : lines_of(x.out))
        if (is_added(line))
            added += line + "\n";
    // The ramp of the builder: instrument 0's first bytes 0 and 3,
    // instrument 1's 17 and 20.
    EXPECT_EQ(added, " stored_first_word 0 3\n stored_first_word 17 20\nstored_end_jump_pos 120\n");
    EXPECT_EQ(without_added_lines(x.out), u.out);
    EXPECT_EQ(x.err, u.err);
}

TEST(ExactListing, ImpliesUnusedPatterns)
{
    mod_builder m;
    m.patterns(3).song({1}).note(0, 0, 0, 1, 428).note(2, 1, 1, 2, 214);
    const modtest::run_result x = modtest::run_image(m.bytes(), {"-x", "-v"});
    const modtest::run_result u = modtest::run_image(m.bytes(), {"-u", "-v"});
    EXPECT_EQ(without_added_lines(x.out), u.out);
    EXPECT_EQ(x.err, u.err);
    EXPECT_EQ(x.status, 0);
}

TEST(ExactListing, RefusedWithoutPatternsOrSamples)
{
    const std::vector<std::uint8_t> image = mod_builder().bytes();
    const struct {
        options args;
        std::string message;
    } refusals[] = {
        {{"-x", "-np"}, "Bad option -x with -np: an exact listing holds every pattern and every sample\n"},
        {{"-ns", "-x"}, "Bad option -x with -ns: an exact listing holds every pattern and every sample\n"},
        {{"-NP", "-xx", "-nS"}, "Bad option -x with -np and -ns: an exact listing holds every pattern and every sample\n"},
    };
    for (const auto& c : refusals) {
        const modtest::run_result r = modtest::run_image(image, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.message);
    }
}

} // namespace
