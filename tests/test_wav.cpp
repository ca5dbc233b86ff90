// RIFF WAVE sample files through the real program, byte for byte. The
// expected files are put together here from the WAVE layout: the header
// with every size, the data with its top bits inverted, and the LIST/INFO
// chunk with the instrument's name, the software name and the comment.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "support/listing_text.h"
#include "support/little_endian.h"
#include "modkit/mod_builder.h"
#include "support/run_binary.h"

namespace {

using modbuild::mod_builder;
using modtest::le32_at;
using modtest::put_le16;
using modtest::put_le32;
using modtest::run_result;

struct workspace {
    modtest::temp_dir dir;

    void put(const mod_builder& m) const { ASSERT_TRUE(m.write(dir / "song.mod")); }
    run_result run(const std::vector<std::string>& args) const
    {
        modtest::run_options opts;
        opts.cwd = dir.path();
        return modtest::run_brindle(args, opts);
    }
    std::string file(const std::string& name) const { return modtest::read_file(dir / name); }
};

std::uint32_t even(std::uint32_t x) { return x % 2 == 0 ? x : x + 1; }


// A text with its terminator, and one more zero byte when that makes the
// count even.
void put_text(std::string& out, const std::string& text)
{
    out += text;
    out.push_back('\0');
    if ((text.size() + 1) % 2 != 0)
        out.push_back('\0');
}

// The whole WAVE file for one instrument: its name, the comment the INFO
// chunk carries, and its emitted bytes as stored in the module.
std::string expected_wav(const std::string& name, const std::string& comment, const std::string& stored,
                         std::uint32_t rate, bool info)
{
    const auto d = static_cast<std::uint32_t>(stored.size());
    const auto n = static_cast<std::uint32_t>(name.size() + 1);
    const auto c = static_cast<std::uint32_t>(comment.size() + 1);
    const std::uint32_t list = info ? even(n) + even(c) + 56 : 0;
    std::string out;
    out += "RIFF";
    put_le32(out, list + even(d) + 16 + 20);
    out += "WAVE";
    out += "fmt ";
    put_le32(out, 16);
    put_le16(out, 1);
    put_le16(out, 1);
    put_le32(out, rate);
    put_le32(out, rate);
    put_le16(out, 1);
    put_le16(out, 8);
    out += "data";
    put_le32(out, d);
    for (const char b : stored)
        out.push_back(static_cast<char>(static_cast<std::uint8_t>(b) ^ 0x80));
    if (info) {
        out += "LIST";
        put_le32(out, even(n) + 20 + even(c) + 28);
        out += "INFO";
        out += "INAM";
        put_le32(out, n);
        put_text(out, name);
        out += "ISFT";
        put_le32(out, 19);
        put_text(out, "Brindlemaker v0.00");
        out += "ICMT";
        put_le32(out, c);
        put_text(out, comment);
    }
    return out;
}

std::string bytes_at(const std::string& f, std::size_t at, std::size_t count) { return f.substr(at, count); }

} // namespace

// The instrument "bass": 100 words, volume 64, stored finetune nibble 0xD
// (-3), stored repeat 10 and 89. 100 = 10 + 89 + 1, so the reader keeps the
// repeat length 89. D = 198, comment of 57 characters (c = 58), L = 120.
TEST(WaveFile, DefaultRateWithInfo)
{
    workspace w;
    mod_builder m;
    m.song_name("wave").sample(0, "bass", 100, 0x0D, 64, 10, 89);
    w.put(m);
    const run_result r = w.run({"-np", "-f", "w", "song.mod"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, modtest::header_block("song.mod", "wave") +
                     "assume sample_number 0\n"
                     " sample_name bass\n"
                     " sample_finetune -3\n"
                     " repeat_offset 20 repeat_length 178\n"
                     " sample_format wav\n"
                     " sample_filename inst0.wav\n"
                     "pattern = {\t0 }\n");

    const std::string f = w.file("inst0.wav");
    ASSERT_EQ(f.size(), 362u);
    EXPECT_EQ(bytes_at(f, 0, 4), "RIFF");
    EXPECT_EQ(le32_at(f, 4), 354u);
    EXPECT_EQ(bytes_at(f, 8, 8), "WAVEfmt ");
    EXPECT_EQ(le32_at(f, 16), 16u);
    EXPECT_EQ(bytes_at(f, 20, 4), std::string("\x01\x00\x01\x00", 4));
    EXPECT_EQ(le32_at(f, 24), 16574u);
    EXPECT_EQ(le32_at(f, 28), 16574u);
    EXPECT_EQ(bytes_at(f, 32, 4), std::string("\x01\x00\x08\x00", 4));
    EXPECT_EQ(bytes_at(f, 36, 4), "data");
    EXPECT_EQ(le32_at(f, 40), 198u);
    EXPECT_EQ(bytes_at(f, 242, 4), "LIST");
    EXPECT_EQ(le32_at(f, 246), 112u);
    EXPECT_EQ(bytes_at(f, 250, 8), "INFOINAM");
    EXPECT_EQ(le32_at(f, 258), 5u);
    EXPECT_EQ(bytes_at(f, 262, 6), std::string("bass\0\0", 6));
    EXPECT_EQ(bytes_at(f, 268, 4), "ISFT");
    EXPECT_EQ(le32_at(f, 272), 19u);
    EXPECT_EQ(bytes_at(f, 276, 20), std::string("Brindlemaker v0.00\0\0", 20));
    EXPECT_EQ(bytes_at(f, 296, 4), "ICMT");
    EXPECT_EQ(le32_at(f, 300), 58u);
    EXPECT_EQ(bytes_at(f, 304, 58),
              std::string("Volume: 64 Finetune: -3 RepeatOffset: 10 RepeatLength: 89\0", 58));
    EXPECT_EQ(f, expected_wav("bass", "Volume: 64 Finetune: -3 RepeatOffset: 10 RepeatLength: 89", m.emitted(0),
                              16574, true));
}

// The top bit of every byte inverted: 0x80 0xFF 0x00 0x7F become
// 0x00 0x7F 0x80 0xFF.
TEST(WaveFile, SampleBytesTopBitInverted)
{
    workspace w;
    mod_builder m;
    m.song_name("wave").sample(0, "flip", 3).sample_data(0, {0x12, 0x34, 0x80, 0xFF, 0x00, 0x7F});
    w.put(m);
    const run_result r = w.run({"-np", "-f", "w1", "song.mod"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string f = w.file("inst0.wav");
    ASSERT_EQ(f.size(), 48u);
    EXPECT_EQ(le32_at(f, 40), 4u);
    EXPECT_EQ(bytes_at(f, 44, 4), std::string("\x00\x7F\x80\xFF", 4));
}

// A file 2 bytes short of two patterns: the last instrument is cut from 2
// words to 1, so D = 0 and the LIST chunk follows the data header at 44.
TEST(WaveFile, OneWordInstrumentHasNoData)
{
    const std::string comment = "Volume: 64 Finetune: 0 RepeatOffset: 0 RepeatLength: 0";
    for (const bool info : {true, false}) {
        SCOPED_TRACE(info ? "-f w" : "-f w1");
        workspace w;
        mod_builder m;
        m.song_name("wave").patterns(2).sample(0, "cut", 2).trailing(-2);
        w.put(m);
        const run_result r = w.run({"-np", "-f", info ? "w" : "w1", "song.mod"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const std::string f = w.file("inst0.wav");
        EXPECT_EQ(le32_at(f, 40), 0u);
        if (info) {
            // n = 4, c = 55 (padded to 56): L = 4 + 56 + 56.
            ASSERT_EQ(f.size(), 160u);
            EXPECT_EQ(le32_at(f, 4), 152u);
            EXPECT_EQ(bytes_at(f, 44, 4), "LIST");
            EXPECT_EQ(le32_at(f, 48), 108u);
        } else {
            ASSERT_EQ(f.size(), 44u);
            EXPECT_EQ(le32_at(f, 4), 36u);
        }
        EXPECT_EQ(f, expected_wav("cut", comment, "", info ? 16574 : 11025, info));
    }
}

struct wave_case {
    const char* label;
    std::vector<std::string> args;
    modbuild::record inst;  // instrument 0 as stored
    std::string comment;
    std::uint32_t rate;
    bool info;
};

// A failure names the case by its label and its command line.
void PrintTo(const wave_case& c, std::ostream* os)
{
    *os << c.label << ":";
    for (const std::string& a : c.args)
        *os << " " << a;
}

class WaveFiles : public ::testing::TestWithParam<wave_case> {};

TEST_P(WaveFiles, MatchLayout)
{
    const wave_case& c = GetParam();
    workspace w;
    mod_builder m;
    m.song_name("wave").sample(0, c.inst);
    w.put(m);
    const run_result r = w.run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string f = w.file("inst0.wav");
    const std::string data = m.emitted(0);
    EXPECT_EQ(le32_at(f, 24), c.rate);
    EXPECT_EQ(le32_at(f, 28), c.rate);
    if (!c.info) {
        EXPECT_EQ(f.size(), 44 + data.size());
        EXPECT_EQ(le32_at(f, 4), 36 + data.size());
    }
    EXPECT_EQ(f, expected_wav(c.inst.name, c.comment, data, c.rate, c.info));
}

const modbuild::record bass("bass", 100, 0x0D, 64, 10, 89);
const std::string bass_comment = "Volume: 64 Finetune: -3 RepeatOffset: 10 RepeatLength: 89";

// Which -f values give which rate, and INFO or not, is the option scan's
// (OptionScan.WaveRateAndInfoOnlyEverLeaveTheirDefaults in test_cli.cpp);
// here the layout of each kind of file.
INSTANTIATE_TEST_SUITE_P(
    Layout, WaveFiles,
    ::testing::Values(
        wave_case{"LowRateNoInfo", {"-np", "-f", "w1", "song.mod"}, bass, bass_comment, 11025, false},
        // INAM size 1: the terminator and one pad byte.
        wave_case{"EmptyName", {"-np", "-f", "w", "song.mod"}, {"", 10, 0, 64, 0, 0},
                  "Volume: 64 Finetune: 0 RepeatOffset: 0 RepeatLength: 0", 16574, true},
        // INAM size 23 in 24 bytes.
        wave_case{"LongestName", {"-np", "-f", "w", "song.mod"}, {"abcdefghijklmnopqrstuv", 10, 0, 64, 0, 0},
                  "Volume: 64 Finetune: 0 RepeatOffset: 0 RepeatLength: 0", 16574, true},
        // Comment of 54 characters: c = 55, one pad byte.
        wave_case{"NegativeFinetuneVolumeZeroNoRepeat", {"-np", "-f", "w", "song.mod"}, {"neg", 10, 0x08, 0, 0, 0},
                  "Volume: 0 Finetune: -8 RepeatOffset: 0 RepeatLength: 0", 16574, true},
        // The high nibble of the finetune byte is ignored, volume 65 becomes
        // 64, a stored repeat length of 1 means no repeat.
        wave_case{"ValuesAfterRepair", {"-np", "-f", "w", "song.mod"}, {"fix", 10, 0xF7, 65, 0, 1},
                  "Volume: 64 Finetune: 7 RepeatOffset: 0 RepeatLength: 0", 16574, true},
        wave_case{"RepeatLengthOneLess", {"-np", "-f", "w", "song.mod"}, {"loop", 10, 0x0F, 1, 2, 5},
                  "Volume: 1 Finetune: -1 RepeatOffset: 2 RepeatLength: 4", 16574, true},
        wave_case{"RepeatOffsetPastEnd", {"-np", "-f", "w", "song.mod"}, {"far", 10, 0, 64, 12, 3},
                  "Volume: 64 Finetune: 0 RepeatOffset: 10 RepeatLength: 0", 16574, true},
        // The longest comment, 63 characters (c = 64), and the longest
        // instrument, its data in 32 chunks.
        wave_case{"LongestCommentAndData", {"-np", "-f", "w", "song.mod"},
                  {"long", 65535, 0x08, 64, 10000, 50000},
                  "Volume: 64 Finetune: -8 RepeatOffset: 10000 RepeatLength: 49999", 16574, true}),
    [](const ::testing::TestParamInfo<wave_case>& p) { return std::string(p.param.label); });

// Every instrument's file carries its own sizes, name and parameters.
TEST(WaveFile, EachInstrumentItsOwnFile)
{
    workspace w;
    mod_builder m;
    m.song_name("wave").sample(0, "bass", 100, 0x0D, 64, 10, 89).sample(4, "hihat", 7, 0x02, 30, 1, 3);
    w.put(m);
    const run_result r = w.run({"-np", "-f", "w", "song.mod"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(w.file("inst0.wav"), expected_wav("bass", bass_comment, m.emitted(0), 16574, true));
    EXPECT_EQ(w.file("inst4.wav"), expected_wav("hihat", "Volume: 30 Finetune: 2 RepeatOffset: 1 RepeatLength: 2",
                                                m.emitted(4), 16574, true));
}

// The INAM sub-chunk of a 10-word instrument (D = 18, LIST at 62): its size
// counts the terminator, the pad byte follows when that size is odd.
TEST(WaveFile, NameSubChunkSizes)
{
    struct name_case {
        std::string name;
        std::uint32_t size;
        std::string bytes;  // the name field as written
    };
    const std::vector<name_case> cases{
        {"", 1, std::string("\0\0", 2)},
        {"ab", 3, std::string("ab\0\0", 4)},
        {"abc", 4, std::string("abc\0", 4)},
        {"abcdefghijklmnopqrstuv", 23, std::string("abcdefghijklmnopqrstuv\0\0", 24)},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.name);
        workspace w;
        mod_builder m;
        m.song_name("wave").sample(0, c.name, 10);
        w.put(m);
        ASSERT_EQ(w.run({"-np", "-f", "w", "song.mod"}).status, 0);
        const std::string f = w.file("inst0.wav");
        EXPECT_EQ(bytes_at(f, 62, 16), std::string("LIST") + bytes_at(f, 66, 4) + "INFOINAM");
        EXPECT_EQ(le32_at(f, 78), c.size);
        EXPECT_EQ(bytes_at(f, 82, c.bytes.size()), c.bytes);
        EXPECT_EQ(bytes_at(f, 82 + c.bytes.size(), 4), "ISFT");
    }
}
