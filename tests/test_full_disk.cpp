// A full disk in every output the program writes: the listing sent to a
// file, and raw, text and WAVE sample files. The disk is either a file-size
// limit (SIGXFSZ ignored, so a write past it fails with an error) or /dev/full
// (as the listing, or a device like it at a sample name, which the program
// writes directly: it takes bytes into the stream's buffer and refuses them
// when the buffer goes to the device). The streams hold a large buffer, so the failure
// shows either in the middle of the data, when the file outgrows the buffer,
// or only at the last flush (the final check of the listing, the close of a
// sample file), when the whole file sat in the buffer. Either way the run
// ends with status 1 and a write message; a cut listing holds the beginning
// of the full listing, the sample file that met the limit is not there at
// all (a device stays a device), and the sample files finished before it
// stay whole. Where the failure comes decides the message:
// - a raw block write, the close of a file whose whole content sat in the
//   buffer, or a header, smpl or LIST field of a WAVE file: the write message;
// - a text line, or a WAVE sample byte: "Error: unable to write to sample
//   file".
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "misc/stream_buffer.h"
#include "support/format_facts.h"
#include "support/listing_text.h"
#include "support/messages.h"
#include "modkit/mod_builder.h"
#include "support/run_binary.h"

namespace {

using modbuild::mod_builder;
using modtest::read_file;
using modtest::run_result;

using modtest::sample_write_message;
using modtest::write_message;

// The disk the run writes to: a limit on every file it writes, or /dev/full
// as the listing.
constexpr long full_device = -1;
// A limit that standard error and, for the sample formats, the listing (the
// header and instrument blocks under -np) stay below.
constexpr long small_limit = 1000;
// A limit that one small sample file fits; the failing write takes part of
// a buffer.
constexpr long mid_limit = 10000;
// At the size of the stream's buffer, the first buffer fills the file to
// the limit and the next flush fails whole.
constexpr long buffer_limit = static_cast<long>(stream_buffer_bytes);

// The longest instrument (65535 words, 131068 bytes of data) outgrows a
// stream's buffer in every format.
constexpr std::uint16_t longest_words = 65535;
static_assert(2u * (longest_words - 1u) > stream_buffer_bytes + 4096, "the longest instrument outgrows a buffer");
// An instrument of one and a half buffers: for a raw or WAVE file the flush
// that fails at the buffer-sized limit is the one at the close.
constexpr auto buffer_and_a_half = static_cast<std::uint16_t>(stream_buffer_bytes * 3 / 4);
static_assert(stream_buffer_bytes * 3 / 4 <= longest_words, "one and a half buffers fit one instrument");
// A WAVE file whose 44 header bytes and data end 50 bytes short of the
// buffer's end: its LIST chunk (118 bytes for the name "first") does not
// fit, so the failure comes in a LIST field.
constexpr std::uint32_t list_chunk_data = (stream_buffer_bytes - 44 - 50) / 2 * 2;
constexpr auto list_chunk_words = static_cast<std::uint16_t>(list_chunk_data / 2 + 1);
static_assert(list_chunk_data / 2 + 1 <= longest_words, "the data fits one instrument");
// A whole-sample WAVE file (-f l) whose header and data end 20 bytes short
// of the buffer's end: its smpl chunk (44 bytes without a loop) does not
// fit, so the failure comes in a smpl field.
constexpr auto smpl_chunk_words = static_cast<std::uint16_t>((stream_buffer_bytes - 44 - 20) / 2);

struct full_disk_case {
    const char* label;
    std::vector<std::string> options;   // before the module's name
    std::vector<std::uint16_t> words;   // the instruments' lengths, from 0
    int patterns;                       // 2: a second pattern with a note of its own
    long limit;                         // the file-size limit in bytes, or full_device
    const char* file;                   // the file that meets the full disk; "" = the listing
    bool outgrows_buffer;               // that file, whole, is larger than a stream's buffer
    std::vector<std::string> kept;      // sample files finished before the failure, whole
    std::string err;
};

void PrintTo(const full_disk_case& c, std::ostream* os) { *os << c.label; }

const std::vector<full_disk_case> cases = {
    // The listing: every failed write leaves the stream's error indicator
    // set, and the final check of standard output reports it. A short
    // listing fails only at that final flush, a long one in the middle of
    // the run.
    {"ListingOutgrowsBuffer", {}, {longest_words}, 1, small_limit, "", true, {}, write_message},
    {"ListingFitsBuffer", {}, {200}, 1, small_limit, "", false, {}, write_message},
    {"ListingOutgrowsBufferOnFullDevice", {}, {20000, 10}, 2, full_device, "", true, {}, write_message},
    {"ListingFitsBufferOnFullDevice", {}, {10, 10}, 2, full_device, "", false, {}, write_message},
    // The listing fails after the sample files: they stay whole.
    {"ListingAfterSampleFilesOnFullDevice", {"-f", "s"}, {1000, 10}, 2, full_device, "", false,
     {"inst0.sam", "inst1.sam"}, write_message},

    // A raw block write that the stream refuses, or the close.
    {"RawOutgrowsBuffer", {"-np", "-f", "s"}, {longest_words}, 1, small_limit, "inst0.sam", true, {}, write_message},
    {"RawFitsBuffer", {"-np", "-f", "s"}, {2000}, 1, small_limit, "inst0.sam", false, {}, write_message},
    // A text line that the stream refuses, or the close.
    {"TextOutgrowsBuffer", {"-np", "-f", "a"}, {longest_words}, 1, small_limit, "inst0.txt", true, {},
     sample_write_message},
    {"TextFitsBuffer", {"-np", "-f", "a"}, {200}, 1, small_limit, "inst0.txt", false, {}, write_message},
    // Sample bytes that the stream refuses, or the close (the LIST chunk
    // then still goes into the buffer).
    {"WaveOutgrowsBuffer", {"-np", "-f", "w"}, {longest_words}, 1, small_limit, "inst0.wav", true, {},
     sample_write_message},
    {"WaveFitsBuffer", {"-np", "-f", "w"}, {600}, 1, small_limit, "inst0.wav", false, {}, write_message},
    {"WaveNoInfoOutgrowsBuffer", {"-np", "-f", "w1"}, {longest_words}, 1, small_limit, "inst0.wav", true, {},
     sample_write_message},
    {"WaveNoInfoFitsBuffer", {"-np", "-f", "w1"}, {600}, 1, small_limit, "inst0.wav", false, {}, write_message},

    // Instrument 0 fits the limit and instrument 1 outgrows it: the first
    // file is written whole, the second fails in the middle of its data.
    {"RawSecondFileInTheMiddle", {"-np", "-f", "s"}, {10, longest_words}, 1, mid_limit, "inst1.sam", true,
     {"inst0.sam"}, write_message},
    {"TextSecondFileInTheMiddle", {"-np", "-f", "a"}, {10, longest_words}, 1, mid_limit, "inst1.txt", true,
     {"inst0.txt"}, sample_write_message},
    {"WaveSecondFileInTheMiddle", {"-np", "-f", "w"}, {10, longest_words}, 1, mid_limit, "inst1.wav", true,
     {"inst0.wav"}, sample_write_message},
    {"WaveNoInfoSecondFileInTheMiddle", {"-np", "-f", "w1"}, {10, longest_words}, 1, mid_limit, "inst1.wav", true,
     {"inst0.wav"}, sample_write_message},
    // The same with the limit at the buffer's size: for raw and WAVE files
    // the failing flush is the one at the close, so the write message.
    {"RawSecondFileAtBufferLimit", {"-np", "-f", "s"}, {200, buffer_and_a_half}, 1, buffer_limit, "inst1.sam", true,
     {"inst0.sam"}, write_message},
    {"TextSecondFileAtBufferLimit", {"-np", "-f", "a"}, {200, buffer_and_a_half}, 1, buffer_limit, "inst1.txt", true,
     {"inst0.txt"}, sample_write_message},
    {"WaveSecondFileAtBufferLimit", {"-np", "-f", "w"}, {200, buffer_and_a_half}, 1, buffer_limit, "inst1.wav", true,
     {"inst0.wav"}, write_message},
    {"WaveNoInfoSecondFileAtBufferLimit", {"-np", "-f", "w1"}, {200, buffer_and_a_half}, 1, buffer_limit,
     "inst1.wav", true, {"inst0.wav"}, write_message},

    // A /dev/full device at the sample name. A small instrument fits the
    // buffer whatever the format, so it fails only at the close; the
    // longest one fails in its data.
    {"RawFitsBufferOnFullDevice", {"-np", "-f", "s"}, {10}, 1, full_device, "inst0.sam", false, {}, write_message},
    {"RawOutgrowsBufferOnFullDevice", {"-np", "-f", "s"}, {longest_words}, 1, full_device, "inst0.sam", true, {},
     write_message},
    {"TextFitsBufferOnFullDevice", {"-np", "-f", "a"}, {10}, 1, full_device, "inst0.txt", false, {}, write_message},
    {"TextOutgrowsBufferOnFullDevice", {"-np", "-f", "a"}, {longest_words}, 1, full_device, "inst0.txt", true, {},
     sample_write_message},
    {"WaveFitsBufferOnFullDevice", {"-np", "-f", "w"}, {10}, 1, full_device, "inst0.wav", false, {}, write_message},
    {"WaveOutgrowsBufferOnFullDevice", {"-np", "-f", "w"}, {longest_words}, 1, full_device, "inst0.wav", true, {},
     sample_write_message},
    {"WaveNoInfoFitsBufferOnFullDevice", {"-np", "-f", "w1"}, {10}, 1, full_device, "inst0.wav", false, {},
     write_message},
    {"WaveNoInfoOutgrowsBufferOnFullDevice", {"-np", "-f", "w1"}, {longest_words}, 1, full_device, "inst0.wav", true,
     {}, sample_write_message},
    // Header and data fit the buffer, the LIST chunk does not.
    {"WaveListChunkOnFullDevice", {"-np", "-f", "w"}, {list_chunk_words}, 1, full_device, "inst0.wav", true, {},
     write_message},

    // The whole-sample WAVE files of -f l, as -f w: sample bytes in the
    // middle, the close, or a field of the smpl chunk.
    {"WaveLoopOutgrowsBuffer", {"-np", "-f", "l"}, {longest_words}, 1, small_limit, "inst0.wav", true, {},
     sample_write_message},
    {"WaveLoopFitsBuffer", {"-np", "-f", "l"}, {600}, 1, small_limit, "inst0.wav", false, {}, write_message},
    {"WaveLoopSecondFileInTheMiddle", {"-np", "-f", "l"}, {10, longest_words}, 1, mid_limit, "inst1.wav", true,
     {"inst0.wav"}, sample_write_message},
    {"WaveLoopSecondFileAtBufferLimit", {"-np", "-f", "l"}, {200, buffer_and_a_half}, 1, buffer_limit, "inst1.wav",
     true, {"inst0.wav"}, write_message},
    {"WaveLoopFitsBufferOnFullDevice", {"-np", "-f", "l"}, {10}, 1, full_device, "inst0.wav", false, {},
     write_message},
    {"WaveLoopOutgrowsBufferOnFullDevice", {"-np", "-f", "l"}, {longest_words}, 1, full_device, "inst0.wav", true,
     {}, sample_write_message},
    {"WaveLoopSmplChunkOnFullDevice", {"-np", "-f", "l"}, {smpl_chunk_words}, 1, full_device, "inst0.wav", true, {},
     write_message},
};

// The instruments are named "first", "second", ...: each name with its NUL
// is 6 or 7 bytes, so a WAVE LIST chunk holds it in 6 or 8.
const char* const instrument_names[] = {"first", "second"};

mod_builder module_for(const full_disk_case& c)
{
    mod_builder m;
    m.song_name("full disk");
    if (c.patterns == 2)
        m.patterns(2).song({0});
    for (std::size_t i = 0; i < c.words.size(); ++i)
        m.sample(static_cast<int>(i), instrument_names[i], c.words[i]);
    m.note(0, 0, 0, 1, 428);
    if (c.patterns == 2)
        m.note(1, 5, 3, 2, 214, 15, 6);
    return m;
}

// The sample format after -f, or "" for none.
std::string format_of(const full_disk_case& c)
{
    for (std::size_t i = 0; i + 1 < c.options.size(); ++i)
        if (c.options[i] == "-f")
            return c.options[i + 1];
    return "";
}

// The listing under -np with every instrument's data in a file: the header
// block, one block per instrument and the order table.
std::string sample_files_listing(const full_disk_case& c)
{
    const modtest::format_fact& format = modtest::format_of_option(format_of(c));
    std::string o = modtest::header_block("song.mod", "full disk");
    for (std::size_t i = 0; i < c.words.size(); ++i)
        o += "assume sample_number " + std::to_string(i) + "\n sample_name " + instrument_names[i] + "\n" +
             modtest::sample_file_lines(format, "inst" + std::to_string(i) + format.suffix);
    return o + "pattern = {\t0 }\n";
}

// What a finished file of instrument `i` holds, as far as the module alone
// tells: raw data, or its text lines; a WAVE file only by its size (44
// bytes of header, the data, with -f l the whole sample and a smpl chunk of
// 44 bytes without a loop, and with -f w or -f l a LIST chunk: 56 bytes of
// fixed fields and software name, the comment of 54 characters in 56, and
// the name).
void expect_whole_file(const mod_builder& m, const std::string& format, std::size_t i, const std::string& bytes)
{
    const std::string data = m.emitted(static_cast<int>(i));
    if (format == "s") {
        EXPECT_EQ(bytes, data);
    } else if (format == "a") {
        EXPECT_EQ(bytes, modtest::text_sample_file(data));
    } else {
        const bool whole = modtest::format_of_option(format).whole_sample;
        const std::size_t name = (std::string(instrument_names[i]).size() + 2) / 2 * 2;
        const std::size_t samples = whole ? m.stored(static_cast<int>(i)).size() + 44u : data.size();
        EXPECT_EQ(bytes.size(), 44u + samples + (format != "w1" ? 56u + 56u + name : 0u));
    }
}

// A character device like /dev/full under `path`.
bool make_full_device(const std::string& path)
{
    struct stat full {};
    return ::stat("/dev/full", &full) == 0 && ::mknod(path.c_str(), S_IFCHR | 0666, full.st_rdev) == 0;
}

bool is_device(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

class FullDisk : public ::testing::TestWithParam<full_disk_case> {};

TEST_P(FullDisk, EndsWithStatusOneAndWriteMessage)
{
    const full_disk_case& c = GetParam();
    const mod_builder m = module_for(c);
    const bool listing = std::string(c.file).empty();
    const bool on_device = c.limit == full_device;
    std::vector<std::string> args = c.options;
    args.push_back("song.mod");

    // The whole output, from a run with room for everything in a folder of
    // its own: it ends well.
    modtest::temp_dir whole_dir;
    ASSERT_TRUE(m.write(whole_dir / "song.mod"));
    modtest::run_options whole;
    whole.cwd = whole_dir.path();
    whole.watchdog_seconds = 60;
    if (listing)
        whole.stdout_path = whole_dir / "whole.dis";
    const run_result full = modtest::run_brindle(args, whole);
    ASSERT_EQ(full.status, 0) << full.err;
    ASSERT_EQ(full.err, "");
    const std::string expected = read_file(listing ? whole_dir / "whole.dis" : whole_dir / c.file);
    if (!on_device) {
        ASSERT_GT(expected.size(), static_cast<std::size_t>(c.limit));
    }
    ASSERT_EQ(expected.size() > stream_buffer_bytes, c.outgrows_buffer) << expected.size();

    modtest::temp_dir dir;
    ASSERT_TRUE(m.write(dir / "song.mod"));
    modtest::run_options limited;
    limited.cwd = dir.path();
    limited.watchdog_seconds = 60;
    if (on_device && listing) {
        limited.stdout_path = "/dev/full";
    } else if (on_device) {
        if (!make_full_device(dir / c.file))
            GTEST_SKIP() << "cannot make a device node here";
    } else {
        limited.file_size_limit = c.limit;
        if (listing)
            limited.stdout_path = dir / "cut.dis";
    }
    const run_result r = modtest::run_brindle(args, limited);
    ASSERT_NE(r.status, 128 + SIGALRM) << "the run hung";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);

    // Nothing of a cut sample file is left; the files finished before the
    // failure are there, whole.
    std::set<std::string> entries{"song.mod"};
    entries.insert(c.kept.begin(), c.kept.end());
    if (listing && !on_device)
        entries.insert("cut.dis");
    if (!listing && on_device)
        entries.insert(c.file);
    EXPECT_EQ(modtest::folder_entries(dir.path()), entries);
    if (!listing && on_device) {
        EXPECT_TRUE(is_device(dir / c.file));
    }
    const std::string format = format_of(c);
    for (const std::string& name : c.kept) {
        SCOPED_TRACE(name);
        const std::string bytes = read_file(dir / name);
        EXPECT_EQ(bytes, read_file(whole_dir / name));
        expect_whole_file(m, format, static_cast<std::size_t>(name.at(4) - '0'), bytes);
    }

    if (listing && !on_device) {
        // The listing holds exactly as much as the limit lets through, and
        // that is the beginning of the whole listing.
        const std::string cut = read_file(dir / "cut.dis");
        EXPECT_EQ(cut.size(), static_cast<std::size_t>(c.limit));
        EXPECT_EQ(cut, expected.substr(0, cut.size()));
    } else if (!listing) {
        // The listing is complete: the failure came after it.
        EXPECT_EQ(r.out, full.out);
        EXPECT_EQ(r.out, sample_files_listing(c));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryOutput, FullDisk, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<full_disk_case>& row) { return row.param.label; });

} // namespace
