// Sample files through the real program: their names (prefix, index,
// suffix), the listing lines that name them, the raw and text contents, and
// the ways writing them can fail (a full disk has test_full_disk.cpp). Each
// run has its own folder as working folder, so the sample files land there.
// Expected texts are written out from the rules of the file names and of the
// two file kinds.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/format_facts.h"
#include "support/listing_text.h"
#include "support/little_endian.h"
#include "modkit/mod_builder.h"
#include "support/run_binary.h"
#include "support/svx_file.h"
#include "samplefiles/sample_files.h"
#include "wholefile/whole_file.h"

namespace {

using modbuild::mod_builder;
using modtest::read_file;
using modtest::run_result;

// A folder of its own for one run: the module goes in as song.mod and the
// program runs with the folder as its working folder.
struct workspace {
    modtest::temp_dir dir;

    void put(const mod_builder& m, const std::string& name = "song.mod") const
    {
        ASSERT_TRUE(m.write(dir / name));
    }
    run_result run(const std::vector<std::string>& args) const
    {
        modtest::run_options opts;
        opts.cwd = dir.path();
        return modtest::run_brindle(args, opts);
    }
    std::string file(const std::string& name) const { return read_file(dir / name); }
    bool has(const std::string& name) const { return modtest::file_exists(dir / name); }
    std::set<std::string> entries() const { return modtest::folder_entries(dir.path()); }
};

// The header block at verbose 0 of a 31-instrument "M.K." module read as
// song.mod, song name "files".
const std::string header = modtest::header_block("song.mod", "files");
const std::string pattern_order = "pattern = {\t0 }\n";

// The block of a non-empty instrument with finetune 0, volume 64 and no
// repeat whose data goes to a file.
std::string file_block(int i, const std::string& name, const std::string& format, const std::string& filename)
{
    return "assume sample_number " + std::to_string(i) + "\n sample_name " + name + "\n sample_format " + format +
           "\n sample_filename " + filename + "\n";
}

// Two instruments with data: 0 of 10 words, 1 of 3 words.
mod_builder two_instruments()
{
    mod_builder m;
    m.song_name("files").sample(0, "one", 10).sample(1, "two", 3);
    return m;
}

bool starts_with(const std::string& text, const std::string& head)
{
    return text.compare(0, head.size(), head) == 0;
}

} // namespace

// ---------------------------------------------------------------------------
// File names

struct naming_case {
    const char* label;
    std::vector<std::string> args;
    std::string format;  // the listing name of the sample format
    std::string name0;
    std::string name1;
};

// A failure names the case by its label and its command line.
void PrintTo(const naming_case& c, std::ostream* os)
{
    *os << c.label << ":";
    for (const std::string& a : c.args)
        *os << " " << a;
}

class SampleFileNames : public ::testing::TestWithParam<naming_case> {};

TEST_P(SampleFileNames, ListedAndWritten)
{
    const naming_case& c = GetParam();
    workspace w;
    mod_builder m = two_instruments();
    w.put(m);
    const run_result r = w.run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, header + file_block(0, "one", c.format, c.name0) + file_block(1, "two", c.format, c.name1) +
                         pattern_order);
    EXPECT_EQ(w.entries(), (std::set<std::string>{"song.mod", c.name0, c.name1}));
    if (c.format == "sam") {
        EXPECT_EQ(w.file(c.name0), m.emitted(0));
        EXPECT_EQ(w.file(c.name1), m.emitted(1));
    } else if (c.format == "txt") {
        EXPECT_EQ(w.file(c.name0), modtest::text_sample_file(m.emitted(0)));
        EXPECT_EQ(w.file(c.name1), modtest::text_sample_file(m.emitted(1)));
    } else if (c.format == "8svx") {
        EXPECT_TRUE(starts_with(w.file(c.name0), "FORM"));
        EXPECT_TRUE(starts_with(w.file(c.name1), "FORM"));
    } else {
        EXPECT_TRUE(starts_with(w.file(c.name0), "RIFF"));
        EXPECT_TRUE(starts_with(w.file(c.name1), "RIFF"));
    }
}

// An instrument's name as a part of a file name.
TEST(InstrumentNames, MadeSafe)
{
    const struct {
        std::string name;
        std::string part;
    } cases[] = {
        {"", ""},
        {"bass drum", "bass_drum"},
        {"Lead-2.final_mix", "Lead-2.final_mix"},
        {"!!! ??? ***", ""},               // nothing but punctuation: empty
        {"   ", ""},
        {"a/b", "a_b"},                    // no folder in a name
        {"../../etc", ".._.._etc"},
        {"..", ".."},
        {"caf\xe9 cr\xe8me", "caf_cr_me"},  // bytes of 0x80 and above
        {"\x01tab\there\x7f", "tab_here"},
        {"__a__ __b__", "a_b"},            // runs folded, the ends dropped
        {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuv"},
        {"abcdefghijklmnopqrstu vwxyz", "abcdefghijklmnopqrstu"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(safe_file_name_part(c.name), c.part) << c.name;
}

// Odd names in a module, with -m and every file format: each file is named
// by its index and what is safe of its name; the listing names them, and
// the exact listing assembles back into the very module.
TEST(InstrumentNames, OddNamesNameTheirFilesAndReadBack)
{
    for (const modtest::format_fact& f : modtest::file_format_options()) {
        SCOPED_TRACE(f.option);
        workspace w;
        mod_builder m;
        m.song_name("names").sample(0, "", 4).sample(1, "!!! ???", 4).sample(2, "a/b", 4);
        m.sample(3, "caf\xe9", 4).sample(4, "same", 4).sample(5, "same", 4).sample(6, "..", 4);
        m.sample(7, "__x__y__", 4).sample(8, "abcdefghijklmnopqrstuv", 4);
        w.put(m);
        const run_result r = w.run({"-x", "-m", "-f", f.option, "-p", "s", "song.mod"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string suffix = f.suffix;
        const std::vector<std::string> names = {"s0",        "s1",    "s2-a_b",   "s3-caf", "s4-same",
                                                "s5-same",   "s6-..", "s7-x_y", "s8-abcdefghijklmnopqrstuv"};
        std::set<std::string> expected{"song.mod"};
        for (std::size_t i = 0; i < names.size(); ++i) {
            expected.insert(names[i] + suffix);
            EXPECT_NE(r.out.find(" sample_filename " + names[i] + suffix + "\n"), std::string::npos) << names[i];
        }
        EXPECT_EQ(w.entries(), expected);
        ASSERT_TRUE(modtest::write_file(w.dir / "song.dis", r.out));
        modtest::run_options opts;
        opts.cwd = w.dir.path();
        const run_result back = modtest::run_brindle_as({"-o", "back.mod", "song.dis"}, opts);
        EXPECT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(w.file("back.mod"), w.file("song.mod"));
    }
}

// Without a file format there is nothing to name: -m changes nothing.
TEST(InstrumentNames, WithoutAFileFormatNothing)
{
    for (const std::vector<std::string>& format : {std::vector<std::string>{}, {"-f", "i"}}) {
        workspace w;
        mod_builder m = two_instruments();
        w.put(m);
        std::vector<std::string> plain = format;
        plain.push_back("song.mod");
        std::vector<std::string> named = plain;
        named.insert(named.begin(), "-m");
        const run_result a = w.run(plain);
        const run_result b = w.run(named);
        EXPECT_EQ(b.status, a.status);
        EXPECT_EQ(b.out, a.out);
        EXPECT_EQ(b.err, a.err);
        EXPECT_EQ(w.entries(), std::set<std::string>{"song.mod"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Options, SampleFileNames,
    ::testing::Values(
        naming_case{"RawDefaults", {"-np", "-f", "s", "song.mod"}, "sam", "inst0.sam", "inst1.sam"},
        naming_case{"TextDefaults", {"-np", "-f", "a", "song.mod"}, "txt", "inst0.txt", "inst1.txt"},
        naming_case{"WaveDefaults", {"-np", "-f", "w", "song.mod"}, "wav", "inst0.wav", "inst1.wav"},
        naming_case{"WaveLowRateSameNames", {"-np", "-f", "w1", "song.mod"}, "wav", "inst0.wav", "inst1.wav"},
        naming_case{"OnlyFirstLetterOfFormat", {"-np", "-f", "ascii", "song.mod"}, "txt", "inst0.txt", "inst1.txt"},
        naming_case{"LongWaveFormatWord", {"-np", "-f", "wav", "song.mod"}, "wav", "inst0.wav", "inst1.wav"},
        naming_case{"PrefixWithText", {"-np", "-f", "a", "-p", "x", "song.mod"}, "txt", "x0.txt", "x1.txt"},
        naming_case{"EmptyPrefixIsNotInst", {"-np", "-f", "s", "-p", "", "song.mod"}, "sam", "0.sam", "1.sam"},
        naming_case{"PrefixTakesAnArgumentWithDash", {"-np", "-f", "s", "-p", "-v", "song.mod"}, "sam", "-v0.sam",
                    "-v1.sam"},
        naming_case{"SuffixWithoutDotUnchanged", {"-np", "-f", "s", "-s", "r", "song.mod"}, "sam", "inst0r", "inst1r"},
        naming_case{"SuffixTakesAnArgumentWithDash", {"-np", "-f", "s", "-s", "-v", "song.mod"}, "sam", "inst0-v",
                    "inst1-v"},
        naming_case{"LaterPrefixWins", {"-np", "-p", "x", "-p", "y", "-f", "s", "song.mod"}, "sam", "y0.sam", "y1.sam"},
        naming_case{"FormatAfterSuffixOverrides", {"-np", "-s", ".q", "-f", "w", "song.mod"}, "wav", "inst0.wav",
                    "inst1.wav"},
        naming_case{"SuffixAfterFormatWins", {"-np", "-f", "w", "-s", ".q", "song.mod"}, "wav", "inst0.q", "inst1.q"},
        naming_case{"FileFormatAfterInternal", {"-np", "-f", "i", "-f", "s", "song.mod"}, "sam", "inst0.sam",
                    "inst1.sam"},
        naming_case{"LaterFormatWins", {"-np", "-f", "w", "-f", "a", "song.mod"}, "txt", "inst0.txt", "inst1.txt"},
        naming_case{"LaterFormatSetsItsSuffix", {"-np", "-f", "s", "-s", ".x", "-f", "a", "song.mod"}, "txt",
                    "inst0.txt", "inst1.txt"},
        naming_case{"FinalSuffixWithoutValueMeansNone", {"-np", "-f", "w", "song.mod", "-s"}, "wav", "inst0", "inst1"},
        naming_case{"FinalSuffixDropsEarlierSuffix", {"-np", "-f", "s", "-s", ".z", "song.mod", "-s"}, "sam", "inst0",
                    "inst1"},
        naming_case{"FinalPrefixWithoutValueMeansInst", {"-np", "-p", "x", "-f", "s", "song.mod", "-p"}, "sam",
                    "inst0.sam", "inst1.sam"},
        // -f l: WAVE files of the whole sample, named as -f w names them.
        naming_case{"WholeWaveDefaults", {"-np", "-f", "l", "song.mod"}, "wavloop", "inst0.wav", "inst1.wav"},
        naming_case{"WholeWaveSecondLetterIgnored", {"-np", "-f", "l1", "song.mod"}, "wavloop", "inst0.wav",
                    "inst1.wav"},
        naming_case{"LongWholeWaveFormatWord", {"-np", "-f", "loop", "song.mod"}, "wavloop", "inst0.wav", "inst1.wav"},
        naming_case{"WholeWaveAfterSuffixOverrides", {"-np", "-s", ".q", "-f", "l", "song.mod"}, "wavloop",
                    "inst0.wav", "inst1.wav"},
        naming_case{"SuffixAfterWholeWaveWins", {"-np", "-f", "l", "-s", ".q", "song.mod"}, "wavloop", "inst0.q",
                    "inst1.q"},
        naming_case{"WholeWaveAfterLowRateWave", {"-np", "-f", "w1", "-f", "l", "song.mod"}, "wavloop", "inst0.wav",
                    "inst1.wav"},
        naming_case{"LaterFormatWinsOverWholeWave", {"-np", "-f", "l", "-f", "s", "song.mod"}, "sam", "inst0.sam",
                    "inst1.sam"},
        naming_case{"WholeWaveSetsItsSuffix", {"-np", "-f", "s", "-s", ".x", "-f", "l", "-p", "y", "song.mod"},
                    "wavloop", "y0.wav", "y1.wav"},
        // -f 8: 8SVX files of the whole sample.
        naming_case{"SvxDefaults", {"-np", "-f", "8", "song.mod"}, "8svx", "inst0.8svx", "inst1.8svx"},
        naming_case{"SuffixAfterSvxWins", {"-np", "-f", "8svx", "-s", ".iff", "song.mod"}, "8svx", "inst0.iff",
                    "inst1.iff"},
        // -m: the instrument's name after the index, between prefix and
        // suffix; only its second character counts, anywhere on the line.
        naming_case{"InstrumentNames", {"-np", "-m", "-f", "s", "song.mod"}, "sam", "inst0-one.sam", "inst1-two.sam"},
        naming_case{"InstrumentNamesAfterTheModule", {"-np", "-f", "8", "song.mod", "-m"}, "8svx", "inst0-one.8svx",
                    "inst1-two.8svx"},
        naming_case{"InstrumentNamesLongOption", {"-np", "-mine", "-f", "w", "-p", "x", "-s", ".q", "song.mod"}, "wav",
                    "x0-one.q", "x1-two.q"},
        naming_case{"InstrumentNamesTwice", {"-m", "-np", "-m", "-f", "l", "-p", "", "song.mod"}, "wavloop",
                    "0-one.wav", "1-two.wav"}),
    [](const ::testing::TestParamInfo<naming_case>& p) { return std::string(p.param.label); });

// Instruments 0, 1 and 12 hold data; 2 is empty but named, 5 has the stored
// length 1 that the reader sets to 0 (its two bytes still in the file), the
// rest are empty and nameless. Only 0, 1 and 12 get a name and a file; with
// -ns the names are listed all the same and no file is made.
TEST(SampleFileNames, OnlyInstrumentsWithDataAreNamed)
{
    for (const bool skip_samples : {false, true}) {
        SCOPED_TRACE(skip_samples ? "-ns" : "with samples");
        workspace w;
        mod_builder m;
        m.song_name("files").sample(0, "a", 4).sample(1, "b", 2).sample(2, "gap", 0).sample(5, "zero", 1);
        m.sample(12, "c", 6);
        w.put(m);
        std::vector<std::string> args{"-np", "-f", "s", "song.mod"};
        if (skip_samples)
            args.insert(args.begin(), "-ns");
        const run_result r = w.run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, header + file_block(0, "a", "sam", "inst0.sam") + file_block(1, "b", "sam", "inst1.sam") +
                             "assume sample_number 2\n sample_name gap\n"
                             "assume sample_number 5\n sample_name zero\n" +
                             file_block(12, "c", "sam", "inst12.sam") + pattern_order);
        if (skip_samples) {
            EXPECT_EQ(w.entries(), std::set<std::string>{"song.mod"});
        } else {
            EXPECT_EQ(w.entries(), (std::set<std::string>{"song.mod", "inst0.sam", "inst1.sam", "inst12.sam"}));
            EXPECT_EQ(w.file("inst0.sam"), m.emitted(0));
            EXPECT_EQ(w.file("inst1.sam"), m.emitted(1));
            // Behind the zeroed instrument's two bytes.
            EXPECT_EQ(w.file("inst12.sam"), m.emitted(12));
        }
    }
}

// A later -f i brings back the listing's own sample data: no names, no files,
// whatever suffix was given before it.
TEST(SampleFileNames, InternalAfterFileFormatWritesNoFiles)
{
    const std::vector<std::vector<std::string>> command_lines = {
        {"-np", "-f", "s", "-f", "i", "song.mod"},
        {"-np", "-f", "s", "-s", ".x", "-f", "i", "song.mod"},
    };
    for (const std::vector<std::string>& args : command_lines) {
        SCOPED_TRACE(args.size());
        workspace w;
        mod_builder m = two_instruments();
        w.put(m);
        const run_result r = w.run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.find("sample_filename"), std::string::npos);
        EXPECT_EQ(r.out.find("sample_format"), std::string::npos);
        EXPECT_NE(r.out.find("assume sample 0\n sample_data = {\n"), std::string::npos);
        EXPECT_EQ(w.entries(), std::set<std::string>{"song.mod"});
    }
}

// Names have no length limit of their own: a prefix that leads into a
// sub-folder of 200 characters and adds 246 more gives a name of 452
// characters (each path component stays within what the file system takes).
TEST(SampleFileNames, LongNamesWork)
{
    workspace w;
    mod_builder m = two_instruments();
    w.put(m);
    const std::string folder(200, 'd');
    ASSERT_TRUE(std::filesystem::create_directory(w.dir / folder));
    const std::string prefix = folder + "/" + std::string(246, 'p');
    const run_result r = w.run({"-np", "-f", "s", "-p", prefix, "song.mod"});
    const std::string name0 = prefix + "0.sam";
    const std::string name1 = prefix + "1.sam";
    ASSERT_EQ(name0.size(), 452u);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, header + file_block(0, "one", "sam", name0) + file_block(1, "two", "sam", name1) + pattern_order);
    EXPECT_EQ(w.file(name0), m.emitted(0));
    EXPECT_EQ(w.file(name1), m.emitted(1));
}

// A tree below a descriptor's folder, removed through descriptors: its
// paths may be too long for the calls that take a whole path.
void remove_tree_at(int parent, const std::string& name)
{
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ::unlinkat(parent, name.c_str(), 0);
        return;
    }
    std::vector<std::string> entries;
    if (DIR* d = ::fdopendir(::dup(fd))) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                entries.emplace_back(e->d_name);
        ::closedir(d);
    }
    for (const std::string& entry : entries)
        remove_tree_at(fd, entry);
    ::close(fd);
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// A name of 4095 characters, the most a path may have, is written like any
// other: the temporary file's name, nine characters longer than its short
// last component, is made in the folder, not composed as a path of its own.
// The folders are made and read through descriptors, one level at a time.
TEST(SampleFileNames, NameAtThePathLimitWorks)
{
    workspace w;
    mod_builder m = two_instruments();
    w.put(m);
    std::vector<std::string> folders(15, std::string(255, 'd'));
    folders.push_back(std::string(248, 'e'));
    std::string prefix;
    int at = ::open(w.dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(at, 0);
    const int top = ::dup(at);
    struct remove_at_end {
        int top;
        std::string first;
        ~remove_at_end()
        {
            remove_tree_at(top, first);
            ::close(top);
        }
    } const removing{top, folders.front()};
    for (const std::string& folder : folders) {
        ASSERT_EQ(::mkdirat(at, folder.c_str(), 0755), 0);
        const int next = ::openat(at, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(at);
        ASSERT_GE(next, 0);
        at = next;
        prefix += folder + "/";
    }
    prefix += "x";
    const std::string name0 = prefix + "0.sam";
    const std::string name1 = prefix + "1.sam";
    ASSERT_EQ(name0.size(), 4095u);
    const run_result r = w.run({"-np", "-f", "s", "-p", prefix, "song.mod"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, header + file_block(0, "one", "sam", name0) + file_block(1, "two", "sam", name1) + pattern_order);
    for (const int i : {0, 1}) {
        const int fd = ::openat(at, ("x" + std::to_string(i) + ".sam").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << i;
        std::string bytes(100, '\0');
        const ssize_t n = ::read(fd, bytes.data(), bytes.size());
        ::close(fd);
        ASSERT_GE(n, 0);
        bytes.resize(static_cast<std::size_t>(n));
        EXPECT_EQ(bytes, m.emitted(i)) << i;
    }
    ::close(at);
}

// ---------------------------------------------------------------------------
// Raw and text contents

// A 10-word instrument: 18 bytes past the first word, as raw bytes and as 18
// lines of signed decimals; the byte values at both ends of both halves.
TEST(SampleFileContents, RawAndTextOfTenWords)
{
    const std::vector<std::uint8_t> data{0x55, 0xAA, 0x00, 0x7F, 0x80, 0xFF, 0x01, 0xFE, 0x64, 0x9C, 0x0A,
                                         0xF6, 0x40, 0xC0, 0x02, 0x03, 0x81, 0x7E, 0x10, 0xEF};
    const std::string raw(data.begin() + 2, data.end());
    const std::string text = "0\n127\n-128\n-1\n1\n-2\n100\n-100\n10\n-10\n64\n-64\n2\n3\n-127\n126\n16\n-17\n";
    for (const char* format : {"s", "a"}) {
        SCOPED_TRACE(format);
        workspace w;
        mod_builder m;
        m.song_name("files").sample(0, "ten", 10).sample_data(0, data);
        w.put(m);
        const run_result r = w.run({"-np", "-f", format, "song.mod"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        if (format[0] == 's') {
            EXPECT_EQ(w.file("inst0.sam").size(), 18u);
            EXPECT_EQ(w.file("inst0.sam"), raw);
        } else {
            EXPECT_EQ(w.file("inst0.txt"), text);
        }
    }
}

// Data longer than one 4096-byte chunk of the sample pass runs on across the
// chunk border in both kinds of file.
TEST(SampleFileContents, DataAcrossChunks)
{
    workspace w;
    mod_builder m;
    m.song_name("files").sample(0, "long", 2100).sample(3, "next", 5);
    w.put(m);
    ASSERT_EQ(w.run({"-np", "-f", "s", "song.mod"}).status, 0);
    const run_result r = w.run({"-np", "-f", "a", "song.mod"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(w.file("inst0.sam").size(), 4198u);
    EXPECT_EQ(w.file("inst0.sam"), m.emitted(0));
    EXPECT_EQ(w.file("inst0.txt"), modtest::text_sample_file(m.emitted(0)));
    EXPECT_EQ(w.file("inst3.sam"), m.emitted(3));
    EXPECT_EQ(w.file("inst3.txt"), modtest::text_sample_file(m.emitted(3)));
}

// A file 2 bytes short of two patterns: the reader takes the second pattern
// as stored and cuts the last instrument from 2 words to 1. That instrument
// still gets its name and a file, which is empty.
TEST(SampleFileContents, OneWordInstrumentGivesEmptyFiles)
{
    for (const char* format : {"s", "a"}) {
        SCOPED_TRACE(format);
        workspace w;
        mod_builder m;
        m.song_name("files").patterns(2).sample(0, "cut", 2).trailing(-2);
        w.put(m);
        const std::string name = format[0] == 's' ? "inst0.sam" : "inst0.txt";
        const run_result r = w.run({"-np", "-f", format, "song.mod"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, header + file_block(0, "cut", format[0] == 's' ? "sam" : "txt", name) + pattern_order);
        EXPECT_TRUE(w.has(name));
        EXPECT_EQ(w.file(name), "");
    }
}

// A file of the same name is emptied and written anew, without a word.
TEST(SampleFileContents, ExistingFileReplaced)
{
    for (const char* format : {"s", "a"}) {
        SCOPED_TRACE(format);
        workspace w;
        mod_builder m = two_instruments();
        w.put(m);
        const std::string name = format[0] == 's' ? "inst0.sam" : "inst0.txt";
        modbuild::mod_builder filler;
        ASSERT_TRUE(filler.write(w.dir / name));  // an old file, far longer
        const run_result r = w.run({"-np", "-f", format, "song.mod"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(w.file(name), format[0] == 's' ? m.emitted(0) : modtest::text_sample_file(m.emitted(0)));
    }
}

// ---------------------------------------------------------------------------
// Failures

// A sample file that cannot be created ends the run; the listing written
// before the sample pass stays. The raw and text message carries its own
// line end, so an empty line follows it.
TEST(SampleFileFailures, CannotCreateFile)
{
    for (const modtest::format_fact& f : modtest::file_format_options()) {
        SCOPED_TRACE(f.option);
        const std::string name = std::string("nodir/x0") + f.suffix;
        workspace w;
        mod_builder m;
        m.song_name("files").sample(0, "one", 10);
        w.put(m);
        const run_result r = w.run({"-np", "-f", f.option, "-p", "nodir/x", "song.mod"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, modtest::cannot_create_message(f, name));
        EXPECT_EQ(r.out, header + file_block(0, "one", f.listing_name, name) + pattern_order);
    }
}

// Instrument 1's file cannot be opened (a folder holds its name): the run
// ends there, and instrument 0's file, finished before, stays complete.
TEST(SampleFileFailures, EarlierFileStaysComplete)
{
    for (const modtest::format_fact& f : modtest::file_format_options()) {
        SCOPED_TRACE(f.option);
        const std::string name0 = std::string("inst0") + f.suffix;
        const std::string name1 = std::string("inst1") + f.suffix;
        workspace w;
        mod_builder m = two_instruments();
        w.put(m);
        ASSERT_TRUE(std::filesystem::create_directory(w.dir / name1));
        const run_result r = w.run({"-np", "-f", f.option, "song.mod"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, modtest::cannot_create_message(f, name1));
        const std::string data = m.emitted(0);
        if (f.option[0] == '8') {
            // The whole sample, no loop, full volume, at 16574 Hz.
            EXPECT_EQ(w.file(name0), modtest::svx_as_written("one", m.stored(0), 0, 0, 16574, 64));
        } else if (!f.wave) {
            EXPECT_EQ(w.file(name0), f.option[0] == 's' ? data : modtest::text_sample_file(data));
        } else {
            // 8-bit PCM: 44 header bytes and the data, at 11025 Hz without
            // INFO for -f w1; for -f l the whole sample, then the smpl and
            // LIST chunks; for -f w the LIST chunk.
            const std::string wav = w.file(name0);
            const std::string samples = f.whole_sample ? m.stored(0) : data;
            if (std::string(f.option) == "w1") {
                ASSERT_EQ(wav.size(), 44u + samples.size());
            } else {
                ASSERT_GT(wav.size(), 44u + samples.size());
                EXPECT_EQ(wav.substr(44 + samples.size(), 4), f.whole_sample ? "smpl" : "LIST");
            }
            for (std::size_t k = 0; k < samples.size(); ++k)
                EXPECT_EQ(static_cast<std::uint8_t>(wav[44 + k]), static_cast<std::uint8_t>(samples[k] ^ 0x80)) << k;
        }
    }
}

// A stranger's file in a sticky folder, written in place or a FIFO: refused
// where the kernel's fs.protected_regular or fs.protected_fifos (at the level
// given) would refuse an open that may create it.
TEST(SampleFileFailures, PlantedFileRefusedAsTheKernelsSettingSays)
{
    struct refusal_case {
        mode_t folder_mode;
        uid_t folder_owner;
        uid_t file_owner;
        int level;
        bool refused;
    };
    constexpr uid_t user = 1000, stranger = 1001, owner = 1002;
    const refusal_case cases[] = {
        {01777, owner, stranger, 0, false},  // the setting off
        {01777, owner, stranger, 1, true},   // a stranger's file where everyone may write
        {01777, owner, stranger, 2, true},
        {01777, owner, user, 2, false},      // the user's own file
        {01777, owner, owner, 2, false},     // the folder owner's file
        {00777, owner, stranger, 2, false},  // no sticky bit: a rename would have replaced it
        {01775, owner, stranger, 1, false},  // only the group may write: level 1 lets it be
        {01775, owner, stranger, 2, true},   // level 2 does not
        {01755, owner, stranger, 2, false},  // nobody else may write the folder
    };
    for (const refusal_case& c : cases) {
        EXPECT_EQ(planted_file_refused(c.folder_mode, c.folder_owner, c.file_owner, user, c.level), c.refused)
            << std::oct << c.folder_mode << std::dec << " folder, file of " << c.file_owner << ", level " << c.level;
    }
}
