// brindle-info on built modules: the facts of each layout and of every
// repair, the fingerprints, the effects, the refusals and the command line,
// through the real program; the JSON escaping as a table.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "info/writers.h"
#include "modkit/mod_builder.h"
#include "support/case_names.h"
#include "support/run_binary.h"
#include "support/tools.h"

#ifndef BRINDLE_INFO_BINARY
#error "BRINDLE_INFO_BINARY must name the program under test"
#endif

namespace {

using modbuild::mod_builder;
using modtest::run_result;
using modtest::temp_dir;

// Runs the program under test with its own name as the first argument, then args as given. Tests
// that need files pass their temporary directory as cwd and name the modules relative to it, so
// the path in the output is a fixed text that can be compared.
run_result run_info(const std::vector<std::string>& args, const std::string& cwd = {})
{
    std::vector<std::string> argv{"brindle-info"};
    argv.insert(argv.end(), args.begin(), args.end());
    modtest::run_options opts;
    opts.cwd = cwd;
    return modtest::run_process(BRINDLE_INFO_BINARY, argv, opts, false);
}

// The JSON line of one built module, with the options before its name.
std::string json_of(const mod_builder& m, const std::vector<std::string>& options = {})
{
    // The module is written and read inside one temporary directory. The checks below expect
    // status 0 and nothing on standard error, so this helper fits modules that the program
    // accepts; the tests of refusals call run_info themselves.
    temp_dir dir;
    if (!m.write(dir / "a.mod"))
        throw std::runtime_error("cannot write the module");
    std::vector<std::string> args{"--json"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("a.mod");
    const run_result r = run_info(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
}

// The hash comes from the sha256sum tool and not from the program's own code, so the two results
// are independent. The tool prints 64 hex digits and then the file name; the digits alone are
// kept.
std::string sha256_of_bytes(const std::string& bytes)
{
    temp_dir dir;
    modtest::write_file(dir / "b", bytes);
    const run_result r = modtest::run_tool({"sha256sum", dir / "b"});
    return r.out.substr(0, 64);
}

// The text of one key's value in a JSON line, up to the next key at the same
// level (enough for the flat values and the lists checked here).
std::string value_of(const std::string& json, const std::string& key)
{
    // The closing quote and the colon are part of the text searched for, so "sha256" does not
    // match "sha256_without_names". The first match wins at whatever depth it stands: a key that
    // also occurs inside the instruments yields whichever comes first in the line.
    const std::string at = "\"" + key + "\":";
    const std::size_t start = json.find(at);
    // A missing key gives a text that differs from "null", so a test that expects null fails when
    // the key is not written at all.
    if (start == std::string::npos)
        return "(absent)";
    std::size_t k = start + at.size();
    int depth = 0;
    bool in_string = false;
    const std::size_t from = k;
    // Commas and brackets count only outside strings. For [{"a":1,"b":2}],"c":3 the depth rises to
    // 2, the inner comma is passed over, and the comma after the closing bracket, at depth 0, ends
    // the value.
    for (; k < json.size(); ++k) {
        const char c = json[k];
        if (in_string) {
            // The character after a backslash is skipped, so an escaped quote inside a name does
            // not end the string early.
            if (c == '\\')
                ++k;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            // A closing bracket at depth 0 belongs to the object that holds the key, which makes
            // this the last value in it.
            if (depth == 0)
                break;
            --depth;
        } else if (c == ',' && depth == 0) {
            break;
        }
    }
    return json.substr(from, k - from);
}

// ---- layouts --------------------------------------------------------------

struct layout_case {
    const char* name;
    std::function<mod_builder()> build;
    std::vector<std::string> options;
    // The tag and restart fields hold JSON text, with quotes where the value is a string, because
    // value_of returns the raw text: a tag is "\"M.K.\"", no tag is "null". The counts are plain
    // numbers that the test turns into text.
    const char* tag;
    int channels, instrument_count, with_data, song_length;
    const char* restart;
    // Played counts different patterns in the song, stored counts the patterns in the file. They
    // differ when a pattern is skipped or repeated.
    int played, stored;
    int after_samples;
};

// Each row holds a function that builds the module, so every test case starts from a fresh one.
// The builder takes the number of instruments, the channels and the tag, in that order.
const layout_case layout_cases[] = {
    {"mk", [] {
         // The song 0, 2, 0 has length 3 but plays two different patterns out of three stored.
         // Instruments 0 and 4 have data; number 7 has a name and no length, so it does not count
         // among those with data.
         mod_builder m;
         m.patterns(3).song({0, 2, 0}).restart(1).sample(0, "a", 10).sample(4, "b", 20).sample(7, "name only", 0);
         return m;
     }, {}, "\"M.K.\"", 4, 31, 2, 3, "1", 2, 3, 0},
    {"eight channels and excess", [] {
         mod_builder m(31, 8, "8CHN");
         m.sample(2, "x", 4).trailing(3);
         return m;
     }, {}, "\"8CHN\"", 8, 31, 1, 1, "null", 1, 1, 3},
    {"fifteen instruments without a tag", [] {
         mod_builder m(15, 4, "");
         m.sample(0, "s", 8);
         return m;
     }, {}, "null", 4, 15, 1, 1, "null", 1, 1, 0},
    {"layout given", [] {
         // This module has the builder's default tag, which the first row reports as M.K. With the
         // layout given on the command line the expected tag is null all the same.
         mod_builder m;
         m.sample(0, "s", 8);
         return m;
     }, {"-c", "4", "-i", "31"}, "null", 4, 31, 1, 1, "null", 1, 1, 0},
    // -t: the tags other trackers write give their channels and 31
    // instruments; with -c detection does not run.
    {"other trackers tag with t", [] {
         mod_builder m(31, 10, "10CH");
         m.sample(0, "s", 8);
         return m;
     }, {"-t"}, "\"10CH\"", 10, 31, 1, 1, "null", 1, 1, 0},
    {"eight channel tag of another tracker with t", [] {
         mod_builder m(31, 8, "CD81");
         m.sample(0, "s", 8);
         return m;
     }, {"-t"}, "\"CD81\"", 8, 31, 1, 1, "null", 1, 1, 0},
    {"t with layout given", [] {
         mod_builder m(31, 10, "10CH");
         m.sample(0, "s", 8);
         return m;
     }, {"-t", "-c", "10", "-i", "31"}, "null", 10, 31, 1, 1, "null", 1, 1, 0},
};

class InfoLayout : public ::testing::TestWithParam<layout_case> {};

// Compares every fact as text. The last check, that the refusal is null, shows that the module was
// read as a whole and not reported halfway.
TEST_P(InfoLayout, FactsOfTheLayout)
{
    const layout_case& c = GetParam();
    const std::string json = json_of(c.build(), c.options);
    EXPECT_EQ(value_of(json, "tag"), c.tag);
    EXPECT_EQ(value_of(json, "channels"), std::to_string(c.channels));
    EXPECT_EQ(value_of(json, "instrument_count"), std::to_string(c.instrument_count));
    EXPECT_EQ(value_of(json, "instruments_with_data"), std::to_string(c.with_data));
    EXPECT_EQ(value_of(json, "song_length"), std::to_string(c.song_length));
    EXPECT_EQ(value_of(json, "restart"), c.restart);
    EXPECT_EQ(value_of(json, "played_patterns"), std::to_string(c.played));
    EXPECT_EQ(value_of(json, "stored_patterns"), std::to_string(c.stored));
    EXPECT_EQ(value_of(json, "bytes_after_samples"), std::to_string(c.after_samples));
    EXPECT_EQ(value_of(json, "refusal"), "null");
}

using modtest::case_name;

// The names in the table contain spaces, which GoogleTest does not accept in a test name, so
// case_name makes a usable one. Two rows of one suite must not end up with the same name.
INSTANTIATE_TEST_SUITE_P(Layouts, InfoLayout, ::testing::ValuesIn(layout_cases),
                         [](const ::testing::TestParamInfo<layout_case>& p) { return case_name(p.param.name); });

// Without -t a tag of another tracker is unknown, as brindle reads it alone.
TEST(InfoLayout, OtherTrackersTagRefusedWithoutT)
{
    // The module is the same as in the row that passes -t, so the option alone makes the
    // difference between being read and being refused. The status is 1, which is why json_of
    // cannot be used here.
    temp_dir dir;
    mod_builder m(31, 10, "10CH");
    m.sample(0, "s", 8);
    ASSERT_TRUE(m.write(dir / "a.mod"));
    const run_result r = run_info({"--json", "a.mod"}, dir.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(value_of(r.out, "refusal"), "\"Badly formed MOD file, num_patterns_in_song==0\"");
}

// Only instruments with a name or data are listed, each with its facts.
TEST(InfoInstruments, NamedOrWithDataEachWithItsFacts)
{
    // Lengths and loops are given to the builder in words and reported in bytes: 100 words become
    // 200, a loop at word 10 over 50 words becomes 20 and 100. The finetune is a signed half byte,
    // so 0x0E is 14 - 16 = -2. Instrument 3 has neither name nor data and is left out; number 5 is
    // listed for its name, with a null hash as it has no data.
    mod_builder m;
    m.sample(0, "lead", 100, 0x0E, 40, 10, 50).sample(3, "", 0).sample(5, "text only", 0);
    const std::string json = json_of(m);
    EXPECT_EQ(value_of(json, "instruments"),
              "[{\"index\":0,\"name\":\"lead\",\"length\":200,\"finetune\":-2,\"volume\":40,\"loop_start\":20,"
              "\"loop_length\":100,\"stored_loop_start\":20,\"stored_loop_length\":100,\"sha256\":\"" +
                  sha256_of_bytes(m.stored(0)) +
                  "\"},{\"index\":5,\"name\":\"text only\",\"length\":0,\"finetune\":0,\"volume\":64,"
                  "\"loop_start\":0,\"loop_length\":0,\"stored_loop_start\":0,\"stored_loop_length\":0,\"sha256\":null}]");
}

// ---- repairs --------------------------------------------------------------

struct repair_case {
    const char* name;
    std::function<mod_builder()> build;
    // The whole repairs list as JSON text, so the order of the entries is checked as well as their
    // kinds.
    const char* repairs;
    // A prefix is enough, because the hash that follows depends on the sample data. Where it ends
    // in a number, the comma after it is included, so that a length of 0 does not match a longer
    // number.
    const char* instrument;   // the first listed instrument's object, up to its sha256
};

// In each row the played values stand beside the stored ones where the two differ: a volume of 65
// is reported as 64, a loop that is switched off shows 0 and 0 while its stored start and length
// stay as the file has them. A loop of one word, stored as 2 bytes, counts as no loop and is not
// listed as a repair.
const repair_case repair_cases[] = {
    {"none", [] { mod_builder m; m.sample(0, "a", 100, 0, 64, 10, 50); return m; }, "[]",
     "{\"index\":0,\"name\":\"a\",\"length\":200,\"finetune\":0,\"volume\":64,\"loop_start\":20,\"loop_length\":100,"
     "\"stored_loop_start\":20,\"stored_loop_length\":100,"},
    {"volume", [] { mod_builder m; m.sample(0, "a", 4, 0, 65); return m; }, "[{\"kind\":\"volume\",\"instrument\":0}]",
     "{\"index\":0,\"name\":\"a\",\"length\":8,\"finetune\":0,\"volume\":64,"},
    {"zeroed length", [] { mod_builder m; m.sample(0, "one", 1).sample(1, "b", 4); return m; },
     "[{\"kind\":\"zeroed_length\",\"instrument\":0}]",
     "{\"index\":0,\"name\":\"one\",\"length\":0,"},
    // The loop starts at the end: off.
    {"loop off", [] { mod_builder m; m.sample(0, "a", 100, 0, 64, 100, 5); return m; },
     "[{\"kind\":\"loop_off\",\"instrument\":0}]",
     "{\"index\":0,\"name\":\"a\",\"length\":200,\"finetune\":0,\"volume\":64,\"loop_start\":0,\"loop_length\":0,"
     "\"stored_loop_start\":200,\"stored_loop_length\":10,"},
    // 50 + 60 words run past 100: cut to end at the last word.
    {"loop cut", [] { mod_builder m; m.sample(0, "a", 100, 0, 64, 50, 60); return m; },
     "[{\"kind\":\"loop_cut\",\"instrument\":0}]",
     "{\"index\":0,\"name\":\"a\",\"length\":200,\"finetune\":0,\"volume\":64,\"loop_start\":100,\"loop_length\":100,"
     "\"stored_loop_start\":100,\"stored_loop_length\":120,"},
    // 100 = 10 + 89 + 1: kept as stored, and played as stored, one word short of the end.
    {"loop ending a word early", [] { mod_builder m; m.sample(0, "a", 100, 0, 64, 10, 89); return m; }, "[]",
     "{\"index\":0,\"name\":\"a\",\"length\":200,\"finetune\":0,\"volume\":64,\"loop_start\":20,\"loop_length\":178,"
     "\"stored_loop_start\":20,\"stored_loop_length\":178,"},
    {"loop of one word is none", [] { mod_builder m; m.sample(0, "a", 100, 0, 64, 10, 1); return m; }, "[]",
     "{\"index\":0,\"name\":\"a\",\"length\":200,\"finetune\":0,\"volume\":64,\"loop_start\":0,\"loop_length\":0,"
     "\"stored_loop_start\":20,\"stored_loop_length\":2,"},
    {"restart past the song", [] { mod_builder m; m.restart(10).sample(0, "a", 4); return m; },
     "[{\"kind\":\"restart\",\"instrument\":null}]", "{\"index\":0,"},
    // Two bytes short of a second pattern: the last sample loses a word,
    // its loop fitted to what is left.
    {"truncated", [] {
         // The loop is shortened here too, but the expected list has one entry: fitting the loop
         // to a truncated sample is part of that repair and is not reported as loop_cut.
         mod_builder m;
         m.patterns(2).sample(0, "a", 4).sample(2, "last", 50, 0, 64, 10, 40).trailing(-2);
         return m;
     }, "[{\"kind\":\"truncated\",\"instrument\":2}]", "{\"index\":0,"},
    {"several", [] {
         // Instrument 0 has no name and no data, so the first one listed is number 1. The repairs
         // of the instruments come first, by index, and then the restart, whose instrument is null
         // because it concerns the song.
         mod_builder m;
         m.restart(5).sample(1, "v", 4, 0, 99).sample(2, "l", 10, 0, 64, 20, 2);
         return m;
     }, "[{\"kind\":\"volume\",\"instrument\":1},{\"kind\":\"loop_off\",\"instrument\":2},"
        "{\"kind\":\"restart\",\"instrument\":null}]", "{\"index\":1,"},
};

class InfoRepair : public ::testing::TestWithParam<repair_case> {};

TEST_P(InfoRepair, EachRepairWithItsInstrument)
{
    const repair_case& c = GetParam();
    const std::string json = json_of(c.build());
    EXPECT_EQ(value_of(json, "repairs"), c.repairs);
    // The text starts with the bracket that opens the list; starting at character 1 puts the first
    // instrument's object against the expected prefix, and the length of the prefix limits the
    // comparison.
    EXPECT_EQ(value_of(json, "instruments").substr(1, std::string(c.instrument).size()), c.instrument);
}

INSTANTIATE_TEST_SUITE_P(Repairs, InfoRepair, ::testing::ValuesIn(repair_cases),
                         [](const ::testing::TestParamInfo<repair_case>& p) { return case_name(p.param.name); });

// The table above checks the first instrument listed, while here the shortened sample is the
// second one, so its object is searched for in the whole line.
TEST(InfoRepair, TruncatedSampleAndItsLoopAsPlayed)
{
    mod_builder m;
    m.patterns(2).sample(0, "a", 4).sample(2, "last", 50, 0, 64, 10, 40).trailing(-2);
    const std::string json = json_of(m);
    // 49 words left; the loop of 40 words from word 10 ran to the old end
    // and now ends at the new one: 39 words.
    EXPECT_NE(json.find("{\"index\":2,\"name\":\"last\",\"length\":98,\"finetune\":0,\"volume\":64,\"loop_start\":20,"
                        "\"loop_length\":78,\"stored_loop_start\":20,\"stored_loop_length\":80,"), std::string::npos) << json;
    // The two missing bytes are taken from the last sample and not from the patterns, so the count
    // stays at 2.
    EXPECT_EQ(value_of(json, "stored_patterns"), "2");
}

// ---- fingerprints ---------------------------------------------------------

mod_builder fingerprint_module()
{
    // Each call builds the same module again, byte for byte. The tests below rely on this: they
    // change one copy and compare it with an untouched one.
    mod_builder m;
    m.song_name("original").patterns(2).song({0, 1});
    m.sample(0, "kick", 40).sample(1, "snare", 30, 0, 50, 2, 10);
    m.note(0, 0, 0, 1, 428, 0xC, 40).note(1, 5, 3, 2, 214);
    return m;
}

TEST(InfoFingerprints, TheWholeFileAndEachSampleAsSha256sumHasThem)
{
    // The expected values come from the tool, so without it there is nothing to compare with.
    if (!modtest::have_tool("sha256sum"))
        GTEST_SKIP() << "sha256sum is not installed";
    const mod_builder m = fingerprint_module();
    const std::vector<std::uint8_t> bytes = m.bytes();
    const std::string json = json_of(m);
    // The key is also used inside each instrument. value_of takes the first match, so this check
    // also needs the file's own hash to stand before the instruments in the line.
    EXPECT_EQ(value_of(json, "sha256"), "\"" + sha256_of_bytes(std::string(bytes.begin(), bytes.end())) + "\"");
    EXPECT_NE(json.find("\"sha256\":\"" + sha256_of_bytes(m.stored(0)) + "\""), std::string::npos);
    EXPECT_NE(json.find("\"sha256\":\"" + sha256_of_bytes(m.stored(1)) + "\""), std::string::npos);
}

struct fingerprint_case {
    const char* name;
    std::function<void(mod_builder&)> change;
    // Whether the fingerprint without names must stay equal after the change. The hash of the
    // whole file must differ in either case.
    bool same_without_names;
};

// The names of the song and the instruments and the bytes after the samples may change without
// effect. Notes, sample data, volumes and the order may not, and neither may a pattern that the
// song does not play: that row adds a third pattern, which the order 0, 1 leaves out.
const fingerprint_case fingerprint_cases[] = {
    {"song renamed", [](mod_builder& m) { m.song_name("another title"); }, true},
    {"instruments renamed", [](mod_builder& m) { m.sample(0).name = "bd"; m.sample(1).name = "sd"; }, true},
    {"bytes after the samples", [](mod_builder& m) { m.trailing(7); }, true},
    {"a note changed", [](mod_builder& m) { m.note(1, 5, 3, 2, 428); }, false},
    {"an unplayed pattern's note changed", [](mod_builder& m) { m.patterns(3).note(2, 0, 0, 1, 428); }, false},
    {"a sample byte changed", [](mod_builder& m) {
         // The kick has 40 words, so 80 bytes keep its length and change nothing but the content.
         m.sample_data(0, std::vector<std::uint8_t>(80, 1));
     }, false},
    {"a volume changed", [](mod_builder& m) { m.sample(1).volume = 51; }, false},
    {"the order changed", [](mod_builder& m) { m.song({1, 0}); }, false},
};

class InfoFingerprint : public ::testing::TestWithParam<fingerprint_case> {};

TEST_P(InfoFingerprint, WithoutNamesMatchesRetitledCopiesOnly)
{
    const fingerprint_case& c = GetParam();
    const mod_builder original = fingerprint_module();
    mod_builder copy = fingerprint_module();
    c.change(copy);
    const std::string a = json_of(original);
    const std::string b = json_of(copy);
    // This shows that the change reached the file at all. Without it, a change that did nothing
    // would pass as a match in the rows that expect one.
    EXPECT_NE(value_of(a, "sha256"), value_of(b, "sha256"));
    // Compares the outcome of the comparison with the expected one, so a single line covers both
    // the rows that must match and those that must not.
    EXPECT_EQ(value_of(a, "sha256_without_names") == value_of(b, "sha256_without_names"), c.same_without_names);
}

INSTANTIATE_TEST_SUITE_P(Fingerprints, InfoFingerprint, ::testing::ValuesIn(fingerprint_cases),
                         [](const ::testing::TestParamInfo<fingerprint_case>& p) { return case_name(p.param.name); });

// ---- effects and periods --------------------------------------------------

TEST(InfoEffects, EachEffectOfThePlayedPatternsOnceWithPeriods)
{
    mod_builder m;
    // Pattern 0 stands twice in the song, but its effects count once: the two SetVolume are the
    // one in pattern 0 and the one in pattern 1. Pattern 2 is stored and not in the song, so its
    // jump and its period of 2000 must not show up.
    m.patterns(3).song({0, 1, 0});
    // Arguments are pattern, row, channel, instrument, period, effect and parameter. A period of 0
    // is no note. The notes without an effect are not counted as Arpeggio, although that effect
    // has number 0; the one with parameter 0x37 is.
    m.note(0, 0, 0, 1, 428, 0xF, 3).note(0, 1, 1, 1, 1000, 0xC, 10).note(0, 2, 2, 0, 0, 0xE, 0xE2);
    m.note(0, 3, 3, 0, 0, 0x0, 0x37).note(0, 4, 0, 1, 50).note(0, 5, 0, 1, 113);
    m.note(1, 0, 0, 0, 0, 0xC, 5).note(1, 1, 0, 0, 0, 0xE, 0x60).note(1, 2, 0, 0, 0, 0xE, 0x62);
    m.note(2, 0, 0, 1, 2000, 0xB, 0);   // not played
    m.sample(0, "a", 4);
    const std::string json = json_of(m);
    // The extended effects are told apart by the upper half of their parameter: 0xE2 is a
    // PatternDelay, 0x60 and 0x62 are both JumptoLoop.
    EXPECT_EQ(value_of(json, "effects"),
              "{\"Arpeggio\":1,\"SetVolume\":2,\"SetSpeed\":1,\"JumptoLoop\":2,\"PatternDelay\":1}");
    EXPECT_EQ(value_of(json, "period_min"), "50");
    EXPECT_EQ(value_of(json, "period_max"), "1000");
    // ProTracker's three octaves run from period 856 to 113. Of the four notes played, 1000 and 50
    // lie outside, 428 inside, and 113 is the last one that still belongs.
    EXPECT_EQ(value_of(json, "notes_outside_octaves"), "2");
}

// An empty module has no smallest or largest period, so both are null and not 0, while the effects
// stay an empty object.
TEST(InfoEffects, NoNotesNoPeriods)
{
    const std::string json = json_of(mod_builder{});
    EXPECT_EQ(value_of(json, "effects"), "{}");
    EXPECT_EQ(value_of(json, "period_min"), "null");
    EXPECT_EQ(value_of(json, "period_max"), "null");
}

// ---- play time through the program ----------------------------------------

TEST(InfoSequences, EverySequenceWithVblankAndF00Rows)
{
    mod_builder m;
    m.patterns(3).song({0, 1, 2});
    // Position 0 sets the tempo to 0x40 = 64 and jumps back to itself in its last row, so playing
    // from the start does not reach positions 1 and 2. They form a second sequence, with an F00 in
    // row 4 of the first of them.
    m.note(0, 0, 0, 0, 0, 0xF, 0x40).note(0, 63, 0, 0, 0, 0xB, 0).note(1, 4, 1, 0, 0, 0xF, 0);
    const std::string json = json_of(m);
    // A tick lasts 2500 / tempo ms and a row has 6 ticks. At tempo 64 a row takes 234.375 ms and
    // 64 rows 15000 ms. The second sequence starts at the default tempo of 125, not at 64: 120 ms
    // a row, 128 rows, 15360 ms. Its F00 is listed but does not shorten it, and as it runs to the
    // end of the song without a jump, loops_to is null.
    EXPECT_EQ(value_of(json, "sequences"),
              "[{\"start_position\":0,\"duration_ms\":15000,\"loops_to\":0,\"endless_loop\":false,\"f00_rows\":[]},"
              "{\"start_position\":1,\"duration_ms\":15360,\"loops_to\":null,\"endless_loop\":false,"
              "\"f00_rows\":[{\"position\":1,\"row\":4}]}]");
    // With vblank timing the same 0x40 is a speed of 64 ticks a row at 20 ms each: 64 rows * 64
    // ticks * 20 ms = 81920 ms.
    EXPECT_EQ(value_of(json, "vblank_duration_ms"), "81920");
}

TEST(InfoSequences, VblankNullWithoutTempo)
{
    // No row of this module sets a tempo, so there is no second reading of the play time to
    // report.
    EXPECT_EQ(value_of(json_of(mod_builder{}), "vblank_duration_ms"), "null");
}

// ---- output forms ---------------------------------------------------------

TEST(InfoSummary, ShortAndStable)
{
    mod_builder m;
    // The jump in the last row of pattern 1 gives the loop to position 0, the volume of 65 gives
    // the repair. The size is 1084 bytes of header, 2 patterns of 1024 and 8 bytes of sample, 3140
    // in all; the time is 128 rows of 120 ms.
    m.patterns(2).song({0, 1}).sample(0, "a", 4, 0, 65).note(1, 63, 0, 0, 0, 0xB, 0);
    temp_dir dir;
    m.write(dir / "a.mod");
    const run_result r = run_info({"a.mod"}, dir.path());
    // A repaired module is still a success; the repairs are told in the text and do not change the
    // status.
    EXPECT_EQ(r.status, 0);
    const std::vector<std::uint8_t> bytes = m.bytes();
    EXPECT_EQ(r.out, "a.mod:\n"
                     "  M.K., 4 channels, 1 of 31 instruments with data, 2 positions, 2 of 2 patterns played, 3140 bytes\n"
                     "  from position 0: 15.360 s, loops to position 0\n"
                     "  repairs: volume (instrument 0)\n"
                     "  sha256 " + sha256_of_bytes(std::string(bytes.begin(), bytes.end())) + "\n");
}

struct escape_case {
    // A std::string and not a C string, as one of the cases has a zero byte in the middle and
    // needs its length given.
    std::string bytes;
    std::string json;
};

TEST(InfoJson, EveryByteOfANameGivesValidJson)
{
    const escape_case cases[] = {
        {"plain name", "\"plain name\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"\x01\t\n\x1f", "\"\\u0001\\u0009\\u000a\\u001f\""},
        {"\x7f", "\"\\u007f\""},
        {"caf\xe9", "\"caf\\u00e9\""},
        {"\xff\x80", "\"\\u00ff\\u0080\""},
        {std::string("a\0b", 3), "\"a\\u0000b\""},
    };
    for (const escape_case& c : cases)
        EXPECT_EQ(json_string(c.bytes), c.json) << c.json;
}

// Names of every kind, a refused file and a missing one: each line parses.
TEST(InfoJson, PythonParsesEveryLine)
{
    if (!modtest::have_tool("python3"))
        GTEST_SKIP() << "python3 is not installed";
    temp_dir dir;
    mod_builder m;
    // The name holds a quote, a backslash, a control byte, 0x7F and two bytes above it; the length
    // 7 counts exactly these and the leading q.
    m.sample(0, std::string("q\"\\\x01\x7f\xe9\xff", 7), 4).sample(1, "tab\there", 4);
    m.write(dir / "odd \"name\".mod");
    modtest::write_file(dir / "short.mod", std::string(100, 'x'));
    // The same module stands first and last, so the line after two refusals is compared with the
    // one before them.
    const run_result r = run_info({"--json", "odd \"name\".mod", "short.mod", "missing.mod", "odd \"name\".mod"},
                                  dir.path());
    EXPECT_EQ(r.status, 1);
    modtest::write_file(dir / "out.json", r.out);
    const run_result parsed = modtest::run_tool({"python3", "-m", "json.tool", "--json-lines", dir / "out.json"});
    EXPECT_EQ(parsed.status, 0) << parsed.err << r.out;
    // Parsing proves the syntax; this proves the content. Encoding a name as Latin-1 gives back
    // the bytes of the file, so they can be compared with what was put in. A refused module has
    // null for its instruments, which the script treats as an empty list.
    const run_result names = modtest::run_tool(
        {"python3", "-c",
         "import json,sys\n"
         "for line in open(sys.argv[1]):\n"
         "    o = json.loads(line)\n"
         "    print(o['path'], [i['name'].encode('latin-1') for i in (o['instruments'] or [])])\n",
         dir / "out.json"});
    EXPECT_EQ(names.out, "odd \"name\".mod [b'q\"\\\\\\x01\\x7f\\xe9\\xff', b'tab\\there']\n"
                         "short.mod []\nmissing.mod []\n"
                         "odd \"name\".mod [b'q\"\\\\\\x01\\x7f\\xe9\\xff', b'tab\\there']\n");
}

// ---- refusals and the command line ----------------------------------------

TEST(InfoRefusal, BrindlesMessageInTheObjectStatusOneAndTheNextModuleRead)
{
    temp_dir dir;
    modtest::write_file(dir / "short.mod", std::string(100, 'x'));
    mod_builder bad;
    bad.song_length(0);
    bad.write(dir / "length0.mod");
    mod_builder good;
    good.write(dir / "good.mod");
    const run_result r = run_info({"--json", "short.mod", "length0.mod", "missing.mod", "good.mod"}, dir.path());
    // One refused module is enough for status 1, though the last one is read without trouble. The
    // refusals are in the objects, so standard error stays empty.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines;
    // Each line end closes one line. Text after the last line end would not be counted, so the
    // check for four lines also asks that the fourth one is ended.
    for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(r.out.substr(at, end - at));
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(value_of(lines[0], "refusal"), "\"Badly formed MOD file: cant read tag\"");
    // The file is too short for a module but could be read, so its size and hash are known. For
    // the missing file below both are null.
    EXPECT_EQ(value_of(lines[0], "size"), "100");
    EXPECT_EQ(value_of(lines[0], "sha256"), "\"" + sha256_of_bytes(std::string(100, 'x')) + "\"");
    EXPECT_EQ(value_of(lines[0], "sequences"), "null");
    EXPECT_EQ(value_of(lines[1], "refusal"), "\"Badly formed MOD file, num_patterns_in_song==0\"");
    EXPECT_EQ(value_of(lines[2], "refusal"), "\"Cant stat file missing.mod\"");
    EXPECT_EQ(value_of(lines[2], "size"), "null");
    EXPECT_EQ(value_of(lines[2], "sha256"), "null");
    EXPECT_EQ(value_of(lines[3], "refusal"), "null");
    // The same message as brindle's own.
    const run_result listed = modtest::run_brindle({"length0.mod"}, [&] {
        modtest::run_options o;
        o.cwd = dir.path();
        return o;
    }());
    EXPECT_EQ(listed.err, "Badly formed MOD file, num_patterns_in_song==0\n");
}

// A FIFO is refused as brindle refuses it, without being opened: a writer
// waiting at it goes on waiting, instead of being let into a pipe that closes.
TEST(InfoRefusal, AFifoIsNotOpenedAndItsWriterWaitsOn)
{
    temp_dir dir;
    const std::string fifo = dir / "pipe.mod";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // Opening a FIFO for writing blocks until somebody opens it for reading. The child does just
    // that, so whether its open has returned tells whether the program opened the FIFO.
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    // The alarm ends the child after 30 seconds if nobody ever opens the other end. It leaves by
    // _exit, so that it does not run the test program's exit handlers.
    if (writer == 0) {
        ::alarm(30);
        ::open(fifo.c_str(), O_WRONLY);
        ::_exit(0);
    }
    // Until the writer waits in its open.
    const std::string wchan = "/proc/" + std::to_string(writer) + "/wchan";
    bool waiting = false;
    // On Linux the wchan file names the kernel function in which a process sleeps. Up to 500 tries
    // of 10 ms give the child about 5 seconds to get there; running the program sooner would prove
    // nothing, as the writer might not be waiting yet.
    for (int tries = 0; tries < 500 && !waiting; ++tries) {
        waiting = modtest::read_file(wchan) == "wait_for_partner";
        if (!waiting)
            ::usleep(10'000);
    }
    const run_result r = waiting ? run_info({"--json", "pipe.mod"}, dir.path()) : run_result{};
    ::usleep(100'000);
    int status = 0;
    // With WNOHANG the result is 0 while the child still runs, and its process number once it has
    // ended. The pause before gives a writer that was let go the time to end, so that it is
    // noticed here.
    const pid_t ended = ::waitpid(writer, &status, WNOHANG);
    // Let the writer go, and wait for it.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // The child is waited for a second time only if the call above did not already collect it.
    if (ended == 0)
        ::waitpid(writer, &status, 0);
    if (reader >= 0)
        ::close(reader);
    // The skip and the checks come after the cleanup, so no child is left waiting on any of the
    // paths.
    if (!waiting)
        GTEST_SKIP() << "the writer's wait cannot be seen in " << wchan;
    EXPECT_EQ(ended, 0) << "the writer's open returned: the FIFO was opened";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(value_of(r.out, "refusal"), "\"Cant open file pipe.mod\"");
    EXPECT_EQ(value_of(r.out, "size"), "null");
}

// A module's name may hold line ends, and brindle's message with it: the
// refusal is the whole message still, after any warning of the reader.
TEST(InfoRefusal, TheWholeMessageWhereTheNameHoldsLineEnds)
{
    struct row {
        const char* what;
        std::string name;
        std::string content;   // empty: no file
        std::string refusal;
    };
    // The cases differ in where the line ends fall: inside the name, at its start, doubled, or in
    // a name that the message does not repeat. In the last one brindle prints a warning before the
    // refusal, so neither the first nor the last line of its output can simply be taken as the
    // message in general.
    const row rows[] = {
        {"missing", "miss\ning.mod", "", "Cant stat file miss\ning.mod"},
        {"two line ends, one at the start", "\na\n\nb.mod", "", "Cant stat file \na\n\nb.mod"},
        {"a message without the name", "sh\nort.mod", std::string(100, 'x'), "Badly formed MOD file: cant read tag"},
        {"after the reader's warning", "ze\nro.mod", std::string(3000, '\0'),
         "Badly formed MOD file, num_patterns_in_song==0"},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        if (!c.content.empty())
            modtest::write_file(dir / c.name, c.content);
        const run_result r = run_info({"--json", c.name}, dir.path());
        EXPECT_EQ(r.status, 1);
        // The expected message goes through json_string, so its line ends are compared in their
        // escaped form, as they stand in the output.
        EXPECT_EQ(value_of(r.out, "refusal"), json_string(c.refusal));
        const run_result listed = modtest::run_brindle({c.name}, [&] {
            modtest::run_options o;
            o.cwd = dir.path();
            return o;
        }());
        // Only the end is compared, because a warning may come before the refusal. This ties the
        // expected text to what brindle itself prints for the same file.
        EXPECT_TRUE(listed.err.ends_with(c.refusal + "\n")) << listed.err;
    }
}

TEST(InfoRefusal, SummaryOfARefusedModule)
{
    temp_dir dir;
    modtest::write_file(dir / "short.mod", std::string(10, 'x'));
    const run_result r = run_info({"short.mod"}, dir.path());
    EXPECT_EQ(r.status, 1);
    // The hash is printed for a refused file too, as long as its bytes could be read.
    EXPECT_EQ(r.out, "short.mod:\n  refused: Badly formed MOD file: cant read tag\n  sha256 " +
                         sha256_of_bytes(std::string(10, 'x')) + "\n");
}

struct usage_case {
    const char* name;
    std::vector<std::string> args;
    // Just the start of standard error; the usage that follows is looked for separately, so its
    // wording can change without touching this table.
    const char* first_line;
};

// Status 2 keeps mistakes on the command line apart from status 1, which stands for a refused
// module. No a.mod is created here: the arguments alone decide the outcome. The row with -c after
// the module shows that options are recognised there as well.
TEST(InfoCommandLine, MistakesEndWithStatusTwoAndTheUsage)
{
    const usage_case cases[] = {
        {"nothing", {}, "brindle-info: no module given\n"},
        {"unknown option", {"-x", "a.mod"}, "brindle-info: unknown option -x\n"},
        {"channels out of range", {"-c", "128", "a.mod"}, "brindle-info: bad count 128 for -c: must be from 1 to 127\n"},
        {"channels not a number", {"-c", "4x", "a.mod"}, "brindle-info: bad count 4x for -c: must be from 1 to 127\n"},
        {"no value", {"a.mod", "-c"}, "brindle-info: -c needs a number\n"},
        {"instruments out of range", {"-c", "4", "-i", "32", "a.mod"},
         "brindle-info: bad count 32 for -i: must be from 0 to 31\n"},
        {"instruments without channels", {"-i", "15", "a.mod"},
         "brindle-info: -i needs -c: without it the layout is detected\n"},
    };
    for (const usage_case& c : cases) {
        SCOPED_TRACE(c.name);
        const run_result r = run_info(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, std::string(c.first_line).size()), c.first_line);
        EXPECT_NE(r.err.find("Usage: brindle-info"), std::string::npos);
    }
}

TEST(InfoCommandLine, HelpVersionAndModulesAfterTheDoubleDash)
{
    const run_result help = run_info({"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 can match at the start only, so this is a test for a prefix.
    EXPECT_EQ(help.out.rfind("Usage: brindle-info", 0), 0u);
    const run_result version = run_info({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("brindle-info ", 0), 0u);

    temp_dir dir;
    // A module whose name is also an option. After the double dash it must be read as a file, and
    // the output must be the summary and not JSON.
    mod_builder{}.write(dir / "--json");
    const run_result r = run_info({"--", "--json"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("--json:\n  M.K.", 0), 0u) << r.out;
}

// A full disk and too few descriptors: said, with status 2, not taken for
// success.
TEST(InfoFailures, OutputThatCannotBeWrittenAndNoPipe)
{
    temp_dir dir;
    mod_builder{}.write(dir / "a.mod");
    const std::vector<std::string> argv{"brindle-info", "--json", "a.mod"};
    modtest::run_options full;
    full.cwd = dir.path();
    // On Linux every write to /dev/full fails for lack of space. Output may be buffered, so the
    // failure can show as late as the last flush; the program has to notice it there too.
    full.stdout_path = "/dev/full";
    // Help and version are tried besides the JSON line, as their output can fail in the same way.
    for (const std::vector<std::string>& args : {argv, {"brindle-info", "--help"}, {"brindle-info", "--version"}}) {
        SCOPED_TRACE(args[1]);
        const run_result r = modtest::run_process(BRINDLE_INFO_BINARY, args, full, false);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "brindle-info: cannot write the output: No space left on device\n");
    }

    modtest::run_options few;
    few.cwd = dir.path();
    few.prepare = [] {
        // Room for the standard descriptors and the loader's one, not for
        // a pipe.
        for (int fd = 3; fd < 64; ++fd)
            ::close(fd);
        // A limit of 4 allows the descriptors 0 to 3. With the three standard ones in use a single
        // number is left, and a pipe needs two. The loop before it frees number 3 and those above,
        // which may have been inherited.
        const rlimit limit{4, 4};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    };
    const run_result p = modtest::run_process(BRINDLE_INFO_BINARY, argv, few, false);
    // The module was not judged at all, so this is status 2 and not a refusal with status 1, and
    // no half-written object may appear on standard output.
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(p.err, "brindle-info: cannot read a.mod: cannot make a pipe: Too many open files\n");
    EXPECT_EQ(p.out, "");
}

// ---- the manual page ------------------------------------------------------

const std::string info_manual = std::string(BRINDLE_SOURCE_DIR) + "/docs/brindle-info.1";

TEST(InfoManual, LintsClean)
{
    if (!modtest::have_tool("mandoc"))
        GTEST_SKIP() << "mandoc is not installed";
    const run_result r = modtest::run_tool({"mandoc", "-T", "lint", info_manual});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The output is checked besides the status, so any message at all from the linter fails the
    // test.
    EXPECT_EQ(r.out + r.err, "");
}

// Every key that the program writes is named in the page, in bold: the
// keys of a module with every kind of value, and of a refused one.
TEST(InfoManual, NamesEveryJsonKey)
{
    if (!modtest::have_tool("python3"))
        GTEST_SKIP() << "python3 is not installed";
    mod_builder m;
    // Each part brings out keys that a plain module would leave empty: the volume of 70 gives a
    // repair with its kind and instrument, the 0x40 a tempo, and the F00 in pattern 1 an entry
    // with position and row.
    m.patterns(2).song({0, 1}).sample(0, "a", 10, 0, 70, 2, 4).note(0, 0, 0, 1, 428, 0xF, 0x40).note(1, 3, 0, 0, 0, 0xF, 0);
    temp_dir dir;
    m.write(dir / "a.mod");
    modtest::write_file(dir / "b.mod", std::string(10, 'x'));
    const run_result r = run_info({"--json", "a.mod", "b.mod"}, dir.path());
    modtest::write_file(dir / "out.json", r.out);
    // The script collects the keys at every depth. Those inside effects are names of effects and
    // not fixed keys, so that object is left out of the walk and its own name is added by hand.
    const run_result keys = modtest::run_tool(
        {"python3", "-c",
         "import json,sys\n"
         "keys = set()\n"
         "def walk(v):\n"
         "    if isinstance(v, dict):\n"
         "        for k, w in v.items():\n"
         "            keys.add(k); walk(w)\n"
         "    elif isinstance(v, list):\n"
         "        for w in v: walk(w)\n"
         "for line in open(sys.argv[1]):\n"
         "    o = json.loads(line)\n"
         "    keys.add('effects')\n"
         "    walk({k: v for k, v in o.items() if k != 'effects'})\n"
         "print('\\n'.join(sorted(keys)))\n",
         dir / "out.json"});
    ASSERT_EQ(keys.status, 0) << keys.err;
    const std::string page = modtest::read_file(info_manual);
    int count = 0;
    for (std::size_t at = 0, end; (end = keys.out.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string key = keys.out.substr(at, end - at);
        // The forms in which the page may set a key in bold: alone on a line, at the start of an
        // alternating line with or without more text, or as the last of several keys separated by
        // commas.
        const bool named = page.find(".B " + key + "\n") != std::string::npos ||
                           page.find(".BR " + key + " ") != std::string::npos ||
                           page.find(".BR " + key + "\n") != std::string::npos ||
                           page.find("\", \" " + key + "\n") != std::string::npos;
        EXPECT_TRUE(named) << "brindle-info(1) does not name the key " << key;
        ++count;
    }
    // Guards against a pass with nothing checked, should the list of keys come out empty or far
    // too short.
    EXPECT_GE(count, 30);
}

TEST(InfoManual, NamesEveryRepairKind)
{
    const std::string page = modtest::read_file(info_manual);
    // The same six kinds as in the table of repairs above. Each must head an entry of its own in
    // the page, not just be mentioned in the text; a new kind needs adding to this list by hand.
    for (const char* kind : {"zeroed_length", "volume", "loop_off", "loop_cut", "restart", "truncated"})
        EXPECT_NE(page.find(".TP\n.B " + std::string(kind) + "\n"), std::string::npos) << kind;
}

} // namespace
