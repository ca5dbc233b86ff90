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
#include "samplefiles/sample_codecs.h"
#include "samplefiles/wav.h"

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

// The RIFF header, the fmt chunk and the data chunk's header of a file whose
// data is `d` bytes, followed by chunks of `after` bytes in all.
std::string wave_header(std::uint32_t d, std::uint32_t rate, std::uint32_t after)
{
    std::string out;
    out += "RIFF";
    put_le32(out, after + even(d) + 16 + 20);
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
    return out;
}

// The sample bytes as stored, each with its top bit inverted.
std::string flipped(const std::string& stored)
{
    std::string out;
    for (const char b : stored)
        out.push_back(static_cast<char>(static_cast<std::uint8_t>(b) ^ 0x80));
    return out;
}

// The LIST/INFO chunk with the instrument's name and the comment.
std::string list_chunk(const std::string& name, const std::string& comment)
{
    const auto n = static_cast<std::uint32_t>(name.size() + 1);
    const auto c = static_cast<std::uint32_t>(comment.size() + 1);
    std::string out;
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
    return out;
}

// The whole WAVE file for one instrument: its name, the comment the INFO
// chunk carries, and its emitted bytes as stored in the module.
std::string expected_wav(const std::string& name, const std::string& comment, const std::string& stored,
                         std::uint32_t rate, bool info)
{
    const std::string list = info ? list_chunk(name, comment) : "";
    return wave_header(static_cast<std::uint32_t>(stored.size()), rate, static_cast<std::uint32_t>(list.size())) +
           flipped(stored) + list;
}

std::string bytes_at(const std::string& f, std::size_t at, std::size_t count) { return f.substr(at, count); }

} // namespace

// The instrument "bass": 100 words, volume 64, stored finetune nibble 0xD
// (-3), stored repeat 10 and 89. 100 = 10 + 89 + 1, so the reader keeps the
// repeat length 89. D = 198, comment of 57 characters (c = 58), L = 120.
// The module model's default rate is the one the WAVE writer and reader
// know as the common one, and -f w1's the other.
TEST(WaveFile, TheModelsDefaultRateIsTheWritersCommonRate)
{
    EXPECT_EQ(mod_state{}.wav_rate, wave_rate);
    EXPECT_EQ(wave_rate, 16574u);
    EXPECT_EQ(plain_wave_rate, 11025u);
}

// Every format that the listing names makes files and reads them back: its
// codec has both directions; the listing's own format has none.
TEST(SampleCodecs, EveryFormatWithAListingNameHasBothDirections)
{
    for (const sample_format_record& f : sample_formats)
        EXPECT_EQ(codec_is_whole(codec_of(f.format)), f.listing_name != nullptr) << f.option_letter;
}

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

// ---------------------------------------------------------------------------
// -f l: the whole sample, and a smpl chunk between the data and the LIST
// chunk with the root note and the loop after the reader's repairs.

// The smpl chunk: no maker or product, the frame period in nanoseconds, the
// root note, no SMPTE offset, the loop count, no sampler data; then the loop
// (identifier 0, forward, first and last frame, no fraction, for ever).
struct smpl_fields {
    std::uint32_t period;
    std::uint32_t unity_note;
    std::uint32_t pitch_fraction;
    bool loops;
    std::uint32_t start = 0;
    std::uint32_t end = 0;  // the loop's last frame
};

std::string smpl_chunk(const smpl_fields& f)
{
    std::string out = "smpl";
    put_le32(out, f.loops ? 60 : 36);
    for (const std::uint32_t v : {0u, 0u, f.period, f.unity_note, f.pitch_fraction, 0u, 0u, f.loops ? 1u : 0u, 0u})
        put_le32(out, v);
    if (f.loops) {
        for (const std::uint32_t v : {0u, 0u, f.start, f.end, 0u, 0u})
            put_le32(out, v);
    }
    return out;
}

struct wavloop_case {
    const char* label;
    std::vector<std::string> before;  // options before -f l
    std::vector<std::string> after;   // options after it
    modbuild::record inst;            // instrument 0 as stored
    long trailing;                    // bytes cut from the file (negative) for the truncation repair
    std::uint16_t words;              // the instrument's length after the reader's repairs
    std::string comment;              // empty: no INFO chunk
    std::uint32_t rate;
    smpl_fields smpl;
    std::string file = "inst0.wav";
    const char* value = "l";          // the value of -f
};

void PrintTo(const wavloop_case& c, std::ostream* os) { *os << c.label; }

class WholeSampleFiles : public ::testing::TestWithParam<wavloop_case> {};

// The file byte for byte; the listing and the messages are those of -f w
// with the same options, the sample_format line naming wavloop.
TEST_P(WholeSampleFiles, MatchLayout)
{
    const wavloop_case& c = GetParam();
    workspace w;
    mod_builder m;
    m.song_name("wave").sample(0, c.inst);
    if (c.trailing != 0)
        m.patterns(2).trailing(c.trailing);
    w.put(m);
    const auto command = [&](const char* format) {
        std::vector<std::string> args{"-v", "-np"};
        args.insert(args.end(), c.before.begin(), c.before.end());
        args.insert(args.end(), {"-f", format});
        args.insert(args.end(), c.after.begin(), c.after.end());
        args.push_back("song.mod");
        return args;
    };
    const run_result wav = w.run(command("w"));
    ASSERT_EQ(wav.status, 0) << wav.err;
    const run_result r = w.run(command(c.value));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, wav.err);
    std::string listing = wav.out;
    const std::string line = " sample_format wav\n";
    ASSERT_NE(listing.find(line), std::string::npos);
    listing.replace(listing.find(line), line.size(), " sample_format wavloop\n");
    EXPECT_EQ(r.out, listing);

    const std::string whole = m.stored(0).substr(0, 2u * c.words);
    const std::string list = c.comment.empty() ? "" : list_chunk(c.inst.name, c.comment);
    const std::string smpl = smpl_chunk(c.smpl);
    const std::string expected = wave_header(static_cast<std::uint32_t>(whole.size()), c.rate,
                                             static_cast<std::uint32_t>(smpl.size() + list.size())) +
                                 flipped(whole) + smpl + list;
    const std::string f = w.file(c.file);
    EXPECT_EQ(f.size(), expected.size());
    EXPECT_EQ(f, expected);
    // The first word is in the file: frame k is byte k of the instrument.
    ASSERT_GE(f.size(), 46u);
    EXPECT_EQ(le32_at(f, 40), 2u * c.words);
    EXPECT_EQ(static_cast<std::uint8_t>(f[44]), static_cast<std::uint8_t>(whole[0] ^ 0x80));
}

// 16574 Hz: a frame of 60335 ns; 11025 Hz: 90703 ns. The root note is
// 60 - f/8 semitones at 16574 Hz, 7.06 semitones lower at 11025 Hz.
INSTANTIATE_TEST_SUITE_P(
    Layout, WholeSampleFiles,
    ::testing::Values(
        // Stored repeat 10 and 50 words: the loop is words 10 to 59, bytes 20
        // to 119. Finetune -3: root 60 and 3/8. A name of 3 characters: INAM 4.
        wavloop_case{"LoopInTheMiddle", {}, {}, {"mid", 100, 0x0D, 64, 10, 50}, 0, 100,
                     "Volume: 64 Finetune: -3 RepeatOffset: 10 RepeatLength: 49", 16574,
                     {60335, 60, 0x60000000, true, 20, 119}},
        // The loop begins at the first byte, which the file now holds.
        // Finetune 1: root 59 and 7/8. A name of 4 characters: INAM 5, padded.
        wavloop_case{"LoopFromOffsetZero", {}, {}, {"zero", 64, 0x01, 64, 0, 32}, 0, 64,
                     "Volume: 64 Finetune: 1 RepeatOffset: 0 RepeatLength: 31", 16574,
                     {60335, 59, 0xE0000000, true, 0, 63}},
        // Stored to the very end: words 10 to 39, bytes 20 to 79 of 80.
        // Finetune 7: root 59 and 1/8.
        wavloop_case{"LoopToTheEnd", {}, {}, {"end", 40, 0x07, 48, 10, 30}, 0, 40,
                     "Volume: 48 Finetune: 7 RepeatOffset: 10 RepeatLength: 29", 16574,
                     {60335, 59, 0x20000000, true, 20, 79}},
        // Stored one word short of the end (100 = 10 + 89 + 1): the listing
        // runs it to the end (RepeatLength 89), the smpl loop is the 89 words
        // that players loop, bytes 20 to 197. Finetune -8: root 61.
        wavloop_case{"LoopEndingOneWordEarlyAsPlayed", {}, {}, {"qav", 100, 0x08, 64, 10, 89}, 0, 100,
                     "Volume: 64 Finetune: -8 RepeatOffset: 10 RepeatLength: 89", 16574,
                     {60335, 61, 0, true, 20, 197}},
        // The same from the first word: 50 = 0 + 49 + 1, bytes 0 to 97.
        wavloop_case{"LoopEndingOneWordEarlyFromOffsetZero", {}, {}, {"qav0", 50, 0, 64, 0, 49}, 0, 50,
                     "Volume: 64 Finetune: 0 RepeatOffset: 0 RepeatLength: 49", 16574,
                     {60335, 60, 0, true, 0, 97}},
        // A stored loop of one word one word before the end (20 = 18 + 1 +
        // 1): listed as one word, played as none.
        wavloop_case{"OneWordLoopEndingEarlyIsNone", {}, {}, {"qav1", 20, 0, 64, 18, 1}, 0, 20,
                     "Volume: 64 Finetune: 0 RepeatOffset: 18 RepeatLength: 1", 16574, {60335, 60, 0, false}},
        // Ending one word early (20 = 10 + 9 + 1), then cut by the
        // truncation repair to 19 words: the listing's 8 and the played 9
        // words from word 10 both end at the new last byte, 37.
        wavloop_case{"LoopEndingEarlyThenTruncated", {}, {}, {"qavcut", 20, 0, 64, 10, 9}, -2, 19,
                     "Volume: 64 Finetune: 0 RepeatOffset: 10 RepeatLength: 8", 16574,
                     {60335, 60, 0, true, 20, 37}},
        // Ending one word early only at the truncated length (19 = 10 + 8 +
        // 1): read at 20 words it is 8 words that players loop, bytes 20
        // to 35, in the listing and in the file.
        wavloop_case{"LoopEndingEarlyOnlyAfterTruncation", {}, {}, {"newqav", 20, 0, 64, 10, 8}, -2, 19,
                     "Volume: 64 Finetune: 0 RepeatOffset: 10 RepeatLength: 7", 16574,
                     {60335, 60, 0, true, 20, 35}},
        // Past the end (50 + 60 words of 100): cut to end at the last byte.
        wavloop_case{"RepairCutsTheLoop", {}, {}, {"cut", 100, 0, 64, 50, 60}, 0, 100,
                     "Volume: 64 Finetune: 0 RepeatOffset: 50 RepeatLength: 49", 16574,
                     {60335, 60, 0, true, 100, 199}},
        // The last sample of a file 2 bytes short loses a word (20 to 19),
        // and its loop from word 10 is cut to end at the new last byte, 37.
        wavloop_case{"TruncationCutsTheLoop", {}, {}, {"trunc", 20, 0, 64, 10, 10}, -2, 19,
                     "Volume: 64 Finetune: 0 RepeatOffset: 10 RepeatLength: 8", 16574,
                     {60335, 60, 0, true, 20, 37}},
        // Starting past the end: turned off, no loop in the chunk.
        wavloop_case{"RepairTurnsTheLoopOff", {}, {}, {"off", 50, 0, 64, 60, 5}, 0, 50,
                     "Volume: 64 Finetune: 0 RepeatOffset: 50 RepeatLength: 0", 16574, {60335, 60, 0, false}},
        // A stored repeat length of 1 is no loop.
        wavloop_case{"NoLoop", {}, {}, {"none", 30, 0, 64, 0, 1}, 0, 30,
                     "Volume: 64 Finetune: 0 RepeatOffset: 0 RepeatLength: 0", 16574, {60335, 60, 0, false}},
        // A file cut 2 bytes short of two patterns: one word left, both its
        // bytes in the file.
        wavloop_case{"OneWordAfterTruncation", {}, {}, {"one", 2, 0, 64, 0, 0}, -2, 1,
                     "Volume: 64 Finetune: 0 RepeatOffset: 0 RepeatLength: 0", 16574, {60335, 60, 0, false}},
        // An earlier -f w1 sets 11025 Hz and no INFO for -f l too: the root
        // lies 7.06 semitones lower, 52 and 0.94.
        wavloop_case{"AfterLowRate", {"-f", "w1"}, {}, {"low", 100, 0, 64, 10, 50}, 0, 100, "", 11025,
                     {90703, 52, 0xF13963AC, true, 20, 119}},
        // A second character changes nothing: 16574 Hz with INFO.
        wavloop_case{"SecondCharacterIgnored", {}, {}, {"even", 10, 0, 64, 2, 3}, 0, 10,
                     "Volume: 64 Finetune: 0 RepeatOffset: 2 RepeatLength: 2", 16574,
                     {60335, 60, 0, true, 4, 9}, "inst0.wav", "l1"},
        // -s names the file; the layout is the same.
        wavloop_case{"WithSuffix", {}, {"-s", ".smp"}, {"named", 10, 0x0F, 64, 2, 3}, 0, 10,
                     "Volume: 64 Finetune: -1 RepeatOffset: 2 RepeatLength: 2", 16574,
                     {60335, 60, 0x20000000, true, 4, 9}, "inst0.smp"},
        // The longest instrument, its data in 33 chunks of the sample pass.
        wavloop_case{"Longest", {}, {}, {"long", 65535, 0x08, 64, 10000, 50000}, 0, 65535,
                     "Volume: 64 Finetune: -8 RepeatOffset: 10000 RepeatLength: 49999", 16574,
                     {60335, 61, 0, true, 20000, 119999}}),
    [](const ::testing::TestParamInfo<wavloop_case>& p) { return std::string(p.param.label); });

// Instruments after a zeroed one whose two bytes are in the file: each
// file still begins at its own instrument's first byte.
TEST(WholeSampleFile, EachInstrumentFromItsFirstByte)
{
    workspace w;
    mod_builder m;
    m.song_name("wave").sample(0, "a", 5).sample(1, "zeroed", 1).sample(2, "b", 7, 0, 64, 0, 7);
    w.put(m);
    ASSERT_EQ(w.run({"-np", "-f", "l", "song.mod"}).status, 0);
    const std::string a = w.file("inst0.wav");
    const std::string b = w.file("inst2.wav");
    EXPECT_FALSE(modtest::file_exists(w.dir / "inst1.wav"));
    EXPECT_EQ(bytes_at(a, 44, 10), flipped(m.stored(0)));
    EXPECT_EQ(bytes_at(b, 44, 14), flipped(m.stored(2)));
    // Instrument 2 loops over all its 14 bytes.
    EXPECT_EQ(bytes_at(b, 58, 4), "smpl");
    EXPECT_EQ(le32_at(b, 58 + 8 + 36 + 8), 0u);
    EXPECT_EQ(le32_at(b, 58 + 8 + 36 + 12), 13u);
}

// The root note of every finetune at both rates, against values worked out
// apart with 60-digit arithmetic. At 16574 Hz each eighth of a semitone is
// 2^29 of the fraction; at 11025 Hz the fraction below each eighth is the
// same 0x113963AC.
TEST(WholeSampleFile, RootNoteOfEveryFinetune)
{
    struct row {
        int finetune;
        std::uint32_t note_16574, fraction_16574, note_11025, fraction_11025;
    };
    const row rows[] = {
        {-8, 61, 0x00000000, 53, 0xF13963AC}, {-7, 60, 0xE0000000, 53, 0xD13963AC},
        {-6, 60, 0xC0000000, 53, 0xB13963AC}, {-5, 60, 0xA0000000, 53, 0x913963AC},
        {-4, 60, 0x80000000, 53, 0x713963AC}, {-3, 60, 0x60000000, 53, 0x513963AC},
        {-2, 60, 0x40000000, 53, 0x313963AC}, {-1, 60, 0x20000000, 53, 0x113963AC},
        {0, 60, 0x00000000, 52, 0xF13963AC},  {1, 59, 0xE0000000, 52, 0xD13963AC},
        {2, 59, 0xC0000000, 52, 0xB13963AC},  {3, 59, 0xA0000000, 52, 0x913963AC},
        {4, 59, 0x80000000, 52, 0x713963AC},  {5, 59, 0x60000000, 52, 0x513963AC},
        {6, 59, 0x40000000, 52, 0x313963AC},  {7, 59, 0x20000000, 52, 0x113963AC},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.finetune);
        const midi_pitch high = root_note(r.finetune, 16574);
        EXPECT_EQ(high.unity_note, r.note_16574);
        EXPECT_EQ(high.pitch_fraction, r.fraction_16574);
        const midi_pitch low = root_note(r.finetune, 11025);
        EXPECT_EQ(low.unity_note, r.note_11025);
        EXPECT_EQ(low.pitch_fraction, r.fraction_11025);
    }
    EXPECT_EQ(sample_period_ns(16574), 60335u);
    EXPECT_EQ(sample_period_ns(11025), 90703u);
}
