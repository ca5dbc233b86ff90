// The sample data section of the listing and the sample pass: lines of
// values, placement of each instrument's data, the -np and -ns sections, the
// file formats that leave the section out, and the reads that the pattern
// and sample passes make.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "listing/listing.h"
#include "reader/mod_state.h"
#include "reader/reader.h"
#include "support/format_facts.h"
#include "support/listing_text.h"
#include "modkit/mod_builder.h"
#include "support/run_binary.h"
#include "support/stream_calls.h"

namespace {

using modbuild::mod_builder;
using modtest::data_lines;
using modtest::header_block;
using modtest::run_brindle;

// Counts line ends, so text after the last newline does not count as a line.
std::size_t count_lines(const std::string& text)
{
    std::size_t n = 0;
    for (const char c : text)
        n += c == '\n' ? 1 : 0;
    return n;
}

} // namespace

// The program lists an instrument's bytes as signed decimals and leaves out its first word, so 10
// stored words give 2 * 10 - 2 = 18 values. An instrument of length 0 keeps its name block but
// gets no data section.
TEST(SampleData, TenWordInstrumentAtBothLevels)
{
    modtest::temp_dir dir;
    const std::string path = dir / "song.mod";
    mod_builder m;
    m.sample(3, "ten", 10).sample(4, "named, empty", 0).sample(5, "two", 2);
    // The leading 0xAA 0xBB must not turn up in the listing. The rest covers both ends of both
    // signed halves: 0x7F is 127, 0x80 is -128, 0xFF is -1. The 18 values fill one line of 16 and
    // leave 0x9C 0x63, that is -100 and 99, for a second.
    m.sample_data(3, {0xAA, 0xBB, 0x00, 0x7F, 0x80, 0xFF, 0x01, 0xFE, 0x40, 0xC0, 0x10, 0x20, 0x30, 0x40, 0x50,
                      0x60, 0x70, 0x64, 0x9C, 0x63});
    // Two words: the first is passed over, and 0x05 0xF0 is listed as 5 and -16.
    m.sample_data(5, {0x01, 0x02, 0x05, 0xF0});
    ASSERT_TRUE(m.write(path));

    const std::string blocks3 = "assume sample 3\n sample_data = {\n"
                                " 0, 127, -128, -1, 1, -2, 64, -64, 16, 32, 48, 64, 80, 96, 112, 100,\n"
                                " -100, 99,\n"
                                " }\n";
    const std::string blocks5 = "assume sample 5\n sample_data = {\n 5, -16,\n }\n";

    const auto quiet = run_brindle({"-np", path});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, header_block(path) +
                             "assume sample_number 3\n sample_name ten\n"
                             "assume sample_number 4\n sample_name named, empty\n"
                             "assume sample_number 5\n sample_name two\n"
                             "pattern = {\t0 }\n" +
                             blocks3 + blocks5);

    // With -v the same blocks come with comment lines between them. The byte counts in those lines
    // are of the listed data, not of the stored length: 18, 0 and 2.
    const auto loud = run_brindle({"-v", "-np", path});
    EXPECT_EQ(loud.status, 0) << loud.err;
    EXPECT_EQ(loud.out, header_block(path, "", true) +
                            "\n// Sample # 3, bytes: 18\nassume sample_number 3\n sample_name ten\n"
                            "\n// Sample # 4, bytes: 0\nassume sample_number 4\n sample_name named, empty\n"
                            "\n// Sample # 5, bytes: 2\nassume sample_number 5\n sample_name two\n"
                            "\n// Pattern sequence for song\npattern = {\t0 }\n"
                            "\n// Data for Sample # 3, bytes: 18\n" +
                            blocks3 + "\n// Data for Sample # 5, bytes: 2\n" + blocks5);
}

// Compares line counts written out by hand with the output, at lengths around a full line of 16
// values and a full chunk of 4096 bytes, and at the largest length a 16-bit word holds.
TEST(SampleData, LinesOfSixteenAcrossChunks)
{
    // For a length of w words, bytes is 2 * (w - 1), data_lines is that divided by 16 and rounded
    // up, and last_values is what remains for the last line, or 16 when it comes out even.
    struct row {
        std::uint16_t words;
        std::size_t bytes;       // emitted
        std::size_t data_lines;
        std::size_t last_values; // on the last data line
    };
    // 2049 words fill one chunk exactly and 2050 spill two bytes into a second. For 65535 words,
    // 131068 bytes are 8191 full lines and 12 values.
    const std::vector<row> rows = {
        {9, 16, 1, 16},
        {10, 18, 2, 2},
        {2049, 4096, 256, 16},
        {2050, 4098, 257, 2},
        {65535, 131068, 8192, 12},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.words);
        modtest::temp_dir dir;
        const std::string path = dir / "song.mod";
        mod_builder m;
        m.sample(0, "s", c.words);
        ASSERT_TRUE(m.write(path));
        const std::string data = m.emitted(0);
        // Checks the table's byte count against the builder's data first, so that a wrong row is
        // not mistaken for a wrong listing.
        ASSERT_EQ(data.size(), c.bytes);

        const auto r = run_brindle({"-np", path});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string head = header_block(path) + "assume sample_number 0\n sample_name s\npattern = {\t0 }\n" +
                                 "assume sample 0\n sample_data = {\n";
        ASSERT_EQ(r.out.substr(0, head.size()), head);
        // Three characters are the closing line. Without this check a shorter output would make
        // the unsigned subtraction below wrap around.
        ASSERT_GE(r.out.size(), head.size() + 3);
        EXPECT_EQ(r.out.substr(r.out.size() - 3), " }\n");
        const std::string lines = r.out.substr(head.size(), r.out.size() - head.size() - 3);
        EXPECT_EQ(count_lines(lines), c.data_lines);
        // The search starts before the final newline, so it finds the end of the line before the
        // last. With a single line, as for 9 words, rfind returns npos and adding 1 wraps to 0,
        // the start of the text.
        const std::size_t last_start = lines.rfind('\n', lines.size() - 2) + 1;
        const std::string last = lines.substr(last_start);
        // Each value is followed by a comma, the last one too, so commas count values.
        std::size_t commas = 0;
        for (const char ch : last)
            commas += ch == ',' ? 1 : 0;
        EXPECT_EQ(commas, c.last_values) << last;
        EXPECT_EQ(lines, data_lines(data));
    }
}

TEST(SampleData, OneWordInstrumentAfterTheTruncationRepair)
{
    // Two stored patterns, the file two bytes short: the last instrument
    // with data loses a word and keeps one.
    modtest::temp_dir dir;
    const std::string path = dir / "song.mod";
    mod_builder m;
    // Instrument 2 goes from 2 words to 1. Its remaining word is the first one, which is not
    // listed, so its section opens and closes with nothing between, whereas an instrument of
    // length 0 has no section at all.
    m.patterns(2).sample(0, "a", 10).sample(2, "b", 2).trailing(-2);
    ASSERT_TRUE(m.write(path));
    const std::string first = data_lines(m.emitted(0));

    const auto quiet = run_brindle({"-np", path});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, header_block(path) +
                             "assume sample_number 0\n sample_name a\nassume sample_number 2\n sample_name b\n"
                             "pattern = {\t0 }\n"
                             "assume sample 0\n sample_data = {\n" +
                             first + " }\nassume sample 2\n sample_data = {\n }\n");

    const auto loud = run_brindle({"-v", "-np", path});
    EXPECT_EQ(loud.status, 0) << loud.err;
    // The song plays only pattern 0, so counting one pattern of 1024 bytes leaves 1024 - 2 = 1022
    // bytes over. Counting both stored patterns leaves the file 2 bytes short, and those come off
    // the last instrument with data.
    EXPECT_EQ(loud.err, "Tag: M.K.  Instruments: 31  Channels: 4\n"
                        "Warning: excess data in file, 1022 bytes\n"
                        "Warning: truncating last sample (#2) by 2 bytes to fix size\n");
    EXPECT_EQ(loud.out, header_block(path, "", true) +
                            "\n// Sample # 0, bytes: 18\nassume sample_number 0\n sample_name a\n"
                            "\n// Sample # 2, bytes: 0\nassume sample_number 2\n sample_name b\n"
                            "\n// Pattern sequence for song\npattern = {\t0 }\n"
                            "\n// Data for Sample # 0, bytes: 18\nassume sample 0\n sample_data = {\n" +
                            first + " }\n\n// Data for Sample # 2, bytes: 0\nassume sample 2\n sample_data = {\n }\n");
}

// The instrument block and the pattern order stay whatever is skipped; -np and -ns each drop just
// their own section, and together they leave only the front part.
TEST(SampleData, SkippingPatternsOrSamples)
{
    modtest::temp_dir dir;
    const std::string path = dir / "song.mod";
    mod_builder m;
    m.sample(1, "three", 3).sample_data(1, {0, 0, 1, 2, 0xFD, 0xFC}).note(0, 2, 0, 2, 428);
    ASSERT_TRUE(m.write(path));
    const std::string front = header_block(path) + "assume sample_number 1\n sample_name three\npattern = {\t0 }\n";
    const std::string patterns = "assume pattern 0\n track 0 = {[2]=2:428: }\n";
    const std::string samples = "assume sample 1\n sample_data = {\n 1, 2, -3, -4,\n }\n";
    struct row {
        std::vector<std::string> options;
        std::string rest;
    };
    const std::vector<row> rows = {
        {{}, patterns + samples},
        {{"-np"}, samples},
        {{"-ns"}, patterns},
        {{"-np", "-ns"}, ""},
    };
    for (const row& c : rows) {
        // The trace names the row's options in a failure message, since the rows differ in nothing
        // else.
        std::string trace = "options:";
        for (const std::string& o : c.options)
            trace += " " + o;
        SCOPED_TRACE(trace);
        std::vector<std::string> args = c.options;
        args.push_back(path);
        const auto r = run_brindle(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, front + c.rest);
    }
}

// With a file format, the lines naming the sample file stand in the instrument's block and the
// sample_data section is gone, with or without the pattern section.
TEST(SampleData, FileFormatsLeaveTheSectionOut)
{
    for (const modtest::format_fact& f : modtest::file_format_options()) {
        SCOPED_TRACE(f.option);
        // No prefix is given, so the name is the default inst, the instrument's index and the
        // format's suffix.
        const std::string file = std::string("inst1") + f.suffix;
        const std::string lines = modtest::sample_file_lines(f, file);
        modtest::temp_dir dir;
        mod_builder m;
        m.sample(1, "four", 4).note(0, 2, 0, 2, 428);
        ASSERT_TRUE(m.write(dir / "song.mod"));
        // The program runs inside the temporary folder, so the sample files land there and the
        // header shows the module as plain song.mod.
        modtest::run_options in_dir;
        in_dir.cwd = dir.path();

        const auto r = run_brindle({"-f", f.option, "song.mod"}, in_dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, header_block("song.mod") + "assume sample_number 1\n sample_name four\n" + lines +
                             "pattern = {\t0 }\nassume pattern 0\n track 0 = {[2]=2:428: }\n");
        EXPECT_TRUE(modtest::file_exists(dir / file));

        const auto no_patterns = run_brindle({"-f", f.option, "-np", "song.mod"}, in_dir);
        EXPECT_EQ(no_patterns.status, 0) << no_patterns.err;
        EXPECT_EQ(no_patterns.out,
                  header_block("song.mod") + "assume sample_number 1\n sample_name four\n" + lines +
                      "pattern = {\t0 }\n");
    }
}

// ---------------------------------------------------------------------------
// The reads of the two passes, driven in this process. Every fread of the
// watched stream is recorded with the offset it starts at and the bytes it
// asks for (support/stream_calls.h). A fopencookie stream could not show the
// read sizes: glibc hands an unbuffered cookie stream's reads to the cookie
// one byte at a time.

namespace {

struct read_record {
    long offset;
    std::size_t bytes;
    // Lets whole vectors of reads be compared with EXPECT_EQ.
    bool operator==(const read_record&) const = default;
};

// The reads seen on the stream since it was watched.
std::vector<read_record> recorded_reads()
{
    std::vector<read_record> reads;
    for (const streamcalls::stream_call& c : streamcalls::calls)
        reads.push_back({c.offset, c.bytes()});
    return reads;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// read_record; a failure then prints offsets and sizes instead of raw bytes.
void PrintTo(const read_record& r, std::ostream* os) { *os << "{" << r.offset << ", " << r.bytes << "}"; }

// Standard output of the passes goes to a file for the length of a scope.
class stdout_to_file {
public:
    explicit stdout_to_file(const std::string& path)
    {
        // Text already buffered belongs to the old output; unflushed, it would end up in the file.
        std::fflush(stdout);
        // Keeps a second descriptor for the old output, which the destructor puts back. The swap
        // is made on descriptor 1 itself, so the passes need not know of it.
        saved_ = ::dup(1);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::close(fd);
    }
    ~stdout_to_file()
    {
        // The flush must come before descriptor 1 is put back, or the last buffered part of the
        // listing would go to the real output and be missing from the file.
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
    }
    // A copy would restore and close the same saved descriptor a second time.
    stdout_to_file(const stdout_to_file&) = delete;
    stdout_to_file& operator=(const stdout_to_file&) = delete;

private:
    int saved_ = -1;
};

// Reads the module's header into `mod` as a run does, and leaves the input
// open for the passes.
std::FILE* open_and_read_header(const std::string& path, std::size_t size)
{
    // The state is global, so what an earlier test left in it has to go first.
    mod = mod_state{};
    std::FILE* input = std::fopen(path.c_str(), "rb");
    if (input == nullptr)
        return nullptr;
    mod.file_size = size;
    detect_format(input);
    read_header(input);
    // The caller owns the stream and must close it; the global state stays filled for the passes.
    return input;
}

} // namespace

TEST(PassReads, PatternPassReadsEveryStoredPatternOnceInOrder)
{
    // Five stored patterns; the song plays 3 and 0, so 1, 2 and 4 are not
    // listed but still read.
    modtest::temp_dir dir;
    const std::string path = dir / "song.mod";
    mod_builder m(31, 6, "6CHN");
    m.patterns(5).song({3, 0}).sample(0, "s", 50).note(1, 5, 5, 1, 100).note(3, 63, 5, 2, 200);
    ASSERT_TRUE(m.write(path));

    std::FILE* input = open_and_read_header(path, m.bytes().size());
    ASSERT_NE(input, nullptr);
    // The highest pattern played is 3, which alone would make four; the count has to cover the
    // fifth stored one as well.
    ASSERT_EQ(mod.num_patterns, 5);
    {
        // The scope ends before the listing is read back, which flushes the file and returns later
        // failure messages to the real output.
        stdout_to_file capture(dir / "listing");
        // Watching starts after the header was read, so only the pass's own reads are recorded.
        streamcalls::watch(input);
        dis_patterns(input);
    }
    const std::vector<read_record> reads = recorded_reads();
    streamcalls::watch(nullptr);
    std::fclose(input);

    std::vector<read_record> expected;
    // A pattern is 64 rows of 6 channels at 4 bytes, 1536 bytes, and each is expected in a single
    // read.
    for (long p = 0; p < 5; ++p)
        expected.push_back({static_cast<long>(m.header_size()) + 1536 * p, 1536});
    EXPECT_EQ(reads, expected);
    const std::string listing = modtest::read_file(dir / "listing");
    // Patterns are listed in stored order, not in the song's order 3, 0. Pattern 0 has no notes
    // and gets its heading alone; the note in pattern 1 must not show.
    EXPECT_EQ(listing, "assume pattern 0\nassume pattern 3\n track 5 = {[63]=2:200: }\n");
    mod = mod_state{};
}

TEST(PassReads, SamplePassReadsAtMost4096BytesAtATime)
{
    // Instrument 1 is stored with length 1 and its two bytes are in the
    // file, so every instrument after it begins two bytes later.
    modtest::temp_dir dir;
    const std::string path = dir / "song.mod";
    mod_builder m;
    m.patterns(2).song({1});
    // 2050 words need reads of 4096 and 2 bytes; 9000 words need 17998 bytes, four full reads and
    // one of 1614. Lengths 1 and 0 need no read.
    const std::vector<std::uint16_t> words = {2050, 1, 0, 9000, 10, 2};
    for (std::size_t i = 0; i < words.size(); ++i)
        m.sample(static_cast<int>(i), "s", words[i]);
    ASSERT_TRUE(m.write(path));

    std::FILE* input = open_and_read_header(path, m.bytes().size());
    ASSERT_NE(input, nullptr);
    // Makes sure the case of the stored length 1 really arises in this module.
    ASSERT_TRUE(mod.zeroed_in_file);
    {
        stdout_to_file capture(dir / "listing");
        streamcalls::watch(input);
        dis_samples(input, sample_format::internal);
    }
    const std::vector<read_record> reads = recorded_reads();
    streamcalls::watch(nullptr);
    std::fclose(input);

    std::vector<read_record> expected;
    // Follows the stored lengths: reads begin 2 bytes into an instrument, but the next one starts
    // 2 * w bytes on, also for w of 1, where nothing is read.
    long start = static_cast<long>(m.sample_data_offset());
    for (const std::uint16_t w : words) {
        if (w > 1) {
            long at = start + 2;
            std::size_t left = 2u * (w - 1u);
            while (left > 0) {
                const std::size_t n = left < 4096 ? left : 4096;
                expected.push_back({at, n});
                at += static_cast<long>(n);
                left -= n;
            }
        }
        start += 2 * long{w};
    }
    EXPECT_EQ(reads, expected);
    for (const read_record& r : reads)
        EXPECT_LE(r.bytes, 4096u);
    // Every instrument got its place, the empty and the zeroed ones too.
    const long first = static_cast<long>(m.sample_data_offset());
    // Each offset is the instrument's start plus its skipped word. Instrument 1 starts at 4100 and
    // instrument 2 at 4102; the latter is empty, so instrument 3 shares its offset 4104. The 18000
    // bytes of instrument 3 then lead to 22104.
    const std::vector<long> offsets = {first + 2, first + 4102, first + 4104, first + 4104, first + 22104,
                                       first + 22124};
    for (std::size_t i = 0; i < offsets.size(); ++i)
        EXPECT_EQ(long{mod.samples[i].data_offset}, offsets[i]) << i;
    // The data lines are 4098, 17998, 18 and 2 bytes divided by 16 and rounded up: 257, 1125, 2
    // and 1.
    const std::string listing = modtest::read_file(dir / "listing");
    // Four instruments with data: two opening lines and a closing one each.
    EXPECT_EQ(count_lines(listing), 4 * 3 + 257 + 1125 + 2 + 1);
    mod = mod_state{};
}
