// Hostile inputs. Whatever it is given, a run ends in one of two ways: status
// 1 with a fatal message on standard error, or status 0 with a complete
// listing. Never a crash, never a hang (every run here has a watchdog),
// never an input module overwritten. (A failed write, never followed by
// success, is the full disk of test_full_disk.cpp.)
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "modkit/fuzz_options.h"
#include "listing/listing.h"
#include "reader/mod_state.h"
#include "reader/reader.h"
#include "run/run.h"
#include "modkit/mod_builder.h"
#include "support/format_facts.h"
#include "support/raise_library.h"
#include "support/run_binary.h"
#include "support/shell_run.h"

namespace {

using modbuild::mod_builder;
using modbuild::two_pattern_module;
using modtest::run_result;
using modtest::temp_dir;

struct watched_run {
    std::string cwd;                 // working folder; empty = the test's own
    std::string stdout_path;         // empty = captured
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
// Header fields at extremes that the header tests (test_header.cpp) do not
// reach: the longest instrument with its repeat at the ends, every
// instrument at once, and the largest pattern count listed to its end.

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
        {"repeat length 65535 from 0 on 65535 words", [](mod_builder& m) { m.sample(0, "s", 65535, 0, 64, 0, 65535); },
         0, tag_line, " repeat_offset 0 repeat_length 131068\n"},
        {"repeat from 65534 on 65535 words", [](mod_builder& m) { m.sample(0, "s", 65535, 0, 64, 65534, 65535); }, 0,
         tag_line + "Warning: rpt_length for sample 0 out of range 65534, set to 0 (words)\n", " sample_name s\n"},
        {"empty instrument with repeat 65535", [](mod_builder& m) { m.sample(0, "e", 0, 0, 64, 65535, 65535); }, 0,
         tag_line, " sample_name e\n"},
        {"256 patterns", [](mod_builder& m) { m.patterns(256).song({255, 0}).order_entry(127, 255); }, 0, tag_line,
         "assume pattern 255\n"},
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
                if (std::freopen("/dev/null", "w", stdout) == nullptr)
                    std::exit(98);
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
// The input replaced by name between the look at it and the open (rsync, a
// download, a colleague): the run reads the file it opened, with that file's
// own size, or refuses it. The program stops itself just before the open
// while the test renames the other file onto the name.

TEST(SwappedInput, TheFileOpenedIsTheFileRead)
{
    if (!modtest::program_takes_raise_library())
        GTEST_SKIP() << "the preloaded library is not built, or the program takes none (a static build)";
    mod_builder longer = two_pattern_module();
    longer.song_name("longer").patterns(3).sample(1, "more", 300);
    mod_builder shorter;
    shorter.song_name("shorter").sample(0, "few", 12);
    struct row {
        const char* what;
        const mod_builder* before;  // the module looked at
        const mod_builder* after;   // swapped in; none: a FIFO
    };
    const mod_builder module = two_pattern_module();
    for (const row& c : {row{"a longer module", &module, &longer}, row{"a shorter module", &module, &shorter},
                         row{"a FIFO", &module, nullptr}}) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        std::string expected_out;
        std::string expected_err = "Cant open file song.mod\n";
        int expected_status = 1;
        if (c.after != nullptr) {
            ASSERT_TRUE(c.after->write(dir / "song.mod"));
            const run_result direct = run_watched({"-v", "-u", "song.mod"}, in_folder(dir.path()));
            ASSERT_EQ(direct.status, 0) << direct.err;
            expected_out = direct.out;
            expected_err = direct.err;
            expected_status = 0;
            ASSERT_TRUE(c.after->write(dir / "other"));
        } else {
            ASSERT_EQ(::mkfifo((dir / "other").c_str(), 0644), 0);
        }
        ASSERT_TRUE(c.before->write(dir / "song.mod"));
        modtest::stopping_run run(modtest::start_shell(
            modtest::raise_preload("RAISE_IN=open RAISE_OPEN=song.mod RAISE_SIGNAL=" + std::to_string(SIGSTOP),
                                   "$PWD/loaded") +
                "exec \"$BRINDLE\" -v -u song.mod >out 2>err",
            dir.path(), [] { ::alarm(60); }));
        ASSERT_TRUE(run.wait_until_stopped()) << modtest::read_file(dir / "err");
        ASSERT_EQ(::rename((dir / "other").c_str(), (dir / "song.mod").c_str()), 0);
        const modtest::shell_result r = run.continue_and_wait();
        EXPECT_NE(r.signal, SIGALRM) << "the run waited at the FIFO";
        EXPECT_EQ(r.exit_status, expected_status);
        EXPECT_EQ(modtest::read_file(dir / "err"), expected_err);
        EXPECT_EQ(modtest::read_file(dir / "out"), expected_out);
    }
}

// ---------------------------------------------------------------------------
// A sample file that is the input module itself, by name (as given or
// spelt otherwise), by symbolic link or by hard link, is refused and the
// module stays as it was; sample files finished before it stay complete.

TEST(InputGuard, SampleFileThatIsTheInputModule)
{
    struct row {
        const char* what;
        std::string module;  // the module's file name in the folder
        std::string link;    // a second name for it: "s:" symbolic link, "h:" hard link
        std::vector<std::string> args;
        std::string refused;  // the sample file name in the message
        std::string written;  // a file finished before the refusal, if any
    };
    std::vector<row> rows = {
        {"same name", "inst0.sam", "", {"-f", "s", "inst0.sam"}, "inst0.sam", ""},
        {"symbolic link", "song.mod", "s:inst0.wav", {"-f", "w", "song.mod"}, "inst0.wav", ""},
        {"hard link", "song.mod", "h:inst0.txt", {"-f", "a", "song.mod"}, "inst0.txt", ""},
        {"other spelling", "m0.sam", "", {"-np", "-f", "s", "-p", "./m", "m0.sam"}, "./m0.sam", ""},
        {"second instrument", "inst1.sam", "", {"-np", "-f", "s", "inst1.sam"}, "inst1.sam", "inst0.sam"},
        {"whole-sample WAVE file", "song.mod", "s:inst0.wav", {"-f", "l", "song.mod"}, "inst0.wav", ""},
    };
    // And a symbolic link in every value of -f that writes files.
    for (const modtest::format_fact& f : modtest::file_format_options()) {
        const std::string name = std::string("inst0") + f.suffix;
        rows.push_back({f.option, "song.mod", "s:" + name, {"-f", f.option, "song.mod"}, name, ""});
    }
    for (const row& c : rows) {
        SCOPED_TRACE(c.what);
        temp_dir dir;
        const mod_builder m = two_pattern_module();
        const std::string module = as_text(m.bytes());
        ASSERT_TRUE(modtest::write_file(dir / c.module, module));
        if (!c.link.empty()) {
            const std::string link = dir / c.link.substr(2);
            if (c.link[0] == 's')
                ASSERT_EQ(::symlink(c.module.c_str(), link.c_str()), 0);
            else
                ASSERT_EQ(::link((dir / c.module).c_str(), link.c_str()), 0);
        }
        const run_result r = run_watched(c.args, in_folder(dir.path()));
        expect_clean_end(r);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: sample file " + c.refused + " is the input file; not overwriting it\n");
        EXPECT_EQ(modtest::read_file(dir / c.module), module);
        EXPECT_EQ(modtest::read_file(dir / c.refused), module);
        if (!c.written.empty()) {
            EXPECT_EQ(modtest::read_file(dir / c.written), m.emitted(0));
        }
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
