// A full disk in every output the program writes: the listing sent to a
// file, and raw, text and WAVE sample files. The disk is a file-size limit
// (SIGXFSZ ignored, so a write past it fails with an error). The streams
// hold a large buffer, so the failure shows either in the middle of the
// data, when the file outgrows the buffer, or only at the last flush (the
// final check of the listing, the close of a sample file), when the whole
// file sat in the buffer. Either way the run ends with status 1 and a write
// message; the listing holds the beginning of the full listing, and a sample
// file is not there at all.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "misc/stream_buffer.h"
#include "support/mod_builder.h"
#include "support/run_binary.h"

namespace {

using modbuild::mod_builder;
using modtest::read_file;
using modtest::run_result;

const std::string write_message = "Error writing file.  You are probably out of disk space.\n";
const std::string text_message = "Error: unable to write to sample file\n";

// The limit on every file the run writes: its standard error and, for the
// sample formats, its listing (the header and instrument blocks under -np)
// stay below it.
constexpr long limit = 1000;

constexpr std::uint16_t longest_words = 65535;
static_assert(2u * (longest_words - 1u) > stream_buffer_bytes + 4096, "the longest instrument outgrows a buffer");

struct full_disk_case {
    const char* label;
    std::vector<std::string> options;
    std::uint16_t words;   // the one instrument's length
    const char* file;      // the file that meets the limit; "" = the listing
    bool outgrows_buffer;  // the full file is larger than a stream's buffer
    std::string err;
};

void PrintTo(const full_disk_case& c, std::ostream* os) { *os << c.label; }

const std::vector<full_disk_case> cases = {
    // The listing: every failed write leaves the stream's error indicator
    // set, and the final check of standard output reports it.
    {"ListingOutgrowsBuffer", {}, longest_words, "", true, write_message},
    {"ListingFitsBuffer", {}, 200, "", false, write_message},
    // A raw block write that the stream refuses, or the close.
    {"RawOutgrowsBuffer", {"-np", "-f", "s"}, longest_words, "inst0.sam", true, write_message},
    {"RawFitsBuffer", {"-np", "-f", "s"}, 2000, "inst0.sam", false, write_message},
    // A text line that the stream refuses, or the close.
    {"TextOutgrowsBuffer", {"-np", "-f", "a"}, longest_words, "inst0.txt", true, text_message},
    {"TextFitsBuffer", {"-np", "-f", "a"}, 200, "inst0.txt", false, write_message},
    // Sample bytes that the stream refuses, or the close (the LIST chunk
    // then still goes into the buffer).
    {"WaveOutgrowsBuffer", {"-np", "-f", "w"}, longest_words, "inst0.wav", true, text_message},
    {"WaveFitsBuffer", {"-np", "-f", "w"}, 600, "inst0.wav", false, write_message},
    {"WaveNoInfoOutgrowsBuffer", {"-np", "-f", "w1"}, longest_words, "inst0.wav", true, text_message},
    {"WaveNoInfoFitsBuffer", {"-np", "-f", "w1"}, 600, "inst0.wav", false, write_message},
};

class FullDisk : public ::testing::TestWithParam<full_disk_case> {};

TEST_P(FullDisk, EndsWithStatusOneAndWriteMessage)
{
    const full_disk_case& c = GetParam();
    mod_builder m;
    m.song_name("full disk").sample(0, "one", c.words).note(0, 0, 0, 1, 428);
    const bool listing = std::string(c.file).empty();
    std::vector<std::string> args = c.options;
    args.push_back("song.mod");

    // The whole output, from a run without a limit in a folder of its own.
    modtest::temp_dir whole_dir;
    ASSERT_TRUE(m.write(whole_dir / "song.mod"));
    modtest::run_options whole;
    whole.cwd = whole_dir.path();
    if (listing)
        whole.stdout_path = whole_dir / "whole.dis";
    const run_result full = modtest::run_brindle(args, whole);
    ASSERT_EQ(full.status, 0) << full.err;
    const std::string expected = read_file(listing ? whole_dir / "whole.dis" : whole_dir / c.file);
    ASSERT_GT(expected.size(), static_cast<std::size_t>(limit));
    ASSERT_EQ(expected.size() > stream_buffer_bytes, c.outgrows_buffer) << expected.size();

    modtest::temp_dir dir;
    ASSERT_TRUE(m.write(dir / "song.mod"));
    modtest::run_options limited;
    limited.cwd = dir.path();
    limited.file_size_limit = limit;
    if (listing)
        limited.stdout_path = dir / "cut.dis";
    const run_result r = modtest::run_brindle(args, limited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    std::set<std::string> entries;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        entries.insert(e.path().filename().string());
    if (listing) {
        // The listing holds exactly as much as the limit lets through, and
        // that is the beginning of the whole listing.
        const std::string cut = read_file(dir / "cut.dis");
        EXPECT_EQ(cut.size(), static_cast<std::size_t>(limit));
        EXPECT_EQ(cut, expected.substr(0, cut.size()));
        EXPECT_EQ(entries, (std::set<std::string>{"song.mod", "cut.dis"}));
    } else {
        // A sample file appears whole or not at all, and nothing of the cut
        // one is left; the listing is complete, the failure came after it.
        EXPECT_EQ(entries, std::set<std::string>{"song.mod"});
        EXPECT_EQ(r.out, full.out);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryOutput, FullDisk, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<full_disk_case>& row) { return row.param.label; });

} // namespace
