// The input module and the log are never written, whatever the shell does
// with the standard streams: ">>", "1<>" and "2>>" onto the module end the
// run before anything is written, "2>" onto a sample file is refused, and
// closed standard streams are held by /dev/null so that no file the program
// opens takes their place. The listing to /dev/null, a pipe, a terminal or
// a file is what it always was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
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
using modtest::read_file;
using modtest::shell_result;
using modtest::temp_dir;

using modtest::write_message;

mod_builder small_module()
{
    mod_builder m;
    m.song_name("redirect").sample(0, "one", 10).sample(1, "two", 200).sample(2, "three", 20);
    m.note(0, 0, 0, 1, 428);
    return m;
}

// What a run with the streams where the shell put them left behind.
struct redirect_case {
    const char* label;
    std::string command;  // after "$BRINDLE"; the module is song.mod
    int exit_status;
    std::string err;      // standard error's file `log`, when the command has one
    bool emptied;         // the shell emptied the module before the run
    const char* log = "err";
};

const std::string into_module = "Error: standard output is the input file song.mod; not writing the listing into it\n";

class OntoTheModule : public ::testing::TestWithParam<redirect_case> {};

void PrintTo(const redirect_case& c, std::ostream* os) { *os << c.label; }

TEST_P(OntoTheModule, ModuleIsLeftAsItWas)
{
    const redirect_case& c = GetParam();
    temp_dir dir;
    const mod_builder m = small_module();
    ASSERT_TRUE(m.write(dir / "song.mod"));
    const std::string module = read_file(dir / "song.mod");
    ASSERT_EQ(::link((dir / "song.mod").c_str(), (dir / "hard.mod").c_str()), 0);
    const shell_result r = modtest::run_shell("\"$BRINDLE\" " + c.command, dir.path());
    EXPECT_EQ(r.exit_status, c.exit_status);
    if (modtest::file_exists(dir / c.log)) {
        EXPECT_EQ(read_file(dir / c.log), c.err);
    }
    EXPECT_EQ(read_file(dir / "song.mod"), c.emptied ? std::string() : module);
}

INSTANTIATE_TEST_SUITE_P(
    Shell, OntoTheModule,
    ::testing::Values(
        redirect_case{"Append", "song.mod >>song.mod 2>err", 1, into_module, false},
        redirect_case{"ReadWrite", "-u -v song.mod 1<>song.mod 2>err", 1, into_module, false},
        redirect_case{"AppendSampleRun", "-f w song.mod >>song.mod 2>err", 1, into_module, false},
        redirect_case{"AppendThroughAHardLink", "hard.mod >>song.mod 2>err", 1,
                      "Error: standard output is the input file hard.mod; not writing the listing into it\n", false},
        // The log: no message at all, since it would land in the module.
        redirect_case{"AppendErrors", "-v song.mod 2>>song.mod >out", 1, "", false},
        redirect_case{"AppendBoth", "-v song.mod >>song.mod 2>&1", 1, "", false},
        redirect_case{"AppendErrorsListingInto", "-v song.mod 2>>song.mod 1<>song.mod", 1, "", false},
        // ">" has emptied the module before the program starts: the message
        // still gives the true reason.
        redirect_case{"Truncate", "song.mod >song.mod 2>err", 1, into_module, true},
        // The messages that come before the module is opened: none lands in
        // it, wherever it stands among the arguments, even after the
        // argument that the scan refuses; a log named like an option's value
        // is a log.
        redirect_case{"UsageScreen", "-y song.mod 2>>song.mod", 1, "", false},
        redirect_case{"UsageScreenForAValue", "-f x song.mod 2>>song.mod", 1, "", false},
        redirect_case{"UsageScreenForAMissingValue", "song.mod -c 2>>song.mod", 1, "", false},
        redirect_case{"UsageScreenForASecondInput", "other.mod song.mod 2>>song.mod", 1, "", false},
        redirect_case{"UsageScreenThroughAHardLink", "-y hard.mod 2>>song.mod", 1, "", false},
        redirect_case{"BadChannelCount", "-c 200 song.mod 2>>song.mod", 1, "", false},
        redirect_case{"BadInstrumentCount", "-c 4 -i 40 song.mod 2>>song.mod", 1, "", false},
        redirect_case{"LogNamedLikeAValue", "-v -f w song.mod >/dev/null 2>>w", 0,
                      "Tag: M.K.  Instruments: 31  Channels: 4\n", false, "w"}),
    [](const ::testing::TestParamInfo<redirect_case>& p) { return std::string(p.param.label); });

// A module that may not be read, with standard error appended to it: the
// message about the open does not land in the module. The run is an
// unprivileged user's, for whom the mode 0200 counts.
TEST(Log, UnreadableModuleGetsNoMessage)
{
    temp_dir base;
    const std::string program = modtest::can_change_users() ? modtest::program_for_anyone(base) : BRINDLE_BINARY;
    const std::string dir = base / "run";
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    ASSERT_TRUE(small_module().write(dir + "/song.mod"));
    const std::string module = read_file(dir + "/song.mod");
    if (modtest::can_change_users()) {
        ASSERT_EQ(::chown(dir.c_str(), modtest::nobody, modtest::nogroup), 0);
        ASSERT_EQ(::chown((dir + "/song.mod").c_str(), modtest::nobody, modtest::nogroup), 0);
    }
    ASSERT_EQ(::chmod((dir + "/song.mod").c_str(), 0200), 0);
    for (const char* args : {"song.mod", "-v -f w song.mod"}) {
        SCOPED_TRACE(args);
        const shell_result r = modtest::run_shell("exec '" + program + "' " + args + " >/dev/null 2>>song.mod", dir,
                                                  modtest::become_unprivileged);
        ASSERT_NE(r.exit_status, 125) << "cannot become an unprivileged user";
        EXPECT_EQ(r.exit_status, 1);
        ASSERT_EQ(::chmod((dir + "/song.mod").c_str(), 0644), 0);
        EXPECT_EQ(read_file(dir + "/song.mod"), module);
        ASSERT_EQ(::chmod((dir + "/song.mod").c_str(), 0200), 0);
    }
}

// "2>" onto a sample file's name: the log is not replaced by sample data,
// and the files before it are written whole.
TEST(Log, SampleFileThatIsStandardErrorsFile)
{
    for (const modtest::format_fact& f : modtest::format_facts) {
        if (!f.writes_files())
            continue;
        const char* const format = f.option;
        SCOPED_TRACE(format);
        temp_dir dir;
        ASSERT_TRUE(small_module().write(dir / "song.mod"));
        const std::string suffix = f.suffix;
        const std::string log = "inst2" + suffix;
        const shell_result r =
            modtest::run_shell(std::string("\"$BRINDLE\" -f ") + format + " song.mod >song.dis 2>" + log, dir.path());
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(read_file(dir / log), "Error: sample file " + log + " is standard error's file; not overwriting it\n");
        EXPECT_EQ(folder_entries(dir.path()),
                  (std::set<std::string>{"song.mod", "song.dis", "inst0" + suffix, "inst1" + suffix, log}));
    }
}

// A FIFO at a sample file's name that is standard output or standard error
// itself (mkfifo q1.sam; ... >q1.sam, with a reader on it), or a device
// node that is: refused as a file that is the listing or the log is, so the
// stream carries the listing or the messages alone, never the sample's
// bytes. The file before it is whole. A symbolic link to the listing's FIFO
// is replaced by the sample file, as any link is, and the FIFO carries the
// listing alone.
TEST(Log, SampleFileThatIsAStreamOfTheRun)
{
    struct row {
        const char* label;
        const char* setup;  // makes q1.sam, or the FIFO a link at q1.sam leads to
        const char* run;    // the program's redirections
        const char* read;   // what the reader reads, "" for none
        int exit_status;
        std::string err;    // standard error, where the test can see it
        bool root;          // mknod needs root
    };
    const std::string listing_refused = "Error: sample file q1.sam is the listing; not overwriting it\n";
    const std::string log_refused = "Error: sample file q1.sam is standard error's file; not overwriting it\n";
    const std::vector<row> rows{
        {"standard output's FIFO", "mkfifo q1.sam", ">q1.sam 2>err", "q1.sam", 1, listing_refused, false},
        {"standard error's FIFO", "mkfifo q1.sam", ">song.dis 2>q1.sam", "q1.sam", 1, log_refused, false},
        {"standard output's device", "mknod q1.sam c 1 3", ">q1.sam 2>err", "", 1, listing_refused, true},
        {"a link to standard output's FIFO", "mkfifo pipe && ln -s pipe q1.sam", ">pipe 2>err", "pipe", 0, "", false},
    };
    const mod_builder m = small_module();
    temp_dir reference;
    ASSERT_TRUE(m.write(reference / "song.mod"));
    ASSERT_EQ(modtest::run_shell("\"$BRINDLE\" -f s -p q song.mod >song.dis", reference.path()).exit_status, 0);
    const std::string listing = read_file(reference / "song.dis");
    for (const row& c : rows) {
        SCOPED_TRACE(c.label);
        if (c.root && ::geteuid() != 0) {
            continue;
        }
        temp_dir dir;
        ASSERT_TRUE(m.write(dir / "song.mod"));
        ASSERT_EQ(modtest::run_shell(c.setup, dir.path()).exit_status, 0);
        std::string script = std::string("\"$BRINDLE\" -f s -p q song.mod ") + c.run + "; status=$?; wait; exit $status";
        if (*c.read != '\0')
            script = std::string("cat ") + c.read + " >got & " + script;
        const shell_result r = modtest::run_shell(script, dir.path(), [] { ::alarm(60); });
        EXPECT_EQ(r.exit_status, c.exit_status);
        const bool log_in_fifo = std::string(c.run).find("2>q1.sam") != std::string::npos;
        if (!log_in_fifo) {
            EXPECT_EQ(read_file(dir / "err"), c.err);
        }
        if (*c.read != '\0') {
            EXPECT_EQ(read_file(dir / "got"), log_in_fifo ? c.err : listing);
        }
        if (log_in_fifo) {
            EXPECT_EQ(read_file(dir / "song.dis"), listing);
        }
        EXPECT_EQ(read_file(dir / "q0.sam"), m.emitted(0));
        struct stat st {};
        ASSERT_EQ(::lstat((dir / "q1.sam").c_str(), &st), 0);
        if (c.exit_status == 0) {
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(read_file(dir / "q1.sam"), m.emitted(1));
            EXPECT_EQ(read_file(dir / "q2.sam"), m.emitted(2));
        } else {
            EXPECT_FALSE(S_ISREG(st.st_mode));
            EXPECT_FALSE(modtest::file_exists(dir / "q2.sam"));
        }
    }
}

// A device is no file to damage: /dev/null as the input with the listing on
// /dev/null gives the message about the file, as it always did.
TEST(Devices, NullInputWithListingOnNull)
{
    temp_dir dir;
    const shell_result r = modtest::run_shell("\"$BRINDLE\" /dev/null >/dev/null 2>err", dir.path());
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(read_file(dir / "err"), "Badly formed MOD file: cant read tag\n");
}

// The terminal of a process's session, as /proc shows it: 0 for none.
long controlling_terminal(pid_t pid)
{
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end_of_name = stat.rfind(')');
    if (end_of_name == std::string::npos)
        return -1;
    // After the name: state, parent, process group, session, terminal.
    std::istringstream fields(stat.substr(end_of_name + 1));
    std::string state;
    long parent = 0, group = 0, session = 0, terminal = -1;
    fields >> state >> parent >> group >> session >> terminal;
    return terminal;
}

// The master side of a new pseudo-terminal, closed at the end; name() is
// its terminal.
class pseudo_terminal {
public:
    pseudo_terminal() : master_(::posix_openpt(O_RDWR | O_NOCTTY)) {}
    ~pseudo_terminal()
    {
        if (master_ >= 0)
            ::close(master_);
    }
    pseudo_terminal(const pseudo_terminal&) = delete;
    pseudo_terminal& operator=(const pseudo_terminal&) = delete;

    bool open() const { return master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0; }
    std::string name() const { return ::ptsname(master_); }

private:
    int master_;
};

// A terminal as the input: the run waits for no typing (it ends with the
// message about the file at once) and the terminal does not become its
// controlling terminal, which a session leader without one would get from
// an open for reading without O_NOCTTY. The run leads a session of its own
// and stops itself just after the open, while the test looks.
TEST(Devices, TerminalInputWaitsForNothingAndIsNotTaken)
{
    if (!modtest::program_takes_raise_library())
        GTEST_SKIP() << "the preloaded library is not built, or the program takes none (a static build)";
    const pseudo_terminal pty;
    if (!pty.open())
        GTEST_SKIP() << "no terminals here";
    const std::string terminal = pty.name();
    temp_dir dir;
    modtest::stopping_run run(modtest::start_shell(
        modtest::raise_preload("RAISE_IN=opened RAISE_OPEN=" + terminal + " RAISE_SIGNAL=" + std::to_string(SIGSTOP),
                               "$PWD/loaded") +
            "exec \"$BRINDLE\" " + terminal + " >out 2>err",
        dir.path(), [] {
            ::setsid();
            ::alarm(60);
        }));
    ASSERT_TRUE(run.wait_until_stopped()) << read_file(dir / "err");
    EXPECT_EQ(controlling_terminal(run.pid()), 0);
    const shell_result r = run.continue_and_wait();
    EXPECT_NE(r.signal, SIGALRM) << "the run waited for typing";
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(read_file(dir / "err"), "Badly formed MOD file: cant seek to tag\n");
    EXPECT_EQ(read_file(dir / "out"), "");
}

// With -c and -i the header is read without a look at the tag first: the
// terminal fails the seek to the song name.
TEST(Devices, TerminalInputWithAGivenFormatIsBadlyFormed)
{
    const pseudo_terminal pty;
    if (!pty.open())
        GTEST_SKIP() << "no terminals here";
    const modtest::run_result r = modtest::run_brindle({"-c", "4", "-i", "31", pty.name()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Badly formed MOD file\n");
    EXPECT_EQ(r.out, "");
}

// A closed standard output still ends with the write message: a listing
// that went nowhere is no success. The sample files are written whole.
TEST(ClosedStreams, ClosedListingFailsWithTheWriteMessage)
{
    for (const char* closing : {">&-", "<&- >&-"}) {
        SCOPED_TRACE(closing);
        temp_dir dir;
        ASSERT_TRUE(small_module().write(dir / "song.mod"));
        const shell_result r =
            modtest::run_shell(std::string("\"$BRINDLE\" -f s song.mod ") + closing + " 2>err", dir.path());
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(read_file(dir / "err"), write_message);
        EXPECT_EQ(read_file(dir / "inst1.sam"), small_module().emitted(1));
    }
}

std::string link_of(pid_t pid, int fd)
{
    char target[PATH_MAX + 1] = {};
    const std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(path.c_str(), target, PATH_MAX);
    return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

// The access mode of a descriptor of another process, from its fdinfo.
int access_mode(pid_t pid, int fd)
{
    const std::string info = read_file("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
    const std::size_t at = info.find("flags:");
    if (at == std::string::npos)
        return -1;
    return static_cast<int>(std::strtol(info.c_str() + at + 6, nullptr, 8) & O_ACCMODE);
}

// With standard output and standard error closed, descriptors 1 and 2 are
// held by /dev/null, read-only, and the input and the sample files take
// higher ones. Seen while the program writes into a FIFO at the second
// sample's name: it cannot end before the test has read the FIFO.
TEST(ClosedStreams, PlaceholdersHoldDescriptorsOneAndTwo)
{
    temp_dir dir;
    mod_builder m;
    // Text of the longest sample, far more than a pipe holds.
    m.song_name("redirect").sample(0, "one", 10).sample(1, "long", 65535);
    ASSERT_TRUE(m.write(dir / "song.mod"));
    ASSERT_EQ(::mkfifo((dir / "inst1.txt").c_str(), 0644), 0);
    const pid_t pid = modtest::start_shell("exec \"$BRINDLE\" -np -f a song.mod >&- 2>&-", dir.path());
    ASSERT_GT(pid, 0);
    // Returns once the program has opened the FIFO for writing.
    const int fifo = ::open((dir / "inst1.txt").c_str(), O_RDONLY);
    ASSERT_GE(fifo, 0);
    EXPECT_EQ(link_of(pid, 1), "/dev/null");
    EXPECT_EQ(link_of(pid, 2), "/dev/null");
    EXPECT_EQ(access_mode(pid, 1), O_RDONLY);
    EXPECT_EQ(access_mode(pid, 2), O_RDONLY);
    // The input and the FIFO, wherever they are, are above 2.
    const std::string real = std::filesystem::canonical(dir.path()).string();
    std::set<std::string> above;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        const int fd = std::atoi(e.path().filename().c_str());
        if (fd > 2)
            above.insert(link_of(pid, fd));
    }
    EXPECT_EQ(above.count(real + "/song.mod"), 1u);
    EXPECT_EQ(above.count(real + "/inst1.txt"), 1u);
    std::string text;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fifo, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(fifo);
    const shell_result r = modtest::wait_shell(pid);
    // The listing went nowhere: status 1 (its message had nowhere to go).
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 * 65534);
    EXPECT_EQ(read_file(dir / "inst0.txt").empty(), false);
}

// ---------------------------------------------------------------------------
// Unaffected: the listing and the sample files are what they always were,
// wherever the listing goes.

// Reads the master side of a terminal until the program's side closes.
std::string read_terminal(int master)
{
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    // The terminal turns each line end into CR LF.
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            plain.push_back(text[i]);
    return plain;
}

TEST(Unaffected, ListingWhereverItGoes)
{
    temp_dir dir;
    ASSERT_TRUE(small_module().write(dir / "song.mod"));
    ASSERT_EQ(modtest::run_shell("\"$BRINDLE\" -v song.mod >file.dis 2>err", dir.path()).exit_status, 0);
    const std::string listing = read_file(dir / "file.dis");
    ASSERT_FALSE(listing.empty());
    EXPECT_EQ(read_file(dir / "err"), "Tag: M.K.  Instruments: 31  Channels: 4\n");

    EXPECT_EQ(modtest::run_shell("\"$BRINDLE\" -v song.mod >/dev/null 2>null.err", dir.path()).exit_status, 0);
    EXPECT_EQ(read_file(dir / "null.err"), read_file(dir / "err"));
    EXPECT_EQ(modtest::run_shell("\"$BRINDLE\" -v song.mod 2>pipe.err | cat >pipe.dis", dir.path()).exit_status, 0);
    EXPECT_EQ(read_file(dir / "pipe.dis"), listing);
    EXPECT_EQ(read_file(dir / "pipe.err"), read_file(dir / "err"));

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        GTEST_SKIP() << "no terminals here";
    const std::string terminal = ::ptsname(master);
    const pid_t pid = modtest::start_shell("\"$BRINDLE\" -v song.mod >" + terminal + " 2>tty.err", dir.path());
    const std::string shown = read_terminal(master);
    const shell_result r = modtest::wait_shell(pid);
    ::close(master);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(shown, listing);
    EXPECT_EQ(read_file(dir / "tty.err"), read_file(dir / "err"));
}

// Samples into a fresh folder, then over the previous run's files: the same
// files, and nothing else in the folder. With -ns no file is touched.
TEST(Unaffected, SampleFilesFreshAndReplaced)
{
    const mod_builder m = small_module();
    for (const modtest::format_fact& f : modtest::file_format_options()) {
        const char* const format = f.option;
        SCOPED_TRACE(format);
        const std::string suffix = f.suffix;
        temp_dir dir;
        ASSERT_TRUE(m.write(dir / "song.mod"));
        const std::string run = std::string("\"$BRINDLE\" -f ") + format + " song.mod >song.dis 2>err";
        ASSERT_EQ(modtest::run_shell(run, dir.path()).exit_status, 0);
        const std::set<std::string> names{"song.mod", "song.dis", "err", "inst0" + suffix, "inst1" + suffix,
                                          "inst2" + suffix};
        EXPECT_EQ(folder_entries(dir.path()), names);
        std::vector<std::string> first;
        for (int i = 0; i < 3; ++i)
            first.push_back(read_file(dir / ("inst" + std::to_string(i) + suffix)));
        if (format[0] == 's') {
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(first[static_cast<std::size_t>(i)], m.emitted(i));
        }
        const std::string listing = read_file(dir / "song.dis");

        ASSERT_EQ(modtest::run_shell(run, dir.path()).exit_status, 0);
        EXPECT_EQ(folder_entries(dir.path()), names);
        EXPECT_EQ(read_file(dir / "song.dis"), listing);
        EXPECT_EQ(read_file(dir / "err"), "");
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(read_file(dir / ("inst" + std::to_string(i) + suffix)), first[static_cast<std::size_t>(i)]);

        // -ns: the files are named in the listing, and none is written.
        ASSERT_TRUE(std::filesystem::remove(dir / ("inst1" + suffix)));
        ASSERT_EQ(modtest::run_shell(std::string("\"$BRINDLE\" -ns -f ") + format + " song.mod >song.dis 2>err",
                                     dir.path())
                      .exit_status,
                  0);
        std::set<std::string> without = names;
        without.erase("inst1" + suffix);
        EXPECT_EQ(folder_entries(dir.path()), without);
    }
}

} // namespace
