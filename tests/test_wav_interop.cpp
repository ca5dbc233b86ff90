// The WAVE sample files read back by readers that share no code with the
// program: sox and soxi, Python's wave module (through
// tests/interop/check_wav.py) and libsndfile's sndfile-info. Each must see
// one channel of 8-bit PCM at the right rate, 2 x (length - 1) frames, the
// module's stored bytes past the first word with their top bits inverted,
// and, when the file has one, the INFO texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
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

struct interop_case {
    const char* label;
    std::vector<std::string> format;  // the -f option and its value
    modbuild::record inst;      // instrument 0 as stored
    bool cut;                   // the file 2 bytes short of two patterns
    std::uint32_t rate;
    std::string comment;        // empty: no INFO chunk
    std::size_t frames;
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
        // each with its top bit inverted.
        for (std::size_t k = 2; k < 2 + c.frames; ++k)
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
}

INSTANTIATE_TEST_SUITE_P(
    Readers, WaveInterop,
    ::testing::Values(
        interop_case{"DefaultRateWithInfo", {"-f", "w"}, {"bass", 100, 0x0D, 64, 10, 89}, false, 16574,
                     "Volume: 64 Finetune: -3 RepeatOffset: 10 RepeatLength: 89", 198},
        interop_case{"LowRateNoInfo", {"-f", "w1"}, {"bass", 100, 0x0D, 64, 10, 89}, false, 11025, "", 198},
        interop_case{"OneWordWithInfo", {"-f", "w"}, {"cut", 2, 0x08, 0, 0, 0}, true, 16574,
                     "Volume: 0 Finetune: -8 RepeatOffset: 0 RepeatLength: 0", 0},
        interop_case{"OneWordNoInfo", {"-f", "w1"}, {"cut", 2, 0, 64, 0, 0}, true, 11025, "", 0},
        interop_case{"LongestWithInfo", {"-f", "w"}, {"abcdefghijklmnopqrstuv", 65535, 0x07, 33, 10000, 50000}, false,
                     16574, "Volume: 33 Finetune: 7 RepeatOffset: 10000 RepeatLength: 49999", 131068}),
    [](const ::testing::TestParamInfo<interop_case>& p) { return std::string(p.param.label); });
