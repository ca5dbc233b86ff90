// The command line through the real program: the usage screen, the option
// scan, the channel and instrument counts, opening the input, and the tag
// line that -v writes before the header is read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "support/listing_text.h"
#include "support/little_endian.h"
#include "modkit/mod_builder.h"
#include "run/run.h"
#include "support/run_binary.h"

namespace {

// Runs the program in a fresh folder holding the module as a.mod; the
// arguments name it themselves where they need it.
modtest::run_result run_in_dir(const modbuild::mod_builder& m, const std::vector<std::string>& args,
                               const std::string& argv0 = "brindle")
{
    modtest::temp_dir dir;
    EXPECT_TRUE(m.write(dir / "a.mod"));
    modtest::run_options opts;
    opts.cwd = dir.path();
    opts.argv0 = argv0;
    return modtest::run_brindle(args, opts);
}

std::string usage_screen(const std::string& program)
{
    return "Usage: " + program + " [options] file.mod >file.dis\n"
           " options:\n"
           "  -c n = set number of channels (aka voices, tracks) to n\n"
           "  -i n = set number of instruments (aka samples) to n\n"
           "      without -c and -i, " + program + " will attempt to figure out\n"
           "      the file format\n"
           "  -np = do not disassemble patterns\n"
           "  -ns = do not disassemble samples\n"
           "  -u  = unused patterns\n"
           "      sometimes there are more patterns in the file than are actually used\n"
           "      in the song.  By default these are ignored.  With the -u flag they are\n"
           "      disassembled.\n"
           "  -v = verbose (another -v = more verbose)\n"
           "  -f x = format of samples, values of x are:\n"
           "         i=internal, s=raw samples (.sam),\n"
           "         a=ascii (.txt), w=Microsoft wave (.wav)\n"
           "         w1=.wav at 11025 Hz, no INFO\n"
           "  -p prefix = prefix of sample output files (defaults to inst)\n"
           "  -s suffix = suffix of sample output files (override format default)\n"
           " file.mod = input file\n"
           " file.dis = output file\n"
           "Operation Aborted.\n";
}

// A "M.K." module named "opts": instrument 0 "a" of 2 words with no repeat,
// two stored patterns of which the song plays only pattern 0.
modbuild::mod_builder options_module()
{
    modbuild::mod_builder m;
    m.song_name("opts").sample(0, "a", 2).patterns(2).song({0});
    return m;
}

// What the run over options_module() gives, by the options in force.
struct run_shape {
    int verbose = 0;
    bool unused = false;        // -u: pattern 1 listed as well
    bool no_patterns = false;   // -np
    bool no_samples = false;    // -ns
    bool detected = true;       // false after -c: no detection, empty tag

    run_shape& v(int level) { verbose = level; return *this; }
    run_shape& u() { unused = true; return *this; }
    run_shape& np() { no_patterns = true; return *this; }
    run_shape& ns() { no_samples = true; return *this; }
    run_shape& given() { detected = false; return *this; }
};

run_shape shape() { return {}; }

std::string expected_listing(const run_shape& s)
{
    const bool v = s.verbose >= 1;
    modtest::listing_head head;
    head.song = "opts";
    head.tag = s.detected ? "M.K." : "";  // -c: the tag is never read
    head.verbose = v;
    std::string o = modtest::header_block(head);
    o += v ? "\n// Sample # 0, bytes: 2\n" : "";
    o += "assume sample_number 0\n sample_name a\n";
    o += v ? "\n// Pattern sequence for song\n" : "";
    o += "pattern = {\t0 }\n";
    if (!s.no_patterns) {
        o += v ? "\n// Pattern 0, note format [line]=sample:tune:effect\n" : "";
        o += "assume pattern 0\n";
        if (s.unused) {
            o += v ? "\n// Pattern 1, note format [line]=sample:tune:effect\n" : "";
            o += "assume pattern 1\n";
        }
    }
    if (!s.no_samples) {
        // The ramp bytes 0, 3, 6, 9 of instrument 0 without the first word.
        o += v ? "\n// Data for Sample # 0, bytes: 2\n" : "";
        o += "assume sample 0\n sample_data = {\n 6, 9,\n }\n";
    }
    return o;
}

std::string expected_stderr(const run_shape& s)
{
    std::string e;
    if (s.verbose >= 1)
        e += s.detected ? "Tag: M.K.  Instruments: 31  Channels: 4\n" : "Tag:   Instruments: 31  Channels: 4\n";
    if (s.verbose >= 2)
        e += "rpt_length==0 in sample 0\n";
    if (s.verbose >= 1 && !s.no_patterns && !s.unused)
        e += "Skipping unused pattern 1\n";
    return e;
}

} // namespace

TEST(UsageScreen, ShownForEveryRefusedCommandLine)
{
    struct usage_case {
        const char* what;
        std::vector<std::string> args;
        std::string argv0 = "brindle";
    };
    const std::vector<usage_case> cases = {
        {"no arguments", {}},
        {"no arguments, other program name", {}, "moddis"},
        {"a lone dash", {"-"}},
        {"a lone dash before the input", {"-", "a.mod"}},
        {"unknown option", {"-y", "a.mod"}},
        {"upper-case V", {"-V", "a.mod"}},
        {"upper-case C", {"-C", "4", "a.mod"}, "./tools/dis"},
        {"unknown option after good ones", {"-v", "-c", "4", "-y", "a.mod"}},
        {"second input path", {"a.mod", "a.mod"}},
        {"second input path after options", {"a.mod", "-v", "b.mod"}},
        {"only options", {"-v", "-u"}},
        {"-n alone", {"-n", "a.mod"}},
        {"-N alone", {"-N", "a.mod"}},
        {"-n with a bad third letter", {"-nx", "a.mod"}},
        {"-N with a bad third letter", {"-Nq", "a.mod"}},
        {"-f x", {"-f", "x", "a.mod"}},
        {"-f with an empty value", {"-f", "", "a.mod"}},
        {"-f upper-case W", {"-f", "W", "a.mod"}},
        {"-f upper-case L", {"-f", "L", "a.mod"}},
        {"-f takes an option-like value", {"-f", "-v", "a.mod"}},
        {"-c as the last argument", {"a.mod", "-c"}},
        {"-i as the last argument", {"a.mod", "-i"}},
        {"-f as the last argument", {"a.mod", "-f"}, "moddis"},
        // The screen comes at the first refused argument: the missing file
        // after it is never looked at, nor is a bad count before it checked.
        {"refused option before a missing file", {"-y", "missing.mod"}},
        {"bad -f before a missing file", {"-f", "q", "missing.mod"}},
        {"bad channel count and a refused option", {"-c", "999", "-y", "a.mod"}},
        {"second path that is missing", {"a.mod", "missing.mod"}},
    };
    const modbuild::mod_builder m = options_module();
    for (const usage_case& c : cases) {
        SCOPED_TRACE(c.what);
        const modtest::run_result r = run_in_dir(m, c.args, c.argv0);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, usage_screen(c.argv0));
    }
}

TEST(OptionScan, OptionsShapeTheRun)
{
    struct scan_case {
        std::vector<std::string> args;
        run_shape shape;
    };
    const std::vector<scan_case> cases = {
        {{}, shape()},
        {{"-v"}, shape().v(1)},
        {{"-verbose"}, shape().v(1)},
        {{"-vv"}, shape().v(1)},  // one option, decided by its second letter
        {{"-v", "-v"}, shape().v(2)},
        {{"-v", "-verbose", "-v"}, shape().v(3)},
        {{"-u"}, shape().u()},
        {{"-u2"}, shape().u()},
        {{"-v", "-u"}, shape().v(1).u()},
        {{"-np"}, shape().np()},
        {{"-NP"}, shape().np()},
        {{"-Np"}, shape().np()},
        {{"-nP", "-v"}, shape().v(1).np()},
        {{"-ns"}, shape().ns()},
        {{"-Ns"}, shape().ns()},
        {{"-NS"}, shape().ns()},
        {{"-nS"}, shape().ns()},
        {{"-nsamples"}, shape().ns()},
        {{"-np", "-ns"}, shape().np().ns()},
        {{"-f", "i"}, shape()},
        {{"-f", "internal"}, shape()},
        {{"-f", "s", "-f", "i"}, shape()},
        // Values are taken unchanged, even when they look like options (the
        // values of -f, -p and -s: SampleFileNames in test_sample_files.cpp).
        {{"-c", "-v"}, shape()},
        {{"-i", "-v"}, shape()},
        // -c 0 means detect; -i without -c is overwritten by detection.
        {{"-c", "0"}, shape()},
        {{"-c", "0", "-v"}, shape().v(1)},
        {{"-i", "15"}, shape()},
        {{"-i", "40"}, shape()},
        {{"-i", "-5", "-v"}, shape().v(1)},
        {{"-c", "0", "-i", "99"}, shape()},
        // A count that does not scan keeps the value before it.
        {{"-c", "abc"}, shape()},
        {{"-c", ""}, shape()},
        {{"-c", "4", "-c", "abc", "-i", "31"}, shape().given()},
        {{"-c", "4", "-i", "31", "-i", "abc"}, shape().given()},
        {{"-c", "4", "-i", "31", "-i", "-"}, shape().given()},
        // "%d": leading white space, a sign, digits, then anything.
        {{"-c", "4", "-i", "31"}, shape().given()},
        {{"-c", " 4", "-i", "\t31"}, shape().given()},
        {{"-c", "+4", "-i", "+31"}, shape().given()},
        {{"-c", "4x", "-i", "31 instruments"}, shape().given()},
        {{"-c", "04", "-i", "031"}, shape().given()},
        {{"-c", "128", "-c", "4", "-i", "31"}, shape().given()},
        {{"-i", "31", "-c", "4", "-v"}, shape().v(1).given()},
        {{"-v", "-c", "4", "-i", "31", "-v"}, shape().v(2).given()},
    };
    const modbuild::mod_builder m = options_module();
    for (const scan_case& c : cases) {
        // The input comes first, so that an option at the end has no value.
        std::vector<std::string> args = {"a.mod"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string trace;
        for (const std::string& a : args)
            trace += "[" + a + "] ";
        SCOPED_TRACE(trace);
        const modtest::run_result r = run_in_dir(m, args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, expected_listing(c.shape));
        EXPECT_EQ(r.err, expected_stderr(c.shape));
    }
}

TEST(OptionScan, CountsOutOfRangeEndTheRunBeforeTheInputIsOpened)
{
    struct range_case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string channels_tail = " for -c: must be from 1 to 127 (0 detects the format)\n";
    const std::string instruments_tail = " for -i: must be from 0 to 31\n";
    const std::vector<range_case> cases = {
        {{"-c", "128"}, "Bad channel count 128" + channels_tail},
        {{"-c", "-1"}, "Bad channel count -1" + channels_tail},
        {{"-c", "255", "-i", "31"}, "Bad channel count 255" + channels_tail},
        {{"-c", "4", "-c", "200"}, "Bad channel count 200" + channels_tail},
        // Counts beyond int are refused, not wrapped into range, and the
        // message shows them as given, as plain decimals.
        {{"-c", "99999999999"}, "Bad channel count 99999999999" + channels_tail},
        {{"-c", "4294967300"}, "Bad channel count 4294967300" + channels_tail},
        {{"-c", "-99999999999"}, "Bad channel count -99999999999" + channels_tail},
        {{"-c", "123456789012345678901234567890"}, "Bad channel count 123456789012345678901234567890" + channels_tail},
        {{"-c", " +00200x"}, "Bad channel count 200" + channels_tail},
        {{"-c", "4", "-i", "32"}, "Bad instrument count 32" + instruments_tail},
        {{"-c", "4", "-i", "-1"}, "Bad instrument count -1" + instruments_tail},
        {{"-i", "32", "-c", "4"}, "Bad instrument count 32" + instruments_tail},
        {{"-c", "1", "-i", "4294967327"}, "Bad instrument count 4294967327" + instruments_tail},
        {{"-c", "1", "-i", "-4294967295"}, "Bad instrument count -4294967295" + instruments_tail},
        {{"-c", "1", "-i", "65567"}, "Bad instrument count 65567" + instruments_tail},
        // The channel count is checked first.
        {{"-c", "128", "-i", "32"}, "Bad channel count 128" + channels_tail},
        // Counts in range reach the input, which is missing.
        {{"-c", "127", "-i", "31"}, "Cant stat file missing.mod\n"},
        {{"-c", "1", "-i", "0"}, "Cant stat file missing.mod\n"},
        {{"-c", "1"}, "Cant stat file missing.mod\n"},
        {{"-i", "40"}, "Cant stat file missing.mod\n"},
        {{"-i", "-1"}, "Cant stat file missing.mod\n"},
        {{"-c", "0", "-i", "99"}, "Cant stat file missing.mod\n"},
        {{"-c", "128", "-c", "0"}, "Cant stat file missing.mod\n"},
        {{"-c", "-1", "-c", "junk", "-c", "4"}, "Cant stat file missing.mod\n"},
        {{"-c", "-0", "-i", "99"}, "Cant stat file missing.mod\n"},
    };
    modtest::temp_dir dir;
    modtest::run_options opts;
    opts.cwd = dir.path();
    for (const range_case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("missing.mod");
        std::string trace;
        for (const std::string& a : args)
            trace += "[" + a + "] ";
        SCOPED_TRACE(trace);
        const modtest::run_result r = modtest::run_brindle(args, opts);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(OpenInput, MissingFileCannotBeStatted)
{
    modtest::temp_dir dir;
    modtest::run_options opts;
    opts.cwd = dir.path();
    for (const std::string& path : {std::string("missing.mod"), std::string("no/such/dir/x.mod"), dir / "gone.mod",
                                    std::string("")}) {
        SCOPED_TRACE(path);
        const modtest::run_result r = modtest::run_brindle({"-v", path}, opts);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Cant stat file " + path + "\n");
    }
}

TEST(OpenInput, FifoCannotBeOpened)
{
    // A FIFO has a status but no size, and opening it would wait for a
    // writer: refused as a file that cannot be opened.
    modtest::temp_dir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe.mod").c_str(), 0644), 0);
    modtest::run_options opts;
    opts.cwd = dir.path();
    const modtest::run_result r = modtest::run_brindle({"pipe.mod"}, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Cant open file pipe.mod\n");
}

TEST(OptionScan, WaveRateAndInfoOnlyEverLeaveTheirDefaults)
{
    // Only the first letter of the -f value and whether the second is "1"
    // count; once -f w1 has set 11025 Hz without the INFO chunk, nothing
    // sets them back. -f l takes the rate and INFO as they stand, and its
    // second letter counts for nothing. Instrument 0 emits 2 bytes, so the
    // data chunk ends at 46, where the LIST chunk begins when there is one;
    // -f l writes its 4 bytes and a smpl chunk of 44 bytes, so the LIST
    // chunk begins at 92.
    struct wave_case {
        std::vector<std::string> args;
        std::uint32_t rate;
        bool info;
        std::size_t end = 46;  // where the file ends without INFO
    };
    const std::vector<wave_case> cases = {
        {{"-f", "w"}, 16574, true},
        {{"-f", "wav"}, 16574, true},
        {{"-f", "w2"}, 16574, true},
        {{"-f", "w1"}, 11025, false},
        {{"-f", "w1x"}, 11025, false},
        {{"-f", "w1", "-f", "w"}, 11025, false},
        {{"-f", "w1", "-f", "s", "-f", "wav"}, 11025, false},
        {{"-f", "w", "-f", "w1"}, 11025, false},
        {{"-f", "l"}, 16574, true, 92},
        {{"-f", "l1"}, 16574, true, 92},
        {{"-f", "w1", "-f", "l"}, 11025, false, 92},
        {{"-f", "l", "-f", "w1", "-f", "l1"}, 11025, false, 92},
        {{"-f", "l", "-f", "w1"}, 11025, false},
    };
    for (const wave_case& c : cases) {
        std::string trace;
        for (const std::string& a : c.args)
            trace += "[" + a + "] ";
        SCOPED_TRACE(trace);
        modtest::temp_dir dir;
        ASSERT_TRUE(options_module().write(dir / "a.mod"));
        modtest::run_options opts;
        opts.cwd = dir.path();
        std::vector<std::string> args = c.args;
        args.push_back("a.mod");
        const modtest::run_result r = modtest::run_brindle(args, opts);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string wav = modtest::read_file(dir / "inst0.wav");
        ASSERT_GE(wav.size(), c.end);
        for (const std::size_t at : {std::size_t{24}, std::size_t{28}}) {
            EXPECT_EQ(modtest::le32_at(wav, at), c.rate) << "at offset " << at;
        }
        if (c.info) {
            EXPECT_EQ(wav.substr(c.end, 4), "LIST");
        } else {
            EXPECT_EQ(wav.size(), c.end);
        }
    }
}

// The arguments the scan takes as input paths, as the check of standard
// error against them sees them before the scan itself: neither options nor
// their values, also past an argument that the scan refuses.
TEST(OptionScan, PathArgumentsAreNeitherOptionsNorValues)
{
    struct row {
        std::vector<std::string> args;
        std::vector<std::string> paths;
    };
    const std::vector<row> rows = {
        {{"song.mod"}, {"song.mod"}},
        {{"-f", "w", "song.mod"}, {"song.mod"}},
        {{"-v", "-u", "-np", "-ns", "song.mod"}, {"song.mod"}},
        {{"-c", "4", "-i", "31", "-p", "x", "-s", "y", "song.mod"}, {"song.mod"}},
        // Values are taken unchanged, even when they begin with "-".
        {{"-p", "-f", "song.mod"}, {"song.mod"}},
        {{"-fw", "song.mod", "w"}, {"w"}},
        // Past the first refused argument: an unknown option, a bad -f value,
        // a second input.
        {{"-y", "song.mod"}, {"song.mod"}},
        {{"-f", "x", "song.mod"}, {"song.mod"}},
        {{"a.mod", "b.mod", "-v", "c.mod"}, {"a.mod", "b.mod", "c.mod"}},
        // -p, -s, -c as the last argument: no value to take.
        {{"song.mod", "-s"}, {"song.mod"}},
        {{"song.mod", "-c"}, {"song.mod"}},
        {{}, {}},
    };
    for (const row& c : rows) {
        std::vector<std::string> argv{"brindle"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::vector<char*> pointers;
        for (std::string& a : argv)
            pointers.push_back(a.data());
        pointers.push_back(nullptr);
        std::vector<std::string> found;
        for (const char* path : path_arguments(static_cast<int>(argv.size()), pointers.data()))
            found.emplace_back(path);
        EXPECT_EQ(found, c.paths) << ::testing::PrintToString(c.args);
    }
}
