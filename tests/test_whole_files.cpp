// Sample files appear whole or not at all. A run that fails or is
// interrupted in the middle of a sample file leaves the files finished
// before it whole, the name being written with its previous content (or
// absent), and no temporary file; links at sample names are replaced, not
// followed; FIFOs are still written as streams; other kinds of file at a
// sample name are refused. Each run goes through the shell, with its own
// "ulimit -f" and traps, in a folder of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/format_facts.h"
#include "support/messages.h"
#include "modkit/mod_builder.h"
#include "support/other_users.h"
#include "support/raise_library.h"
#include "support/run_binary.h"
#include "support/shell_run.h"

namespace {

using modbuild::mod_builder;
using modtest::folder_entries;
using modtest::program_for_anyone;
using modtest::read_file;
using modtest::shell_result;
using modtest::temp_dir;

using modtest::sample_write_message;
using modtest::write_message;

// Instrument 0 and 2 are small; instrument 1 (39998 bytes of data, more in
// text or WAVE) is where every failure below strikes.
mod_builder three_instruments()
{
    mod_builder m;
    m.song_name("whole").sample(0, "first", 10).sample(1, "big", 20000).sample(2, "last", 10);
    return m;
}

// Every value of -f that writes files, and the raw format's alone.
using format_case = modtest::format_fact;
const std::vector<format_case> formats = modtest::file_format_options();
const format_case& raw_format = modtest::format_of_option("s");

// The files of a clean run of the module with `-np -f option`, by name.
std::vector<std::string> clean_files(const mod_builder& m, const format_case& f)
{
    temp_dir dir;
    EXPECT_TRUE(m.write(dir / "song.mod"));
    const shell_result r =
        modtest::run_shell(std::string("exec \"$BRINDLE\" -np -f ") + f.option + " song.mod >/dev/null 2>err", dir.path());
    EXPECT_EQ(r.exit_status, 0) << read_file(dir / "err");
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i)
        files.push_back(read_file(dir / ("inst" + std::to_string(i) + f.suffix)));
    return files;
}


// How a run is cut short in the middle of instrument 1's file.
struct ending {
    const char* label;
    std::string setup;  // shell commands before the program starts
    std::string env;    // variables set for the program alone
    int exit_status;    // -1: ended by `signal`
    int signal;
};

// Past instrument 0's file (under 300 bytes in every format), well inside
// instrument 1's.
std::string preload(int sig)
{
    return modtest::raise_preload("RAISE_AFTER_BYTES=5000 RAISE_SIGNAL=" + std::to_string(sig), "$PWD/../loaded");
}

void PrintTo(const ending& e, std::ostream* os) { *os << e.label; }

class CutShort : public ::testing::TestWithParam<ending> {};

// Every format, with and without a previous run's file at instrument 1's
// name, with the files next to the module or in a sub-folder.
TEST_P(CutShort, FinishedFilesStayAndNothingPartialIsLeft)
{
    const ending& e = GetParam();
    const bool preloaded = !e.env.empty();
    if (preloaded && preload(SIGTERM).empty())
        GTEST_SKIP() << "the preloaded library is not built";
    const mod_builder m = three_instruments();
    for (const format_case& f : formats) {
        const std::vector<std::string> clean = clean_files(m, f);
        for (const bool previous : {false, true}) {
            for (const std::string folder : {"", "out/"}) {
                SCOPED_TRACE(std::string(f.option) + (previous ? " over a previous file" : " into a fresh folder") +
                             (folder.empty() ? "" : " in out/"));
                temp_dir base;
                const std::string dir = base / "run";
                ASSERT_TRUE(std::filesystem::create_directories(dir + "/out"));
                ASSERT_TRUE(m.write(dir + "/song.mod"));
                const std::string name1 = folder + "inst1" + f.suffix;
                const std::string old = "a previous run's file\n";
                if (previous) {
                    ASSERT_TRUE(modtest::write_file(dir + "/" + name1, old));
                }
                const std::string script = e.setup + "\n" + e.env + "exec \"$BRINDLE\" -np -f " + f.option + " -p " +
                                           folder + "inst song.mod >../out 2>../err";
                const shell_result r = modtest::run_shell(script, dir);
                if (preloaded && !modtest::file_exists(base / "loaded"))
                    GTEST_SKIP() << "the program takes no preloaded library (a static build)";
                EXPECT_EQ(r.exit_status, e.exit_status);
                EXPECT_EQ(r.signal, e.signal);
                const std::string err = read_file(base / "err");
                if (e.exit_status == 1) {
                    EXPECT_TRUE(err == write_message || err == sample_write_message) << err;
                } else {
                    EXPECT_EQ(err, "");
                }

                const std::string here = folder.empty() ? dir : dir + "/out";
                std::set<std::string> expected{"inst0" + std::string(f.suffix)};
                if (folder.empty())
                    expected.insert({"song.mod", "out"});
                if (previous) {
                    expected.insert("inst1" + std::string(f.suffix));
                }
                EXPECT_EQ(folder_entries(here), expected);
                EXPECT_EQ(read_file(here + "/inst0" + f.suffix), clean[0]);
                if (previous) {
                    EXPECT_EQ(read_file(dir + "/" + name1), old);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, CutShort,
    ::testing::Values(
        // A write past the file-size limit fails: a fatal error.
        ending{"FileSizeLimit", "ulimit -f 20; trap '' XFSZ", "", 1, 0},
        // The same limit with SIGXFSZ at its default ends the process.
        ending{"FileSizeSignal", "ulimit -f 20", "", -1, SIGXFSZ},
        ending{"Terminate", "", preload(SIGTERM), -1, SIGTERM},
        ending{"Interrupt", "", preload(SIGINT), -1, SIGINT},
        ending{"HangUp", "", preload(SIGHUP), -1, SIGHUP},
        ending{"BrokenPipe", "", preload(SIGPIPE), -1, SIGPIPE},
        // A CPU-time limit (ulimit -t, a batch scheduler's), the timers, the
        // user signals, the system's own and the real-time signals.
        ending{"CpuTimeLimit", "", preload(SIGXCPU), -1, SIGXCPU},
        ending{"Alarm", "", preload(SIGALRM), -1, SIGALRM},
        ending{"VirtualTimer", "", preload(SIGVTALRM), -1, SIGVTALRM},
        ending{"ProfilingTimer", "", preload(SIGPROF), -1, SIGPROF},
        ending{"User1", "", preload(SIGUSR1), -1, SIGUSR1},
        ending{"User2", "", preload(SIGUSR2), -1, SIGUSR2},
        ending{"Poll", "", preload(SIGPOLL), -1, SIGPOLL},
        ending{"PowerFailure", "", preload(SIGPWR), -1, SIGPWR},
        ending{"StackFault", "", preload(SIGSTKFLT), -1, SIGSTKFLT},
        ending{"FirstRealTime", "", preload(SIGRTMIN), -1, SIGRTMIN},
        ending{"MiddleRealTime", "", preload(SIGRTMIN + 5), -1, SIGRTMIN + 5},
        ending{"LastRealTime", "", preload(SIGRTMAX), -1, SIGRTMAX}),
    [](const ::testing::TestParamInfo<ending>& p) { return std::string(p.param.label); });

// A signal ignored when the program starts, as under nohup, stays ignored:
// the run goes on to its end and every file is whole.
TEST(CutShort, IgnoredSignalStaysIgnored)
{
    if (preload(SIGTERM).empty())
        GTEST_SKIP() << "the preloaded library is not built";
    const mod_builder m = three_instruments();
    for (const int sig : {SIGTERM, SIGHUP, SIGINT, SIGUSR1, SIGXCPU, SIGRTMIN}) {
        SCOPED_TRACE(sig);
        const format_case& f = raw_format;
        const std::vector<std::string> clean = clean_files(m, f);
        temp_dir base;
        const std::string dir = base / "run";
        ASSERT_TRUE(std::filesystem::create_directory(dir));
        ASSERT_TRUE(m.write(dir + "/song.mod"));
        const std::string script = "trap '' " + std::to_string(sig) + "\n" + preload(sig) +
                                   "exec \"$BRINDLE\" -np -f s song.mod >../out 2>../err";
        const shell_result r = modtest::run_shell(script, dir);
        if (!modtest::file_exists(base / "loaded"))
            GTEST_SKIP() << "the program takes no preloaded library (a static build)";
        EXPECT_EQ(r.exit_status, 0) << read_file(base / "err");
        EXPECT_EQ(folder_entries(dir), (std::set<std::string>{"song.mod", "inst0.sam", "inst1.sam", "inst2.sam"}));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(read_file(dir + "/inst" + std::to_string(i) + ".sam"), clean[static_cast<std::size_t>(i)]) << i;
    }
}

// A signal that comes while the temporary file is being created or renamed
// waits until that is done: then no file is left behind unknown to the
// handler, and a renamed file stays. The run still ends by the signal.
TEST(CutShort, SignalWaitsForCreationAndRename)
{
    if (preload(SIGTERM).empty())
        GTEST_SKIP() << "the preloaded library is not built";
    const mod_builder m = three_instruments();
    const std::vector<std::string> clean = clean_files(m, raw_format);
    struct moment {
        std::string where;
        int sig;
    };
    for (const moment& c : {moment{"create", SIGTERM}, moment{"rename", SIGTERM}, moment{"create", SIGUSR2},
                            moment{"rename", SIGUSR2}, moment{"create", SIGRTMAX}, moment{"rename", SIGRTMAX}}) {
        const std::string& where = c.where;
        const int sig = c.sig;
        SCOPED_TRACE(where + " " + std::to_string(sig));
        temp_dir base;
        const std::string dir = base / "run";
        ASSERT_TRUE(std::filesystem::create_directory(dir));
        ASSERT_TRUE(m.write(dir + "/song.mod"));
        const std::string script =
            "RAISE_IN=" + where + " " + preload(sig) + "exec \"$BRINDLE\" -np -f s song.mod >../out 2>../err";
        const shell_result r = modtest::run_shell(script, dir);
        if (!modtest::file_exists(base / "loaded"))
            GTEST_SKIP() << "the program takes no preloaded library (a static build)";
        EXPECT_EQ(r.signal, sig);
        if (where == "create") {
            EXPECT_EQ(folder_entries(dir), std::set<std::string>{"song.mod"});
        } else {
            EXPECT_EQ(folder_entries(dir), (std::set<std::string>{"song.mod", "inst0.sam"}));
            EXPECT_EQ(read_file(dir + "/inst0.sam"), clean[0]);
        }
    }
}

// The sample folder renamed while a file is being written into it
// (mv out out2), and perhaps another folder made at its old path: the name
// no longer leads to the file, so the run ends with the open message, and
// the temporary file is removed from the folder where it now is. The files
// finished before stay there whole. The run stops itself in the middle of
// instrument 1's file while the test moves the folder.
TEST(CutShort, FolderMovedMidFile)
{
    if (!modtest::program_takes_raise_library())
        GTEST_SKIP() << "the preloaded library is not built, or the program takes none (a static build)";
    const mod_builder m = three_instruments();
    for (const format_case& f : formats) {
        const std::vector<std::string> clean = clean_files(m, f);
        for (const bool replaced : {false, true}) {
            SCOPED_TRACE(std::string(f.option) + (replaced ? ", another folder in its place" : ""));
            temp_dir base;
            const std::string dir = base / "run";
            ASSERT_TRUE(std::filesystem::create_directories(dir + "/out"));
            ASSERT_TRUE(m.write(dir + "/song.mod"));
            const std::string script =
                modtest::raise_preload("RAISE_AFTER_BYTES=5000 RAISE_SIGNAL=" + std::to_string(SIGSTOP),
                                       "$PWD/../loaded") +
                "exec \"$BRINDLE\" -np -f " + f.option + " -p out/inst song.mod >../listing 2>../err";
            modtest::stopping_run run(modtest::start_shell(script, dir));
            ASSERT_TRUE(run.wait_until_stopped()) << read_file(base / "err");
            ASSERT_EQ(::rename((dir + "/out").c_str(), (dir + "/out2").c_str()), 0);
            if (replaced) {
                ASSERT_TRUE(std::filesystem::create_directory(dir + "/out"));
            }
            const shell_result r = run.continue_and_wait();
            EXPECT_EQ(r.exit_status, 1);
            EXPECT_EQ(read_file(base / "err"), modtest::cannot_create_message(f, "out/inst1" + std::string(f.suffix)));
            EXPECT_EQ(folder_entries(dir + "/out2"), std::set<std::string>{"inst0" + std::string(f.suffix)});
            EXPECT_EQ(read_file(dir + "/out2/inst0" + f.suffix), clean[0]);
            if (replaced) {
                EXPECT_EQ(folder_entries(dir + "/out"), std::set<std::string>{});
            }
        }
    }
}

// The sample folder moved at the end of a file: just before the rename of
// the last file (after the look that comes before it), just after it, or,
// with another folder made at its old path, between two files. The listing
// names every file through the old path, so the run ends with the open
// message of the file being finished. The files stay whole where the folder
// went, the one renamed into it included; a file begun in the new folder is
// removed from it. The run stops itself at that moment while the test moves
// the folder.
struct late_move {
    const char* label;
    const char* moment;  // where the run stops: RAISE_IN, RAISE_TIMES, RAISE_OPEN
    int times;
    const char* opened;
    bool replaced;       // another folder made at the old path
    int refused;         // the instrument whose name the message gives
    int moved;           // how many files are in the moved folder at the end
};

void PrintTo(const late_move& c, std::ostream* os) { *os << c.label; }

class FolderMoved : public ::testing::TestWithParam<late_move> {};

TEST_P(FolderMoved, AtTheEndOfAFileFailsTheRun)
{
    const late_move& c = GetParam();
    if (!modtest::program_takes_raise_library())
        GTEST_SKIP() << "the preloaded library is not built, or the program takes none (a static build)";
    const mod_builder m = three_instruments();
    for (const format_case& f : formats) {
        SCOPED_TRACE(f.option);
        const std::vector<std::string> clean = clean_files(m, f);
        temp_dir base;
        const std::string dir = base / "run";
        ASSERT_TRUE(std::filesystem::create_directories(dir + "/out"));
        ASSERT_TRUE(m.write(dir + "/song.mod"));
        const std::string script =
            modtest::raise_preload(std::string("RAISE_IN=") + c.moment + " RAISE_TIMES=" + std::to_string(c.times) +
                                       " RAISE_OPEN=" + c.opened + " RAISE_SIGNAL=" + std::to_string(SIGSTOP),
                                   "$PWD/../loaded") +
            "exec \"$BRINDLE\" -np -f " + f.option + " -p out/inst song.mod >../listing 2>../err";
        modtest::stopping_run run(modtest::start_shell(script, dir));
        ASSERT_TRUE(run.wait_until_stopped()) << read_file(base / "err");
        ASSERT_EQ(::rename((dir + "/out").c_str(), (dir + "/out2").c_str()), 0);
        if (c.replaced) {
            ASSERT_TRUE(std::filesystem::create_directory(dir + "/out"));
        }
        const shell_result r = run.continue_and_wait();
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(read_file(base / "err"), modtest::cannot_create_message(f, "out/inst" + std::to_string(c.refused) + f.suffix));
        std::set<std::string> moved;
        for (int i = 0; i < c.moved; ++i) {
            const std::string name = "inst" + std::to_string(i) + f.suffix;
            moved.insert(name);
            EXPECT_EQ(read_file(dir + "/out2/" + name), clean[static_cast<std::size_t>(i)]) << name;
        }
        EXPECT_EQ(folder_entries(dir + "/out2"), moved);
        if (c.replaced) {
            EXPECT_EQ(folder_entries(dir + "/out"), std::set<std::string>{});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, FolderMoved,
    ::testing::Values(late_move{"JustBeforeTheLastRename", "rename", 3, "", false, 2, 3},
                      late_move{"JustAfterTheLastRename", "renamed", 3, "", false, 2, 3},
                      late_move{"JustAfterTheLastRenameAnotherInItsPlace", "renamed", 3, "", true, 2, 3},
                      // Stopped just before the folder of instrument 1's
                      // file is opened: that file is begun in the new folder.
                      late_move{"BetweenTwoFilesAnotherInItsPlace", "open", 2, "out/", true, 1, 1}),
    [](const ::testing::TestParamInfo<late_move>& p) { return std::string(p.param.label); });

// ---------------------------------------------------------------------------
// What is at a sample name decides how it is written.

// A symbolic link is replaced by the file; what it pointed to is untouched,
// even outside the folder.
TEST(SampleNames, LinkIsReplacedNotFollowed)
{
    const mod_builder m = three_instruments();
    for (const format_case& f : formats) {
        SCOPED_TRACE(f.option);
        const std::vector<std::string> clean = clean_files(m, f);
        temp_dir dir;
        temp_dir elsewhere;
        ASSERT_TRUE(m.write(dir / "song.mod"));
        const std::string target = elsewhere / "precious";
        ASSERT_TRUE(modtest::write_file(target, "not sample data\n"));
        const std::string name = dir / ("inst1" + std::string(f.suffix));
        ASSERT_EQ(::symlink(target.c_str(), name.c_str()), 0);
        const shell_result r = modtest::run_shell(
            std::string("exec \"$BRINDLE\" -np -f ") + f.option + " song.mod >/dev/null 2>err", dir.path());
        EXPECT_EQ(r.exit_status, 0) << read_file(dir / "err");
        EXPECT_EQ(read_file(target), "not sample data\n");
        struct stat st {};
        ASSERT_EQ(::lstat(name.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(read_file(name), clean[1]);
    }
}

// A FIFO is a stream the user asked for: written directly, and still a FIFO
// afterwards.
TEST(SampleNames, FifoIsWrittenAsAStream)
{
    const mod_builder m = three_instruments();
    for (const format_case& f : formats) {
        SCOPED_TRACE(f.option);
        const std::vector<std::string> clean = clean_files(m, f);
        temp_dir dir;
        ASSERT_TRUE(m.write(dir / "song.mod"));
        const std::string name = "inst1" + std::string(f.suffix);
        ASSERT_EQ(::mkfifo((dir / name).c_str(), 0644), 0);
        const shell_result r = modtest::run_shell("cat " + name + " >got & \"$BRINDLE\" -np -f " + f.option +
                                                      " song.mod >/dev/null 2>err; status=$?; wait; exit $status",
                                                  dir.path());
        EXPECT_EQ(r.exit_status, 0) << read_file(dir / "err");
        EXPECT_EQ(read_file(dir / "got"), clean[1]);
        struct stat st {};
        ASSERT_EQ(::lstat((dir / name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(read_file(dir / ("inst2" + std::string(f.suffix))), clean[2]);
    }
}

// Something else put at an existing sample name between the program's look
// at it and its open, as another user who may create names in the folder
// can: the program stops itself just before the open (the preloaded
// library), the test swaps the name, and the run goes on. It writes only
// into the file it looked at, or refuses with the open message: neither the
// file a swapped-in link leads to nor a swapped-in file is touched, a name
// removed in between stays absent, and a FIFO put in place of a file written
// in place does not hold the run up (a FIFO's own open waits for its reader,
// so a FIFO swapped for a FIFO would).
enum class swapped_in { file, link, nothing, fifo };

struct swap_case {
    const char* label;
    bool sticky;       // another user's file in a sticky folder, written in place; else a FIFO
    swapped_in what;   // what takes the name: another file, a link to a file elsewhere, nothing, a FIFO
};

void PrintTo(const swap_case& c, std::ostream* os) { *os << c.label; }

class SwappedAtTheOpen : public ::testing::TestWithParam<swap_case> {};

TEST_P(SwappedAtTheOpen, WritesOnlyTheFileLookedAt)
{
    const swap_case& c = GetParam();
    if (!modtest::program_takes_raise_library())
        GTEST_SKIP() << "the preloaded library is not built, or the program takes none (a static build)";
    if (c.sticky && !modtest::can_change_users())
        GTEST_SKIP() << "needs root to run as another user than the file's owner";
    const mod_builder m = three_instruments();
    for (const format_case& f : formats) {
        SCOPED_TRACE(f.option);
        const std::vector<std::string> clean = clean_files(m, f);
        temp_dir base;
        const std::string program = c.sticky ? program_for_anyone(base) : BRINDLE_BINARY;
        ASSERT_EQ(::chmod(base.path().c_str(), 0777), 0);
        const std::string dir = base / "run";
        ASSERT_TRUE(std::filesystem::create_directory(dir));
        ASSERT_TRUE(m.write(dir + "/song.mod"));
        ASSERT_EQ(::chmod((dir + "/song.mod").c_str(), 0644), 0);
        const std::string name = "inst1" + std::string(f.suffix);
        if (c.sticky) {
            ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
            ASSERT_TRUE(modtest::write_file(dir + "/" + name, "old\n"));
            ASSERT_EQ(::chmod((dir + "/" + name).c_str(), 0666), 0);
        } else {
            ASSERT_EQ(::mkfifo((dir + "/" + name).c_str(), 0644), 0);
        }
        const std::string target = base / "precious";
        const std::string swapped = base / "swapped";
        if (c.what == swapped_in::link) {
            ASSERT_TRUE(modtest::write_file(target, "precious\n"));
            ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
            ASSERT_EQ(::symlink(target.c_str(), swapped.c_str()), 0);
        } else if (c.what == swapped_in::file) {
            ASSERT_TRUE(modtest::write_file(swapped, "another file\n"));
            ASSERT_EQ(::chmod(swapped.c_str(), 0666), 0);
        } else if (c.what == swapped_in::fifo) {
            ASSERT_EQ(::mkfifo(swapped.c_str(), 0666), 0);
            ASSERT_EQ(::chmod(swapped.c_str(), 0666), 0);
        }
        const std::string settings = "RAISE_IN=open RAISE_OPEN=" + name + " RAISE_SIGNAL=" + std::to_string(SIGSTOP);
        const std::string script = (c.sticky ? modtest::raise_preload_for_anyone(base, settings, "$PWD/../loaded")
                                             : modtest::raise_preload(settings, "$PWD/../loaded")) +
                                   "exec '" + program + "' -np -f " + f.option + " song.mod >/dev/null 2>../err";
        modtest::stopping_run run(modtest::start_shell(script, dir, [&c] {
            ::alarm(60);
            if (c.sticky)
                modtest::become(modtest::nobody, modtest::nogroup);
        }));
        ASSERT_TRUE(run.wait_until_stopped()) << read_file(base / "err");
        if (c.what == swapped_in::nothing) {
            ASSERT_EQ(::unlink((dir + "/" + name).c_str()), 0);
        } else {
            ASSERT_EQ(::rename(swapped.c_str(), (dir + "/" + name).c_str()), 0);
        }
        const shell_result r = run.continue_and_wait();
        EXPECT_NE(r.signal, SIGALRM) << "the run waited at the FIFO";
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(read_file(base / "err"), modtest::cannot_create_message(f, name));
        EXPECT_EQ(read_file(dir + "/inst0" + f.suffix), clean[0]);
        if (c.what == swapped_in::nothing) {
            EXPECT_EQ(folder_entries(dir), (std::set<std::string>{"song.mod", "inst0" + std::string(f.suffix)}));
            continue;
        }
        struct stat st {};
        ASSERT_EQ(::lstat((dir + "/" + name).c_str(), &st), 0);
        if (c.what == swapped_in::link) {
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            EXPECT_EQ(read_file(target), "precious\n");
        } else if (c.what == swapped_in::fifo) {
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        } else {
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(read_file(dir + "/" + name), "another file\n");
        }
        EXPECT_EQ(folder_entries(dir), (std::set<std::string>{"song.mod", "inst0" + std::string(f.suffix), name}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Races, SwappedAtTheOpen,
    ::testing::Values(swap_case{"FifoThenLink", false, swapped_in::link},
                      swap_case{"FifoThenFile", false, swapped_in::file},
                      swap_case{"FifoThenNothing", false, swapped_in::nothing},
                      swap_case{"InPlaceThenLink", true, swapped_in::link},
                      swap_case{"InPlaceThenFile", true, swapped_in::file},
                      swap_case{"InPlaceThenNothing", true, swapped_in::nothing},
                      swap_case{"InPlaceThenFifo", true, swapped_in::fifo}),
    [](const ::testing::TestParamInfo<swap_case>& p) { return std::string(p.param.label); });

// In a sticky folder that everyone may write, a FIFO that belongs neither to
// the user nor to the folder's owner is refused: anyone may have put it
// there. One of the user's own, or of the folder's owner, is written as a
// stream. In a sticky folder that only its group may write (the user is in
// it), a stranger's FIFO is refused only where the kernel's
// fs.protected_fifos is 2, as the kernel refuses an open that may create it.
// The run is nobody's, the folder root's.
TEST(SampleNames, StrangersFifoInAStickyFolderIsRefused)
{
    if (!modtest::can_change_users())
        GTEST_SKIP() << "needs root to make FIFOs of other users";
    const std::string setting = read_file("/proc/sys/fs/protected_fifos");
    const bool group_folders_guarded = !setting.empty() && std::stoi(setting) >= 2;
    const mod_builder m = three_instruments();
    const std::vector<std::string> clean = clean_files(m, raw_format);
    struct row {
        const char* owner;
        uid_t uid;
        mode_t folder;
        bool written;
    };
    for (const row& c : {row{"another user", modtest::second_user, 01777, false},
                         row{"the folder's owner", 0, 01777, true}, row{"the user", modtest::nobody, 01777, true},
                         row{"another user, a folder of the group", modtest::second_user, 01775,
                             !group_folders_guarded},
                         row{"the user, a folder of the group", modtest::nobody, 01775, true}}) {
        SCOPED_TRACE(c.owner);
        temp_dir base;
        const std::string program = program_for_anyone(base);
        ASSERT_EQ(::chmod(base.path().c_str(), 0777), 0);
        const std::string dir = base / "shared";
        ASSERT_TRUE(std::filesystem::create_directory(dir));
        ASSERT_EQ(::chown(dir.c_str(), 0, modtest::nogroup), 0);
        ASSERT_EQ(::chmod(dir.c_str(), c.folder), 0);
        ASSERT_TRUE(m.write(dir + "/song.mod"));
        ASSERT_EQ(::chmod((dir + "/song.mod").c_str(), 0644), 0);
        ASSERT_EQ(::mkfifo((dir + "/inst1.sam").c_str(), 0666), 0);
        ASSERT_EQ(::chmod((dir + "/inst1.sam").c_str(), 0666), 0);
        ASSERT_EQ(::chown((dir + "/inst1.sam").c_str(), c.uid, static_cast<gid_t>(-1)), 0);
        // A refused FIFO gets no reader: a program that opened it would
        // wait, and the watchdog end it. The reader of one that should be
        // written gives up in time when the program refuses it instead.
        const std::string run = "'" + program + "' -np -f s song.mod >/dev/null 2>../err";
        const std::string script = c.written ? "timeout 30 cat inst1.sam >../got & " + run +
                                                   "; status=$?; wait; exit $status"
                                             : "exec " + run;
        const shell_result r = modtest::run_shell(script, dir, [] {
            ::alarm(60);
            modtest::become(modtest::nobody, modtest::nogroup);
        });
        ASSERT_NE(r.exit_status, 125) << "cannot become an unprivileged user";
        EXPECT_NE(r.signal, SIGALRM) << "the run waited at the FIFO";
        if (c.written) {
            EXPECT_EQ(r.exit_status, 0) << read_file(base / "err");
            EXPECT_EQ(read_file(base / "got"), clean[1]);
            EXPECT_EQ(read_file(dir + "/inst2.sam"), clean[2]);
        } else {
            EXPECT_EQ(r.exit_status, 1);
            EXPECT_EQ(read_file(base / "err"), "Error: Can't open file inst1.sam for writing\n\n");
            EXPECT_FALSE(modtest::file_exists(dir + "/inst2.sam"));
        }
        EXPECT_EQ(read_file(dir + "/inst0.sam"), clean[0]);
    }
}

// A folder or a socket at a sample name is refused before anything is
// written to it, with the open message of the format; the files before it
// stay whole.
TEST(SampleNames, OtherKindsAreRefused)
{
    const mod_builder m = three_instruments();
    for (const format_case& f : formats) {
        const std::vector<std::string> clean = clean_files(m, f);
        for (const bool socket : {false, true}) {
            SCOPED_TRACE(std::string(f.option) + (socket ? " socket" : " folder"));
            temp_dir dir;
            ASSERT_TRUE(m.write(dir / "song.mod"));
            const std::string name = "inst1" + std::string(f.suffix);
            if (socket) {
                const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
                ASSERT_GE(s, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                const std::string path = dir / name;
                ASSERT_LT(path.size(), sizeof address.sun_path);
                std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
                ASSERT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
                ::close(s);
            } else {
                ASSERT_TRUE(std::filesystem::create_directory(dir / name));
            }
            const shell_result r = modtest::run_shell(
                std::string("exec \"$BRINDLE\" -np -f ") + f.option + " song.mod >/dev/null 2>err", dir.path());
            EXPECT_EQ(r.exit_status, 1);
            EXPECT_EQ(read_file(dir / "err"), modtest::cannot_create_message(f, name));
            EXPECT_EQ(folder_entries(dir.path()), (std::set<std::string>{"song.mod", "err", "inst0" + std::string(f.suffix), name}));
            EXPECT_EQ(read_file(dir / ("inst0" + std::string(f.suffix))), clean[0]);
        }
    }
}

// ---------------------------------------------------------------------------
// Replacing a file

// The new file keeps the replaced file's permission bits; a new name gets
// the umask's. Another hard link to the replaced file keeps the old
// content: the name now leads to a new file.
TEST(Replacing, PermissionsCarriedOverHardLinksNot)
{
    const mod_builder m = three_instruments();
    const std::vector<std::string> clean = clean_files(m, raw_format);
    temp_dir dir;
    ASSERT_TRUE(m.write(dir / "song.mod"));
    ASSERT_TRUE(modtest::write_file(dir / "inst0.sam", "old\n"));
    ASSERT_EQ(::chmod((dir / "inst0.sam").c_str(), 0604), 0);
    ASSERT_EQ(::link((dir / "inst0.sam").c_str(), (dir / "other").c_str()), 0);
    const shell_result r =
        modtest::run_shell("umask 027; exec \"$BRINDLE\" -np -f s song.mod >/dev/null 2>err", dir.path());
    EXPECT_EQ(r.exit_status, 0) << read_file(dir / "err");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "inst0.sam").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    ASSERT_EQ(::stat((dir / "inst1.sam").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(read_file(dir / "inst0.sam"), clean[0]);
    EXPECT_EQ(read_file(dir / "other"), "old\n");
}

// Whether the second user, with the `more` groups, may open the file for
// reading: 0 when it may, 1 when it may not, 125 when the test cannot become
// that user, -1 when the try did not end normally.
int second_user_opens(const std::string& path, const std::vector<gid_t>& more = {})
{
    const pid_t reader = ::fork();
    if (reader == 0) {
        modtest::become(modtest::second_user, modtest::second_group, more);
        ::_exit(::open(path.c_str(), O_RDONLY) >= 0 ? 0 : 1);
    }
    int wstatus = 0;
    if (::waitpid(reader, &wstatus, 0) != reader || !WIFEXITED(wstatus))
        return -1;
    return WEXITSTATUS(wstatus);
}

// nobody's run of "-np -f s song.mod" with the `program` of anyone, in
// `dir` below `base`, under the umask and with the `more` groups, which
// stops itself at the library's `moment` (RAISE_IN). Its messages go to
// base/err.
pid_t start_stopping_run_of_nobody(const temp_dir& base, const std::string& program, const std::string& dir,
                                   const std::string& umask, const std::string& moment,
                                   const std::vector<gid_t>& more = {})
{
    const std::string script =
        "umask " + umask + "; " +
        modtest::raise_preload_for_anyone(base, "RAISE_IN=" + moment + " RAISE_SIGNAL=" + std::to_string(SIGSTOP),
                                          "$PWD/../loaded") +
        "exec '" + program + "' -np -f s song.mod >/dev/null 2>../err";
    return modtest::start_shell(script, dir, [more] { modtest::become(modtest::nobody, modtest::nogroup, more); });
}

// The temporary sample file in the folder, "" when there is none.
std::string temporary_file(const std::string& dir)
{
    for (const std::string& name : folder_entries(dir))
        if (name.rfind(".brindle-", 0) == 0)
            return dir + "/" + name;
    return "";
}

// Another user who opens the temporary file the moment it is created reads
// nothing that the replaced file would not have shown: its permission bits
// are never more open than the replaced file's, nor than 0666 less the
// umask for a new name. The run is nobody's and stops itself just after the
// creation; a second user then tries to read the file. The file of mode 0644
// shows that such a reader is let in where the bits allow it.
TEST(Replacing, TemporaryFileNeverMoreOpenThanTheReplacedOne)
{
    if (!modtest::can_change_users())
        GTEST_SKIP() << "needs root to run as two other users";
    if (!modtest::program_takes_raise_library())
        GTEST_SKIP() << "the preloaded library is not built, or the program takes none (a static build)";
    mod_builder m;
    m.song_name("whole").sample(0, "first", 10);
    struct row {
        const char* label;
        const char* umask;
        bool exists;
        mode_t file;      // the replaced file's bits
        bool readable;    // by the second user, at the creation
    };
    for (const row& c : {row{"file of mode 0600", "022", true, 0600, false},
                         row{"file of mode 0640", "002", true, 0640, false},
                         row{"new name under umask 077", "077", false, 0, false},
                         row{"file of mode 0644", "022", true, 0644, true}}) {
        SCOPED_TRACE(c.label);
        temp_dir base;
        const std::string program = program_for_anyone(base);
        ASSERT_EQ(::chmod(base.path().c_str(), 0777), 0);
        const std::string dir = base / "run";
        ASSERT_TRUE(std::filesystem::create_directory(dir));
        ASSERT_EQ(::chown(dir.c_str(), modtest::nobody, modtest::nogroup), 0);
        ASSERT_TRUE(m.write(dir + "/song.mod"));
        ASSERT_EQ(::chmod((dir + "/song.mod").c_str(), 0644), 0);
        if (c.exists) {
            ASSERT_TRUE(modtest::write_file(dir + "/inst0.sam", "old\n"));
            ASSERT_EQ(::chown((dir + "/inst0.sam").c_str(), modtest::nobody, modtest::nogroup), 0);
            ASSERT_EQ(::chmod((dir + "/inst0.sam").c_str(), c.file), 0);
        }
        modtest::stopping_run run(start_stopping_run_of_nobody(base, program, dir, c.umask, "create"));
        ASSERT_TRUE(run.wait_until_stopped()) << read_file(base / "err");
        const std::string temp = temporary_file(dir);
        ASSERT_FALSE(temp.empty());
        const int opened = second_user_opens(temp);
        ASSERT_NE(opened, 125) << "cannot become the second user";
        EXPECT_EQ(opened == 0, c.readable) << "whether the second user could read the file";
        const shell_result r = run.continue_and_wait();
        EXPECT_EQ(r.exit_status, 0) << read_file(base / "err");
        struct stat st {};
        ASSERT_EQ(::stat((dir + "/inst0.sam").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.exists ? c.file : 0600u);
        EXPECT_EQ(read_file(dir + "/inst0.sam"), m.emitted(0));
    }
}

// In a team's folder with the set-group-ID bit (drwxrws---) a new file gets
// the team's group. nobody, a member of the team, replaces a private file of
// mode 0640: of nobody's own group, it keeps that group, so the second user,
// another member, may read it neither while the run stops just after the
// temporary file's creation or just before its rename, nor after the run.
// A file of a group that nobody is not in cannot be given that group: it
// gets the team's, without the group bits. A file that is the team's
// already stays readable by the team, as it was (once written: the file is
// created without the group bits, which come with the group).
TEST(Replacing, GroupOfTheReplacedFileInASetgidFolder)
{
    if (!modtest::can_change_users())
        GTEST_SKIP() << "needs root to run as two other users in a group";
    if (!modtest::program_takes_raise_library())
        GTEST_SKIP() << "the preloaded library is not built, or the program takes none (a static build)";
    mod_builder m;
    m.song_name("whole").sample(0, "first", 10);
    struct row {
        const char* label;
        gid_t group;         // the replaced file's
        gid_t group_after;   // the new file's, before its rename and after
        mode_t bits_after;
        bool readable;       // by the second user, before the rename and after
    };
    for (const row& c : {row{"nobody's own group", modtest::nogroup, modtest::nogroup, 0640, false},
                         row{"a group nobody is not in", modtest::strangers_group, modtest::team_group, 0600, false},
                         row{"the team's group", modtest::team_group, modtest::team_group, 0640, true}}) {
        for (const std::string moment : {"create", "rename"}) {
            SCOPED_TRACE(std::string(c.label) + ", stopped at the " + moment);
            temp_dir base;
            const std::string program = program_for_anyone(base);
            ASSERT_EQ(::chmod(base.path().c_str(), 0777), 0);
            const std::string dir = base / "team";
            ASSERT_TRUE(std::filesystem::create_directory(dir));
            ASSERT_EQ(::chown(dir.c_str(), 0, modtest::team_group), 0);
            ASSERT_EQ(::chmod(dir.c_str(), 02770), 0);
            ASSERT_TRUE(m.write(dir + "/song.mod"));
            ASSERT_EQ(::chmod((dir + "/song.mod").c_str(), 0644), 0);
            const std::string name = dir + "/inst0.sam";
            ASSERT_TRUE(modtest::write_file(name, "old\n"));
            ASSERT_EQ(::chown(name.c_str(), modtest::nobody, c.group), 0);
            ASSERT_EQ(::chmod(name.c_str(), 0640), 0);
            modtest::stopping_run run(
                start_stopping_run_of_nobody(base, program, dir, "022", moment, {modtest::team_group}));
            ASSERT_TRUE(run.wait_until_stopped()) << read_file(base / "err");
            const std::string temp = temporary_file(dir);
            ASSERT_FALSE(temp.empty());
            struct stat st {};
            ASSERT_EQ(::stat(temp.c_str(), &st), 0);
            const int during = second_user_opens(temp, {modtest::team_group});
            ASSERT_NE(during, 125) << "cannot become the second user";
            if (moment == "rename") {
                EXPECT_EQ(st.st_gid, c.group_after);
                EXPECT_EQ(st.st_mode & 07777, c.bits_after);
                EXPECT_EQ(during == 0, c.readable) << "whether the second user could read the file";
            } else {
                EXPECT_NE(during, 0) << "the second user could read the file just made";
            }
            const shell_result r = run.continue_and_wait();
            EXPECT_EQ(r.exit_status, 0) << read_file(base / "err");
            ASSERT_EQ(::stat(name.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, modtest::nobody);
            EXPECT_EQ(st.st_gid, c.group_after);
            EXPECT_EQ(st.st_mode & 07777, c.bits_after);
            EXPECT_EQ(second_user_opens(name, {modtest::team_group}) == 0, c.readable);
            EXPECT_EQ(read_file(name), m.emitted(0));
        }
    }
}

// Runs as an unprivileged user (nobody, when the tests run as root), where
// permissions count: a file that may not be written is refused as before,
// and in a folder that takes no new file an existing file is written in
// place, as before, while a missing one cannot be created.
TEST(Replacing, PermissionsAsBefore)
{
    mod_builder m;
    m.song_name("whole").sample(0, "first", 10);
    temp_dir reference;
    ASSERT_TRUE(m.write(reference / "song.mod"));
    ASSERT_EQ(modtest::run_shell("exec \"$BRINDLE\" -np -f s song.mod >/dev/null", reference.path()).exit_status, 0);
    const std::string clean = read_file(reference / "inst0.sam");
    struct row {
        const char* label;
        mode_t folder;
        bool exists;
        mode_t file;
        int exit_status;
    };
    for (const row& c : {row{"read-only file", 0777, true, 0444, 1},
                         row{"read-only folder, writable file", 0555, true, 0666, 0},
                         row{"read-only folder, no file", 0555, false, 0, 1}}) {
        SCOPED_TRACE(c.label);
        temp_dir base;
        const std::string dir = base / "run";
        ASSERT_TRUE(std::filesystem::create_directory(dir));
        ASSERT_TRUE(m.write(dir + "/song.mod"));
        const std::string program = program_for_anyone(base);
        ASSERT_EQ(::chmod(base.path().c_str(), 0777), 0);
        ino_t inode = 0;
        if (c.exists) {
            ASSERT_TRUE(modtest::write_file(dir + "/inst0.sam", "old\n"));
            ASSERT_EQ(::chmod((dir + "/inst0.sam").c_str(), c.file), 0);
            struct stat st {};
            ASSERT_EQ(::stat((dir + "/inst0.sam").c_str(), &st), 0);
            inode = st.st_ino;
        }
        ASSERT_EQ(::chmod(dir.c_str(), c.folder), 0);
        const shell_result r = modtest::run_shell("exec '" + program + "' -np -f s song.mod >/dev/null 2>../err", dir,
                                                  modtest::become_unprivileged);
        ASSERT_NE(r.exit_status, 125) << "cannot become an unprivileged user";
        EXPECT_EQ(r.exit_status, c.exit_status);
        if (c.exit_status == 1) {
            EXPECT_EQ(read_file(base / "err"), "Error: Can't open file inst0.sam for writing\n\n");
            EXPECT_EQ(modtest::file_exists(dir + "/inst0.sam"), c.exists);
            if (c.exists) {
                EXPECT_EQ(read_file(dir + "/inst0.sam"), "old\n");
            }
        } else {
            EXPECT_EQ(read_file(base / "err"), "");
            // Written in place: the same file, with the new content.
            struct stat st {};
            ASSERT_EQ(::stat((dir + "/inst0.sam").c_str(), &st), 0);
            EXPECT_EQ(st.st_ino, inode);
            EXPECT_EQ(read_file(dir + "/inst0.sam"), clean);
        }
        std::set<std::string> expected{"song.mod"};
        if (c.exists)
            expected.insert("inst0.sam");
        EXPECT_EQ(folder_entries(dir), expected);
        ::chmod(dir.c_str(), 0755);
    }
}

// In a folder with the sticky bit, a file of another user that this user
// may write cannot be renamed over: it is written in place, as it always
// was. Needs root to make the file another user's.
// A file in a sticky folder that everyone may write, of another user than
// the one running: written in place when it belongs to the folder's owner
// (root here). A stranger's file (of a third user) is written in place too,
// unless the kernel's fs.protected_regular is on, which refuses it, and
// then so does the program.
TEST(Replacing, StickyFolderFileOfAnotherUserWrittenInPlace)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run as another user than the file's owner";
    const std::string setting = read_file("/proc/sys/fs/protected_regular");
    const bool strangers_refused = !setting.empty() && std::stoi(setting) >= 1;
    mod_builder m;
    m.song_name("whole").sample(0, "first", 10);
    temp_dir reference;
    ASSERT_TRUE(m.write(reference / "song.mod"));
    ASSERT_EQ(modtest::run_shell("exec \"$BRINDLE\" -np -f s song.mod >/dev/null", reference.path()).exit_status, 0);
    for (const bool strangers : {false, true}) {
        SCOPED_TRACE(strangers ? "a third user's file" : "the folder owner's file");
        const bool refused = strangers && strangers_refused;
        temp_dir base;
        const std::string program = program_for_anyone(base);
        const std::string dir = base / "shared";
        ASSERT_TRUE(std::filesystem::create_directory(dir));
        ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
        ASSERT_TRUE(m.write(dir + "/song.mod"));
        ASSERT_EQ(::chmod((dir + "/song.mod").c_str(), 0644), 0);
        ASSERT_TRUE(modtest::write_file(dir + "/inst0.sam", "old\n"));
        ASSERT_EQ(::chmod((dir + "/inst0.sam").c_str(), 0666), 0);
        if (strangers) {
            ASSERT_EQ(::chown((dir + "/inst0.sam").c_str(), modtest::second_user, modtest::second_group), 0);
        }
        struct stat before {};
        ASSERT_EQ(::stat((dir + "/inst0.sam").c_str(), &before), 0);
        const shell_result r = modtest::run_shell("exec '" + program + "' -np -f s song.mod >/dev/null 2>err", dir,
                                                  [] { modtest::become(modtest::nobody, modtest::nogroup); });
        ASSERT_NE(r.exit_status, 125) << "cannot become an unprivileged user";
        EXPECT_EQ(r.exit_status, refused ? 1 : 0) << read_file(dir + "/err");
        EXPECT_EQ(read_file(dir + "/err"), refused ? "Error: Can't open file inst0.sam for writing\n\n" : "");
        struct stat after {};
        ASSERT_EQ(::stat((dir + "/inst0.sam").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(read_file(dir + "/inst0.sam"), refused ? "old\n" : read_file(reference / "inst0.sam"));
        EXPECT_EQ(folder_entries(dir), (std::set<std::string>{"song.mod", "inst0.sam", "err"}));
    }
}

// A file system with no inode left takes no temporary file. That is no
// matter of permissions: the run ends with the open message and the
// previous file keeps its content, instead of being emptied and rewritten
// in place on a disk that may be full. Needs root to mount a small tmpfs.
TEST(Replacing, NoInodeLeftKeepsThePreviousFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a file system";
    mod_builder m;
    m.song_name("whole").sample(0, "first", 10);
    temp_dir base;
    const std::string dir = base / "small";
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    // The folder itself, the module and the previous file: no inode left.
    if (modtest::run_shell("exec mount -t tmpfs -o size=64k,nr_inodes=3 tmpfs small 2>/dev/null", base.path())
            .exit_status != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    struct unmount_at_end {
        std::string at;
        ~unmount_at_end() { ::umount(at.c_str()); }
    } const unmount{dir};
    ASSERT_TRUE(m.write(dir + "/song.mod"));
    ASSERT_TRUE(modtest::write_file(dir + "/inst0.sam", "old\n"));
    const shell_result r =
        modtest::run_shell("exec \"$BRINDLE\" -np -f s small/song.mod >/dev/null 2>err -p small/inst", base.path());
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(read_file(base / "err"), "Error: Can't open file small/inst0.sam for writing\n\n");
    EXPECT_EQ(read_file(dir + "/inst0.sam"), "old\n");
    EXPECT_EQ(folder_entries(dir), (std::set<std::string>{"song.mod", "inst0.sam"}));
}

} // namespace
