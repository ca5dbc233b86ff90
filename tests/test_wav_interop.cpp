// The WAVE sample files read back by readers that share no code with the
// program: sox and soxi, Python's wave module (through
// tests/interop/check_wav.py), ffprobe and ffmpeg, and libsndfile's
// sndfile-info. Each must see one channel of 8-bit PCM at the right rate, the
// frames the file holds (2 x (length - 1) for -f w, the module's stored bytes
// past the first word; 2 x length for -f l, the whole sample) with their top
// bits inverted, and, when the file has one, the INFO texts. The smpl chunk
// of -f l is read by sndfile-info's chunk dump and by libsndfile's instrument
// query (tests/interop/sndfile_instrument.cpp), and its loop and the whole
// sample are set against libxmp's reading of the same module
// (tests/interop/xmp_sample.cpp) wherever the reader kept the sample's
// length.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "modkit/mod_builder.h"
#include "support/run_binary.h"
#include "support/tools.h"

namespace {

using modbuild::mod_builder;
using modtest::have_tool;
using modtest::run_result;
using modtest::run_tool;

// "key : value" lines of sndfile-info, every value of each key in order.
std::map<std::string, std::vector<std::string>> info_fields(const std::string& text)
{
    std::map<std::string, std::vector<std::string>> fields;
    std::stringstream lines(text);
    std::string line;
    const auto trim = [](std::string s) {
        const auto first = s.find_first_not_of(' ');
        const auto last = s.find_last_not_of(' ');
        return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
    };
    while (std::getline(lines, line)) {
        const auto colon = line.find(" : ");
        if (colon == std::string::npos)
            continue;
        fields[trim(line.substr(0, colon))].push_back(trim(line.substr(colon + 3)));
    }
    return fields;
}

// What the smpl chunk of a -f l file holds, as libsndfile reports it.
struct sampler {
    int base_note;      // the unity note
    int detune;         // the pitch fraction in cents, as libsndfile rounds it
    bool loops;
    std::uint32_t start = 0;
    std::uint32_t end = 0;  // the last frame of the loop
    bool repaired = false;  // the reader changed the sample's length, which libxmp keeps
};

struct interop_case {
    const char* label;
    std::vector<std::string> format;  // the -f option and its value
    modbuild::record inst;      // instrument 0 as stored
    bool cut;                   // the file 2 bytes short of two patterns
    std::uint32_t rate;
    std::string comment;        // empty: no INFO chunk
    std::size_t frames;
    std::optional<sampler> smpl = {};  // -f l: the whole sample and its smpl chunk
};

// A failure names the case by its label and what it ran.
void PrintTo(const interop_case& c, std::ostream* os)
{
    *os << c.label << " (";
    for (const std::string& a : c.format)
        *os << a << " ";
    *os << "instrument \"" << c.inst.name << "\" of " << c.inst.length << " words";
    *os << (c.cut ? ", cut to one" : "") << ")";
}

class WaveInterop : public ::testing::TestWithParam<interop_case> {
protected:
    void SetUp() override
    {
        const interop_case& c = GetParam();
        mod_builder m;
        m.song_name("interop").sample(0, c.inst);
        if (c.cut)
            m.patterns(2).trailing(-2);
        ASSERT_TRUE(m.write(dir / "song.mod"));
        std::vector<std::string> args{"-np"};
        args.insert(args.end(), c.format.begin(), c.format.end());
        args.push_back("song.mod");
        modtest::run_options opts;
        opts.cwd = dir.path();
        const run_result r = modtest::run_brindle(args, opts);
        ASSERT_EQ(r.status, 0) << r.err;
        wav = dir / "inst0.wav";
        ASSERT_TRUE(modtest::file_exists(wav));

        // What the readers must decode: the stored bytes past the first word,
        // or from the first byte for -f l, each with its top bit inverted.
        const std::size_t first = c.smpl ? 0 : 2;
        for (std::size_t k = first; k < first + c.frames; ++k)
            expected.push_back(static_cast<char>(mod_builder::ramp_byte(0, k) ^ 0x80));
        expected_path = dir / "expected.u8";
        std::ofstream(expected_path, std::ios::binary) << expected;
    }

    modtest::temp_dir dir;
    std::string wav;
    std::string expected;
    std::string expected_path;
};

} // namespace

TEST_P(WaveInterop, Soxi)
{
    if (!have_tool("soxi"))
        GTEST_SKIP() << "soxi is not installed";
    const interop_case& c = GetParam();
    const struct {
        const char* flag;
        std::string value;
    } queries[] = {
        {"-t", "wav\n"},
        {"-r", std::to_string(c.rate) + "\n"},
        {"-c", "1\n"},
        {"-b", "8\n"},
        {"-s", std::to_string(c.frames) + "\n"},
        {"-e", "Unsigned Integer PCM\n"},
    };
    for (const auto& q : queries) {
        SCOPED_TRACE(q.flag);
        const run_result r = run_tool({"soxi", q.flag, wav});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, q.value);
    }
}

TEST_P(WaveInterop, SoxDecodesTheSamples)
{
    if (!have_tool("sox"))
        GTEST_SKIP() << "sox is not installed";
    const std::string raw = dir / "decoded.u8";
    const run_result r = run_tool({"sox", wav, "-t", "u8", raw});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(modtest::read_file(raw), expected);
}

TEST_P(WaveInterop, PythonWaveModule)
{
    if (!have_tool("python3"))
        GTEST_SKIP() << "python3 is not installed";
    if (run_tool({"python3", "-c", "import wave"}).status != 0)
        GTEST_SKIP() << "python3 has no wave module";
    const interop_case& c = GetParam();
    const run_result r =
        run_tool({"python3", std::string(BRINDLE_SOURCE_DIR) + "/tests/interop/check_wav.py", wav, expected_path});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "channels=1 width=1 rate=" + std::to_string(c.rate) + " frames=" + std::to_string(c.frames) +
                         " comptype=NONE samples=match\n");
}

TEST_P(WaveInterop, SndfileInfo)
{
    if (!have_tool("sndfile-info"))
        GTEST_SKIP() << "sndfile-info is not installed";
    const interop_case& c = GetParam();
    const run_result r = run_tool({"sndfile-info", wav});
    EXPECT_EQ(r.status, 0) << r.err;
    // libsndfile names every size it finds inconsistent ("(should be ...)").
    EXPECT_EQ(r.out.find("should be"), std::string::npos) << r.out;
    auto fields = info_fields(r.out);
    const std::string rate = std::to_string(c.rate);
    EXPECT_EQ(fields["Channels"], (std::vector<std::string>{"1", "1"}));
    EXPECT_EQ(fields["Sample Rate"], (std::vector<std::string>{rate, rate}));
    EXPECT_EQ(fields["Bytes/sec"], std::vector<std::string>{rate});
    EXPECT_EQ(fields["Bit Width"], std::vector<std::string>{"8"});
    EXPECT_EQ(fields["Block Align"], std::vector<std::string>{"1"});
    EXPECT_EQ(fields["Frames"], std::vector<std::string>{std::to_string(c.frames)});
    EXPECT_EQ(fields["data"], std::vector<std::string>{std::to_string(c.frames)});
    const auto file_size = static_cast<std::size_t>(modtest::read_file(wav).size());
    EXPECT_EQ(fields["Length"], std::vector<std::string>{std::to_string(file_size)});
    EXPECT_EQ(fields["RIFF"], std::vector<std::string>{std::to_string(file_size - 8)});
    if (c.comment.empty()) {
        EXPECT_EQ(fields.count("LIST"), 0u);
        EXPECT_EQ(fields.count("INAM"), 0u);
    } else {
        EXPECT_EQ(fields["INAM"], std::vector<std::string>{c.inst.name});
        EXPECT_EQ(fields["ISFT"], std::vector<std::string>{"Brindlemaker v0.00"});
        EXPECT_EQ(fields["ICMT"], std::vector<std::string>{c.comment});
    }
    if (!c.smpl) {
        EXPECT_EQ(fields.count("smpl"), 0u);
        return;
    }
    // The chunk dump: the frame period, the unity note, the loop with its
    // first frame and its inclusive last frame, as the file stores them.
    EXPECT_EQ(fields["smpl"], std::vector<std::string>{c.smpl->loops ? "60" : "36"});
    EXPECT_EQ(fields["Period"], std::vector<std::string>{c.rate == 16574 ? "60335 nsec" : "90703 nsec"});
    EXPECT_EQ(fields["Midi Note"], std::vector<std::string>{std::to_string(c.smpl->base_note)});
    EXPECT_EQ(fields["Loop Count"], std::vector<std::string>{c.smpl->loops ? "1" : "0"});
    std::vector<std::string> loops;
    std::stringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        unsigned id = 0, type = 0, start = 0, end = 0, fraction = 0, count = 0;
        if (std::sscanf(line.c_str(), " Cue ID : %u Type : %u Start : %u End : %u Fraction : %u Count : %u", &id,
                        &type, &start, &end, &fraction, &count) == 6)
            loops.push_back(std::to_string(id) + " " + std::to_string(type) + " " + std::to_string(start) + " " +
                            std::to_string(end) + " " + std::to_string(fraction) + " " + std::to_string(count));
    }
    if (c.smpl->loops) {
        EXPECT_EQ(loops, std::vector<std::string>{"0 0 " + std::to_string(c.smpl->start) + " " +
                                                  std::to_string(c.smpl->end) + " 0 0"});
    } else {
        EXPECT_TRUE(loops.empty());
    }
}

// libsndfile's programming interface: the base note is the unity note, the
// detune the pitch fraction in cents, and each loop's end is one past its
// last frame (the file stores the last frame).
TEST_P(WaveInterop, SndfileInstrumentQuery)
{
    const interop_case& c = GetParam();
#ifndef SNDFILE_INSTRUMENT_BINARY
    GTEST_SKIP() << "built without libsndfile's development files";
#else
    const run_result r = modtest::run_process(SNDFILE_INSTRUMENT_BINARY, {"sndfile_instrument", wav}, {}, false);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string query = "frames " + std::to_string(c.frames) + "\n";
    if (!c.smpl) {
        query += "instrument none\n";
    } else {
        query += "basenote " + std::to_string(c.smpl->base_note) + "\ndetune " + std::to_string(c.smpl->detune) +
                    "\nloops " + (c.smpl->loops ? "1" : "0") + "\n";
        if (c.smpl->loops)
            query += "loop forward " + std::to_string(c.smpl->start) + " " + std::to_string(c.smpl->end + 1) + " 0\n";
    }
    EXPECT_EQ(r.out, query);
#endif
}

// ffprobe reads the stream's layout, ffmpeg decodes the samples.
TEST_P(WaveInterop, Ffprobe)
{
    if (!have_tool("ffprobe"))
        GTEST_SKIP() << "ffprobe is not installed";
    const interop_case& c = GetParam();
    if (c.frames == 0)
        GTEST_SKIP() << "ffmpeg takes a data chunk of size 0 for one of unknown size and reads on to the file's end";
    const run_result r = run_tool({"ffprobe", "-v", "error", "-show_entries",
                                   "stream=codec_name,sample_rate,channels,bits_per_sample,duration_ts", "-of",
                                   "default=noprint_wrappers=1", wav});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "codec_name=pcm_u8\nsample_rate=" + std::to_string(c.rate) +
                         "\nchannels=1\nbits_per_sample=8\nduration_ts=" + std::to_string(c.frames) + "\n");
    if (!have_tool("ffmpeg"))
        return;
    const std::string raw = dir / "ffmpeg.u8";
    const run_result d = run_tool({"ffmpeg", "-v", "error", "-i", wav, "-f", "u8", raw});
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(modtest::read_file(raw), expected);
}

namespace {

const interop_case cases[] = {
    interop_case{"DefaultRateWithInfo", {"-f", "w"}, {"bass", 100, 0x0D, 64, 10, 89}, false, 16574,
                 "Volume: 64 Finetune: -3 RepeatOffset: 10 RepeatLength: 89", 198},
    interop_case{"LowRateNoInfo", {"-f", "w1"}, {"bass", 100, 0x0D, 64, 10, 89}, false, 11025, "", 198},
    interop_case{"OneWordWithInfo", {"-f", "w"}, {"cut", 2, 0x08, 0, 0, 0}, true, 16574,
                 "Volume: 0 Finetune: -8 RepeatOffset: 0 RepeatLength: 0", 0},
    interop_case{"OneWordNoInfo", {"-f", "w1"}, {"cut", 2, 0, 64, 0, 0}, true, 11025, "", 0},
    interop_case{"LongestWithInfo", {"-f", "w"}, {"abcdefghijklmnopqrstuv", 65535, 0x07, 33, 10000, 50000}, false,
                 16574, "Volume: 33 Finetune: 7 RepeatOffset: 10000 RepeatLength: 49999", 131068},
    // -f l. Detune in cents: 2^32 parts of a semitone make 100 cents, so
    // 3/8 is 37.5 (38), 7/8 87.5 (88), 1/8 12.5 (13), 0.94 94.
    interop_case{"WholeLoopInTheMiddle", {"-f", "l"}, {"mid", 100, 0x0D, 64, 10, 50}, false, 16574,
                 "Volume: 64 Finetune: -3 RepeatOffset: 10 RepeatLength: 49", 200,
                 sampler{60, 38, true, 20, 119}},
    interop_case{"WholeLoopFromOffsetZero", {"-f", "l"}, {"zero", 64, 0x01, 64, 0, 32}, false, 16574,
                 "Volume: 64 Finetune: 1 RepeatOffset: 0 RepeatLength: 31", 128, sampler{59, 88, true, 0, 63}},
    interop_case{"WholeLoopToTheEnd", {"-f", "l"}, {"end", 40, 0x07, 48, 10, 30}, false, 16574,
                 "Volume: 48 Finetune: 7 RepeatOffset: 10 RepeatLength: 29", 80, sampler{59, 13, true, 20, 79}},
    // Stored to end one word before the sample's end: listed as running to
    // the end, looped in the file as players loop it.
    interop_case{"WholeLoopEndingOneWordEarly", {"-f", "l"}, {"qav", 100, 0x08, 64, 10, 89}, false, 16574,
                 "Volume: 64 Finetune: -8 RepeatOffset: 10 RepeatLength: 89", 200,
                 sampler{61, 0, true, 20, 197}},
    interop_case{"WholeOneWordLoopEndingEarly", {"-f", "l"}, {"qav1", 20, 0, 64, 18, 1}, false, 16574,
                 "Volume: 64 Finetune: 0 RepeatOffset: 18 RepeatLength: 1", 40, sampler{60, 0, false}},
    interop_case{"WholeLoopCut", {"-f", "l"}, {"cut", 100, 0, 64, 50, 60}, false, 16574,
                 "Volume: 64 Finetune: 0 RepeatOffset: 50 RepeatLength: 49", 200,
                 sampler{60, 0, true, 100, 199}},
    interop_case{"WholeLoopTurnedOff", {"-f", "l"}, {"off", 50, 0, 64, 60, 5}, false, 16574,
                 "Volume: 64 Finetune: 0 RepeatOffset: 50 RepeatLength: 0", 100,
                 sampler{60, 0, false}},
    interop_case{"WholeNoLoop", {"-f", "l"}, {"none", 30, 0, 64, 0, 1}, false, 16574,
                 "Volume: 64 Finetune: 0 RepeatOffset: 0 RepeatLength: 0", 60, sampler{60, 0, false}},
    interop_case{"WholeLowRateNoInfo", {"-f", "w1", "-f", "l"}, {"low", 100, 0, 64, 10, 50}, false, 11025, "",
                 200, sampler{52, 94, true, 20, 119}},
    interop_case{"WholeOneWord", {"-f", "l"}, {"cut", 2, 0, 64, 0, 0}, true, 16574,
                 "Volume: 64 Finetune: 0 RepeatOffset: 0 RepeatLength: 0", 2, sampler{60, 0, false, 0, 0, true}},
    interop_case{"WholeLongest", {"-f", "l"}, {"abcdefghijklmnopqrstuv", 65535, 0x07, 33, 10000, 50000}, false,
                 16574, "Volume: 33 Finetune: 7 RepeatOffset: 10000 RepeatLength: 49999", 131070,
                 sampler{59, 13, true, 20000, 119999}},
};

std::string case_name(const ::testing::TestParamInfo<interop_case>& p) { return p.param.label; }

// The whole samples whose length the reader left as stored: their loop is
// the one players play, repaired or not.
class WholeSampleAgainstLibxmp : public WaveInterop {};

std::vector<interop_case> unrepaired_whole_samples()
{
    std::vector<interop_case> out;
    for (const interop_case& c : cases)
        if (c.smpl && !c.smpl->repaired)
            out.push_back(c);
    return out;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Readers, WaveInterop, ::testing::ValuesIn(cases), case_name);

// libxmp reads the module itself: where the length is the stored one, its loop
// (end one past the last frame) is the smpl chunk's and its sample bytes are
// the file's, first word included, up to the loop's end (past it, libxmp
// writes the loop's first bytes again for its interpolation).
TEST_P(WholeSampleAgainstLibxmp, LoopAndBytesAgree)
{
    const interop_case& c = GetParam();
#ifndef XMP_SAMPLE_BINARY
    GTEST_SKIP() << "built without libxmp's development files";
#else
    const std::string bytes = dir / "xmp.s8";
    const run_result r =
        modtest::run_process(XMP_SAMPLE_BINARY, {"xmp_sample", dir / "song.mod", "0", bytes}, {}, false);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string loop = c.smpl->loops
                                 ? std::to_string(c.smpl->start) + " " + std::to_string(c.smpl->end + 1)
                                 : std::string("none");
    EXPECT_EQ(r.out, "length " + std::to_string(c.frames) + "\nloop " + loop + "\n");
    std::string decoded;
    for (const char b : modtest::read_file(bytes))
        decoded.push_back(static_cast<char>(static_cast<std::uint8_t>(b) ^ 0x80));
    ASSERT_EQ(decoded.size(), expected.size());
    const std::size_t compared = c.smpl->loops ? c.smpl->end + 1 : expected.size();
    EXPECT_EQ(decoded.substr(0, compared), expected.substr(0, compared));
#endif
}

INSTANTIATE_TEST_SUITE_P(Readers, WholeSampleAgainstLibxmp, ::testing::ValuesIn(unrepaired_whole_samples()), case_name);
