// Hostile inputs. Whatever it is given, a run ends in one of two ways: status
// 1 with a fatal message on standard error, or status 0 with a complete
// listing. Never a crash, never a hang (every run here has a watchdog),
// never success after a failed write, never an input module overwritten.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../fuzz/fuzz_options.h"
#include "listing/listing.h"
#include "reader/mod_state.h"
#include "run/run.h"
#include "support/mod_builder.h"
#include "support/run_binary.h"

namespace {

using modbuild::mod_builder;
using modtest::run_result;
using modtest::temp_dir;

const char write_message[] = "Error writing file.  You are probably out of disk space.\n";

struct watched_run {
    std::string cwd;                 // working folder; empty = the test's own
    std::string stdout_path;         // empty = captured
    long file_size_limit = -1;       // RLIMIT_FSIZE for the run, in bytes; -1 = none
    unsigned seconds = 60;           // the watchdog
};

watched_run in_folder(const std::string& cwd)
{
    watched_run opts;
    opts.cwd = cwd;
    return opts;
}

// Runs the real program with a watchdog: a run that hangs ends with SIGALRM
// (status 128 + 14) instead of stalling the suite.
run_result run_watched(const std::vector<std::string>& args, const watched_run& opts = {})
{
    modtest::run_options run;
    run.cwd = opts.cwd;
    run.stdout_path = opts.stdout_path;
    run.file_size_limit = opts.file_size_limit;
    run.watchdog_seconds = opts.seconds;
    return modtest::run_brindle(args, run);
}

// The two ways a run may end.
void expect_clean_end(const run_result& r)
{
    ASSERT_NE(r.status, 128 + SIGALRM) << "the run hung";
    ASSERT_LT(r.status, 128) << "the run crashed with signal " << r.status - 128 << "\n" << r.err;
    ASSERT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << "\n" << r.err;
    for (const char* report : {"runtime error:", "Sanitizer"})
        ASSERT_EQ(r.err.find(report), std::string::npos) << r.err;
    if (r.status == 1) {
        ASSERT_FALSE(r.err.empty()) << "a failed run must say why";
        EXPECT_EQ(r.err.back(), '\n');
    } else {
        ASSERT_FALSE(r.out.empty()) << "a complete run has a listing";
        const bool opens = r.out.rfind("mod_filename ", 0) == 0 || r.out.rfind("// Name of File\nmod_filename ", 0) == 0;
        EXPECT_TRUE(opens) << r.out.substr(0, 80);
        EXPECT_EQ(r.out.back(), '\n');
    }
}

std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::size_t count_lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// A 31-instrument module with two patterns, one played, and two
// instruments: 1000 words and 10 words.
mod_builder two_pattern_module()
{
    mod_builder m;
    m.song_name("hostile").patterns(2).song({0});
    m.sample(0, "long", 1000).sample(1, "short", 10);
    m.note(0, 0, 0, 1, 428).note(1, 5, 3, 2, 214, 15, 6);
    return m;
}

} // namespace

// ---------------------------------------------------------------------------
// Files that are no module at all.

TEST(NotAModule, EndsWithAFatalMessage)
{
    std::string obj;
    for (int i = 0; i < 400; ++i)
        obj += "v 1 2 3\n";
    std::string riff = std::string("RIFF\xc8\x07\0\0WAVEfmt ", 16);
    riff.resize(2000, '\0');
    std::string noise;
    std::uint32_t seed = 12345;
    for (int i = 0; i < 5000; ++i) {
        seed = seed * 1103515245u + 12345u;
        noise.push_back(static_cast<char>(seed >> 24));
    }

    struct row {
        const char* what;
        // Makes the input in the folder and returns the path to give.
        std::function<std::string(const temp_dir&)> make;
        std::vector<std::string> allowed;  // the stderr texts accepted; empty = any fatal message
    };
    auto file_with = [](std::string bytes) {
        return [bytes](const temp_dir& dir) {
            const std::string path = dir / "input";
            EXPECT_TRUE(modtest::write_file(path, bytes));
            return path;
        };
    };
    const std::string short_file = "Badly formed MOD file: cant read tag\n";
    const std::string unknown = "Unknown mod format - assuming -c 4 -i 15\n";
    const std::vector<row> rows = {
        {"text file", file_with("This is a text file, not a module.\nSecond line.\n"), {short_file}},
        {"3D model text", file_with(obj), {unknown + "Bad mod name, character 0xa\n"}},
        {"WAVE header", file_with(riff), {unknown + "Bad mod name, character 0xc8\n"}},
        {"4 KiB of zeros", file_with(std::string(4096, '\0')),
         {unknown + "Badly formed MOD file, num_patterns_in_song==0\n"}},
        {"binary noise", file_with(noise), {}},
        {"empty file", file_with(""), {short_file}},
        {"directory",
         [](const temp_dir& dir) {
             EXPECT_EQ(::mkdir((dir / "folder.mod").c_str(), 0755), 0);
             return dir / "folder.mod";
         },
         {short_file, "Cant open file " + std::string("FOLDER") + "\n"}},
        {"FIFO",
         [](const temp_dir& dir) {
             EXPECT_EQ(::mkfifo((dir / "pipe.mod").c_str(), 0644), 0);
             return dir / "pipe.mod";
         },
         {"Cant open file PIPE\n"}},
        {"/dev/null", [](const temp_dir&) { return std::string("/dev/null"); }, {short_file}},
        // Endless, and of size 0 to the file system.
        {"/dev/zero", [](const temp_dir&) { return std::string("/dev/zero"); },
         {unknown + "Badly formed MOD file, num_patterns_in_song==0\n"}},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        const std::string path = c.make(dir);
        for (const std::vector<std::string>& args : {std::vector<std::string>{path}, {"-v", "-v", "-f", "w", path}}) {
            const run_result r = run_watched(args, in_folder(dir.path()));
            expect_clean_end(r);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            if (c.allowed.empty() || args.size() > 1)
                continue;
            std::vector<std::string> allowed;
            for (std::string text : c.allowed) {
                for (const char* name : {"FOLDER", "PIPE"}) {
                    const auto at = text.find(name);
                    if (at != std::string::npos)
                        text.replace(at, std::string(name).size(), path);
                }
                allowed.push_back(text);
            }
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), r.err), allowed.end()) << r.err;
        }
        // Nothing but the input is left in the folder.
        EXPECT_FALSE(modtest::file_exists(dir / "inst0.wav"));
    }
}

// ---------------------------------------------------------------------------
// Every header field at its extremes.

TEST(HeaderExtremes, FieldsAtTheirLimits)
{
    const std::string tag_line = "Tag: M.K.  Instruments: 31  Channels: 4\n";
    struct row {
        const char* what;
        std::function<void(mod_builder&)> change;
        int status;
        std::string err;            // with -v
        std::string in_listing;     // a line the listing must hold when status is 0
    };
    const std::vector<row> rows = {
        {"song length 0", [](mod_builder& m) { m.song_length(0); }, 1,
         tag_line + "Badly formed MOD file, num_patterns_in_song==0\n", ""},
        {"song length 1", [](mod_builder& m) { m.song_length(1); }, 0, tag_line, "pattern = {\t0 }\n"},
        {"song length 128", [](mod_builder& m) { m.song_length(128); }, 0, tag_line, "\t0, 0, 0, 0, 0, 0, 0, 0\n }\n"},
        {"song length 129", [](mod_builder& m) { m.song_length(129); }, 1,
         tag_line + "Badly formed MOD file, num_patterns_in_song==129\n", ""},
        {"song length 255", [](mod_builder& m) { m.song_length(255); }, 1,
         tag_line + "Badly formed MOD file, num_patterns_in_song==255\n", ""},
        {"order entry 255 in the song", [](mod_builder& m) { m.song({255}); }, 1,
         tag_line + "Illegal pattern number 255\n", ""},
        {"order entry 255 past the song", [](mod_builder& m) { m.order_entry(127, 255); }, 1,
         tag_line + "Illegal pattern number 255\n", ""},
        {"order entry 1 at 127 with one pattern", [](mod_builder& m) { m.order_entry(127, 1); }, 1,
         tag_line + "Illegal pattern number 1\n", ""},
        {"restart 255", [](mod_builder& m) { m.restart(255); }, 0, tag_line, "pattern = {\t0 }\n"},
        {"restart 126 in a song of 127", [](mod_builder& m) { m.song_length(127).restart(126); }, 0, tag_line,
         "end_jump_pos 126\n"},
        {"restart 0", [](mod_builder& m) { m.restart(0); }, 0, tag_line, "end_jump_pos 0\n"},
        {"length 65535 with its data", [](mod_builder& m) { m.sample(0, "big", 65535); }, 0, tag_line,
         "assume sample_number 0\n"},
        {"length 65535 without its data", [](mod_builder& m) { m.sample(0, "big", 65535).sample_data(0, {}); }, 1,
         tag_line + "Badly formed MOD file: file too short\n", ""},
        {"every instrument 65535 words", [](mod_builder& m) {
             for (int i = 0; i < 31; ++i)
                 m.sample(i, "", 65535);
         }, 0, tag_line, "assume sample_number 30\n"},
        {"every instrument one word, no data", [](mod_builder& m) {
             for (int i = 0; i < 31; ++i)
                 m.sample(i, "z", 1).sample_data(i, {});
         }, 0, tag_line, " sample_name z\n"},
        {"every instrument one word with its two bytes", [](mod_builder& m) {
             for (int i = 0; i < 31; ++i)
                 m.sample(i, "z", 1);
         }, 0, tag_line, " sample_name z\n"},
        {"repeat offset and length 65535 on 100 words", [](mod_builder& m) { m.sample(0, "s", 100, 0, 64, 65535, 65535); },
         0, tag_line + "Warning: rpt_offset for sample 0 out of range 65535 (words), looping turned off\n",
         " sample_name s\n"},
        {"repeat length 65535 from 0 on 65535 words", [](mod_builder& m) { m.sample(0, "s", 65535, 0, 64, 0, 65535); },
         0, tag_line, " repeat_offset 0 repeat_length 131068\n"},
        {"repeat from 65534 on 65535 words", [](mod_builder& m) { m.sample(0, "s", 65535, 0, 64, 65534, 65535); }, 0,
         tag_line + "Warning: rpt_length for sample 0 out of range 65534, set to 0 (words)\n", " sample_name s\n"},
        {"empty instrument with repeat 65535", [](mod_builder& m) { m.sample(0, "e", 0, 0, 64, 65535, 65535); }, 0,
         tag_line, " sample_name e\n"},
        {"volume 255 and finetune 0xFF", [](mod_builder& m) { m.sample(0, "s", 10, 0xFF, 255); }, 0,
         tag_line + "Warning: volume for sample 0 out of range 255, set to 64\n", " sample_finetune -1\n"},
        {"no pattern at all", [](mod_builder& m) { m.patterns(0); }, 1,
         tag_line + "Badly formed MOD file: num_patterns==0\n", ""},
        {"256 patterns", [](mod_builder& m) { m.patterns(256).song({255, 0}).order_entry(127, 255); }, 0, tag_line,
         "assume pattern 255\n"},
        {"257 patterns", [](mod_builder& m) { m.patterns(257); }, 1,
         tag_line + "Badly formed MOD file: num_patterns==257\n", ""},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        mod_builder m;
        c.change(m);
        ASSERT_TRUE(m.write(dir / "song.mod"));
        const run_result r = run_watched({"-v", "-u", "song.mod"}, in_folder(dir.path()));
        expect_clean_end(r);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        if (c.status == 0) {
            EXPECT_NE(r.out.find(c.in_listing), std::string::npos) << c.in_listing;
        } else {
            // A failed header check leaves no listing behind.
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST(HeaderExtremes, LongestSampleIsListedWhole)
{
    // 65535 words: 131068 emitted bytes in 8192 lines, the last of 12 values.
    temp_dir dir;
    mod_builder m;
    m.sample(0, "big", 65535);
    ASSERT_TRUE(m.write(dir / "song.mod"));
    const run_result r = run_watched({"song.mod"}, in_folder(dir.path()));
    expect_clean_end(r);
    ASSERT_EQ(r.status, 0);
    const std::string open = " sample_data = {\n";
    const auto data_at = r.out.find(open);
    ASSERT_NE(data_at, std::string::npos);
    const std::string data = r.out.substr(data_at + open.size());
    ASSERT_GE(data.size(), 3u);
    EXPECT_EQ(data.substr(data.size() - 3), " }\n");
    EXPECT_EQ(count_lines(data), 8192u + 1u);
    const std::string lines = data.substr(0, data.size() - 3);
    const std::string last = lines.substr(lines.rfind('\n', lines.size() - 2) + 1);
    EXPECT_EQ(std::count(last.begin(), last.end(), ','), 12);
}

// ---------------------------------------------------------------------------
// A channel count from the command line against a file of another layout.

TEST(ForcedLayout, ChannelCountAgainstOtherLayouts)
{
    struct row {
        const char* what;
        int instruments;
        int channels;
        const char* tag;
        int patterns;
        std::vector<std::string> args;
        int status;
        std::string err;  // "*" = any fatal message
    };
    const std::vector<row> rows = {
        {"4 channels read as 8", 31, 4, "M.K.", 1, {"-c", "8", "-i", "31"}, 1, "Badly formed MOD file: num_patterns==0\n"},
        {"two 4-channel patterns read as one of 8", 31, 4, "M.K.", 2, {"-c", "8", "-i", "31"}, 0, ""},
        {"three 4-channel patterns read as two of 6", 31, 4, "M.K.", 3, {"-c", "6", "-i", "31"}, 0, ""},
        {"8 channels read as 4", 31, 8, "8CHN", 1, {"-c", "4", "-i", "31"}, 0, ""},
        {"8 channels read as 6", 31, 8, "8CHN", 1, {"-c", "6", "-i", "31", "-v"}, 0,
         "Tag:   Instruments: 31  Channels: 6\nWarning: excess data in file, 512 bytes\n"},
        {"6 channels read as 4", 31, 6, "6CHN", 1, {"-c", "4", "-i", "31", "-v"}, 0,
         "Tag:   Instruments: 31  Channels: 4\nWarning: excess data in file, 512 bytes\n"},
        {"6 channels read as 8", 31, 6, "6CHN", 1, {"-c", "8", "-i", "31"}, 1, "Badly formed MOD file: num_patterns==0\n"},
        {"15 instruments read as 31", 15, 4, "", 1, {"-c", "4", "-i", "31"}, 1,
         "Badly formed MOD file, num_patterns_in_song==0\n"},
        {"31 instruments read as 15", 31, 4, "M.K.", 1, {"-c", "4", "-i", "15"}, 1,
         "Badly formed MOD file, num_patterns_in_song==0\n"},
        {"31 instruments read as none", 31, 4, "M.K.", 1, {"-c", "4"}, 1, "*"},
        {"4 channels read as 127", 31, 4, "M.K.", 1, {"-c", "127", "-i", "31"}, 1,
         "Badly formed MOD file: num_patterns==0\n"},
        {"4 channels read as 1", 31, 4, "M.K.", 1, {"-c", "1", "-i", "31", "-u"}, 0, ""},
        {"4 channels read as 3", 31, 4, "M.K.", 1, {"-c", "3", "-i", "31", "-v"}, 0,
         "Tag:   Instruments: 31  Channels: 3\nWarning: excess data in file, 256 bytes\n"},
        {"8 channels read as 4 with samples to files", 31, 8, "OCTA", 2, {"-c", "4", "-i", "31", "-f", "w"}, 0, ""},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        mod_builder m(c.instruments, c.channels, c.tag);
        m.song_name("layout").patterns(c.patterns).song({0});
        m.sample(0, "bass", 50).sample(2, "lead", 20, 0, 64, 4, 8);
        m.note(0, 0, 0, 1, 428).note(0, 63, c.channels - 1, 3, 107, 13, 0x21);
        ASSERT_TRUE(m.write(dir / "song.mod"));
        std::vector<std::string> args = c.args;
        args.push_back("song.mod");
        const run_result r = run_watched(args, in_folder(dir.path()));
        expect_clean_end(r);
        EXPECT_EQ(r.status, c.status);
        if (c.err != "*") {
            EXPECT_EQ(r.err, c.err);
        }
    }
}

// ---------------------------------------------------------------------------
// Files cut short: inside the header, the patterns and the samples.

TEST(Truncated, CutAnywhere)
{
    // 1084 bytes of header, two patterns of 1024, then 2000 + 20 bytes of
    // sample data: 5152 bytes in all.
    const std::vector<std::uint8_t> whole = two_pattern_module().bytes();
    ASSERT_EQ(whole.size(), 5152u);
    struct row {
        const char* what;
        std::size_t keep;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::vector<std::string> forced = {"-c", "4", "-i", "31"};
    const std::vector<row> rows = {
        {"inside the song name", 10, forced, 1, "Badly formed MOD file - mod name\n"},
        {"inside the first instrument name", 30, forced, 1, "Cant read sample name 0\n"},
        {"inside a length word", 43, forced, 1, "Premature EOF while reading file.\n"},
        {"before a finetune", 44, forced, 1, "Cant read sample 0's finetune\n"},
        {"before a volume", 45, forced, 1, "Cant read sample 0's volume\n"},
        {"inside a repeat word", 49, forced, 1, "Premature EOF while reading file.\n"},
        {"before the song length", 950, forced, 1, "Cant read num_patterns_in_song\n"},
        {"before the restart", 951, forced, 1, "Cant read end_jump_pos\n"},
        {"inside the order table", 1000, forced, 1, "Cant read pattern table\n"},
        {"before the tag", 1080, {}, 1, "Badly formed MOD file: cant read tag\n"},
        {"right after the tag", 1084, {}, 1, "Badly formed MOD file: file too short\n"},
        {"inside the first pattern", 1084 + 500, {}, 1, "Badly formed MOD file: file too short\n"},
        {"inside the second pattern", 1084 + 1500, {}, 1, "Badly formed MOD file: file too short\n"},
        {"inside the samples, no whole pattern left", 5152 - 1500, {}, 1, "Badly formed MOD file: num_patterns==0\n"},
        {"inside the samples, one pattern left", 5152 - 100, {"-v"}, 0,
         "Tag: M.K.  Instruments: 31  Channels: 4\nWarning: excess data in file, 924 bytes\n"},
        {"one word short", 5152 - 2, {"-v"}, 0,
         "Tag: M.K.  Instruments: 31  Channels: 4\nWarning: excess data in file, 1022 bytes\n"
         "Warning: truncating last sample (#1) by 2 bytes to fix size\nSkipping unused pattern 1\n"},
        {"one byte short", 5152 - 1, {"-v"}, 0,
         "Tag: M.K.  Instruments: 31  Channels: 4\nWarning: excess data in file, 1023 bytes\n"},
        {"three bytes short", 5152 - 3, {"-v"}, 0,
         "Tag: M.K.  Instruments: 31  Channels: 4\nWarning: excess data in file, 1021 bytes\n"},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        ASSERT_TRUE(modtest::write_file(dir / "song.mod", std::string(whole.begin(), whole.begin() + static_cast<long>(c.keep))));
        std::vector<std::string> args = c.args;
        args.push_back("song.mod");
        const run_result r = run_watched(args, in_folder(dir.path()));
        expect_clean_end(r);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        if (c.status == 0) {
            // Both instruments are listed to their closing line.
            EXPECT_NE(r.out.find("assume sample 1\n"), std::string::npos);
            EXPECT_EQ(r.out.substr(r.out.size() - 3), " }\n");
        }
    }
}

// ---------------------------------------------------------------------------
// A file that shrinks after its size was taken: the passes' own reads find
// the end. Driven in this process, in a child that EXPECT_EXIT watches.

TEST(ShrinkingFile, ReadsFindTheNewEnd)
{
    const std::vector<std::uint8_t> whole = two_pattern_module().bytes();
    struct row {
        const char* what;
        off_t keep;
        bool detect;  // false: as with -c 4 -i 31
        const char* message;
    };
    const std::vector<row> rows = {
        {"to nothing", 0, true, "^Badly formed MOD file: cant read tag\n$"},
        {"inside a length word", 43, false, "^Premature EOF while reading file\\.\n$"},
        {"inside the order table", 1000, false, "^Cant read pattern table\n$"},
        {"to the end of the header", 1084, true, "^Badly formed MOD file: cant read pattern 0\n$"},
        {"inside the second pattern", 1084 + 1100, true, "^Badly formed MOD file: cant read pattern 1\n$"},
        {"inside the first sample", 1084 + 2048 + 500, true, "^Premature EOF while reading file\\.\n$"},
        {"inside the last sample", 5152 - 4, true, "^Premature EOF while reading file\\.\n$"},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        const std::string path = dir / "song.mod";
        ASSERT_TRUE(modtest::write_file(path, whole));
        EXPECT_EXIT(
            {
                std::freopen("/dev/null", "w", stdout);
                mod = mod_state{};
                if (!c.detect) {
                    mod.channels = 4;
                    mod.instruments = 31;
                }
                std::FILE* input = open_mod_file(path.c_str());
                if (::truncate(path.c_str(), c.keep) != 0)
                    std::exit(99);
                if (c.detect)
                    detect_format(input);
                read_header(input);
                dis_patterns(input);
                dis_samples(input, sample_format::internal);
                std::exit(0);
            },
            ::testing::ExitedWithCode(1), c.message);
    }
}

// ---------------------------------------------------------------------------
// A file over 4 GiB: the size is taken in full, so the pattern count is the
// true one and the run refuses it.

TEST(HugeFile, PatternCountDoesNotWrap)
{
    struct row {
        const char* what;
        std::uint64_t size;
        const char* err;
    };
    constexpr std::uint64_t four_gib = std::uint64_t{1} << 32;
    // 32-bit sizes would see 2108 bytes (one pattern, a valid module) and
    // 500 bytes (too short).
    const std::vector<row> rows = {
        {"one pattern past 4 GiB", four_gib + 1084 + 1024, "Badly formed MOD file: num_patterns==4194305\n"},
        {"500 bytes past 4 GiB", four_gib + 500, "Badly formed MOD file: num_patterns==4194303\n"},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        const std::string path = dir / "huge.mod";
        mod_builder m;
        ASSERT_TRUE(m.write(path));
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const bool grown = ::ftruncate(fd, static_cast<off_t>(c.size)) == 0;
        struct stat st {};
        ::fstat(fd, &st);
        ::close(fd);
        if (!grown || static_cast<std::uint64_t>(st.st_blocks) * 512 > (std::uint64_t{64} << 20))
            GTEST_SKIP() << "the temporary file system does not keep sparse files";
        const run_result r = run_watched({"-v", path});
        expect_clean_end(r);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("Tag: M.K.  Instruments: 31  Channels: 4\n") + c.err);
        EXPECT_EQ(r.out, "");
    }
}

// ---------------------------------------------------------------------------
// Failed writes never end with status 0, and files finished before the
// failure stay complete.

TEST(WriteFailure, ListingOnAFullDiskAfterTheSampleFiles)
{
    temp_dir dir;
    mod_builder m = two_pattern_module();
    ASSERT_TRUE(m.write(dir / "song.mod"));
    watched_run full = in_folder(dir.path());
    full.stdout_path = "/dev/full";
    const run_result r = run_watched({"-f", "s", "song.mod"}, full);
    expect_clean_end(r);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, write_message);
    EXPECT_EQ(modtest::read_file(dir / "inst0.sam"), m.emitted(0));
    EXPECT_EQ(modtest::read_file(dir / "inst1.sam"), m.emitted(1));
}

TEST(WriteFailure, SampleFolderThatDoesNotExist)
{
    struct row {
        const char* format;
        std::string err;
    };
    const std::vector<row> rows = {
        {"s", "Error: Can't open file nowhere/x0.sam for writing\n\n"},
        {"a", "Error: Can't open file nowhere/x0.txt for writing\n\n"},
        {"w", "Cant create nowhere/x0.wav\n"},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.format);
        temp_dir dir;
        ASSERT_TRUE(two_pattern_module().write(dir / "song.mod"));
        const run_result r = run_watched({"-f", c.format, "-p", "nowhere/x", "song.mod"}, in_folder(dir.path()));
        expect_clean_end(r);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(WriteFailure, SampleFileThatOutgrowsTheFileSizeLimit)
{
    // With a 4096-byte limit on every file, instrument 0 (398 bytes of data)
    // fits and instrument 1 (5998 bytes) does not.
    mod_builder m;
    m.sample(0, "fits", 200).sample(1, "too big", 3000).note(0, 0, 0, 1, 428);
    struct row {
        const char* format;
        const char* name0;
        std::vector<std::string> allowed;
    };
    const std::string unable = "Error: unable to write to sample file\n";
    const std::vector<row> rows = {
        {"s", "inst0.sam", {write_message}},
        {"a", "inst0.txt", {unable, write_message}},
        {"w", "inst0.wav", {unable, write_message}},
        {"w1", "inst0.wav", {unable, write_message}},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.format);
        temp_dir dir;
        ASSERT_TRUE(m.write(dir / "song.mod"));
        watched_run limited = in_folder(dir.path());
        limited.file_size_limit = 4096;
        const run_result r = run_watched({"-f", c.format, "song.mod"}, limited);
        expect_clean_end(r);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), r.err), c.allowed.end()) << r.err;

        const std::string first = modtest::read_file(dir / c.name0);
        const std::string data = m.emitted(0);
        const std::string format = c.format;
        if (format == "s") {
            EXPECT_EQ(first, data);
        } else if (format == "a") {
            EXPECT_EQ(count_lines(first), data.size());
        } else {
            // 44 bytes of header, the data, and the LIST chunk unless w1: the
            // name "fits" takes 6 bytes, the 54-character comment 56.
            const std::size_t list = format == "w" ? 6 + 56 + 56 : 0;
            EXPECT_EQ(first.size(), 44 + data.size() + list);
        }
    }
}

// ---------------------------------------------------------------------------
// A sample file that is the input module itself, by name, by symbolic link
// or by hard link, is refused and the module stays as it was.

TEST(InputGuard, SampleFileThatIsTheInputModule)
{
    struct row {
        const char* what;
        const char* format;
        const char* sample_file;
        // Makes the module's other name in the folder; returns the input path.
        std::function<std::string(const temp_dir&)> link;
    };
    const std::vector<row> rows = {
        {"same name", "s", "inst0.sam", [](const temp_dir&) { return std::string("inst0.sam"); }},
        {"symbolic link", "w", "inst0.wav",
         [](const temp_dir& dir) {
             EXPECT_EQ(::symlink("song.mod", (dir / "inst0.wav").c_str()), 0);
             return std::string("song.mod");
         }},
        {"hard link", "a", "inst0.txt",
         [](const temp_dir& dir) {
             EXPECT_EQ(::link((dir / "song.mod").c_str(), (dir / "inst0.txt").c_str()), 0);
             return std::string("song.mod");
         }},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        mod_builder m = two_pattern_module();
        const std::string module = as_text(m.bytes());
        ASSERT_TRUE(modtest::write_file(dir / "song.mod", module));
        const std::string input = c.link(dir);
        if (input != "song.mod") {
            ASSERT_EQ(std::rename((dir / "song.mod").c_str(), (dir / input).c_str()), 0);
        }
        const run_result r = run_watched({"-f", c.format, input}, in_folder(dir.path()));
        expect_clean_end(r);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("Error: sample file ") + c.sample_file + " is the input file; not overwriting it\n");
        EXPECT_EQ(modtest::read_file(dir / input), module);
        EXPECT_EQ(modtest::read_file(dir / c.sample_file), module);
    }
}

// Nor may a sample file replace the listing: with standard output sent to a
// file that is also a sample file's name, the run stops before opening it,
// and the file keeps the listing written so far. Standard output on a device
// is no file to keep: a sample file linked to /dev/null is written as usual.
TEST(InputGuard, SampleFileThatIsTheListing)
{
    temp_dir dir;
    mod_builder m = two_pattern_module();
    ASSERT_TRUE(modtest::write_file(dir / "song.mod", m.bytes()));
    watched_run elsewhere = in_folder(dir.path());
    elsewhere.stdout_path = dir / "song.dis";
    ASSERT_EQ(run_watched({"-f", "s", "-ns", "song.mod"}, elsewhere).status, 0);
    const std::string listing = modtest::read_file(dir / "song.dis");

    watched_run into_sample = in_folder(dir.path());
    into_sample.stdout_path = dir / "inst0.sam";
    const run_result r = run_watched({"-f", "s", "song.mod"}, into_sample);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: sample file inst0.sam is the listing; not overwriting it\n");
    EXPECT_EQ(modtest::read_file(dir / "inst0.sam"), listing);

    ASSERT_EQ(::unlink((dir / "inst0.sam").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/null", (dir / "inst0.sam").c_str()), 0);
    watched_run to_null = in_folder(dir.path());
    to_null.stdout_path = "/dev/null";
    const run_result n = run_watched({"-f", "s", "song.mod"}, to_null);
    EXPECT_EQ(n.status, 0) << n.err;
    EXPECT_EQ(n.err, "");
}

// ---------------------------------------------------------------------------
// Inputs the fuzz target found, run through the real program: the option
// bytes in front pick the command line as they did for the fuzz target.

TEST(FuzzRegressions, EveryKeptInputEndsCleanly)
{
    const std::string folder = std::string(BRINDLE_SOURCE_DIR) + "/fuzz/regressions";
    std::vector<std::string> inputs;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0)
                inputs.push_back(name);
        }
        ::closedir(d);
    }
    if (inputs.empty())
        GTEST_SKIP() << "no kept fuzz inputs";
    std::sort(inputs.begin(), inputs.end());
    for (const std::string& name : inputs) {
        SCOPED_TRACE(name);
        const std::string bytes = modtest::read_file(folder + "/" + name);
        ASSERT_GE(bytes.size(), fuzzopt::option_bytes);
        const fuzzopt::options o = fuzzopt::decode(reinterpret_cast<const std::uint8_t*>(bytes.data()));
        std::vector<std::string> args = fuzzopt::arguments(o);
        args.erase(args.begin());
        temp_dir dir;
        ASSERT_EQ(::mkdir((dir / fuzzopt::sub_folder).c_str(), 0755), 0);
        const std::string module = bytes.substr(fuzzopt::option_bytes);
        ASSERT_TRUE(modtest::write_file(dir / fuzzopt::input_name, module));
        const run_result r = run_watched(args, in_folder(dir.path()));
        expect_clean_end(r);
        EXPECT_EQ(modtest::read_file(dir / fuzzopt::input_name), module);
    }
}
