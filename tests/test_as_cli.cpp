// brindle-as's command line and the promises about its output: a usage
// text and status 2 for a malformed command line, --help and --version,
// the listing from standard input, no binary module on a terminal, an
// output file whole or absent, and the files it must never write: the
// listing, the sample files the listing names, standard error's file, a
// file that a stranger's link in a sticky folder leads to.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include "modkit/mod_builder.h"
#include "support/messages.h"
#include "support/other_users.h"
#include "support/raise_library.h"
#include "support/run_binary.h"
#include "support/shell_run.h"

namespace {

const std::string usage =
    "Usage: brindle-as [-o FILE] [--convert [--rate HZ] [--no-dither]] [LISTING]\n"
    "Assembles a listing that brindle wrote, or one edited within its grammar,\n"
    "back into a MOD module.\n"
    "  -o FILE      write the module to FILE (default, or -: standard output)\n"
    "  --convert    convert sample files of other audio formats, rates, depths\n"
    "               and channel counts to 8-bit mono\n"
    "  --rate HZ    the rate they are converted to, 1000 to 192000 (default 16574)\n"
    "  --no-dither  round instead of dithering when converting\n"
    "  LISTING      the listing to read (default, or -: standard input)\n"
    "  --help       show this text and exit\n"
    "  --version    show the version and exit\n";

TEST(AssemblerCommandLine, HelpGoesToStandardOutput)
{
    const modtest::run_result r = modtest::run_brindle_as({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, usage);
    EXPECT_EQ(r.err, "");
}

// The expected text starts as a std::string so that the + signs join strings, not two pointers.
// BRINDLE_VERSION has to be the version the program itself was built with, or the comparison
// fails.
TEST(AssemblerCommandLine, VersionIsTheProjectVersion)
{
    const modtest::run_result r = modtest::run_brindle_as({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("brindle-as ") + BRINDLE_VERSION + "\n");
    EXPECT_EQ(r.err, "");
}

// A text that cannot be written is no answer: the run fails and says so,
// as when the module cannot be written.
TEST(AssemblerCommandLine, HelpAndVersionThatCannotBeWrittenFail)
{
    for (const char* option : {"--help", "--version"}) {
        modtest::run_options opts;
        opts.stdout_path = "/dev/full";
        const modtest::run_result r = modtest::run_brindle_as({option}, opts);
        EXPECT_EQ(r.status, 1) << option;
        EXPECT_EQ(r.err, "Error writing file.  You are probably out of disk space.\n") << option;
    }
}

// One malformed command line. The test puts the program's name before `why` and the usage text
// after it, so `why` holds the bare reason without a line feed.
struct malformed_case {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores, as GoogleTest requires.
    const char* name;
    std::vector<std::string> args;
    std::string why;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name with it; without
// it a failure would show the raw bytes of the struct.
void PrintTo(const malformed_case& c, std::ostream* os) { *os << c.name; }

class MalformedCommandLine : public ::testing::TestWithParam<malformed_case> {};

// The reason comes first and the usage text after it, both on standard error. Standard output
// stays empty, so a script that redirects it gets no usage text in place of a module.
TEST_P(MalformedCommandLine, GetsTheUsageTextAndStatus2)
{
    const modtest::run_result r = modtest::run_brindle_as(GetParam().args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "brindle-as: " + GetParam().why + "\n" + usage);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedCommandLine,
    ::testing::Values(malformed_case{"UnknownOption", {"-x", "a.dis"}, "unknown option -x"},
                      malformed_case{"UnknownLongOption", {"--output=b.mod"}, "unknown option --output=b.mod"},
                      malformed_case{"OutputWithoutName", {"a.dis", "-o"}, "-o needs a file name"},
                      malformed_case{"OutputEmptyName", {"-o", "", "a.dis"}, "-o needs a file name"},
                      malformed_case{"OutputTwice", {"-o", "b.mod", "-ob.mod", "a.dis"}, "-o given twice"},
                      malformed_case{"TwoListings", {"a.dis", "b.dis"}, "more than one listing: a.dis and b.dis"},
                      malformed_case{"RateWithoutConvert", {"--rate", "22050", "a.dis"}, "--rate needs --convert"},
                      malformed_case{"NoDitherWithoutConvert", {"--no-dither", "a.dis"}, "--no-dither needs --convert"},
                      malformed_case{"RateWithoutValue", {"--convert", "--rate"}, "--rate needs a rate in Hz"},
                      malformed_case{"RateTwice", {"--convert", "--rate=8000", "--rate", "8000"}, "--rate given twice"},
                      malformed_case{"RateTooLow", {"--convert", "--rate", "999"},
                                     "--rate takes a whole number of Hz from 1000 to 192000, not '999'"},
                      malformed_case{"RateTooHigh", {"--convert", "--rate=192001"},
                                     "--rate takes a whole number of Hz from 1000 to 192000, not '192001'"},
                      malformed_case{"RateNotANumber", {"--convert", "--rate", "16k"},
                                     "--rate takes a whole number of Hz from 1000 to 192000, not '16k'"},
                      malformed_case{"RateSigned", {"--convert", "--rate=+8000"},
                                     "--rate takes a whole number of Hz from 1000 to 192000, not '+8000'"},
                      malformed_case{"RateEmpty", {"--convert", "--rate="},
                                     "--rate takes a whole number of Hz from 1000 to 192000, not ''"},
                      malformed_case{"RateHuge", {"--convert", "--rate", "99999999999999999999999"},
                                     "--rate takes a whole number of Hz from 1000 to 192000, not "
                                     "'99999999999999999999999'"}),
    [](const ::testing::TestParamInfo<malformed_case>& p) { return std::string(p.param.name); });

// A small module's listing in a fresh folder, as a.dis.
struct listed_folder {
    modtest::temp_dir dir;
    std::string listing;
    // Runs the programs inside the folder, so tests can pass bare names such as a.dis and expect
    // those same names in the messages.
    modtest::run_options in_dir;

    // Builds a.mod, has brindle list it, and stores the listing as a.dis. That run also leaves
    // inst0.sam in the folder, the sample file the listing names; the tests that compare the
    // folder's whole content have to count it.
    listed_folder()
    {
        modbuild::mod_builder m;
        m.song_name("cli").sample(0, "s", 12);
        m.note(0, 0, 0, 1, 428, 12, 30);
        const std::vector<std::uint8_t> image = m.bytes();
        modtest::write_file(dir / "a.mod", image);
        in_dir.cwd = dir.path();
        // The relative name a.mod matters: it is what the listing gives on its mod_filename line,
        // which the round trip test replaces.
        listing = modtest::run_brindle({"-f", "s", "a.mod"}, in_dir).out;
        modtest::write_file(dir / "a.dis", listing);
    }
    // Runs a script in the folder for the cases that need redirections or pipes. The callback sets
    // BRINDLE_AS to the built assembler's path, and the last argument 1 replaces a value the
    // variable may already have, so a script cannot pick up another program.
    modtest::shell_result shell(const std::string& script) const
    {
        return modtest::run_shell(script, dir.path(), [] { ::setenv("BRINDLE_AS", BRINDLE_AS_BINARY, 1); });
    }
    std::string read(const std::string& name) const { return modtest::read_file(dir / name); }
};

// The module written with -o is the reference. It is first checked by listing it again, then the
// other ways of reading and writing are compared with it byte for byte.
TEST(AssemblerCommandLine, OutputFileStandardOutputAndStandardInputGiveTheSameModule)
{
    const listed_folder f;
    const modtest::run_result to_file = modtest::run_brindle_as({"a.dis", "-o", "b.mod"}, f.in_dir);
    EXPECT_EQ(to_file.status, 0) << to_file.err;
    const std::string module = f.read("b.mod");
    // The two listings may differ only in the file's name. The replaced text is the first 18
    // characters, so the listing has to begin with its mod_filename line.
    EXPECT_EQ(modtest::run_brindle({"-f", "s", "b.mod"}, f.in_dir).out,
              std::string(f.listing).replace(0, std::string("mod_filename a.mod").size(), "mod_filename b.mod"));
    const modtest::run_result to_stdout = modtest::run_brindle_as({"a.dis"}, f.in_dir);
    EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
    EXPECT_EQ(to_stdout.out, module);
    // In order: both streams by default, an explicit - for the input, a - after the -- that ends
    // the options, an explicit - for the output, and a real file called "-", reached through ./ so
    // that it is not taken for standard output.
    for (const char* script : {"\"$BRINDLE_AS\" < a.dis > c.mod", "\"$BRINDLE_AS\" -o d.mod - < a.dis",
                               "cat a.dis | \"$BRINDLE_AS\" -- - > e.mod", "\"$BRINDLE_AS\" -o - a.dis > f.mod",
                               "\"$BRINDLE_AS\" -o ./- a.dis"}) {
        EXPECT_EQ(f.shell(script).exit_status, 0) << script;
    }
    EXPECT_EQ(f.read("c.mod"), module);
    EXPECT_EQ(f.read("d.mod"), module);
    EXPECT_EQ(f.read("e.mod"), module);
    // -o - is standard output; a file of that name is ./-.
    EXPECT_EQ(f.read("f.mod"), module);
    EXPECT_EQ(f.read("-"), module);
}

TEST(AssemblerCommandLine, MessagesAboutStandardInputNameIt)
{
    const listed_folder f;
    modtest::write_file(f.dir / "bad.dis", f.listing + "sample_panning 3\n");
    EXPECT_EQ(f.shell("\"$BRINDLE_AS\" < bad.dis > out.mod 2> err").exit_status, 1);
    // The listing ends with a line feed, so the appended line's number is the count of line feeds
    // plus one. Counting keeps the test right when brindle's listing grows or shrinks.
    const int line = static_cast<int>(std::count(f.listing.begin(), f.listing.end(), '\n')) + 1;
    EXPECT_EQ(f.read("err"), "<stdin>:" + std::to_string(line) + ": unknown keyword 'sample_panning'\n");
    // Standard output was the shell's to empty: it stays empty.
    EXPECT_EQ(f.read("out.mod"), "");
}

TEST(AssemblerCommandLine, NotAListingIsRefusedOnItsFirstLine)
{
    const listed_folder f;
    modtest::write_file(f.dir / "empty.dis", "");
    const modtest::run_result module = modtest::run_brindle_as({"a.mod", "-o", "b.mod"}, f.in_dir);
    EXPECT_EQ(module.status, 1);
    // The first 24 bytes of the module, its song name and the start of its
    // first instrument's name, with the zero bytes spelled out.
    std::string nul;
    for (int i = 0; i < 17; ++i)
        nul += "\\x00";
    EXPECT_EQ(module.err, "a.mod:1: not a listing: expected a line as brindle writes it, such as 'mod_filename NAME', "
                          "found 'cli" + nul + "s\\x00\\x00\\x00...'\n");
    // A module whose song name begins with a keyword, "track one".
    modbuild::mod_builder named;
    named.song_name("track one").sample(0, "s", 12);
    modtest::write_file(f.dir / "track.mod", named.bytes());
    const modtest::run_result track = modtest::run_brindle_as({"track.mod", "-o", "b.mod"}, f.in_dir);
    EXPECT_EQ(track.status, 1);
    EXPECT_EQ(track.err, "track.mod:1: not a listing: expected a line as brindle writes it, such as 'mod_filename "
                         "NAME', found 'track one" + nul.substr(0, 11 * 4) + "s\\x00\\x00\\x00...'\n");
    const modtest::run_result empty = modtest::run_brindle_as({"empty.dis", "-o", "b.mod"}, f.in_dir);
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "empty.dis:1: not a listing: the file is empty\n");
    const modtest::run_result missing = modtest::run_brindle_as({"missing.dis", "-o", "b.mod"}, f.in_dir);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Error: cannot open the listing missing.dis: No such file or directory\n");
    // A folder opens, and its first read fails.
    ASSERT_EQ(::mkdir((f.dir / "folder.dis").c_str(), 0755), 0);
    const modtest::run_result folder = modtest::run_brindle_as({"folder.dis", "-o", "b.mod"}, f.in_dir);
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.err, "folder.dis:1: cannot read the listing: Is a directory\n");
    EXPECT_FALSE(modtest::file_exists(f.dir / "b.mod"));
}

// A first line longer than the line source's block is judged by that
// block: input that is no listing ends at once, also one without any end
// (the watchdog, timeout, ends a run that would not). A listing's line
// that long is an error of its own, and the lines after it are read.
struct long_line_case {
    const char* name;
    std::string script;   // "$BRINDLE_AS" reads from it; > a file, < a pipe
    std::string message;  // on standard error
};

void PrintTo(const long_line_case& c, std::ostream* os) { *os << c.name; }

class LongFirstLine : public ::testing::TestWithParam<long_line_case> {};

TEST_P(LongFirstLine, IsJudgedByItsStart)
{
    const long_line_case& c = GetParam();
    const listed_folder f;
    const modtest::shell_result r = f.shell(c.script + " 2>err");
    EXPECT_EQ(r.exit_status, 1) << "signal " << r.signal;
    EXPECT_EQ(f.read("err"), c.message);
    EXPECT_FALSE(modtest::file_exists(f.dir / "b.mod"));
}

const std::string not_a_listing = ":1: not a listing: expected a line as brindle writes it, such as 'mod_filename "
                                  "NAME', found '";
const std::string run_within_a_minute = "timeout -s KILL 60 \"$BRINDLE_AS\" -o b.mod";

std::string zero_bytes_shown(int n)
{
    std::string shown;
    for (int i = 0; i < n; ++i)
        shown += "\\x00";
    return shown;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LongFirstLine,
    ::testing::Values(
        long_line_case{"DevZero", run_within_a_minute + " /dev/zero",
                       "/dev/zero" + not_a_listing + zero_bytes_shown(24) + "...'\n"},
        long_line_case{"ZeroBytesWithoutEndOnAPipe", "cat /dev/zero | " + run_within_a_minute,
                       "<stdin>" + not_a_listing + zero_bytes_shown(24) + "...'\n"},
        long_line_case{"TextWithoutLineEndOnAPipe", "yes x | tr -d '\\n' | " + run_within_a_minute,
                       "<stdin>" + not_a_listing + std::string(24, 'x') + "...'\n"},
        // A keyword, then a zero byte past the start shown.
        long_line_case{"KeywordThenAZeroByte",
                       "{ printf 'mod_filename a'; head -c 300 /dev/zero | tr '\\0' b; printf '\\0'; "
                       "yes b | tr -d '\\n'; } | " + run_within_a_minute,
                       "<stdin>" + not_a_listing + "mod_filename a" + std::string(10, 'b') + "...'\n"},
        long_line_case{"ListingLine",
                       "{ printf 'mod_filename '; head -c 70000 /dev/zero | tr '\\0' a; echo; sed 1d a.dis; } "
                       "> long.dis && " + run_within_a_minute + " long.dis",
                       "long.dis:1: line longer than 65535 bytes\n"},
        // A keyword, then text that never ends: the first line's rest is
        // never read.
        long_line_case{"KeywordThenTextWithoutEnd",
                       "{ printf 'mod_filename '; yes a | tr -d '\\n'; } | " + run_within_a_minute,
                       "<stdin>:1: line longer than 65535 bytes\n"}),
    [](const ::testing::TestParamInfo<long_line_case>& p) { return std::string(p.param.name); });

// The bad lines are numbered from 0, so the twenty reported ones are bogus_0 to bogus_19. The test
// checks the count, that the last allowed one is there and that the next one is not.
TEST(AssemblerCommandLine, AtMostTwentyErrors)
{
    const listed_folder f;
    std::string bad = f.listing;
    for (int i = 0; i < 30; ++i)
        bad += "bogus_" + std::to_string(i) + "\n";
    modtest::write_file(f.dir / "bad.dis", bad);
    const modtest::run_result r = modtest::run_brindle_as({"bad.dis", "-o", "b.mod"}, f.in_dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 20);
    EXPECT_NE(r.err.find("unknown keyword 'bogus_19'\n"), std::string::npos);
    EXPECT_EQ(r.err.find("bogus_20"), std::string::npos);
    EXPECT_FALSE(modtest::file_exists(f.dir / "b.mod"));
}

TEST(AssemblerCommandLine, AtMostAHundredWarningsAndACountOfTheRest)
{
    // 150 notes of a form that brindle lists otherwise, ten to a track.
    const listed_folder f;
    std::string bad = f.listing;
    int warnings = 0;
    // Patterns start at 1 because the listing already holds pattern 0. Four tracks of ten notes
    // make 40 warnings a pattern, so patterns 1 to 3 give 120 and pattern 4 the last 30.
    for (int p = 1; warnings < 150; ++p) {
        bad += "assume pattern ";
        bad += std::to_string(p);
        bad += "\n";
        for (int t = 0; t < 4 && warnings < 150; ++t) {
            bad += " track ";
            bad += std::to_string(t);
            bad += " = {";
            for (int row = 0; row < 10 && warnings < 150; ++row, ++warnings) {
                bad += '[';
                bad += std::to_string(row);
                // A volume of 80 is stored as given but would be listed as 64, so each note causes
                // one warning and no error. The comma left before the closing brace is accepted.
                bad += "]=::SetVolume(80),";
            }
            bad += " }\n";
        }
    }
    modtest::write_file(f.dir / "bad.dis", bad);
    const modtest::run_result r = modtest::run_brindle_as({"bad.dis", "-o", "b.mod"}, f.in_dir);
    EXPECT_EQ(r.status, 0) << r.err;
    // 100 warnings and the one line that counts the other 50. Unlike errors, warnings do not stop
    // the module from being written, so the status is 0.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 101);
    EXPECT_NE(r.err.find(": warning: 50 more warnings from this line on are not shown\n"), std::string::npos) << r.err;
}

TEST(AssemblerCommandLine, PositionJumpsBeforeTheOrderAreCountedPastThoseKept)
{
    // 5000 PositionJump(9) before a song of one position: each lists without
    // its effect. Past the first 4096 they are counted, not kept.
    const listed_folder f;
    // The listing is cut at the pattern order so that the new notes come before it. Until the
    // order is read the song's length is unknown, and the assembler cannot yet tell whether a jump
    // leads past the end.
    const std::size_t order = f.listing.find("pattern = {");
    ASSERT_NE(order, std::string::npos);
    std::string listing = f.listing.substr(0, order);
    int jumps = 0;
    // A full pattern holds 4 * 64 = 256 jumps. Patterns 1 to 19 take 4864 of the 5000, and pattern
    // 20 gets the other 136: two full tracks and 8 rows of a third.
    for (int p = 1; jumps < 5000; ++p) {
        listing += "assume pattern ";
        listing += std::to_string(p);
        listing += "\n";
        for (int t = 0; t < 4 && jumps < 5000; ++t) {
            listing += " track ";
            listing += std::to_string(t);
            listing += " = {";
            for (int row = 0; row < 64 && jumps < 5000; ++row, ++jumps) {
                listing += '[';
                listing += std::to_string(row);
                listing += "]=1:428:PositionJump(9),";
            }
            listing += " }\n";
        }
    }
    listing += f.listing.substr(order);
    modtest::write_file(f.dir / "jumps.dis", listing);
    const modtest::run_result r = modtest::run_brindle_as({"jumps.dis", "-o", "b.mod"}, f.in_dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 101);
    // The count must include the jumps past the 4096 kept ones: 5000 less the 100 shown is 4900.
    // Counting only the kept ones would give 3996.
    EXPECT_NE(r.err.find(": warning: 4900 more warnings from this line on are not shown\n"), std::string::npos);
}

// A stored_effect line that makes its note a PositionJump waits for the
// song's length when the pattern order comes later; past 65536 of them the
// rest are dropped, each with its warning. Notes of 32 tracks in a pattern.
TEST(AssemblerCommandLine, StoredPositionJumpsBeforeTheOrderPastThoseKeptAreDropped)
{
    constexpr int kept = 65536;
    std::string listing = "mod_name jumps\nmod_tag M.K.\nformat mod\ninstruments 31  channels 32\n";
    int line = 4;
    int first_dropped_line = 0;
    for (int effects = 0, pattern = 0; effects <= kept; ++pattern) {
        listing += "assume pattern " + std::to_string(pattern) + "\n";
        ++line;
        for (int track = 0; track < 32 && effects <= kept; ++track) {
            std::string notes;
            std::string stored;
            ++line;  // the track's line, then its stored_effect lines
            for (int row = 0; row < 64 && effects <= kept; ++row, ++effects) {
                notes += (row == 0 ? "[" : ",[") + std::to_string(row) + "]=1:428:SetSpeed(3)";
                stored += " stored_effect " + std::to_string(row) + " 11 0\n";
                if (effects == kept)
                    first_dropped_line = line + row + 1;
            }
            listing += " track " + std::to_string(track) + " = {" + notes + " }\n" + stored;
            line += static_cast<int>(std::count(stored.begin(), stored.end(), '\n'));
        }
    }
    listing += "pattern = {\t0 }\n";
    modtest::temp_dir dir;
    modtest::write_file(dir / "jumps.dis", listing);
    modtest::run_options in_dir;
    in_dir.cwd = dir.path();
    const modtest::run_result r = modtest::run_brindle_as({"jumps.dis", "-o", "b.mod"}, in_dir);
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 500);
    EXPECT_NE(r.err.find("jumps.dis:" + std::to_string(first_dropped_line) +
                         ": warning: stored_effect does not agree with the listing: too many PositionJump notes come "
                         "before the pattern order to be checked; the line is dropped, the listing's value is "
                         "written\n"),
              std::string::npos)
        << r.err.substr(0, 500);
}

// Runs the assembler with standard output on a pseudo-terminal.
int run_on_a_terminal(const std::vector<std::string>& args, const std::string& cwd, std::string& err,
                      std::string& terminal_name)
{
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    // The other side can be opened only after grantpt and unlockpt have succeeded.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return -1;
    // ptsname returns a buffer that a later call may overwrite, so the name is copied at once. The
    // caller gets it too, to name the terminal with -o.
    terminal_name = ::ptsname(master);
    // Standard error goes to a folder of its own, so the capture file never appears in the folder
    // the assembler works in.
    modtest::temp_dir capture;
    const std::string err_path = capture / "err";
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Both files are opened before the change of folder. A failure in the child ends with
        // _exit, which does not flush the output buffers copied from the parent or run its exit
        // handlers; 126 and 127 tell a failed setup from a failed exec.
        const int slave = ::open(terminal_name.c_str(), O_RDWR | O_NOCTTY);
        const int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (slave < 0 || e < 0 || ::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        ::dup2(slave, 1);
        ::dup2(e, 2);
        std::vector<std::string> argv{"brindle-as"};
        argv.insert(argv.end(), args.begin(), args.end());
        // execv wants pointers to writable characters and a null pointer at the end. They point
        // into the strings of argv, which must not change from here on.
        std::vector<char*> c;
        for (std::string& a : argv)
            c.push_back(a.data());
        c.push_back(nullptr);
        ::execv(BRINDLE_AS_BINARY, c.data());
        ::_exit(127);
    }
    // The master side stays open until the child has ended, since closing it earlier would hang up
    // the child's terminal. The capture file is read after the wait, when it is complete. A child
    // killed by a signal counts as -1.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    err = modtest::read_file(err_path);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(AssemblerOutput, NeverABinaryModuleOnATerminal)
{
    const listed_folder f;
    std::string err;
    std::string terminal;
    ASSERT_EQ(run_on_a_terminal({"a.dis"}, f.dir.path(), err, terminal), 1);
    EXPECT_EQ(err, "Error: standard output is a terminal; not writing a module to it (give -o FILE, or redirect it)\n");
    ASSERT_EQ(run_on_a_terminal({"-o", "-", "a.dis"}, f.dir.path(), err, terminal), 1);
    EXPECT_EQ(err, "Error: standard output is a terminal; not writing a module to it (give -o FILE, or redirect it)\n");
    // Nor named with -o (standard output is the terminal here too; -o
    // goes around it).
    ASSERT_EQ(run_on_a_terminal({"a.dis", "-o", terminal}, f.dir.path(), err, terminal), 1);
    EXPECT_EQ(err, "Error: output file " + terminal + " is a terminal; not writing a module to it\n");
}

TEST(AssemblerOutput, RefusedListingLeavesTheOutputFileAsItWas)
{
    const listed_folder f;
    modtest::write_file(f.dir / "b.mod", "older");
    // The listing is good up to its last line, which names track 9 in a module of four channels.
    // The refusal thus comes after everything else was read, and b.mod must still be untouched.
    modtest::write_file(f.dir / "bad.dis", f.listing + " track 9 = { }\n");
    const modtest::run_result r = modtest::run_brindle_as({"bad.dis", "-o", "b.mod"}, f.in_dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(f.read("b.mod"), "older");
    // Comparing the folder's exact content also catches a temporary file left behind under
    // whatever name.
    EXPECT_EQ(modtest::folder_entries(f.dir.path()), (std::set<std::string>{"a.dis", "a.mod", "b.mod", "bad.dis", "inst0.sam"}));
}

TEST(AssemblerOutput, FailedWriteLeavesNoPartialFile)
{
    const listed_folder f;
    modtest::write_file(f.dir / "b.mod", "older");
    modtest::run_options limited = f.in_dir;
    // The header and one pattern alone take 1084 + 1024 = 2108 bytes, so a limit of 1500 makes the
    // write fail partway through the module.
    limited.file_size_limit = 1500;
    const modtest::run_result r = modtest::run_brindle_as({"a.dis", "-o", "b.mod"}, limited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, modtest::write_message);
    EXPECT_EQ(f.read("b.mod"), "older");
    EXPECT_EQ(modtest::folder_entries(f.dir.path()), (std::set<std::string>{"a.dis", "a.mod", "b.mod", "inst0.sam"}));
    // Writing to /dev/full fails as if the disk had no space left. It checks the same message on a
    // device, where there is no older file to keep.
    const modtest::run_result full = modtest::run_brindle_as({"a.dis", "-o", "/dev/full"}, f.in_dir);
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, modtest::write_message);
}

// A signal sent to the run at a moment that the preloaded library picks:
// one during the module's write ends the run by it and leaves the older
// file; one that comes once the module's rename is under way, or just after
// it, is held until the end, and the run ends with the status of its work,
// the module in place.
struct signal_case {
    const char* name;
    std::string moment;  // the library's setting
    int sig;
    bool finished;  // the run ends with status 0 and the new module; else by the signal
};

void PrintTo(const signal_case& c, std::ostream* os) { *os << c.name; }

class SignalAtTheOutput : public ::testing::TestWithParam<signal_case> {};

TEST_P(SignalAtTheOutput, EndsAsTheWorkDid)
{
    const signal_case& c = GetParam();
    if (!modtest::have_raise_library())
        GTEST_SKIP() << "the preloaded library is not built";
    const listed_folder f;
    const modtest::run_result plain = modtest::run_brindle_as({"a.dis"}, f.in_dir);
    ASSERT_EQ(plain.status, 0) << plain.err;
    modtest::write_file(f.dir / "b.mod", "older");
    const modtest::shell_result r =
        f.shell(c.moment + " RAISE_SIGNAL=" + std::to_string(c.sig) + " " +
                modtest::raise_preload("", "$PWD/loaded") + "exec \"$BRINDLE_AS\" -o b.mod a.dis 2>err");
    if (!modtest::file_exists(f.dir / "loaded"))
        GTEST_SKIP() << "the program takes no preloaded library (a static build)";
    if (c.finished) {
        EXPECT_EQ(r.exit_status, 0) << "signal " << r.signal;
        EXPECT_EQ(f.read("b.mod"), plain.out);
    } else {
        EXPECT_EQ(r.signal, c.sig);
        EXPECT_EQ(f.read("b.mod"), "older");
    }
    EXPECT_EQ(f.read("err"), "");
    EXPECT_EQ(modtest::folder_entries(f.dir.path()),
              (std::set<std::string>{"a.dis", "a.mod", "b.mod", "err", "inst0.sam", "loaded"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignalAtTheOutput,
    ::testing::Values(signal_case{"TermDuringTheWrite", "RAISE_AFTER_BYTES=100", SIGTERM, false},
                      signal_case{"TermAtTheRename", "RAISE_IN=rename", SIGTERM, true},
                      signal_case{"TermAfterTheRename", "RAISE_IN=renamed", SIGTERM, true},
                      signal_case{"HangUpAfterTheRename", "RAISE_IN=renamed", SIGHUP, true},
                      signal_case{"InterruptAfterTheRename", "RAISE_IN=renamed", SIGINT, true},
                      signal_case{"UserSignalAfterTheRename", "RAISE_IN=renamed", SIGUSR1, true}),
    [](const ::testing::TestParamInfo<signal_case>& p) { return std::string(p.param.name); });

// -o's folder moved just after the module's rename: the module is whole
// where the folder went, and the run, which has done its work (no listing
// names the module), keeps its status 0.
TEST(AssemblerOutput, FolderMovedAfterTheRenameKeepsTheStatus)
{
    if (!modtest::program_takes_raise_library())
        GTEST_SKIP() << "the preloaded library is not built, or the program takes none (a static build)";
    const listed_folder f;
    const modtest::run_result plain = modtest::run_brindle_as({"a.dis"}, f.in_dir);
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_TRUE(std::filesystem::create_directory(f.dir / "o"));
    const std::string script =
        modtest::raise_preload("RAISE_IN=renamed RAISE_SIGNAL=" + std::to_string(SIGSTOP), "$PWD/loaded") +
        "exec \"" BRINDLE_AS_BINARY "\" -o o/new.mod a.dis 2>err";
    modtest::stopping_run run(modtest::start_shell(script, f.dir.path()));
    ASSERT_TRUE(run.wait_until_stopped()) << f.read("err");
    ASSERT_EQ(::rename((f.dir / "o").c_str(), (f.dir / "o2").c_str()), 0);
    const modtest::shell_result r = run.continue_and_wait();
    EXPECT_EQ(r.exit_status, 0) << "signal " << r.signal;
    EXPECT_EQ(f.read("err"), "");
    EXPECT_EQ(f.read("o2/new.mod"), plain.out);
}

struct guard_case {
    const char* name;
    std::string script;   // run in the folder; "$BRINDLE_AS" is the assembler
    std::string message;  // on standard error (in the file err), "" for none
    std::string kept;     // a file that must keep its content
};

void PrintTo(const guard_case& c, std::ostream* os) { *os << c.name; }

class ProtectedFile : public ::testing::TestWithParam<guard_case> {};

// Each script must end with status 1, give exactly the expected message and leave the kept file as
// it was. A guard that worked only after opening the file for writing would show up here as an
// emptied file.
TEST_P(ProtectedFile, IsNeverWritten)
{
    const guard_case& c = GetParam();
    const listed_folder f;
    // In the case that keeps err, that file does not exist before the script runs, so this has to
    // come out empty. The file must then hold the message alone.
    const std::string before = f.read(c.kept);
    const modtest::shell_result r = f.shell(c.script);
    EXPECT_EQ(r.exit_status, 1);
    // When err is itself the kept file, the check of the kept content below covers its message
    // too.
    if (c.kept != "err") {
        EXPECT_EQ(f.read("err"), c.message);
    }
    EXPECT_EQ(f.read(c.kept), before + (c.kept == "err" ? c.message : ""));
    for (const std::string& name : modtest::folder_entries(f.dir.path()))
        EXPECT_EQ(name.find(".brindle-"), std::string::npos) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProtectedFile,
    ::testing::Values(
        guard_case{"OutputIsTheListing", "\"$BRINDLE_AS\" a.dis -o a.dis 2>err",
                   "Error: output file a.dis is the input file; not overwriting it\n", "a.dis"},
        guard_case{"OutputIsALinkToTheListing", "ln -s a.dis link && \"$BRINDLE_AS\" a.dis -o link 2>err",
                   "Error: output file link is the input file; not overwriting it\n", "a.dis"},
        guard_case{"OutputIsTheListingOnStandardInput", "\"$BRINDLE_AS\" -o a.dis < a.dis 2>err",
                   "Error: output file a.dis is the input file; not overwriting it\n", "a.dis"},
        guard_case{"OutputIsASampleFile", "\"$BRINDLE_AS\" a.dis -o inst0.sam 2>err",
                   "Error: output file inst0.sam is a sample file that the listing names; not overwriting it\n",
                   "inst0.sam"},
        guard_case{"OutputIsStandardErrorsFile", "\"$BRINDLE_AS\" a.dis -o err 2>err",
                   "Error: output file err is standard error's file; not overwriting it\n", "err"},
        guard_case{"StandardOutputIsTheListing", "\"$BRINDLE_AS\" a.dis >>a.dis 2>err",
                   "Error: standard output is the input file a.dis; not writing the module into it\n", "a.dis"},
        guard_case{"StandardOutputIsASampleFile", "\"$BRINDLE_AS\" a.dis 1<>inst0.sam 2>err",
                   "Error: standard output is the sample file inst0.sam; not writing the module into it\n",
                   "inst0.sam"},
        // Any message would land in the listing: none is given.
        guard_case{"StandardErrorIsTheListing",
                   "echo bogus >> a.dis; cp a.dis before; \"$BRINDLE_AS\" a.dis -o b.mod 2>>a.dis; s=$?; touch err; "
                   "cmp -s a.dis before || exit 9; test ! -e b.mod || exit 9; exit $s",
                   "", "a.mod"},
        // Nor in a sample file that the listing reads: a warning, with the
        // module written, was appended to it.
        guard_case{"StandardErrorIsASampleFile",
                   "sed 's/^assume sample_number 0$/&\\n sample_volume 64/' a.dis > w.dis; \"$BRINDLE_AS\" w.dis "
                   "-o b.mod 2>>inst0.sam; s=$?; touch err; test ! -e b.mod || exit 9; exit $s",
                   "", "inst0.sam"},
        // ... or names: a refused listing reads none.
        guard_case{"StandardErrorIsASampleFileOfARefusedListing",
                   "echo bogus >> a.dis; \"$BRINDLE_AS\" a.dis -o b.mod 2>>inst0.sam; s=$?; touch err; "
                   "test ! -e b.mod || exit 9; exit $s",
                   "", "inst0.sam"},
        guard_case{"StandardErrorEmptiedASampleFile",
                   "\"$BRINDLE_AS\" a.dis -o b.mod 2>inst0.sam; s=$?; touch err; test ! -s inst0.sam || exit 9; "
                   "test ! -e b.mod || exit 9; exit $s",
                   "", "a.mod"},
        guard_case{"StandardErrorIsAWaveFile",
                   "\"$BRINDLE\" -f w a.mod > w.dis && cp inst0.wav before && \"$BRINDLE_AS\" w.dis -o b.mod "
                   "2>>inst0.wav; s=$?; touch err; cmp -s inst0.wav before || exit 9; test ! -e b.mod || exit 9; "
                   "exit $s",
                   "", "a.mod"},
        // The shell emptied it: no longer a WAVE file, whose message would
        // land in it.
        guard_case{"StandardErrorEmptiedAWaveFile",
                   "\"$BRINDLE\" -f w a.mod > w.dis && \"$BRINDLE_AS\" w.dis -o b.mod 2>inst0.wav; s=$?; "
                   "touch err; test ! -s inst0.wav || exit 9; test ! -e b.mod || exit 9; exit $s",
                   "", "a.mod"}),
    [](const ::testing::TestParamInfo<guard_case>& p) { return std::string(p.param.name); });

// -o through a link on the way to its folder, run as nobody: a link in a
// sticky folder that everyone may write, of another user than nobody and
// the folder's owner (root), is refused as a link at the last name is, and
// nothing is written where it leads, also when it is reached through
// nobody's own link or by a path from the root. Nobody's own link, the
// folder owner's, and a stranger's in a folder without the sticky bit are
// followed.
struct folder_link_case {
    const char* name;
    mode_t shared_mode;  // of the folder that holds the link
    uid_t link_owner;
    const char* output;  // -o, from the listing's folder; BASE stands for the test's folder
    bool refused;
};

void PrintTo(const folder_link_case& c, std::ostream* os) { *os << c.name; }

class OutputFolderLink : public ::testing::TestWithParam<folder_link_case> {};

TEST_P(OutputFolderLink, IsFollowedUnlessAStrangerPutItInAStickyFolder)
{
    const folder_link_case& c = GetParam();
    if (!modtest::can_change_users())
        GTEST_SKIP() << "needs root to run as another user than the link's owner";
    const listed_folder f;
    const modtest::run_result plain = modtest::run_brindle_as({"a.dis"}, f.in_dir);
    ASSERT_EQ(plain.status, 0) << plain.err;
    modtest::temp_dir base;
    const std::string program = modtest::program_for_anyone(base, BRINDLE_AS_BINARY, "brindle-as");
    const std::string work = base / "work";
    const std::string shared = base / "shared";
    const std::string docs = base / "docs";
    for (const std::string& folder : {work, shared, docs})
        ASSERT_TRUE(std::filesystem::create_directory(folder));
    for (const char* file : {"a.dis", "inst0.sam"})
        std::filesystem::copy_file(f.dir / file, work + "/" + file);
    ASSERT_TRUE(modtest::write_file(docs + "/out.mod", "precious"));
    for (const std::string& path : {work, docs, docs + "/out.mod", work + "/a.dis", work + "/inst0.sam"})
        ASSERT_EQ(::chown(path.c_str(), modtest::nobody, modtest::nogroup), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.shared_mode), 0);
    ASSERT_EQ(::symlink(docs.c_str(), (shared + "/link").c_str()), 0);
    ASSERT_EQ(::lchown((shared + "/link").c_str(), c.link_owner, static_cast<gid_t>(-1)), 0);
    // nobody's own link, in a folder of its own, to the shared one.
    ASSERT_EQ(::symlink("../shared/link", (work + "/mine").c_str()), 0);
    ASSERT_EQ(::lchown((work + "/mine").c_str(), modtest::nobody, modtest::nogroup), 0);

    std::string output = c.output;
    if (output.rfind("BASE", 0) == 0)
        output.replace(0, 4, base.path());
    modtest::run_options as_nobody;
    as_nobody.cwd = work;
    as_nobody.prepare = [] { modtest::become(modtest::nobody, modtest::nogroup); };
    const modtest::run_result r = modtest::run_process(program, {"brindle-as", "-o", output, "a.dis"}, as_nobody, false);
    ASSERT_NE(r.status, 125) << "cannot become nobody";
    if (c.refused) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Cant create " + output + "\n");
        EXPECT_EQ(modtest::read_file(docs + "/out.mod"), "precious");
    } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(modtest::read_file(docs + "/out.mod"), plain.out);
    }
    EXPECT_EQ(modtest::folder_entries(docs), std::set<std::string>{"out.mod"});
    EXPECT_EQ(modtest::folder_entries(shared), std::set<std::string>{"link"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputFolderLink,
    ::testing::Values(
        folder_link_case{"StrangersLinkInAStickyFolder", 01777, modtest::second_user, "../shared/link/out.mod", true},
        folder_link_case{"StrangersLinkFromTheRoot", 01777, modtest::second_user, "BASE/shared/link/out.mod", true},
        folder_link_case{"StrangersLinkThroughOwnLink", 01777, modtest::second_user, "mine/out.mod", true},
        folder_link_case{"StrangersLinkAfterDotDot", 01777, modtest::second_user, "../work/../shared/link/./out.mod",
                         true},
        folder_link_case{"OwnLinkInAStickyFolder", 01777, modtest::nobody, "../shared/link/out.mod", false},
        folder_link_case{"OwnLinksThroughOwnLink", 01777, modtest::nobody, "mine/out.mod", false},
        folder_link_case{"FolderOwnersLinkInAStickyFolder", 01777, 0, "BASE/shared/link/out.mod", false},
        folder_link_case{"StrangersLinkWithoutTheStickyBit", 0777, modtest::second_user, "../shared/link/out.mod",
                         false}),
    [](const ::testing::TestParamInfo<folder_link_case>& p) { return std::string(p.param.name); });

} // namespace
