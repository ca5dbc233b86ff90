// The 8SVX sample files of -f 8 through the real program, byte for byte,
// the files put together here from the IFF layout (support/svx_file.h): the
// voice header with the loop that players play, the rate, one octave, no
// compression and the volume; the name; the whole sample. Then read back by
// readers that share no code with the program: sox and soxi, libsndfile
// (tests/interop/sndfile_samples.cpp), and the loop set against libxmp's
// reading of the same module (tests/interop/xmp_sample.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "modkit/mod_builder.h"
#include "support/run_binary.h"
#include "support/svx_file.h"
#include "support/tools.h"

namespace {

using modbuild::mod_builder;
using modtest::run_result;

struct svx_case {
    const char* label;
    std::vector<std::string> before;  // options before -f 8
    std::vector<std::string> after;   // options after it
    modbuild::record inst;            // instrument 0 as stored
    long trailing;                    // bytes cut from the file (negative) for the truncation repair
    std::uint16_t words;              // the instrument's length after the reader's repairs
    std::uint32_t loop_start;         // bytes
    std::uint32_t loop_bytes;         // 0 = no loop
    std::uint16_t rate = 16574;
    std::string file = "inst0.8svx";
    const char* value = "8";          // the value of -f
};

void PrintTo(const svx_case& c, std::ostream* os) { *os << c.label; }

const svx_case cases[] = {
    // Stored repeat 10 and 50 words: bytes 20 to 119 repeat.
    {"LoopInTheMiddle", {}, {}, {"mid", 100, 0x0D, 64, 10, 50}, 0, 100, 20, 100},
    // From the first byte, which the body holds. Volume 1: 0x400.
    {"LoopFromOffsetZero", {}, {}, {"zero", 64, 0x01, 1, 0, 32}, 0, 64, 0, 64},
    // Stored one word short of the end (100 = 10 + 89 + 1): the listing runs
    // it to the end, the file holds the 89 words players loop. Volume 48.
    {"LoopEndingOneWordEarly", {}, {}, {"qav", 100, 0x08, 48, 10, 89}, 0, 100, 20, 178},
    // One stored word one word before the end: played as none.
    {"OneWordLoopEndingEarly", {}, {}, {"qav1", 20, 0, 64, 18, 1}, 0, 20, 0, 0},
    // Past the end (50 + 60 words of 100): cut at the end, 50 words.
    {"LoopCut", {}, {}, {"cut", 100, 0, 64, 50, 60}, 0, 100, 100, 100},
    // Starting past the end: no loop.
    {"LoopTurnedOff", {}, {}, {"off", 50, 0, 64, 60, 5}, 0, 50, 0, 0},
    // A stored repeat of one word is no loop. Volume 0.
    {"NoLoop", {}, {}, {"none", 30, 0, 0, 0, 1}, 0, 30, 0, 0},
    // A file 2 bytes short: the last sample loses a word (20 to 19) and
    // its loop from word 10 ends at the new end, 9 words.
    {"TruncationCutsTheLoop", {}, {}, {"trunc", 20, 0, 64, 10, 10}, -2, 19, 20, 18},
    // One word left of two: its two bytes, no loop.
    {"OneWordAfterTruncation", {}, {}, {"one", 2, 0, 64, 0, 0}, -2, 1, 0, 0},
    // An earlier -f w1 sets 11025 Hz for -f 8 too.
    {"AfterLowRate", {"-f", "w1"}, {}, {"low", 100, 0, 64, 10, 50}, 0, 100, 20, 100, 11025},
    // Only the first character of the value counts.
    {"LongFormatWord", {}, {}, {"word", 10, 0, 64, 2, 3}, 0, 10, 4, 6, 16574, "inst0.8svx", "8svx"},
    // A name of odd length gets its zero inside the chunk; an empty name
    // an empty chunk; bytes of any value are kept; 22 bytes fill the record.
    {"EmptyName", {}, {}, {"", 10, 0, 64, 0, 0}, 0, 10, 0, 0},
    {"NameOfHighBytes", {}, {}, {"caf\xe9 \x01", 10, 0, 64, 0, 0}, 0, 10, 0, 0},
    {"LongestName", {}, {}, {"abcdefghijklmnopqrstuv", 10, 0, 64, 0, 0}, 0, 10, 0, 0},
    // -s names the file; the layout is the same.
    {"WithSuffix", {}, {"-s", ".iff"}, {"named", 10, 0x0F, 64, 2, 3}, 0, 10, 4, 6, 16574, "inst0.iff"},
    // The longest instrument, its body in many pieces of the sample pass.
    {"Longest", {}, {}, {"long", 65535, 0x08, 64, 10000, 50000}, 0, 65535, 20000, 100000},
};

class SvxFiles : public ::testing::TestWithParam<svx_case> {
protected:
    void SetUp() override
    {
        const svx_case& c = GetParam();
        m.song_name("svx").sample(0, c.inst);
        if (c.trailing != 0)
            m.patterns(2).trailing(c.trailing);
        ASSERT_TRUE(m.write(dir / "song.mod"));
        body = m.stored(0).substr(0, 2u * c.words);
    }

    run_result run(const char* format) const
    {
        const svx_case& c = GetParam();
        std::vector<std::string> args{"-v", "-np"};
        args.insert(args.end(), c.before.begin(), c.before.end());
        args.insert(args.end(), {"-f", format});
        args.insert(args.end(), c.after.begin(), c.after.end());
        args.push_back("song.mod");
        modtest::run_options opts;
        opts.cwd = dir.path();
        return modtest::run_brindle(args, opts);
    }

    modtest::temp_dir dir;
    mod_builder m;
    std::string body;
};

// The file byte for byte; the listing and the messages are those of -f w
// with the same options, but for the sample_format line naming 8svx and the
// file's name.
TEST_P(SvxFiles, MatchLayout)
{
    const svx_case& c = GetParam();
    const run_result wav = run("w");
    ASSERT_EQ(wav.status, 0) << wav.err;
    const run_result r = run(c.value);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, wav.err);
    std::string listing = wav.out;
    const std::string format_line = " sample_format wav\n";
    ASSERT_NE(listing.find(format_line), std::string::npos);
    listing.replace(listing.find(format_line), format_line.size(), " sample_format 8svx\n");
    const std::string wav_name = c.file == "inst0.8svx" ? "inst0.wav" : c.file;
    const std::string name_line = " sample_filename " + wav_name + "\n";
    ASSERT_NE(listing.find(name_line), std::string::npos);
    listing.replace(listing.find(name_line), name_line.size(), " sample_filename " + c.file + "\n");
    EXPECT_EQ(r.out, listing);

    const std::string expected =
        modtest::svx_as_written(c.inst.name, body, c.loop_start, c.loop_bytes, c.rate, c.inst.volume);
    const std::string f = modtest::read_file(dir / c.file);
    EXPECT_EQ(f.size(), expected.size());
    EXPECT_EQ(f, expected);
}

// soxi and sox: one channel of signed 8-bit samples at the rate, the whole
// sample as its frames.
TEST_P(SvxFiles, SoxReadsThem)
{
    const svx_case& c = GetParam();
    if (!modtest::have_tool("sox") || !modtest::have_tool("soxi"))
        GTEST_SKIP() << "sox is not installed";
    ASSERT_EQ(run(c.value).status, 0);
    const std::string file = dir / c.file;
    // soxi knows the type by the suffix.
    if (c.file == "inst0.8svx") {
        std::string shown;
        for (const char* field : {"-t", "-r", "-c", "-s", "-b", "-e"}) {
            const run_result info = modtest::run_tool({"soxi", field, file});
            EXPECT_EQ(info.status, 0) << field << ": " << info.err;
            shown += info.out;
        }
        EXPECT_EQ(shown, "8svx\n" + std::to_string(c.rate) + "\n1\n" + std::to_string(body.size()) +
                             "\n8\nSigned Integer PCM\n");
    }
    const std::string decoded = dir / "sox.s8";
    const run_result d = modtest::run_tool({"sox", "-t", "8svx", file, "-t", "s8", decoded});
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(modtest::read_file(decoded), body);
}

// libsndfile: an 8SVX file of signed 8-bit PCM, one channel, the rate, the
// whole sample.
TEST_P(SvxFiles, SndfileReadsThem)
{
    const svx_case& c = GetParam();
#ifndef SNDFILE_SAMPLES_BINARY
    GTEST_SKIP() << "built without libsndfile's development files";
#else
    ASSERT_EQ(run(c.value).status, 0);
    const std::string decoded = dir / "sndfile.s8";
    const run_result r =
        modtest::run_process(SNDFILE_SAMPLES_BINARY, {"sndfile_samples", dir / c.file, decoded}, {}, false);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "format 60000 1\nchannels 1\nrate " + std::to_string(c.rate) + "\nframes " +
                         std::to_string(body.size()) + "\n");
    EXPECT_EQ(modtest::read_file(decoded), body);
#endif
}

// libxmp reads the module itself: where the reader kept the sample's length,
// its loop (end one past the last byte) is the voice header's.
TEST_P(SvxFiles, LoopIsLibxmps)
{
    const svx_case& c = GetParam();
#ifndef XMP_SAMPLE_BINARY
    GTEST_SKIP() << "built without libxmp's development files";
#else
    if (c.trailing != 0)
        GTEST_SKIP() << "libxmp keeps the length that the truncation repair shortens";
    ASSERT_EQ(run(c.value).status, 0);
    const run_result r =
        modtest::run_process(XMP_SAMPLE_BINARY, {"xmp_sample", dir / "song.mod", "0", dir / "xmp.s8"}, {}, false);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string loop = c.loop_bytes != 0 ? std::to_string(c.loop_start) + " " +
                                                     std::to_string(c.loop_start + c.loop_bytes)
                                               : std::string("none");
    EXPECT_EQ(r.out, "length " + std::to_string(body.size()) + "\nloop " + loop + "\n");
#endif
}

INSTANTIATE_TEST_SUITE_P(Layout, SvxFiles, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<svx_case>& p) { return std::string(p.param.label); });

} // namespace
