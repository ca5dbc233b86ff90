// brindle-batch through the real programs: one table over a built archive
// (every kind of name and file, each row with its report line and the
// outputs present and absent), the command lines and set-ups it refuses
// with status 2, resuming, and collisions on a file system that takes two
// names for one.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "modkit/mod_builder.h"
#include "support/batch_run.h"
#include "support/manual_messages.h"
#include "support/messages.h"
#include "support/other_users.h"
#include "support/run_binary.h"
#include "support/shell_run.h"

namespace {

namespace fs = std::filesystem;
using modtest::read_file;
using modtest::run_result;
using modtest::temp_dir;

// A small module with two instruments, named so that its listing tells the
// modules apart.
modbuild::mod_builder tune(const std::string& song)
{
    modbuild::mod_builder b;
    b.song_name(song);
    b.sample(0, "lead", 40).sample(1, "bass", 24);
    b.note(0, 0, 0, 1, 428, 12, 40).note(0, 4, 1, 2, 214);
    return b;
}

bool write_tune(const std::string& path, const std::string& song) { return tune(song).write(path); }

using modtest::install_programs;
using modtest::run_installed;

// Whether the batch's manual page names the message in its DIAGNOSTICS.
::testing::AssertionResult documented(const std::string& message)
{
    if (docs::names_message(docs::batch_manual_patterns(), message))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "docs/brindle-batch.1's DIAGNOSTICS does not name: " << message;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// ---------------------------------------------------------------------------
// The table over one built archive.

struct tree_row {
    const char* label;
    std::string file;                  // below archive/
    std::string line;                  // the report line; "" = none. {abs}: the module's absolute path
    std::vector<std::string> present;  // below OUT/archive/
    std::vector<std::string> absent;
    bool listed_as_brindle_lists;      // the listing and samples are brindle's own
};

const std::string fs_limit_message = std::string(modtest::sample_write_message).substr(0, std::strlen(modtest::sample_write_message) - 1);

std::vector<tree_row> tree_rows()
{
    const std::vector<std::string> none;
    const auto listed = [](const std::string& file) {
        return std::vector<std::string>{file + ".dis", file + ".samples/0.wav", file + ".samples/1.wav"};
    };
    return {
        {"LowerCaseSuffix", "song.mod", "archive/song.mod\tlisted\t0\t\t", listed("song.mod"), {"song.mod.log", "song.dis"}, true},
        {"UpperCaseSuffix", "TUNE.MOD", "archive/TUNE.MOD\tlisted\t0\t\t", listed("TUNE.MOD"), {"TUNE.dis"}, true},
        {"AmigaPrefix", "mod.intro", "archive/mod.intro\tlisted\t0\t\t", listed("mod.intro"), none, true},
        {"AmigaPrefixUpperCase", "MOD.Title", "archive/MOD.Title\tlisted\t0\t\t", listed("MOD.Title"), none, true},
        {"OtherName", "readme.txt", "", none, {"readme.txt.dis", "readme.txt.log"}, false},
        {"SuffixNotAtTheEnd", "song.mod.bak", "", none, {"song.mod.bak.dis"}, false},
        {"Spaces", "with space.mod", "archive/with space.mod\tlisted\t0\t\t", listed("with space.mod"), none, true},
        {"Tab", "tab\there.mod", "archive/tab\\there.mod\tlisted\t0\t\t", listed("tab\there.mod"), none, true},
        // The sample folder's name has its line feed written \n, so that
        // the listing's sample_filename lines hold none.
        {"LineFeed", "line\nfeed.mod", "archive/line\\nfeed.mod\tlisted\t0\t\t",
         {"line\nfeed.mod.dis", "line\\nfeed.mod.samples/0.wav", "line\\nfeed.mod.samples/1.wav"},
         {"line\nfeed.mod.samples"}, true},
        {"EscapeSequence", "\x1b[31mred.mod", "archive/\\x1b[31mred.mod\tlisted\t0\t\t", listed("\x1b[31mred.mod"), none, true},
        {"Utf8", "caf\xc3\xa9.mod", "archive/caf\xc3\xa9.mod\tlisted\t0\t\t", listed("caf\xc3\xa9.mod"), none, true},
        {"Latin1Byte", "\xe9t\xe9.mod", "archive/\xe9t\xe9.mod\tlisted\t0\t\t", listed("\xe9t\xe9.mod"), none, true},
        {"LowerBesideUpper", "pair/song.mod", "archive/pair/song.mod\tlisted\t0\t\t", listed("pair/song.mod"), none, true},
        {"UpperBesideLower", "pair/song.MOD", "archive/pair/song.MOD\tlisted\t0\t\t", listed("pair/song.MOD"), none, true},
        {"Nested", "deep/er/nest.mod", "archive/deep/er/nest.mod\tlisted\t0\t\t", listed("deep/er/nest.mod"), none, true},
        {"WarningsOnly", "old15.mod", "archive/old15.mod\tlisted\t0\t\t", {"old15.mod.dis", "old15.mod.log"}, none, true},
        {"BrokenInput", "broken.mod", "archive/broken.mod\tfailed\t1\tinput\tBadly formed MOD file: cant read tag",
         {"broken.mod.log"}, {"broken.mod.dis", "broken.mod.samples"}, false},
        {"BrokenOutput", "big.mod", "archive/big.mod\tfailed\t1\toutput\t" + fs_limit_message, {"big.mod.log"},
         {"big.mod.dis", "big.mod.samples"}, false},
        {"UnreadableFile", "locked.mod", "archive/locked.mod\tfailed\t1\tinput\tCant open file {abs}", {"locked.mod.log"},
         {"locked.mod.dis", "locked.mod.samples"}, false},
        {"UnreadableFolder", "closed", "archive/closed\tfailed\t\tinput\tcannot read the folder: Permission denied", none,
         {"closed"}, false},
        {"InsideTheUnreadableFolder", "closed/inside.mod", "", none, {"closed/inside.mod.dis"}, false},
        {"LinkToAFile", "link.mod", "archive/link.mod\tlisted\t0\t\t", listed("link.mod"), none, true},
        {"LinkToAFolder", "linked", "", none, {"linked", "linked/real.mod.dis"}, false},
        // What leads to no regular file is no module: no line, not counted.
        {"LinkToNothing", "dangling.mod", "", none, {"dangling.mod.dis", "dangling.mod.log"}, false},
        {"LinkLoop", "loop.mod", "", none, {"loop.mod.dis", "loop.mod.log"}, false},
        {"LinkToAFifo", "pipe.mod", "", none, {"pipe.mod.dis", "pipe.mod.log"}, false},
        // The error names the module: its control bytes are escaped there too.
        {"ControlBytesInAnError", "gone\x1b[1m\r.mod",
         "archive/gone\\x1b[1m\\r.mod\tfailed\t1\tinput\tCant open file {abs}", {"gone\x1b[1m\r.mod.log"},
         {"gone\x1b[1m\r.mod.dis"}, false},
    };
}

// The archive of the table, below `base`; the file of each row.
void build_archive(const std::string& base)
{
    const std::string a = base + "/archive";
    for (const std::string folder : {"", "/pair", "/deep/er", "/closed"})
        fs::create_directories(a + folder);
    fs::create_directories(base + "/elsewhere");
    for (const std::string name : {"song.mod", "TUNE.MOD", "mod.intro", "MOD.Title", "readme.txt", "song.mod.bak",
                                   "with space.mod", "tab\there.mod", "line\nfeed.mod", "\x1b[31mred.mod",
                                   "caf\xc3\xa9.mod", "\xe9t\xe9.mod", "pair/song.mod", "deep/er/nest.mod",
                                   "locked.mod", "gone\x1b[1m\r.mod", "closed/inside.mod"}) {
        static int number = 0;
        ASSERT_TRUE(write_tune(a + "/" + name, "tune " + std::to_string(++number)));
    }
    ASSERT_TRUE(write_tune(a + "/pair/song.MOD", "the upper one"));
    ASSERT_TRUE(write_tune(base + "/elsewhere/real.mod", "real"));
    modbuild::mod_builder old15(15, 4, "");
    old15.song_name("fifteen").sample(0, "one", 30);
    ASSERT_TRUE(old15.write(a + "/old15.mod"));
    modbuild::mod_builder big;
    big.song_name("big").sample(0, "long", 65535);
    ASSERT_TRUE(big.write(a + "/big.mod"));
    ASSERT_TRUE(modtest::write_file(a + "/broken.mod", "not a module\n"));
    fs::create_symlink("../elsewhere/real.mod", a + "/link.mod");
    fs::create_symlink("../elsewhere", a + "/linked");
    fs::create_symlink("../nowhere.mod", a + "/dangling.mod");
    fs::create_symlink("loop.mod", a + "/loop.mod");
    ASSERT_EQ(::mkfifo((base + "/elsewhere/pipe").c_str(), 0644), 0);
    fs::create_symlink("../elsewhere/pipe", a + "/pipe.mod");
}

// Hands the tree to the user nobody, for a run as that user.
bool give_to_nobody(const std::string& folder)
{
    bool given = ::lchown(folder.c_str(), 65534, 65534) == 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        given = ::lchown(entry.path().c_str(), 65534, 65534) == 0 && given;
    return given;
}

void become_nobody()
{
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
        ::_exit(125);
}

// A scratch folder that the user nobody may enter, with the programs
// installed in it and music/a.mod, for a run as nobody with `opts`; what the
// test makes in it stays root's unless it hands it over.
struct nobody_scratch {
    temp_dir dir;
    std::string program;
    modtest::run_options opts;
    bool made = false;

    nobody_scratch()
    {
        ::chmod(dir.path().c_str(), 0755);
        program = install_programs(dir / "bin");
        fs::create_directories(dir / "music");
        made = write_tune(dir / "music/a.mod", "a");
        opts.cwd = dir.path();
        opts.prepare = become_nobody;
    }
    run_result run(const std::vector<std::string>& args) const { return run_installed(program, args, opts); }
};

TEST(Archive, EveryModuleAccountedForWithItsOutputs)
{
    temp_dir scratch;
    const std::string base = fs::canonical(scratch.path()).string();
    ::chmod(base.c_str(), 0755);
    const std::string program = install_programs(base + "/bin");
    build_archive(base);
    const std::string out = base + "/out";
    // Old outputs of a module that fails now: they must go.
    fs::create_directories(out + "/archive/broken.mod.samples");
    ASSERT_TRUE(modtest::write_file(out + "/archive/broken.mod.dis", "an old listing\n"));
    ASSERT_TRUE(modtest::write_file(out + "/archive/broken.mod.samples/0.wav", "old"));

    const bool as_nobody = ::geteuid() == 0;
    if (as_nobody) {
        ASSERT_TRUE(give_to_nobody(base + "/archive") && give_to_nobody(base + "/elsewhere") && give_to_nobody(out));
    }
    ASSERT_EQ(::chmod((base + "/archive/locked.mod").c_str(), 0), 0);
    ASSERT_EQ(::chmod((base + "/archive/gone\x1b[1m\r.mod").c_str(), 0), 0);
    ASSERT_EQ(::chmod((base + "/archive/closed").c_str(), 0), 0);
    ::chmod(base.c_str(), 0777);

    modtest::run_options opts;
    opts.cwd = base;
    opts.file_size_limit = 100 * 1024;  // the WAVE file of big.mod does not fit
    if (as_nobody)
        opts.prepare = become_nobody;
    const run_result r = run_installed(program, {"-o", "out", "archive", "--", "-f", "w"}, opts);
    ::chmod((base + "/archive/locked.mod").c_str(), 0644);
    ::chmod((base + "/archive/gone\x1b[1m\r.mod").c_str(), 0644);
    ::chmod((base + "/archive/closed").c_str(), 0755);
    ASSERT_NE(r.status, 125) << "cannot become the user nobody";

    const std::vector<tree_row> rows = tree_rows();
    std::size_t lines = 0;
    std::size_t listed = 0;
    for (const tree_row& row : rows) {
        lines += row.line.empty() ? 0u : 1u;
        listed += row.line.find("\tlisted\t") != std::string::npos ? 1u : 0u;
    }
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::to_string(lines) + " modules: " + std::to_string(listed) + " listed, " +
                         std::to_string(lines - listed) + " failed, 0 skipped; report in out/report.tsv\n");

    const std::string report = read_file(out + "/report.tsv");
    ASSERT_EQ(report.substr(0, report.find('\n') + 1), "path\tresult\tstatus\tcause\terror\n");
    const std::map<std::string, std::string> report_lines = modtest::report_lines(out + "/report.tsv");
    EXPECT_EQ(report_lines.size(), lines);
    for (const tree_row& row : rows) {
        SCOPED_TRACE(row.label);
        const std::string abs = base + "/archive/" + row.file;
        if (!row.line.empty()) {
            const std::string expected = replace_all(row.line, "{abs}", batch::escaped(abs));
            const std::string path = expected.substr(0, expected.find('\t'));
            ASSERT_EQ(report_lines.count(path), 1u) << path << " has no line in:\n" << report;
            EXPECT_EQ(report_lines.at(path), expected);
        }
        for (const std::string& file : row.present)
            EXPECT_TRUE(modtest::file_exists(out + "/archive/" + file)) << file << " is missing";
        for (const std::string& file : row.absent)
            EXPECT_FALSE(modtest::file_exists(out + "/archive/" + file)) << file << " is there";
        if (!row.listed_as_brindle_lists)
            continue;
        const std::string name = fs::path(row.file).filename().string();
        const modtest::direct_run direct = modtest::run_as_batch_does(abs, name, {"-f", "w"}, true);
        ASSERT_EQ(direct.result.status, 0);
        EXPECT_EQ(read_file(out + "/archive/" + row.file + ".dis"), direct.result.out);
        EXPECT_NE(direct.result.out.find("mod_filename " + abs + "\n"), std::string::npos);
        for (const auto& [file, bytes] : direct.files)
            EXPECT_EQ(read_file(out + "/archive/" + fs::path(row.file).parent_path().string() + "/" + file), bytes) << file;
        const std::string log = out + "/archive/" + row.file + ".log";
        EXPECT_EQ(modtest::file_exists(log), !direct.result.err.empty());
        if (!direct.result.err.empty()) {
            EXPECT_EQ(read_file(log), direct.result.err);
        }
    }
    EXPECT_TRUE(documented("cannot read the folder: Permission denied"));
    // A failed run's whole standard error is its log.
    EXPECT_EQ(read_file(out + "/archive/broken.mod.log"), "Badly formed MOD file: cant read tag\n");
    EXPECT_EQ(modtest::leftovers_below(out), std::vector<std::string>{});
}

// Links that lead to no regular file (nowhere, to themselves, to each
// other), beside one module, by name and with --all-files: left out, so
// that the batch lists the module alone and ends with status 0.
TEST(Archive, LinksToNoRegularFileAreNoModules)
{
    temp_dir scratch;
    const std::string base = fs::canonical(scratch.path()).string();
    fs::create_directories(base + "/music");
    ASSERT_TRUE(write_tune(base + "/music/song.mod", "song"));
    fs::create_symlink("nowhere.mod", base + "/music/dangling.mod");
    fs::create_symlink("loop.mod", base + "/music/loop.mod");
    fs::create_symlink("other.mod", base + "/music/pair.mod");
    fs::create_symlink("pair.mod", base + "/music/other.mod");
    modtest::run_options opts;
    opts.cwd = base;
    for (const bool all_files : {false, true}) {
        SCOPED_TRACE(all_files ? "--all-files" : "by name");
        fs::remove_all(base + "/out");
        std::vector<std::string> args{"-o", "out", "music"};
        if (all_files)
            args.insert(args.begin(), "--all-files");
        const run_result r = modtest::run_batch(args, opts);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "1 modules: 1 listed, 0 failed, 0 skipped; report in out/report.tsv\n");
        const std::map<std::string, std::string> lines = modtest::report_lines(base + "/out/report.tsv");
        EXPECT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines.count("music/song.mod"), 1u);
        EXPECT_EQ(modtest::tree_below(base + "/out/music"), (std::vector<std::string>{"song.mod.dis"}));
    }
}

// ---------------------------------------------------------------------------
// Refusals with status 2, before any module.

struct refused_options {
    const char* label;
    std::vector<std::string> options;
    bool by_brindle;        // brindle's own message, after the batch's line
    std::string message;    // the batch's own, without "brindle-batch: "
};

void PrintTo(const refused_options& c, std::ostream* os) { *os << c.label; }

class RefusedOptions : public ::testing::TestWithParam<refused_options> {};

TEST_P(RefusedOptions, EndTheBatchBeforeAnyModule)
{
    const refused_options& c = GetParam();
    temp_dir dir;
    fs::create_directories(dir / "archive");
    ASSERT_TRUE(write_tune(dir / "archive/a.mod", "a"));
    std::vector<std::string> args{"-o", "out", "archive", "--"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    modtest::run_options opts;
    opts.cwd = dir.path();
    const run_result r = modtest::run_batch(args, opts);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    if (c.by_brindle) {
        std::vector<std::string> direct = c.options;
        direct.push_back("archive/a.mod");
        const run_result b = modtest::run_brindle(direct, opts);
        ASSERT_EQ(b.status, 1);
        EXPECT_EQ(r.err, "brindle-batch: brindle refuses the options after --:\n" + b.err);
    } else {
        EXPECT_EQ(r.err, "brindle-batch: " + c.message + "\n" + batch::usage_text());
        EXPECT_TRUE(documented(c.message));
    }
    EXPECT_TRUE(documented("brindle refuses the options after --:"));
    EXPECT_FALSE(modtest::file_exists(dir / "out"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedOptions,
    ::testing::Values(
        refused_options{"UnknownOption", {"-y"}, true, ""},
        refused_options{"ExactListingWithoutPatterns", {"-x", "-np"}, true, ""},
        refused_options{"UnknownSkip", {"-nq"}, true, ""},
        refused_options{"UnknownFormat", {"-f", "q"}, true, ""},
        refused_options{"MissingValue", {"-v", "-c"}, true, ""},
        refused_options{"LoneDash", {"-"}, true, ""},
        refused_options{"ChannelCount", {"-c", "200"}, true, ""},
        refused_options{"InstrumentCount", {"-c", "4", "-i", "40"}, true, ""},
        refused_options{"Prefix", {"-p", "x/"}, false,
                        "-p after -- is the batch's own: the sample files of song.mod go to song.mod.samples/"},
        refused_options{"PrefixByItsSecondCharacter", {"-f", "w", "-pfoo"}, false,
                        "-pfoo (read as -p) after -- is the batch's own: the sample files of song.mod go to "
                        "song.mod.samples/"},
        refused_options{"Suffix", {"-s", ".raw"}, false,
                        "-s after -- is the batch's own: the sample files keep their format's suffix"},
        refused_options{"SecondInput", {"-v", "other.mod"}, false,
                        "'other.mod' after -- is no option: brindle-batch gives each run its module"}),
    [](const ::testing::TestParamInfo<refused_options>& p) { return std::string(p.param.label); });

// A value is the next argument whatever it holds: after -c, "-s" is a value
// (which does not scan as a number, so -c changes nothing) and the batch
// runs.
TEST(RefusedOptions, NotAValueThatLooksLikeAnOption)
{
    temp_dir dir;
    fs::create_directories(dir / "archive");
    ASSERT_TRUE(write_tune(dir / "archive/a.mod", "a"));
    modtest::run_options opts;
    opts.cwd = dir.path();
    const run_result r = modtest::run_batch({"-o", "out", "archive", "--", "-c", "-s", "-i", "-p"}, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "1 modules: 1 listed, 0 failed, 0 skipped; report in out/report.tsv\n");
}

struct refused_set_up {
    const char* label;
    std::string setup;              // shell commands first
    std::vector<std::string> args;
    std::string message;            // without "brindle-batch: "
    bool with_usage;
    bool as_nobody = false;         // run as the user nobody, after the commands as root
};

void PrintTo(const refused_set_up& c, std::ostream* os) { *os << c.label; }

class RefusedSetUp : public ::testing::TestWithParam<refused_set_up> {};

TEST_P(RefusedSetUp, EndsWithStatus2AndTheReason)
{
    const refused_set_up& c = GetParam();
    temp_dir dir;
    fs::create_directories(dir / "music/sub");
    fs::create_directories(dir / "other/music");
    ASSERT_TRUE(write_tune(dir / "music/a.mod", "a"));
    ASSERT_EQ(modtest::run_shell(c.setup, dir.path()).exit_status, 0);
    modtest::run_options opts;
    opts.cwd = dir.path();
    std::string program = BRINDLE_BATCH_BINARY;
    if (c.as_nobody) {
        if (!modtest::can_change_users())
            GTEST_SKIP() << "needs root, to run as an unprivileged user";
        ::chmod(dir.path().c_str(), 0755);
        program = install_programs(dir / "bin");
        opts.prepare = become_nobody;
    }
    const run_result r = run_installed(program, c.args, opts);
    ASSERT_NE(r.status, 125) << "cannot become the user nobody";
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "brindle-batch: " + c.message + "\n" + (c.with_usage ? batch::usage_text() : ""));
    EXPECT_TRUE(documented(c.message));
    EXPECT_FALSE(modtest::file_exists(dir / "out/report.tsv"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedSetUp,
    ::testing::Values(
        refused_set_up{"NoOutputFolder", "true", {"music"}, "no output folder: give one with -o DIR", true},
        refused_set_up{"NoSource", "true", {"-o", "out"}, "no SOURCE: give the folders or modules to list", true},
        refused_set_up{"UnknownOption", "true", {"-o", "out", "--jobz", "2", "music"}, "unknown option --jobz", true},
        refused_set_up{"BadJobs", "true", {"-o", "out", "-j", "0", "music"},
                       "-j needs a number of jobs from 1 to 4096, not '0'", true},
        refused_set_up{"MissingSource", "true", {"-o", "out", "music", "gone"},
                       "cannot read SOURCE gone: No such file or directory", false},
        refused_set_up{"SourceNeitherFolderNorFile", "mkfifo pipe.mod", {"-o", "out", "pipe.mod"},
                       "SOURCE pipe.mod is neither a folder nor a regular file", false},
        refused_set_up{"SameLastComponent", "true", {"-o", "out", "music", "other/music"},
                       "SOURCEs music and other/music would both go to out/music", false},
        refused_set_up{"SameSourceTwice", "true", {"-o", "out", "music", "./music/"},
                       "SOURCEs music and ./music/ would both go to out/music", false},
        refused_set_up{"OneInsideAnother", "true", {"-o", "out", "music", "music/sub"},
                       "SOURCE music/sub lies inside SOURCE music", false},
        refused_set_up{"InsideThroughALink", "ln -s music/sub linked", {"-o", "out", "linked", "music"},
                       "SOURCE linked lies inside SOURCE music", false},
        refused_set_up{"OutputInsideASource", "true", {"-o", "music/listings", "music"},
                       "the output folder music/listings lies inside SOURCE music", false},
        refused_set_up{"OutputIsASource", "true", {"-o", "music", "music"},
                       "the output folder music lies inside SOURCE music", false},
        refused_set_up{"SourceInsideTheOutput", "mkdir -p out/music", {"-o", "out", "out/music"},
                       "SOURCE out/music lies inside the output folder out", false},
        refused_set_up{"SourceNamedLikeTheReport", "mkdir report.tsv", {"-o", "out", "report.tsv"},
                       "SOURCE report.tsv would go to out/report.tsv, which is the batch's own", false},
        refused_set_up{"SourceNamedLikeTheRecords", "mkdir .brindle-batch", {"-o", "out", ".brindle-batch"},
                       "SOURCE .brindle-batch would go to out/.brindle-batch, which is the batch's own", false},
        refused_set_up{"SourceWithoutAName", "true", {"-o", "out", "/"},
                       "SOURCE / has no name to give its folder in out", false},
        refused_set_up{"OutputFolderCannotBeMade", "touch out", {"-o", "out/listings", "music"},
                       "cannot make the output folder out/listings: Not a directory", false},
        refused_set_up{"NoSuchBrindle", "true", {"-o", "out", "--brindle", "./nowhere/brindle", "music"},
                       "cannot run brindle ./nowhere/brindle: No such file or directory", false},
        // Run as the user nobody: an output folder of root's (mode 755, also
        // under umask 000), where nobody may make no folder; then one of
        // nobody's whose folder of the batch's own is root's; then that
        // folder nobody's but the output folder root's again.
        refused_set_up{"RecordsFolderCannotBeMade", "mkdir -m 755 out", {"-o", "out", "music"},
                       "cannot make folder out/.brindle-batch: Permission denied", false, true},
        refused_set_up{"LockCannotBeMade", "mkdir -m 755 out out/.brindle-batch && chown 65534:65534 out",
                       {"-o", "out", "music"}, "cannot make the lock out/.brindle-batch/lock: Permission denied",
                       false, true},
        refused_set_up{"ReportCannotBeWritten",
                       "mkdir -m 755 out out/.brindle-batch && chown 65534:65534 out/.brindle-batch",
                       {"-o", "out", "music"}, "cannot write out/report.tsv: Permission denied", false, true}),
    [](const ::testing::TestParamInfo<refused_set_up>& p) { return std::string(p.param.label); });

// A current folder that was removed has no path: a batch started in it
// cannot tell where its relative names lead, and starts nothing.
TEST(RefusedSetUp, CurrentFolderRemoved)
{
    temp_dir dir;
    fs::create_directories(dir / "music");
    fs::create_directories(dir / "gone");
    ASSERT_TRUE(write_tune(dir / "music/a.mod", "a"));
    const modtest::shell_result r = modtest::run_shell(
        "cd gone && rmdir ../gone && exec \"$BATCH\" -o ../out ../music 2>../err", dir.path(),
        [] { ::setenv("BATCH", BRINDLE_BATCH_BINARY, 1); });
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(read_file(dir / "err"), "brindle-batch: cannot find the current folder: No such file or directory\n");
    EXPECT_TRUE(documented("cannot find the current folder: No such file or directory"));
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// A folder of the batch's own that became root's after a first batch,
// holding the lock and records of nobody's: as nobody, a rerun in which every
// module is skipped (so that it makes no journal) locks, reads its records,
// and then cannot create the temporary file of its report there.
TEST(RefusedSetUp, ReportThatCannotBeCreated)
{
    if (!modtest::can_change_users())
        GTEST_SKIP() << "needs root, to run as an unprivileged user";
    const nobody_scratch scratch;
    ASSERT_TRUE(scratch.made);
    const temp_dir& dir = scratch.dir;
    fs::create_directories(dir / "out");
    ASSERT_EQ(::chown((dir / "out").c_str(), modtest::nobody, modtest::nogroup), 0);
    const run_result first = scratch.run({"-o", "out", "music"});
    ASSERT_NE(first.status, 125) << "cannot become the user nobody";
    ASSERT_LE(first.status, 1) << first.err;
    ASSERT_EQ(::chown((dir / "out/.brindle-batch").c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod((dir / "out/.brindle-batch").c_str(), 0755), 0);
    ASSERT_TRUE(fs::remove(dir / "out/report.tsv"));
    const run_result r = scratch.run({"-o", "out", "music"});
    ASSERT_NE(r.status, 125) << "cannot become the user nobody";
    EXPECT_EQ(r.status, 2);
    const std::string start = "brindle-batch: cannot create out/.brindle-batch/report-";
    const std::string end = ": Permission denied\n";
    EXPECT_EQ(r.err.substr(0, start.size()), start) << r.err;
    ASSERT_GE(r.err.size(), start.size() + end.size());
    EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end) << r.err;
    const std::size_t message_at = std::string("brindle-batch: ").size();
    EXPECT_TRUE(documented(r.err.substr(message_at, r.err.size() - message_at - 1)));
    EXPECT_FALSE(modtest::file_exists(dir / "out/report.tsv"));
}

// A program that does not answer as brindle does is refused; its answer to
// the probe is part of the message.
TEST(RefusedSetUp, BrindleThatDoesNotAnswerAsBrindle)
{
    temp_dir dir;
    fs::create_directories(dir / "music");
    ASSERT_TRUE(modtest::write_file(dir / "fake", "#!/bin/sh\nexit 0\n"));
    ::chmod((dir / "fake").c_str(), 0755);
    modtest::run_options opts;
    opts.cwd = dir.path();
    const run_result r = modtest::run_batch({"-o", "out", "--brindle", "./fake", "music"}, opts);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "brindle-batch: cannot run brindle " + fs::canonical(dir.path()).string() +
                         "/fake: it answered a probe with status 0\n");
    EXPECT_TRUE(documented(r.err.substr(15, r.err.size() - 16)));
}

// Without --brindle the batch runs the brindle installed beside it, else the
// one on PATH, else none.
TEST(FindingBrindle, BesideItThenOnPathThenNone)
{
    temp_dir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string alone = dir / "alone";
    fs::create_directories(alone);
    fs::copy_file(BRINDLE_BATCH_BINARY, alone + "/brindle-batch");
    fs::create_directories(dir / "music");
    ASSERT_TRUE(write_tune(dir / "music/a.mod", "a"));
    modtest::run_options opts;
    opts.cwd = dir.path();
    opts.prepare = [] { ::setenv("PATH", "/nonexistent", 1); };
    const run_result none = run_installed(alone + "/brindle-batch", {"-o", "out", "music"}, opts);
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.err, "brindle-batch: no brindle to run: none beside brindle-batch and none on PATH (give one with "
                        "--brindle PATH)\n");
    EXPECT_TRUE(documented(none.err.substr(15, none.err.size() - 16)));

    const std::string bin = dir / "bin";
    fs::create_directories(bin);
    fs::copy_file(BRINDLE_BINARY, bin + "/brindle");
    opts.prepare = [bin] { ::setenv("PATH", ("/nonexistent:" + bin).c_str(), 1); };
    const run_result on_path = run_installed(alone + "/brindle-batch", {"-o", "out", "music"}, opts);
    EXPECT_EQ(on_path.status, 0) << on_path.err;

    const std::string program = install_programs(dir / "installed");
    opts.prepare = [] { ::setenv("PATH", "/nonexistent", 1); };
    const run_result beside = run_installed(program, {"-o", "out2", "music"}, opts);
    EXPECT_EQ(beside.status, 0) << beside.err;
}

TEST(CommandLine, HelpAndVersionOnStandardOutput)
{
    const run_result help = modtest::run_batch({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, batch::help_text());
    EXPECT_EQ(help.err, "");
    const run_result version = modtest::run_batch({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "brindle-batch " BRINDLE_VERSION "\n");
}

// A text that cannot be written is no answer: the batch says so and ends
// as for a set-up error.
TEST(CommandLine, HelpAndVersionThatCannotBeWrittenFail)
{
    for (const char* option : {"--help", "--version"}) {
        modtest::run_options opts;
        opts.stdout_path = "/dev/full";
        const run_result r = modtest::run_batch({option}, opts);
        EXPECT_EQ(r.status, 2) << option;
        EXPECT_EQ(r.err, "brindle-batch: cannot write to standard output: No space left on device\n") << option;
    }
}

// Every run, and the probe before them, starts with its standard input,
// output and error, and no other descriptor of the batch.
TEST(Runs, StartWithTheirStandardDescriptorsAlone)
{
    temp_dir dir;
    fs::create_directories(dir / "music");
    for (const std::string name : {"a.mod", "b.mod", "c.mod"})
        ASSERT_TRUE(write_tune(dir / ("music/" + name), name));
    const std::string note = dir / "descriptors";
    modtest::run_options opts;
    opts.cwd = dir.path();
    opts.prepare = [note] {
        ::setenv("STANDIN_FDS", note.c_str(), 1);
        ::close_range(3, ~0u, 0);  // the batch starts with none of its own
    };
    const run_result r =
        modtest::run_batch({"-o", "out", "-j", "2", "--brindle", BRINDLE_STANDIN, "music", "--", "-f", "w"}, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    // One empty line for each of the two probes (the options, then with -t
    // added) and each of the three runs.
    EXPECT_EQ(read_file(note), "\n\n\n\n\n");
}

// Started with standard descriptors closed, the batch keeps its summary and
// messages out of the files it opens (its lock and records, a report, a
// listing or a log): they go nowhere, and every file holds what it should.
TEST(Runs, ClosedStandardDescriptorsTakeNoFileOfTheBatch)
{
    const std::vector<std::vector<int>> closings = {{STDIN_FILENO}, {STDOUT_FILENO}, {STDERR_FILENO},
                                                   {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}};
    for (const std::vector<int>& closed : closings) {
        temp_dir dir;
        fs::create_directories(dir / "music");
        for (const std::string name : {"a.mod", "b.mod"})
            ASSERT_TRUE(write_tune(dir / ("music/" + name), name));
        modtest::run_options opts;
        opts.cwd = dir.path();
        opts.prepare = [closed] {
            for (const int fd : closed)
                ::close(fd);
        };
        const run_result r = modtest::run_batch({"-o", "out", "-j", "2", "music"}, opts);
        const std::string what = "closed descriptor " + std::to_string(closed.front()) + " of " +
                                 std::to_string(closed.size());
        EXPECT_EQ(r.status, 0) << what;
        EXPECT_EQ(read_file(dir / "out/.brindle-batch/lock"), "") << what;
        for (const auto& entry : fs::recursive_directory_iterator(dir / "out")) {
            if (entry.is_regular_file()) {
                EXPECT_EQ(read_file(entry.path()).find("modules:"), std::string::npos) << what << ": " << entry.path();
            }
        }
        const std::string report = read_file(dir / "out/report.tsv");
        EXPECT_NE(report.find("music/a.mod\tlisted"), std::string::npos) << what << ": " << report;
        EXPECT_NE(report.find("music/b.mod\tlisted"), std::string::npos) << what << ": " << report;
        EXPECT_EQ(read_file(dir / "out/music/a.mod.dis"), modtest::run_brindle({dir / "music/a.mod"}).out) << what;
    }
}

// More runs at a time than the user may have processes (ulimit -u) or open
// files (ulimit -n): the batch counts what its runs need and says so with
// status 2 before any run, instead of crashing, failing the modules it
// could not start, or leaving a staging folder; with room enough it lists
// them all.
struct limit_row {
    const char* label;
    int resource;                   // RLIMIT_NPROC or RLIMIT_NOFILE
    rlim_t limit;
    std::vector<std::string> args;  // after -o out
    std::string message;            // without "brindle-batch: "; "" = all listed
    uid_t user;                     // one of its own: rows run side by side
    bool rerun = false;             // a first batch without the limit, then a rerun with it
};

void PrintTo(const limit_row& r, std::ostream* os) { *os << r.label; }

class Limits : public ::testing::TestWithParam<limit_row> {};

TEST_P(Limits, CountedBeforeTheFirstRun)
{
    const limit_row& row = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to be a user of its own with a low limit on processes";
    temp_dir scratch;
    const std::string base = fs::canonical(scratch.path()).string();
    const std::string program = install_programs(base + "/bin");
    fs::create_directories(base + "/music");
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(write_tune(base + "/music/" + std::to_string(i) + ".mod", "tune"));
    // A user that runs nothing else: its processes are this batch's alone.
    const uid_t loner = row.user;
    ASSERT_EQ(::chown(base.c_str(), loner, loner), 0);
    ::chmod(base.c_str(), 0755);
    modtest::run_options opts;
    opts.cwd = base;
    opts.prepare = [row, loner] {
        // In a sanitizer build the leak check at the end would need a
        // process of its own, which the limit may not leave.
        ::setenv("ASAN_OPTIONS", "abort_on_error=1:detect_leaks=0", 1);
        const rlimit few{row.limit, row.limit};
        if (::setgroups(0, nullptr) != 0 || ::setgid(loner) != 0 || ::setrlimit(row.resource, &few) != 0 ||
            ::setuid(loner) != 0)
            ::_exit(125);
    };
    std::vector<std::string> args{"-o", "out"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    if (row.rerun) {
        // Every module then skipped: no run is started, nothing counted.
        modtest::run_options first = opts;
        first.prepare = [loner] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(loner) != 0 || ::setuid(loner) != 0)
                ::_exit(125);
        };
        ASSERT_EQ(run_installed(program, args, first).status, 0);
        const run_result r = run_installed(program, args, opts);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "40 modules: 0 listed, 0 failed, 40 skipped; report in out/report.tsv\n");
        EXPECT_EQ(modtest::leftovers_below(base + "/out"), std::vector<std::string>{});
        return;
    }
    const run_result r = run_installed(program, args, opts);
    ASSERT_NE(r.status, 125) << "cannot become the user " << loner;
    if (row.message.empty()) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "40 modules: 40 listed, 0 failed, 0 skipped; report in out/report.tsv\n");
    } else {
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "brindle-batch: " + row.message + "\n");
        EXPECT_TRUE(documented(row.message));
        EXPECT_FALSE(modtest::file_exists(base + "/out/report.tsv"));
    }
    EXPECT_EQ(modtest::leftovers_below(base + "/out"), std::vector<std::string>{});
}

const std::string no_process = "Resource temporarily unavailable";
const std::string no_file = "Too many open files";

INSTANTIATE_TEST_SUITE_P(
    RefusedSetUp, Limits,
    ::testing::Values(
        limit_row{"MoreRunsThanProcesses", RLIMIT_NPROC, 8, {"-j", "40", "music"},
                  "cannot start 40 runs at a time: " + no_process, 65533},
        // Room for the threads, none for the runs' processes.
        limit_row{"ThreadsFitButNotTheirRuns", RLIMIT_NPROC, 5, {"-j", "4", "music"},
                  "cannot start 4 runs at a time: " + no_process, 65532},
        limit_row{"RoomForTheProcesses", RLIMIT_NPROC, 64, {"-j", "4", "music"}, "", 65531},
        // Too few descriptors for a run's files: its staging folder, sample
        // folder and all, would be left.
        limit_row{"FewOpenFiles", RLIMIT_NOFILE, 12, {"-j", "2", "music", "--", "-f", "w"},
                  "cannot start 2 runs at a time: " + no_file, 65530},
        limit_row{"RunsThatNeedMoreOpenFiles", RLIMIT_NOFILE, 16, {"-j", "8", "music", "--", "-f", "w"},
                  "cannot start 8 runs at a time: " + no_file, 65529},
        limit_row{"RoomForTheOpenFiles", RLIMIT_NOFILE, 64, {"-j", "2", "music", "--", "-f", "w"}, "", 65528},
        limit_row{"EverySkippedUnderFewProcesses", RLIMIT_NPROC, 3, {"-j", "40", "music"}, "", 65527, true},
        // Room for the batch's own look at the outputs, none for its runs.
        limit_row{"EverySkippedUnderFewOpenFiles", RLIMIT_NOFILE, 16, {"-j", "8", "music", "--", "-f", "w"}, "", 65526,
                  true}),
    [](const ::testing::TestParamInfo<limit_row>& p) { return std::string(p.param.label); });

// ---------------------------------------------------------------------------
// Resuming.

struct archive_run {
    run_result result;
    std::map<std::string, std::string> lines;
};

class Resume : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir / "music/sub");
        for (const std::string name : {"a.mod", "b.mod", "sub/c.mod"})
            ASSERT_TRUE(write_tune(dir / ("music/" + name), name));
        opts.cwd = dir.path();
    }
    archive_run run(std::vector<std::string> extra = {}, std::vector<std::string> options = {"-f", "a"})
    {
        std::vector<std::string> args{"-o", "out", "music"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.emplace_back("--");
        args.insert(args.end(), options.begin(), options.end());
        archive_run r{modtest::run_batch(args, opts), {}};
        r.lines = modtest::report_lines(dir / "out/report.tsv");
        return r;
    }
    ino_t inode(const std::string& file) const
    {
        struct stat st {};
        return ::lstat((dir / ("out/music/" + file)).c_str(), &st) == 0 ? st.st_ino : 0;
    }
    std::string result(const archive_run& r, const std::string& path) const
    {
        const std::string line = r.lines.count(path) != 0 ? r.lines.at(path) : "";
        const std::size_t tab = line.find('\t');
        return tab == std::string::npos ? "(none)" : line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
    }
    temp_dir dir;
    modtest::run_options opts;
};

TEST_F(Resume, ASecondRunSkipsEverything)
{
    ASSERT_EQ(run().result.status, 0);
    const ino_t listing = inode("a.mod.dis");
    const ino_t samples = inode("a.mod.samples");
    const archive_run again = run();
    EXPECT_EQ(again.result.status, 0);
    EXPECT_EQ(again.result.err, "3 modules: 0 listed, 0 failed, 3 skipped; report in out/report.tsv\n");
    EXPECT_EQ(again.lines.at("music/a.mod"), "music/a.mod\tskipped\t\t\t");
    EXPECT_EQ(inode("a.mod.dis"), listing);
    EXPECT_EQ(inode("a.mod.samples"), samples);
}

TEST_F(Resume, AChangedModuleIsRedoneAlone)
{
    ASSERT_EQ(run().result.status, 0);
    const ino_t other = inode("b.mod.dis");
    // The same size, new bytes: its times and change time move.
    ASSERT_TRUE(write_tune(dir / "music/a.mod", "a changed"));
    const archive_run again = run();
    EXPECT_EQ(again.result.err, "3 modules: 1 listed, 0 failed, 2 skipped; report in out/report.tsv\n");
    EXPECT_EQ(result(again, "music/a.mod"), "listed");
    EXPECT_NE(read_file(dir / "out/music/a.mod.dis").find("mod_name a changed\n"), std::string::npos);
    EXPECT_EQ(inode("b.mod.dis"), other);
    // A module whose status changed alone (its change time) is redone too.
    ASSERT_EQ(::chmod((dir / "music/b.mod").c_str(), 0600), 0);
    EXPECT_EQ(result(run(), "music/b.mod"), "listed");
}

TEST_F(Resume, OtherOptionsForceOrAnotherBrindleRedoAll)
{
    ASSERT_EQ(run().result.status, 0);
    const archive_run other_options = run({}, {"-f", "a", "-v"});
    EXPECT_EQ(other_options.result.err, "3 modules: 3 listed, 0 failed, 0 skipped; report in out/report.tsv\n");
    EXPECT_EQ(run({}, {"-f", "a", "-v"}).result.err, "3 modules: 0 listed, 0 failed, 3 skipped; report in out/report.tsv\n");
    EXPECT_EQ(run({"--force"}, {"-f", "a", "-v"}).result.err,
              "3 modules: 3 listed, 0 failed, 0 skipped; report in out/report.tsv\n");
    // The same program under another name is another program to the records.
    fs::copy_file(BRINDLE_BINARY, dir / "brindle");
    ::chmod((dir / "brindle").c_str(), 0755);
    EXPECT_EQ(run({"--brindle", "./brindle"}, {"-f", "a", "-v"}).result.err,
              "3 modules: 3 listed, 0 failed, 0 skipped; report in out/report.tsv\n");
    // Listed with internal sample data, the sample folders go.
    EXPECT_EQ(run({}, {}).result.err, "3 modules: 3 listed, 0 failed, 0 skipped; report in out/report.tsv\n");
    EXPECT_FALSE(modtest::file_exists(dir / "out/music/a.mod.samples"));
}

TEST_F(Resume, OutputsRemovedByHandAreMadeAgain)
{
    ASSERT_EQ(run().result.status, 0);
    fs::remove(dir / "out/music/a.mod.dis");
    fs::remove_all(dir / "out/music/sub/c.mod.samples");
    const archive_run again = run();
    EXPECT_EQ(again.result.err, "3 modules: 2 listed, 0 failed, 1 skipped; report in out/report.tsv\n");
    EXPECT_EQ(result(again, "music/a.mod"), "listed");
    EXPECT_EQ(result(again, "music/sub/c.mod"), "listed");
    EXPECT_TRUE(modtest::file_exists(dir / "out/music/sub/c.mod.samples/0.txt"));
}

TEST_F(Resume, AModuleGoneFromItsSourceIsStaleAndKeepsItsOutputs)
{
    ASSERT_EQ(run().result.status, 0);
    fs::remove(dir / "music/sub/c.mod");
    const archive_run again = run();
    EXPECT_EQ(again.result.status, 0);
    EXPECT_EQ(again.result.err, "3 modules: 0 listed, 0 failed, 3 skipped; report in out/report.tsv\n");
    EXPECT_EQ(again.lines.at("music/sub/c.mod"), "music/sub/c.mod\tstale\t\t\t");
    EXPECT_TRUE(modtest::file_exists(dir / "out/music/sub/c.mod.dis"));
    EXPECT_TRUE(modtest::file_exists(dir / "out/music/sub/c.mod.samples/0.txt"));
    // Stale lines come after the modules, and stay until the outputs go.
    const std::string report = read_file(dir / "out/report.tsv");
    EXPECT_EQ(report.substr(report.rfind('\n', report.size() - 2) + 1), "music/sub/c.mod\tstale\t\t\t\n");
    EXPECT_EQ(result(run(), "music/sub/c.mod"), "stale");
    fs::remove(dir / "out/music/sub/c.mod.dis");
    EXPECT_EQ(result(run(), "music/sub/c.mod"), "(none)");
}

TEST_F(Resume, AFailedModuleIsTriedAgainAndItsOldOutputsGo)
{
    ASSERT_EQ(run().result.status, 0);
    ASSERT_TRUE(modtest::write_file(dir / "music/b.mod", "now broken\n"));
    const archive_run broken = run();
    EXPECT_EQ(broken.result.status, 1);
    EXPECT_EQ(broken.lines.at("music/b.mod"), "music/b.mod\tfailed\t1\tinput\tBadly formed MOD file: cant read tag");
    EXPECT_FALSE(modtest::file_exists(dir / "out/music/b.mod.dis"));
    EXPECT_FALSE(modtest::file_exists(dir / "out/music/b.mod.samples"));
    EXPECT_EQ(result(run(), "music/b.mod"), "failed");
    ASSERT_TRUE(write_tune(dir / "music/b.mod", "mended"));
    const archive_run mended = run();
    EXPECT_EQ(mended.result.err, "3 modules: 1 listed, 0 failed, 2 skipped; report in out/report.tsv\n");
    EXPECT_FALSE(modtest::file_exists(dir / "out/music/b.mod.log"));
}

// A module given by itself, and every regular file with --all-files.
TEST(Sources, AFileAndEveryFileWithAllFiles)
{
    temp_dir dir;
    fs::create_directories(dir / "music");
    ASSERT_TRUE(write_tune(dir / "music/a.mod", "a"));
    ASSERT_TRUE(write_tune(dir / "music/notes", "no module name"));
    ASSERT_TRUE(write_tune(dir / "single.bin", "single"));
    modtest::run_options opts;
    opts.cwd = dir.path();
    const run_result r = modtest::run_batch({"-o", "out", "single.bin", "--all-files", "music"}, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "3 modules: 3 listed, 0 failed, 0 skipped; report in out/report.tsv\n");
    EXPECT_TRUE(modtest::file_exists(dir / "out/single.bin/single.bin.dis"));
    EXPECT_TRUE(modtest::file_exists(dir / "out/music/notes.dis"));
    const std::map<std::string, std::string> lines = modtest::report_lines(dir / "out/report.tsv");
    EXPECT_EQ(lines.at("single.bin"), "single.bin\tlisted\t0\t\t");
    const std::string abs = fs::canonical(dir.path()).string() + "/single.bin";
    EXPECT_NE(read_file(dir / "out/single.bin/single.bin.dis").find("mod_filename " + abs + "\n"), std::string::npos);
}

// A SOURCE that is a link to a folder is followed and named as given; "."
// is named by its real path's last component.
TEST(Sources, ALinkToAFolderAndTheCurrentFolder)
{
    temp_dir dir;
    fs::create_directories(dir / "real/music");
    ASSERT_TRUE(write_tune(dir / "real/music/a.mod", "a"));
    fs::create_symlink("real/music", dir / "linked");
    modtest::run_options opts;
    opts.cwd = dir.path();
    const run_result linked = modtest::run_batch({"-o", "out", "linked"}, opts);
    EXPECT_EQ(linked.status, 0) << linked.err;
    EXPECT_TRUE(modtest::file_exists(dir / "out/linked/a.mod.dis"));
    EXPECT_EQ(modtest::report_lines(dir / "out/report.tsv").count("linked/a.mod"), 1u);

    opts.cwd = dir / "real/music";
    const run_result here = modtest::run_batch({"-o", "../../out2", "."}, opts);
    EXPECT_EQ(here.status, 0) << here.err;
    EXPECT_TRUE(modtest::file_exists(dir / "out2/music/a.mod.dis"));
    EXPECT_EQ(modtest::report_lines(dir / "out2/report.tsv").count("./a.mod"), 1u);
}

// With a sample format and -ns the listing names the sample files, as
// brindle's own does, but no sample folder is made.
TEST(Sources, ASampleFormatWithoutSamplesMakesNoSampleFolder)
{
    temp_dir dir;
    fs::create_directories(dir / "music");
    ASSERT_TRUE(write_tune(dir / "music/a.mod", "a"));
    modtest::run_options opts;
    opts.cwd = dir.path();
    const run_result r = modtest::run_batch({"-o", "out", "music", "--", "-f", "w", "-ns"}, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(modtest::file_exists(dir / "out/music/a.mod.samples"));
    const modtest::direct_run direct = modtest::run_as_batch_does(
        fs::canonical(dir.path()).string() + "/music/a.mod", "a.mod", {"-f", "w", "-ns", "-p", "a.mod.samples/"}, false);
    EXPECT_EQ(read_file(dir / "out/music/a.mod.dis"), direct.result.out);
    EXPECT_NE(direct.result.out.find(" sample_filename a.mod.samples/0.wav\n"), std::string::npos);
}

// A listing that cannot take its name (a folder is in the way) fails the
// module, and its sample folder, placed before the listing, goes again.
// An output folder of nobody's holding a folder of root's for the source's
// mirror: as nobody, the batch can make neither a staging folder in it (for
// music/a.mod) nor a folder below it (for music/sub/b.mod).
TEST(Placing, FoldersThatCannotBeMadeFailTheirModules)
{
    if (!modtest::can_change_users())
        GTEST_SKIP() << "needs root, to run as an unprivileged user";
    const nobody_scratch scratch;
    ASSERT_TRUE(scratch.made);
    const temp_dir& dir = scratch.dir;
    fs::create_directories(dir / "music/sub");
    ASSERT_TRUE(write_tune(dir / "music/sub/b.mod", "b"));
    fs::create_directories(dir / "out/music");
    ASSERT_EQ(::chmod((dir / "out/music").c_str(), 0755), 0);
    ASSERT_EQ(::chown((dir / "out").c_str(), modtest::nobody, modtest::nogroup), 0);
    const run_result r = scratch.run({"-o", "out", "music"});
    ASSERT_NE(r.status, 125) << "cannot become the user nobody";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "2 modules: 0 listed, 2 failed, 0 skipped; report in out/report.tsv\n");
    const std::map<std::string, std::string> lines = modtest::report_lines(dir / "out/report.tsv");
    const std::string staging = lines.at("music/a.mod");
    const std::string start = "music/a.mod\tfailed\t\toutput\tcannot make the staging folder out/music/.brindle-batch-";
    const std::string end = ": Permission denied";
    EXPECT_EQ(staging.substr(0, start.size()), start) << staging;
    ASSERT_GE(staging.size(), start.size() + end.size());
    EXPECT_EQ(staging.substr(staging.size() - end.size()), end) << staging;
    EXPECT_TRUE(documented(staging.substr(staging.rfind('\t') + 1)));
    const std::string folder = lines.at("music/sub/b.mod");
    EXPECT_EQ(folder, "music/sub/b.mod\tfailed\t\toutput\tcannot make folder out/music/sub: Permission denied");
    EXPECT_TRUE(documented(folder.substr(folder.rfind('\t') + 1)));
}

// An earlier sample folder of root's in the output folder of nobody's: as
// nobody, the batch can neither move it aside for the new one (a module
// listed again) nor remove it (a module that now fails).
TEST(Placing, AnEarlierSampleFolderThatCannotBeMovedFailsItsModule)
{
    if (!modtest::can_change_users())
        GTEST_SKIP() << "needs root, to run as an unprivileged user";
    const nobody_scratch scratch;
    ASSERT_TRUE(scratch.made);
    const temp_dir& dir = scratch.dir;
    fs::create_directories(dir / "out");
    ASSERT_EQ(::chown((dir / "out").c_str(), modtest::nobody, modtest::nogroup), 0);
    const std::vector<std::string> args{"--force", "-o", "out", "music", "--", "-f", "w"};
    ASSERT_EQ(scratch.run(args).status, 0);
    const std::string samples = dir / "out/music/a.mod.samples";
    ASSERT_EQ(::chown(samples.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(samples.c_str(), 0755), 0);
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "a module that fails" : "a module listed again");
        if (fails) {
            ASSERT_TRUE(modtest::write_file(dir / "music/a.mod", "not a module\n"));
        }
        const run_result r = scratch.run(args);
        ASSERT_NE(r.status, 125) << "cannot become the user nobody";
        EXPECT_EQ(r.status, 1);
        const std::string error = fails ? "cannot remove the earlier sample folder out/music/a.mod.samples"
                                        : "cannot replace the earlier sample folder out/music/a.mod.samples: "
                                          "Permission denied";
        EXPECT_EQ(modtest::report_lines(dir / "out/report.tsv").at("music/a.mod"),
                  std::string("music/a.mod\tfailed\t") + (fails ? "1" : "0") + "\toutput\t" + error);
        EXPECT_TRUE(documented(error));
        EXPECT_TRUE(fs::is_directory(samples));
    }
}

// A log larger than the file size limit (SIGXFSZ ignored): its write fails,
// and so does the module. The brindle given runs the real one and then
// says 20000 bytes more about each module; its probe passes unchanged.
TEST(Placing, ALogPastTheFileSizeLimitFailsItsModule)
{
    temp_dir dir;
    fs::create_directories(dir / "music");
    ASSERT_TRUE(write_tune(dir / "music/a.mod", "a"));
    ASSERT_TRUE(modtest::write_file(dir / "noisy", std::string("#!/bin/sh\n\"") + BRINDLE_BINARY +
                                                       "\" \"$@\"\nstatus=$?\nfor a in \"$@\"; do case $a in *.mod) "
                                                       "head -c 20000 /dev/zero | tr '\\0' x >&2;; esac; done\n"
                                                       "exit $status\n"));
    ::chmod((dir / "noisy").c_str(), 0755);
    modtest::run_options opts;
    opts.cwd = dir.path();
    opts.file_size_limit = 8192;
    const run_result r = modtest::run_batch({"--brindle", "./noisy", "-o", "out", "music"}, opts);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string line = modtest::report_lines(dir / "out/report.tsv").at("music/a.mod");
    const std::string start = "music/a.mod\tfailed\t0\toutput\tcannot write the log out/music/.brindle-batch-";
    const std::string end = "/0.log: File too large";
    EXPECT_EQ(line.substr(0, start.size()), start) << line;
    ASSERT_GE(line.size(), start.size() + end.size());
    EXPECT_EQ(line.substr(line.size() - end.size()), end) << line;
    EXPECT_TRUE(documented(line.substr(line.rfind('\t') + 1)));
    EXPECT_FALSE(modtest::file_exists(dir / "out/music/a.mod.dis"));
    EXPECT_EQ(modtest::leftovers_below(dir / "out"), std::vector<std::string>{});
}

// A module that fails where it was listed before: its earlier outputs go,
// and a folder in the way of one of them is said in its line.
struct in_the_way {
    const char* label;
    const char* output;  // below out/music, a folder that holds a file
    const char* error;   // the report's error
};

void PrintTo(const in_the_way& c, std::ostream* os) { *os << c.label; }

class FailedModule : public ::testing::TestWithParam<in_the_way> {};

TEST_P(FailedModule, SaysWhichEarlierOutputItCouldNotClear)
{
    const in_the_way& c = GetParam();
    temp_dir dir;
    fs::create_directories(dir / "music");
    ASSERT_TRUE(write_tune(dir / "music/a.mod", "a"));
    modtest::run_options opts;
    opts.cwd = dir.path();
    ASSERT_EQ(modtest::run_batch({"-o", "out", "music"}, opts).status, 0);
    ASSERT_TRUE(modtest::write_file(dir / "music/a.mod", "not a module\n"));
    const std::string at = dir / ("out/music/" + std::string(c.output));
    fs::remove(at);
    fs::create_directories(at);
    ASSERT_TRUE(modtest::write_file(at + "/kept", "kept\n"));
    const run_result r = modtest::run_batch({"-o", "out", "music"}, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(modtest::report_lines(dir / "out/report.tsv").at("music/a.mod"),
              std::string("music/a.mod\tfailed\t1\toutput\t") + c.error);
    EXPECT_TRUE(documented(c.error));
    EXPECT_EQ(read_file(at + "/kept"), "kept\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailedModule,
    ::testing::Values(in_the_way{"EarlierListing", "a.mod.dis",
                                 "cannot remove the earlier listing out/music/a.mod.dis: Is a directory"},
                      in_the_way{"Log", "a.mod.log", "cannot place the log out/music/a.mod.log: Is a directory"}),
    [](const ::testing::TestParamInfo<in_the_way>& p) { return std::string(p.param.label); });

TEST(Placing, NothingStaysOfAModuleWhoseListingCannotBePlaced)
{
    temp_dir dir;
    fs::create_directories(dir / "music");
    ASSERT_TRUE(write_tune(dir / "music/a.mod", "a"));
    ASSERT_TRUE(write_tune(dir / "music/b.mod", "b"));
    fs::create_directories(dir / "out/music/a.mod.dis/in the way");
    modtest::run_options opts;
    opts.cwd = dir.path();
    const run_result r = modtest::run_batch({"-o", "out", "music", "--", "-f", "w"}, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "2 modules: 1 listed, 1 failed, 0 skipped; report in out/report.tsv\n");
    const std::string line = modtest::report_lines(dir / "out/report.tsv").at("music/a.mod");
    EXPECT_EQ(line, "music/a.mod\tfailed\t0\toutput\tcannot place the listing out/music/a.mod.dis: Is a directory");
    EXPECT_TRUE(documented(line.substr(line.rfind('\t') + 1)));
    EXPECT_FALSE(modtest::file_exists(dir / "out/music/a.mod.samples"));
    EXPECT_TRUE(modtest::file_exists(dir / "out/music/b.mod.samples/0.wav"));
    EXPECT_EQ(modtest::leftovers_below(dir / "out"), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// Collisions: with the output folder folding case, as a case-insensitive
// file system does, song.MOD and song.mod have one listing, one sample
// folder and one log; the first placed keeps them.

run_result run_folding(const std::string& base, const std::vector<std::string>& args)
{
    modtest::run_options opts;
    opts.cwd = base;
    const std::string root = base + "/out";
    opts.prepare = [root] {
        ::setenv("LD_PRELOAD", FOLD_CASE_LIBRARY, 1);
        ::setenv("FOLD_ROOT", root.c_str(), 1);
        ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0:abort_on_error=1:detect_leaks=1", 1);
    };
    return modtest::run_batch(args, opts);
}

TEST(Collision, TheSecondOfTwoNamesForOneFileIsNotWritten)
{
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        temp_dir scratch;
        const std::string base = fs::canonical(scratch.path()).string();
        fs::create_directories(base + "/music/sub");
        ASSERT_TRUE(write_tune(base + "/music/sub/SONG.mod", "upper"));
        ASSERT_TRUE(write_tune(base + "/music/sub/song.mod", "lower"));
        ASSERT_TRUE(write_tune(base + "/music/other.mod", "other"));
        const run_result r = run_folding(base, {"-o", base + "/out", "-j", jobs, "music", "--", "-f", "w"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, "3 modules: 2 listed, 1 failed, 0 skipped; report in " + base + "/out/report.tsv\n");
        const std::map<std::string, std::string> lines = modtest::report_lines(base + "/out/report.tsv");
        const std::string upper = lines.at("music/sub/SONG.mod");
        const std::string lower = lines.at("music/sub/song.mod");
        const bool upper_kept = upper.find("\tlisted\t") != std::string::npos;
        const std::string& second = upper_kept ? lower : upper;
        EXPECT_TRUE(documented(second.substr(second.rfind('\t') + 1)));
        EXPECT_EQ(second.substr(second.find('\t')),
                  std::string("\tcollision\t\toutput\tits outputs would be those of music/sub/") +
                      (upper_kept ? "SONG.mod" : "song.mod"));
        // However many runs at a time, the first path keeps the name and the
        // second is known to collide before it runs.
        EXPECT_TRUE(upper_kept);
        // The one file under the folded name is the first module's.
        const std::string listing = read_file(base + "/out/music/sub/song.mod.dis");
        EXPECT_NE(listing.find(std::string("mod_name ") + (upper_kept ? "upper" : "lower") + "\n"), std::string::npos);
        EXPECT_NE(listing.find(" sample_filename " + std::string(upper_kept ? "SONG" : "song") + ".mod.samples/0.wav\n"),
                  std::string::npos);
        EXPECT_EQ(modtest::leftovers_below(base + "/out"), std::vector<std::string>{});

        // The next batch keeps the same one and reports the other again.
        const run_result again = run_folding(base, {"-o", base + "/out", "-j", jobs, "music", "--", "-f", "w"});
        EXPECT_EQ(again.status, 1);
        EXPECT_EQ(again.err, "3 modules: 0 listed, 1 failed, 2 skipped; report in " + base + "/out/report.tsv\n");
        const std::map<std::string, std::string> next = modtest::report_lines(base + "/out/report.tsv");
        EXPECT_EQ(next.at(upper_kept ? "music/sub/SONG.mod" : "music/sub/song.mod").find("\tskipped\t") != std::string::npos, true);
        EXPECT_NE(next.at(upper_kept ? "music/sub/song.mod" : "music/sub/SONG.mod").find("\tcollision\t\toutput\t"),
                  std::string::npos);
    }
}

// A failed module's log is its output as much as a listing is: a module
// whose outputs would take its name collides with it instead of removing
// it, and of the two the one placed first keeps the names.
TEST(Collision, AFailedModuleKeepsItsLog)
{
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        temp_dir scratch;
        const std::string base = fs::canonical(scratch.path()).string();
        fs::create_directories(base + "/music");
        ASSERT_TRUE(modtest::write_file(base + "/music/SONG.mod", "not a module\n"));
        ASSERT_TRUE(write_tune(base + "/music/song.mod", "lower"));
        const run_result r = run_folding(base, {"-o", base + "/out", "-j", jobs, "music", "--", "-f", "w"});
        EXPECT_EQ(r.status, 1) << r.err;
        const std::map<std::string, std::string> lines = modtest::report_lines(base + "/out/report.tsv");
        const std::string upper = lines.at("music/SONG.mod");
        const std::string lower = lines.at("music/song.mod");
        const bool upper_kept = upper.find("\tfailed\t") != std::string::npos;
        if (std::string(jobs) == "1") {
            EXPECT_TRUE(upper_kept) << upper;
        }
        const std::string& second = upper_kept ? lower : upper;
        EXPECT_NE(second.find("\tcollision\t"), std::string::npos) << second;
        EXPECT_EQ(second.substr(second.rfind('\t') + 1),
                  "its outputs would be those of music/" + std::string(upper_kept ? "SONG.mod" : "song.mod"));
        if (upper_kept) {
            EXPECT_EQ(upper, "music/SONG.mod\tfailed\t1\tinput\tBadly formed MOD file: cant read tag");
            EXPECT_EQ(read_file(base + "/out/music/song.mod.log"), "Badly formed MOD file: cant read tag\n");
            EXPECT_FALSE(modtest::file_exists(base + "/out/music/song.mod.dis"));
        } else {
            EXPECT_EQ(lower, "music/song.mod\tlisted\t0\t\t");
            EXPECT_NE(read_file(base + "/out/music/song.mod.dis").find("mod_name lower\n"), std::string::npos);
            EXPECT_FALSE(modtest::file_exists(base + "/out/music/song.mod.log"));
        }
        EXPECT_EQ(modtest::leftovers_below(base + "/out"), std::vector<std::string>{});
    }
}

// Two spellings of a folder ("Sub" and "sub") are one folder there, with
// one staging folder: its modules, of names of their own, are all listed.
TEST(Collision, TwoSpellingsOfAFolderAreOneFolder)
{
    temp_dir scratch;
    const std::string base = fs::canonical(scratch.path()).string();
    fs::create_directories(base + "/music/Sub");
    fs::create_directories(base + "/music/sub");
    ASSERT_TRUE(write_tune(base + "/music/Sub/a.mod", "a"));
    ASSERT_TRUE(write_tune(base + "/music/sub/b.mod", "b"));
    const run_result r = run_folding(base, {"-o", base + "/out", "-j", "2", "music", "--", "-f", "w"});
    EXPECT_EQ(r.status, 0) << r.err << read_file(base + "/out/report.tsv");
    EXPECT_EQ(r.err, "2 modules: 2 listed, 0 failed, 0 skipped; report in " + base + "/out/report.tsv\n");
    for (const std::string name : {"a.mod", "b.mod"}) {
        EXPECT_TRUE(modtest::file_exists(base + "/out/music/sub/" + name + ".dis")) << name;
        EXPECT_TRUE(modtest::file_exists(base + "/out/music/sub/" + name + ".samples/0.wav")) << name;
    }
    EXPECT_EQ(modtest::leftovers_below(base + "/out"), std::vector<std::string>{});
}

// A folder of the source named like a module's sample folder, with modules
// in it: its folder in DIR and the sample folder would be one. Whichever
// comes first keeps the name, the other module collides, and listing the
// kept one again leaves the other's outputs alone.
TEST(Collision, ASampleFolderAndAFolderOfModulesOfOneName)
{
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        temp_dir dir;
        fs::create_directories(dir / "music/song.mod.samples");
        ASSERT_TRUE(write_tune(dir / "music/song.mod", "song"));
        ASSERT_TRUE(write_tune(dir / "music/song.mod.samples/inner.mod", "inner"));
        modtest::run_options opts;
        opts.cwd = dir.path();
        const std::vector<std::string> args{"-o", "out", "-j", jobs, "music", "--", "-f", "w"};
        for (const char* round : {"first", "again"}) {
            SCOPED_TRACE(round);
            const run_result r = modtest::run_batch(args, opts);
            EXPECT_EQ(r.status, 1) << r.err;
            const std::map<std::string, std::string> lines = modtest::report_lines(dir / "out/report.tsv");
            const std::string song = lines.at("music/song.mod");
            const std::string inner = lines.at("music/song.mod.samples/inner.mod");
            const bool song_kept = song.find("\tlisted\t") != std::string::npos;
            if (std::string(jobs) == "1") {
                EXPECT_TRUE(song_kept) << song;
            }
            const std::string& second = song_kept ? inner : song;
            EXPECT_NE(second.find("\tcollision\t"), std::string::npos) << second;
            EXPECT_EQ(second.substr(second.rfind('\t') + 1),
                      "its outputs would be those of music/" + std::string(song_kept ? "song.mod" : "song.mod.samples"));
            EXPECT_TRUE(documented(second.substr(second.rfind('\t') + 1)));
            EXPECT_EQ(modtest::file_exists(dir / "out/music/song.mod.dis"), song_kept);
            EXPECT_EQ(modtest::file_exists(dir / "out/music/song.mod.samples/inner.mod.dis"), !song_kept);
            if (song_kept) {
                EXPECT_EQ(modtest::tree_below(dir / "out/music/song.mod.samples"),
                          (std::vector<std::string>{"0.wav", "1.wav"}));
            } else {
                EXPECT_NE(inner.find("\tlisted\t"), std::string::npos) << inner;
            }
            EXPECT_EQ(modtest::leftovers_below(dir / "out"), std::vector<std::string>{});
            // Changed, the module that kept the names is listed again.
            ASSERT_TRUE(write_tune(dir / (song_kept ? "music/song.mod" : "music/song.mod.samples/inner.mod"), "changed"));
        }
    }
}

// Which of two modules keeps a name follows the order of their paths, not
// the order in which their runs end: many runs at a time give the archive
// one run at a time gives, the earlier path listed and the later one a
// collision, however deep below the sample folder it is.
TEST(Collision, TheEarlierPathKeepsTheNameWhateverTheRunsAtATime)
{
    for (const char* inner_path : {"music/song.mod.samples/inner.mod", "music/song.mod.samples/deep/inner.mod"}) {
        SCOPED_TRACE(inner_path);
        std::vector<std::string> archives;
        for (const char* jobs : {"1", "4", "4"}) {
            SCOPED_TRACE(std::string("-j ") + jobs);
            temp_dir dir;
            fs::create_directories(fs::path(dir / inner_path).parent_path());
            ASSERT_TRUE(write_tune(dir / inner_path, "inner"));
            ASSERT_TRUE(write_tune(dir / "music/song.mod", "song"));
            // Modules after the pair keep the other runs busy.
            for (const char* other : {"music/z1.mod", "music/z2.mod", "music/z3.mod"})
                ASSERT_TRUE(write_tune(dir / other, other));
            modtest::run_options opts;
            opts.cwd = dir.path();
            const run_result r = modtest::run_batch({"-o", "out", "-j", jobs, "music", "--", "-f", "w"}, opts);
            EXPECT_EQ(r.status, 1) << r.err;
            const std::map<std::string, std::string> lines = modtest::report_lines(dir / "out/report.tsv");
            EXPECT_NE(lines.at("music/song.mod").find("\tlisted\t"), std::string::npos);
            const std::string inner = lines.at(inner_path);
            EXPECT_NE(inner.find("\tcollision\t"), std::string::npos) << inner;
            EXPECT_EQ(inner.substr(inner.rfind('\t') + 1), "its outputs would be those of music/song.mod");
            std::string archive;
            for (const std::string& entry : modtest::tree_below(dir / "out"))
                if (entry.find("report.tsv") == std::string::npos && entry.find(".brindle-batch") == std::string::npos)
                    archive += entry + "\n";
            archives.push_back(archive);
        }
        EXPECT_EQ(archives[1], archives[0]);
        EXPECT_EQ(archives[2], archives[0]);
    }
}

} // namespace

namespace {

// A module of 31 instruments tagged 10CH, which brindle reads with -t, its
// note in the last of its ten channels.
modbuild::mod_builder ten_channels()
{
    modbuild::mod_builder m(31, 10, "10CH");
    m.song_name("ten").sample(0, "lead", 8, 3, 40);
    m.note(0, 5, 9, 1, 428, 0xC, 32);
    return m;
}

} // namespace

// The batch gives brindle -t unless told --strict, and only a brindle whose
// probe takes it: another runs without, and the batch says so once. -t is
// among the options the records keep, so a change of it lists again, once.
TEST(OtherTags, BatchGivesMinusTUnlessStrictOrBrindleRefusesIt)
{
    temp_dir dir;
    fs::create_directories(dir / "music");
    ASSERT_TRUE(ten_channels().write(dir / "music/ten.mod"));
    ASSERT_TRUE(write_tune(dir / "music/four.mod", "four"));
    // A brindle of before -t: the real one, refusing -t as any unknown option.
    const std::string older = dir / "older-brindle";
    ASSERT_TRUE(modtest::write_file(older, "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = -t ] && exec '" +
                                               std::string(BRINDLE_BINARY) + "' -Q \"$@\"; done\nexec '" +
                                               std::string(BRINDLE_BINARY) + "' \"$@\"\n"));
    ASSERT_EQ(::chmod(older.c_str(), 0755), 0);
    const std::string refusal =
        "brindle " + older + " does not take -t: modules with the tags of other trackers are listed as brindle reads them without it";
    EXPECT_TRUE(documented(refusal));
    const std::string refused_note = "brindle-batch: " + refusal + "\n";
    const modtest::direct_run with_t = modtest::run_as_batch_does(dir / "music/ten.mod", "ten.mod", {"-t"}, false);
    ASSERT_EQ(with_t.result.status, 0) << with_t.result.err;
    ASSERT_NE(with_t.result.out.find("mod_tag 10CH\n"), std::string::npos);
    const std::string& listed_with_t = with_t.result.out;
    const struct {
        const char* name;
        std::vector<std::string> extra;
        std::string ten;     // ten.mod's result
        std::string err;  // the batch's standard error
    } cases[] = {
        {"default", {}, "listed", "2 modules: 2 listed, 0 failed, 0 skipped; report in out/report.tsv\n"},
        {"again", {}, "skipped", "2 modules: 0 listed, 0 failed, 2 skipped; report in out/report.tsv\n"},
        {"--strict", {"--strict"}, "failed", "2 modules: 1 listed, 1 failed, 0 skipped; report in out/report.tsv\n"},
        {"older brindle", {"--brindle", older}, "failed",
         refused_note + "2 modules: 1 listed, 1 failed, 0 skipped; report in out/report.tsv\n"},
        {"-t given", {"--", "-t"}, "listed", "2 modules: 2 listed, 0 failed, 0 skipped; report in out/report.tsv\n"},
        {"default after -t given", {}, "skipped", "2 modules: 0 listed, 0 failed, 2 skipped; report in out/report.tsv\n"},
    };
    modtest::run_options opts;
    opts.cwd = dir.path();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"--no-progress", "-o", "out", "music"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const run_result r = modtest::run_batch(args, opts);
        EXPECT_EQ(r.err, c.err);
        const auto lines = modtest::report_lines(dir / "out/report.tsv");
        const std::string line = lines.count("music/ten.mod") != 0 ? lines.at("music/ten.mod") : "";
        EXPECT_EQ(line.substr(0, line.find('\t', 14)), "music/ten.mod\t" + c.ten);
        if (c.ten == "listed") {
            EXPECT_EQ(read_file(dir / "out/music/ten.mod.dis"), listed_with_t);
        } else if (c.ten == "failed") {
            EXPECT_EQ(read_file(dir / "out/music/ten.mod.log"),
                      "Unknown mod format - assuming -c 4 -i 15\nBadly formed MOD file, num_patterns_in_song==0\n");
        }
    }
}

// A module whose name holds a line feed: its exact listing, written by the
// batch, assembles back to the very bytes, with and without a sample
// folder; a module already named as that folder's escaped form is a
// collision.
TEST(LineFeedNames, BatchListingAssemblesBackByteForByte)
{
    const struct {
        const char* name;
        std::vector<std::string> options;
        std::string samples;  // the sample folder below out/music/, or ""
    } cases[] = {
        {"exact", {"-x"}, ""},
        {"exact with WAVE files", {"-x", "-f", "w"}, "two\\nlines.mod.samples"},
        {"exact with raw files", {"-x", "-f", "s"}, "two\\nlines.mod.samples"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        fs::create_directories(dir / "music");
        ASSERT_TRUE(write_tune(dir / "music/two\nlines.mod", "two lines"));
        modtest::run_options opts;
        opts.cwd = dir.path();
        std::vector<std::string> args{"--no-progress", "-o", "out", "music", "--"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const run_result r = modtest::run_batch(args, opts);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string listing = read_file(dir / "out/music/two\nlines.mod.dis");
        EXPECT_NE(listing.find("mod_filename " + (dir / "music/two\nlines.mod") + "\nmod_name "), std::string::npos);
        if (!c.samples.empty()) {
            EXPECT_TRUE(fs::is_directory(dir / ("out/music/" + c.samples)));
            EXPECT_NE(listing.find(" sample_filename " + c.samples + "/0."), std::string::npos);
        }
        modtest::run_options in_listings;
        in_listings.cwd = dir / "out/music";
        const run_result as = modtest::run_brindle_as({"-o", dir / "back.mod", "two\nlines.mod.dis"}, in_listings);
        ASSERT_EQ(as.status, 0) << as.err;
        EXPECT_EQ(read_file(dir / "back.mod"), read_file(dir / "music/two\nlines.mod"));
    }
}

TEST(LineFeedNames, TheEscapedNameOfAnotherModuleIsACollision)
{
    temp_dir dir;
    fs::create_directories(dir / "music");
    ASSERT_TRUE(write_tune(dir / "music/two\nlines.mod", "line feed"));
    ASSERT_TRUE(write_tune(dir / "music/two\\nlines.mod", "backslash"));
    modtest::run_options opts;
    opts.cwd = dir.path();
    const run_result r = modtest::run_batch({"--no-progress", "-j", "1", "-o", "out", "music", "--", "-f", "w"}, opts);
    EXPECT_EQ(r.status, 1) << r.err;
    const auto lines = modtest::report_lines(dir / "out/report.tsv");
    ASSERT_EQ(lines.size(), 2u);
    std::size_t listed = 0;
    std::size_t collisions = 0;
    for (const auto& [path, line] : lines) {
        listed += line.find("\tlisted\t") != std::string::npos ? 1u : 0u;
        collisions += line.find("\tcollision\t") != std::string::npos &&
                              line.find("its outputs would be those of music/two") != std::string::npos
                          ? 1u
                          : 0u;
    }
    EXPECT_EQ(listed, 1u) << read_file(dir / "out/report.tsv");
    EXPECT_EQ(collisions, 1u) << read_file(dir / "out/report.tsv");
    // The one listed keeps its samples, whichever it is.
    EXPECT_TRUE(modtest::file_exists(dir / "out/music/two\\nlines.mod.samples/0.wav"));
}
