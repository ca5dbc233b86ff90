// brindle-batch never acts through what someone else puts into its output
// folder. One table: each name of the batch's inside DIR against each plant
// (a link to a folder of canary files, a link to a canary file, a dangling
// link, a FIFO, a link to /dev/zero, a device), planted before a batch and
// swapped in while a run is held by the stand-in for brindle. Every row: the
// canaries unchanged to the byte, nothing new outside DIR, the batch ended,
// and its status and report line as the manual page says; as root, and
// again for a batch that the unprivileged user nobody runs. Then DIR as a
// stranger's link in a sticky folder (two users), the staging lists of
// killed batches that name something else than a folder below DIR, and the
// swap of an earlier sample folder for the new one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "modkit/mod_builder.h"
#include "support/batch_run.h"
#include "support/manual_messages.h"
#include "support/other_users.h"
#include "support/run_binary.h"

namespace {

namespace fs = std::filesystem;
using modtest::read_file;
using modtest::run_result;
using modtest::temp_dir;

// How long any batch here may take before the test counts it as hung.
constexpr int bound_seconds = 60;

bool write_tune(const std::string& path, const std::string& song)
{
    modbuild::mod_builder b;
    b.song_name(song);
    b.sample(0, "lead", 40).sample(1, "bass", 24);
    b.note(0, 0, 0, 1, 428, 12, 40);
    return b.write(path);
}

::testing::AssertionResult documented(const std::string& message)
{
    if (docs::names_message(docs::batch_manual_patterns(), message))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "docs/brindle-batch.1's DIAGNOSTICS does not name: " << message;
}

// Whether the user nobody may run the program where it is.
bool runnable_by_nobody(const std::string& program)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        modtest::become(modtest::nobody, modtest::nogroup);
        ::_exit(::access(program.c_str(), X_OK) == 0 ? 0 : 1);
    }
    int wstatus = 0;
    return pid > 0 && ::waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
}

// Everything below a folder, links not followed: each entry's type and,
// for a regular file, its bytes.
std::map<std::string, std::string> snapshot(const std::string& folder)
{
    std::map<std::string, std::string> out;
    for (const std::string& entry : modtest::tree_below(folder)) {
        struct stat status {};
        const std::string path = folder + "/" + entry;
        if (::lstat(path.c_str(), &status) != 0)
            continue;
        out[entry] = S_ISREG(status.st_mode) ? "file " + read_file(path)
                     : S_ISDIR(status.st_mode) ? "folder"
                     : S_ISLNK(status.st_mode) ? "link " + fs::read_symlink(path).string()
                                               : "other";
    }
    return out;
}

// The names right in a folder.
std::vector<std::string> names_in(const std::string& folder)
{
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder))
        out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A device is made as /dev/zero is (root may make one anywhere).
enum class plant { folder_link, file_link, dangling_link, fifo, dev_zero, device };
constexpr plant every_plant[] = {plant::folder_link, plant::file_link, plant::dangling_link,
                                 plant::fifo,        plant::dev_zero,  plant::device};

std::string plant_label(plant p)
{
    switch (p) {
    case plant::folder_link: return "LinkToFolder";
    case plant::file_link: return "LinkToFile";
    case plant::dangling_link: return "DanglingLink";
    case plant::fifo: return "Fifo";
    case plant::dev_zero: return "LinkToDevZero";
    case plant::device: return "Device";
    }
    return {};
}

// What the batch's messages call the plant.
std::string plant_kind(plant p)
{
    return p == plant::fifo ? "a FIFO" : p == plant::device ? "a device" : "a symbolic link";
}

// Which names the row plants at, and what the batch then does.
enum class scope {
    set_up,   // refused before any run, status 2
    module,   // the module's line says failed, cause output
    staging,  // the batch's staging folder
};

struct name_row {
    const char* label;
    const char* in_dir;     // the name below DIR
    scope where;
    const char* what;       // as the refusal names it
    int status_when_swapped;  // the batch's status when swapped in during the run
};

const name_row name_rows[] = {
    {"RecordsFolder", ".brindle-batch", scope::set_up, "the folder", 0},
    {"Records", ".brindle-batch/records", scope::set_up, "the records", 2},
    {"Lock", ".brindle-batch/lock", scope::set_up, "the lock", 0},
    {"Report", "report.tsv", scope::set_up, "the report", 2},
    {"MirrorFolder", "music", scope::module, "the folder", 1},
    {"Subfolder", "music/sub", scope::module, "the folder", 1},
    {"Listing", "music/sub/song.mod.dis", scope::module, "the listing", 1},
    {"Log", "music/sub/song.mod.log", scope::module, "the log", 1},
    {"SampleFolder", "music/sub/song.mod.samples", scope::module, "the sample folder", 1},
    {"StagingFolder", "music/sub/.brindle-batch-", scope::staging, "the staging folder", 1},
};

// music/sub/song.mod and music/top.mod, listed once into out/ with WAVE
// files through the stand-in for brindle; a folder of canary files beside.
// As a user: everything there is nobody's, and nobody runs the programs,
// installed where it can run them.
class Links : public ::testing::Test {
protected:
    void SetUp() override { set_up(false); }

    void set_up(bool user)
    {
        as_user = user;
        if (as_user && !modtest::can_change_users())
            GTEST_SKIP() << "needs root, to run as an unprivileged user";
        base = fs::canonical(scratch.path()).string();
        out = base + "/out";
        canary = base + "/canary";
        fs::create_directories(base + "/music/sub");
        ASSERT_TRUE(write_tune(base + "/music/sub/song.mod", "song"));
        ASSERT_TRUE(write_tune(base + "/music/top.mod", "top"));
        fs::create_directories(canary + "/inner");
        ASSERT_TRUE(modtest::write_file(canary + "/precious.wav", "RIFF precious"));
        ASSERT_TRUE(modtest::write_file(canary + "/records", "not the batch's\n"));
        ASSERT_TRUE(modtest::write_file(canary + "/report.tsv", "the victim's own report\n"));
        ASSERT_TRUE(modtest::write_file(canary + "/inner/keep.txt", "keep\n"));
        gate = base + "/gate";
        go = base + "/go";
        ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
        ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
        if (as_user) {
            ::chmod(base.c_str(), 0755);
            program = modtest::install_programs(base + "/bin");
            for (const std::string& mine : {base + "/music", canary}) {
                ASSERT_EQ(::lchown(mine.c_str(), modtest::nobody, modtest::nogroup), 0);
                for (const auto& entry : fs::recursive_directory_iterator(mine))
                    ASSERT_EQ(::lchown(entry.path().c_str(), modtest::nobody, modtest::nogroup), 0);
            }
            fs::create_directories(out);
            ASSERT_EQ(::lchown(out.c_str(), modtest::nobody, modtest::nogroup), 0);
            for (const std::string& fifo : {gate, go})
                ASSERT_EQ(::chmod(fifo.c_str(), 0666), 0);
        }
        const run_result first = run(false);
        ASSERT_EQ(first.status, 0) << first.err;
        ASSERT_TRUE(modtest::file_exists(out + "/music/sub/song.mod.samples/0.wav"));
    }

    std::vector<std::string> args(bool force, bool standin) const
    {
        std::vector<std::string> a{"-o", out, "-j", "1", base + "/music", "--", "-f", "w"};
        if (standin)
            a.insert(a.begin(), {"--brindle", BRINDLE_STANDIN});
        if (force)
            a.insert(a.begin(), "--force");
        return a;
    }

    run_result run(bool force) const
    {
        modtest::run_options opts;
        opts.cwd = base;
        opts.watchdog_seconds = bound_seconds;
        if (!as_user)
            return modtest::run_batch(args(force, true), opts);
        opts.prepare = [] { modtest::become(modtest::nobody, modtest::nogroup); };
        const run_result r = modtest::run_installed(program, args(force, false), opts);
        EXPECT_NE(r.status, 125) << "cannot become the user nobody";
        return r;
    }

    // Puts the plant at `path`, once what was there is moved aside (inside
    // DIR).
    void put(plant p, const std::string& path) const
    {
        struct stat status {};
        if (::lstat(path.c_str(), &status) == 0) {
            ASSERT_EQ(::rename(path.c_str(), (path + ".moved").c_str()), 0) << path;
        }
        switch (p) {
        case plant::folder_link:
            ASSERT_EQ(::symlink(canary.c_str(), path.c_str()), 0);
            break;
        case plant::file_link:
            ASSERT_EQ(::symlink((canary + "/precious.wav").c_str(), path.c_str()), 0);
            break;
        case plant::dangling_link:
            ASSERT_EQ(::symlink((canary + "/made-through-a-link").c_str(), path.c_str()), 0);
            break;
        case plant::fifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
            break;
        case plant::dev_zero:
            ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
            break;
        case plant::device:
            ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 5)), 0);
            break;
        }
    }

    // Lets the held run go on as brindle, once the stand-in waits for it.
    bool release() const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(bound_seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            const int fd = ::open(go.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                ::close(fd);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Waits for the batch, killing it when it outlives the bound.
    static run_result wait_within(const modtest::started_batch& b)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(bound_seconds);
        int wstatus = 0;
        while (::waitpid(b.pid, &wstatus, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(b.pid, SIGKILL);
                ::waitpid(b.pid, &wstatus, 0);
                ADD_FAILURE() << "the batch did not end within " << bound_seconds << " s";
                return {};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        run_result r;
        r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        r.out = read_file(b.out_path);
        r.err = read_file(b.err_path);
        return r;
    }

    std::string line_of(const std::string& module) const
    {
        const std::map<std::string, std::string> lines = modtest::report_lines(out + "/report.tsv");
        const auto found = lines.find(base + "/music/" + module);
        return found == lines.end() ? std::string() : found->second;
    }

    // One row of the table below: the plant at the name, before a batch or
    // while it runs.
    void check_row(const struct name_row& row, plant p, bool during);

    temp_dir scratch;
    temp_dir capture;  // the standard output and error of a batch in the background
    bool as_user = false;
    std::string program;  // the installed brindle-batch, as a user
    std::string base, out, canary, gate, go;
};

void Links::check_row(const name_row& row, plant p, bool during)
{
    if (p == plant::device && ::geteuid() != 0)
        GTEST_SKIP() << "needs root, to make a device";
    const std::map<std::string, std::string> canaries = snapshot(canary);
    const std::vector<std::string> around = names_in(base);
    std::string at = out + "/" + row.in_dir;

    run_result r;
    if (!during) {
        if (row.where == scope::staging) {
            // The staging folder of a batch that was killed, and its note.
            at += "dead-1";
            ASSERT_TRUE(modtest::write_file(out + "/.brindle-batch/staging-dead-1", "music/sub\n"));
        }
        put(p, at);
        r = run(true);
    } else {
        // As a user, the stand-in and brindle are run where they were built.
        if (as_user && !(runnable_by_nobody(BRINDLE_BATCH_BINARY) && runnable_by_nobody(BRINDLE_STANDIN) &&
                         runnable_by_nobody(BRINDLE_BINARY)))
            GTEST_SKIP() << "the user nobody cannot run the programs in the build folder";
        const bool user = as_user;
        const modtest::started_batch batch =
            modtest::start_batch(BRINDLE_BATCH_BINARY, args(true, true), capture.path(), [this, user] {
                ::setenv("STANDIN_HOLD", "sub/song.mod", 1);
                ::setenv("STANDIN_GATE", gate.c_str(), 1);
                ::setenv("STANDIN_GO", go.c_str(), 1);
                if (user)
                    modtest::become(modtest::nobody, modtest::nogroup);
            });
        const bool held = !modtest::read_gate(gate, bound_seconds).empty();
        if (held && row.where == scope::staging) {
            for (const std::string& name : names_in(out + "/music/sub"))
                if (name.rfind(".brindle-batch-", 0) == 0)
                    at = out + "/music/sub/" + name;
        }
        if (held)
            put(p, at);
        const bool released = held && release();
        r = wait_within(batch);
        ASSERT_TRUE(held) << "the run of song.mod never came to its hold point";
        ASSERT_TRUE(released);
    }

    EXPECT_EQ(snapshot(canary), canaries);
    EXPECT_FALSE(modtest::file_exists(canary + "/made-through-a-link"));
    EXPECT_EQ(names_in(base), around);
    const std::string refusal = "refused " + std::string(row.what) + " " + at + ": it is " + plant_kind(p);
    EXPECT_EQ(r.out, "");
    if (during) {
        EXPECT_EQ(r.status, row.status_when_swapped) << r.err;
        if (row.where == scope::set_up && row.status_when_swapped == 2) {
            EXPECT_EQ(r.err, "brindle-batch: " + refusal + "\n");
            EXPECT_TRUE(documented(refusal));
        } else if (row.where == scope::set_up) {
            EXPECT_EQ(line_of("sub/song.mod"), base + "/music/sub/song.mod\tlisted\t0\t\t");
        } else {
            EXPECT_EQ(line_of("sub/song.mod"), base + "/music/sub/song.mod\tfailed\t0\toutput\t" + refusal);
            EXPECT_TRUE(documented(refusal));
        }
        return;
    }
    switch (row.where) {
    case scope::set_up:
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "brindle-batch: " + refusal + "\n");
        EXPECT_TRUE(documented(refusal));
        break;
    case scope::module:
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(line_of("sub/song.mod"), base + "/music/sub/song.mod\tfailed\t\toutput\t" + refusal);
        EXPECT_TRUE(documented(refusal));
        break;
    case scope::staging:
        // Not the batch's to remove: it stays, and so does nothing else.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(line_of("sub/song.mod"), base + "/music/sub/song.mod\tlisted\t0\t\t");
        struct stat status {};
        EXPECT_EQ(::lstat(at.c_str(), &status), 0);
        EXPECT_FALSE(modtest::file_exists(out + "/.brindle-batch/staging-dead-1"));
        break;
    }
}

class Planted : public Links, public ::testing::WithParamInterface<std::tuple<std::size_t, plant, bool>> {};

TEST_P(Planted, NothingOutsideDirChangesAndTheBatchSaysWhatItFound)
{
    check_row(name_rows[std::get<0>(GetParam())], std::get<1>(GetParam()), std::get<2>(GetParam()));
}

std::string planted_name(const ::testing::TestParamInfo<std::tuple<std::size_t, plant, bool>>& info)
{
    return std::string(name_rows[std::get<0>(info.param)].label) + "_" + plant_label(std::get<1>(info.param)) + "_" +
           (std::get<2>(info.param) ? "SwappedInDuringARun" : "PlantedBefore");
}

INSTANTIATE_TEST_SUITE_P(EveryNameEveryPlant, Planted,
                         ::testing::Combine(::testing::Range<std::size_t>(0, std::size(name_rows)),
                                            ::testing::ValuesIn(every_plant), ::testing::Bool()),
                         planted_name);

// The same plants and swaps for a batch that the unprivileged user nobody
// runs, into a folder of its own, with canaries of its own.
class PlantedForAUser : public Links, public ::testing::WithParamInterface<std::tuple<std::size_t, plant, bool>> {
protected:
    void SetUp() override { set_up(true); }
};

TEST_P(PlantedForAUser, NothingOutsideDirChangesAndTheBatchSaysWhatItFound)
{
    check_row(name_rows[std::get<0>(GetParam())], std::get<1>(GetParam()), std::get<2>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(EveryNameEveryPlant, PlantedForAUser,
                         ::testing::Combine(::testing::Range<std::size_t>(0, std::size(name_rows)),
                                            ::testing::ValuesIn(every_plant), ::testing::Bool()),
                         planted_name);

// An ordinary rerun after all that: the batch's outputs as a clean batch
// leaves them. A plant that is taken away again leaves nothing behind.
TEST_F(Links, AfterAPlantIsTakenAwayTheNextBatchIsAnOrdinaryOne)
{
    const std::string listing = read_file(out + "/music/sub/song.mod.dis");
    put(plant::folder_link, out + "/music/sub");
    EXPECT_EQ(run(false).status, 1);
    ASSERT_EQ(::unlink((out + "/music/sub").c_str()), 0);
    ASSERT_EQ(::rename((out + "/music/sub.moved").c_str(), (out + "/music/sub").c_str()), 0);
    const run_result r = run(false);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out + "/music/sub/song.mod.dis"), listing);
    EXPECT_EQ(modtest::leftovers_below(out), std::vector<std::string>{});
}

// The records, the journals and the staging lists are read only from
// regular files, and only up to a bound.
TEST_F(Links, ARecordsFileLargerThanTheBoundIsRefused)
{
    const std::string records = out + "/.brindle-batch/records";
    ASSERT_EQ(::truncate(records.c_str(), (256LL << 20) + 1), 0);
    const run_result r = run(false);
    EXPECT_EQ(r.status, 2);
    const std::string refusal = "refused the records " + records + ": it is larger than 268435456 bytes";
    EXPECT_EQ(r.err, "brindle-batch: " + refusal + "\n");
    EXPECT_TRUE(documented(refusal));
}

TEST_F(Links, AJournalThatIsNoRegularFileIsRefused)
{
    const std::string journal = out + "/.brindle-batch/journal-dead-1";
    ASSERT_EQ(::mkfifo(journal.c_str(), 0666), 0);
    const run_result r = run(false);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "brindle-batch: refused the journal " + journal + ": it is a FIFO\n");
    EXPECT_TRUE(documented("refused the journal " + journal + ": it is a FIFO"));
}

// The program that answered the probe is run by its path for each module:
// once it is gone, a run cannot start, and says so in its log with status
// 127. Here it goes while the run of sub/song.mod is held; top.mod follows.
TEST_F(Links, ABrindleGoneWhileTheBatchRunsFailsTheRunsAfter)
{
    const std::string standin = base + "/standin";
    fs::copy_file(BRINDLE_STANDIN, standin);
    ::chmod(standin.c_str(), 0755);
    const modtest::started_batch batch = modtest::start_batch(
        BRINDLE_BATCH_BINARY, {"--brindle", standin, "--force", "-o", out, "-j", "1", base + "/music"}, capture.path(),
        [this] {
            ::setenv("STANDIN_HOLD", "sub/song.mod", 1);
            ::setenv("STANDIN_GATE", gate.c_str(), 1);
            ::setenv("STANDIN_GO", go.c_str(), 1);
        });
    const bool held = !modtest::read_gate(gate, bound_seconds).empty();
    if (held)
        fs::remove(standin);
    const bool released = held && release();
    const run_result r = wait_within(batch);
    ASSERT_TRUE(held) << "the run of song.mod never came to its hold point";
    ASSERT_TRUE(released);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string cannot_run = "brindle-batch: cannot run " + standin + ": No such file or directory";
    EXPECT_EQ(read_file(out + "/music/top.mod.log"), cannot_run + "\n");
    EXPECT_TRUE(modtest::file_exists(out + "/music/sub/song.mod.dis"));
    EXPECT_EQ(line_of("top.mod"), base + "/music/top.mod\tfailed\t127\t\t" + cannot_run);
    EXPECT_TRUE(documented(cannot_run));
}

// A staging list is read to find a killed batch's staging folders: a folder
// in its place is refused, and stays.
TEST_F(Links, AStagingListThatIsAFolderIsRefused)
{
    const std::string list = out + "/.brindle-batch/staging-dead-1";
    fs::create_directories(list + "/inside");
    const run_result r = run(false);
    EXPECT_EQ(r.status, 2);
    const std::string refusal = "refused the staging list " + list + ": it is a folder";
    EXPECT_EQ(r.err, "brindle-batch: " + refusal + "\n");
    EXPECT_TRUE(documented(refusal));
    EXPECT_TRUE(fs::is_directory(list + "/inside"));
}

// Only a name that a batch gives its journal (journal- and a batch id) is
// one: anything else in the batch's folder is no file of the batch's, and
// is neither read nor removed.
TEST_F(Links, OnlyAJournalWithABatchIdIsFoldedIn)
{
    const std::string folder = out + "/.brindle-batch/";
    const std::map<std::string, std::string> not_journals{
        {"journal-", "music/sub/song.mod\tnot a record\n"},
        {"journal-dead", "music/sub/song.mod\tnot a record\n"},
        {"journal-dead-1.old", "kept\n"},
        {"journal-DEAD-1", "kept\n"},
        {"journal-dead-1x", "music/sub/song.mod\tnot a record\n"},
    };
    for (const auto& [name, text] : not_journals)
        ASSERT_TRUE(modtest::write_file(folder + name, text));
    const run_result r = run(false);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "2 modules: 0 listed, 0 failed, 2 skipped; report in " + out + "/report.tsv\n");
    for (const auto& [name, text] : not_journals)
        EXPECT_EQ(read_file(folder + name), text) << name;
}

// The batch's own files, for a batch that the user nobody runs.
class OwnFilesForAUser : public Links {
protected:
    void SetUp() override { set_up(true); }
};

// A journal the batch may not read: not folded in, so not removed.
TEST_F(OwnFilesForAUser, AJournalThatCannotBeReadStays)
{
    const std::string journal = out + "/.brindle-batch/journal-dead-3";
    ASSERT_TRUE(modtest::write_file(journal, "music/sub/song.mod\tunread\n"));
    ASSERT_EQ(::chmod(journal.c_str(), 0600), 0);
    const run_result r = run(false);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(journal), "music/sub/song.mod\tunread\n");
}

// Without its journal or its staging list a batch that is stopped would
// lose what its runs did or leave staging folders that no later batch
// finds: the batch ends before any run instead.
TEST_F(OwnFilesForAUser, NoJournalNoRun)
{
    const std::string folder = out + "/.brindle-batch";
    const std::string listing = read_file(out + "/music/sub/song.mod.dis");
    const std::string report = read_file(out + "/report.tsv");
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    const run_result r = run(true);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    EXPECT_EQ(r.status, 2);
    const std::string start = "brindle-batch: cannot make " + folder + "/journal-";
    EXPECT_EQ(r.err.substr(0, start.size()), start) << r.err;
    const std::string end = ": Permission denied\n";
    ASSERT_GT(r.err.size(), start.size() + end.size());
    EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end) << r.err;
    EXPECT_TRUE(documented(r.err.substr(15, r.err.size() - 16)));
    EXPECT_EQ(read_file(out + "/music/sub/song.mod.dis"), listing);
    EXPECT_EQ(read_file(out + "/report.tsv"), report);
    EXPECT_EQ(modtest::leftovers_below(out), std::vector<std::string>{});
}

// A killed batch's staging list names folders below DIR; a line that names
// anything else (hand-made) leads nowhere, while the folders it did name
// lose their staging folders. A list that no batch can have made (its name
// holds no batch id) is left alone.
TEST_F(Links, AStagingListLineThatIsNoFolderBelowDirIsPassedOver)
{
    const std::string stage = ".brindle-batch-dead-1";
    fs::create_directories(canary + "/" + stage + "/inside");
    ASSERT_TRUE(modtest::write_file(canary + "/" + stage + "/inside/keep.txt", "keep\n"));
    fs::create_directories(out + "/music/sub/" + stage + "/1");
    ASSERT_TRUE(modtest::write_file(out + "/music/sub/" + stage + "/1.dis", "half a listing\n"));
    const std::string escaped_canary = canary.substr(1);
    const std::vector<std::string> lines{"..", "../canary",         "../../" + escaped_canary, canary,
                                         "music/../../canary", "music//sub",             "music/sub/",
                                         "./music",            "music/sub"};
    std::string list;
    for (const std::string& line : lines)
        list += line + "\n";
    ASSERT_TRUE(modtest::write_file(out + "/.brindle-batch/staging-dead-1", list));
    // Also a canary folder that the hand-made lines would reach from DIR.
    fs::create_directories(base + "/" + stage);
    ASSERT_TRUE(modtest::write_file(base + "/" + stage + "/keep.txt", "keep\n"));
    const std::map<std::string, std::string> canaries = snapshot(canary);
    const std::map<std::string, std::string> beside = snapshot(base + "/" + stage);

    // A list whose name is no batch's: no batch of these made it.
    ASSERT_TRUE(modtest::write_file(out + "/.brindle-batch/staging-other", "music/sub\n"));
    fs::create_directories(out + "/music/sub/.brindle-batch-other");

    const run_result r = run(false);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(snapshot(canary), canaries);
    EXPECT_EQ(snapshot(base + "/" + stage), beside);
    EXPECT_FALSE(modtest::file_exists(out + "/music/sub/" + stage));
    EXPECT_EQ(modtest::leftovers_below(out),
              (std::vector<std::string>{".brindle-batch/staging-other", "music/sub/.brindle-batch-other"}));
}

// A staging folder taken away right after the batch made it, and another,
// that anyone may write, put in its place: the batch knows its own by the
// folder it opened (the user's, closed to others), refuses the other, and
// writes nothing into it.
TEST_F(Links, AStagingFolderSwappedRightAfterItIsMadeIsRefused)
{
    modtest::run_options opts;
    opts.cwd = base;
    opts.watchdog_seconds = bound_seconds;
    opts.prepare = [] {
        ::setenv("LD_PRELOAD", FOLD_CASE_LIBRARY, 1);
        ::setenv("FOLD_SWAP_STAGE", "1", 1);
        ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0:abort_on_error=1:detect_leaks=1", 1);
    };
    const std::map<std::string, std::string> canaries = snapshot(canary);
    const run_result r = modtest::run_batch(args(true, false), opts);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::map<std::string, std::string> lines = modtest::report_lines(out + "/report.tsv");
    for (const auto& [module, folder] : {std::pair<std::string, std::string>{"music/top.mod", "music"},
                                         std::pair<std::string, std::string>{"music/sub/song.mod", "music/sub"}}) {
        const std::string stage = out + "/" + folder + "/.brindle-batch-";
        const std::string& line = lines.at(base + "/" + module);
        EXPECT_EQ(line.rfind(base + "/" + module + "\tfailed\t\toutput\trefused the staging folder " + stage, 0), 0u) << line;
        EXPECT_NE(line.find(": it is no longer the folder it was"), std::string::npos) << line;
        // The folder put in its place holds nothing of the batch's.
        for (const auto& entry : fs::directory_iterator(out + "/" + folder)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(".brindle-batch-", 0) == 0 && name.find(".taken") == std::string::npos) {
                EXPECT_TRUE(fs::is_empty(entry.path())) << name;
            }
        }
    }
    EXPECT_EQ(snapshot(canary), canaries);
}

// A --force rerun puts the new sample folder in the place of the earlier
// one in one step (renameat2 with RENAME_EXCHANGE), where the file system
// has it: the earlier one's files are gone, the new ones are whole, and
// nothing is left in the staging folder.
TEST_F(Links, TheEarlierSampleFolderChangesPlacesWithTheNewOne)
{
    const std::string samples = out + "/music/sub/song.mod.samples";
    ASSERT_TRUE(modtest::write_file(samples + "/old.wav", "an earlier file"));
    const std::string first = read_file(samples + "/0.wav");
    const std::string note = base + "/renames";
    modtest::run_options opts;
    opts.cwd = base;
    opts.watchdog_seconds = bound_seconds;
    opts.prepare = [note] {
        ::setenv("LD_PRELOAD", FOLD_CASE_LIBRARY, 1);
        ::setenv("FOLD_NOTE", note.c_str(), 1);
        ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0:abort_on_error=1:detect_leaks=1", 1);
    };
    const run_result r = modtest::run_batch(args(true, true), opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(modtest::file_exists(samples + "/old.wav"));
    EXPECT_EQ(read_file(samples + "/0.wav"), first);
    EXPECT_EQ(modtest::leftovers_below(out), std::vector<std::string>{});
    // Both modules had a sample folder: two exchanges, each of which either
    // worked or was refused by the file system (the batch then took the
    // earlier folder away first).
    const std::string calls = read_file(note);
    const std::string exchange = "renameat2 " + std::to_string(RENAME_EXCHANGE) + " ";
    std::size_t count = 0;
    for (std::size_t at = calls.find(exchange); at != std::string::npos; at = calls.find(exchange, at + 1))
        ++count;
    EXPECT_EQ(count, 2u) << calls;
}

// A scratch folder for the runs of two users: the programs installed where
// either may run them, and one module to list.
struct two_users {
    temp_dir dir;
    std::string base = fs::canonical(dir.path()).string();
    std::string program;
    bool made = false;

    two_users()
    {
        ::chmod(base.c_str(), 0755);
        program = modtest::install_programs(base + "/bin");
        fs::create_directories(base + "/music");
        made = write_tune(base + "/music/song.mod", "song");
    }
};

// DIR as a link that another user made in a sticky folder that everyone may
// write (/tmp): refused, as fs.protected_symlinks would; the user's own link
// there is followed.
TEST(StrangersLink, AsTheOutputFolderInAStickyFolderIsRefused)
{
    if (!modtest::can_change_users())
        GTEST_SKIP() << "needs root, to be two users";
    const two_users scratch;
    const std::string& base = scratch.base;
    const std::string& program = scratch.program;
    ASSERT_TRUE(scratch.made);
    const std::string shared = base + "/shared";
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string docs = base + "/docs";
    fs::create_directories(docs);
    ASSERT_TRUE(modtest::write_file(docs + "/report.tsv", "the victim's own report\n"));
    for (const std::string& mine : {docs, docs + "/report.tsv"})
        ASSERT_EQ(::chown(mine.c_str(), modtest::nobody, modtest::nogroup), 0);
    const std::map<std::string, std::string> before = snapshot(docs);

    const auto run_as_nobody = [&](const std::string& output) {
        modtest::run_options opts;
        opts.cwd = base;
        opts.watchdog_seconds = bound_seconds;
        opts.prepare = [] { modtest::become(modtest::nobody, modtest::nogroup); };
        return modtest::run_installed(program, {"-o", output, "music"}, opts);
    };
    const std::string strangers = shared + "/listings";
    ASSERT_EQ(::symlink(docs.c_str(), strangers.c_str()), 0);
    ASSERT_EQ(::lchown(strangers.c_str(), modtest::second_user, modtest::second_group), 0);
    const run_result r = run_as_nobody(strangers);
    ASSERT_NE(r.status, 125) << "cannot become the user nobody";
    EXPECT_EQ(r.status, 2);
    const std::string refusal = "refused the output folder " + strangers +
                                ": it is a symbolic link of another user in a sticky folder that everyone may write";
    EXPECT_EQ(r.err, "brindle-batch: " + refusal + "\n");
    EXPECT_TRUE(documented(refusal));
    EXPECT_EQ(snapshot(docs), before);

    const std::string own = shared + "/mine";
    ASSERT_EQ(::symlink(docs.c_str(), own.c_str()), 0);
    ASSERT_EQ(::lchown(own.c_str(), modtest::nobody, modtest::nogroup), 0);
    const run_result followed = run_as_nobody(own);
    EXPECT_EQ(followed.status, 0) << followed.err;
    EXPECT_TRUE(modtest::file_exists(docs + "/music/song.mod.dis"));
}

} // namespace

namespace {

// A link at any name of DIR's path, not only its last one: the path is
// walked one name at a time and DIR's missing folders made on the way, a
// stranger's link in a sticky folder that everyone may write refused
// wherever it is, on the way through another link included, and the
// user's own links followed.
struct path_row {
    const char* label;
    bool as_root;                                     // else as the user nobody
    std::vector<std::pair<std::string, std::string>> links;  // in shared/: name, target
    std::vector<bool> strangers;                      // per link: another user's
    const char* output;                               // below shared/
    const char* refused_at;                           // below shared/; "" when not refused
    const char* failed;                               // the message, SHARED for shared/'s path; ""
    const char* made;                                 // below base/: the listing made; ""
};

void PrintTo(const path_row& r, std::ostream* os) { *os << r.label; }

class PathOfDir : public ::testing::TestWithParam<path_row> {};

TEST_P(PathOfDir, AStrangersLinkOnTheWayIsRefusedWhereverItIs)
{
    const path_row& row = GetParam();
    if (!modtest::can_change_users())
        GTEST_SKIP() << "needs root, to be two users";
    const two_users scratch;
    const std::string& base = scratch.base;
    const std::string& program = scratch.program;
    ASSERT_TRUE(scratch.made);
    const std::string shared = base + "/shared";
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    // The victim's folder, and one that root alone may enter.
    const std::string docs = base + "/docs";
    const std::string vault = base + "/vault";
    fs::create_directories(docs);
    fs::create_directories(vault);
    ASSERT_TRUE(modtest::write_file(docs + "/report.tsv", "the victim's own report\n"));
    ASSERT_TRUE(modtest::write_file(vault + "/secret", "root's own\n"));
    ASSERT_EQ(::chmod(vault.c_str(), 0700), 0);
    for (const std::string& mine : {docs, docs + "/report.tsv"})
        ASSERT_EQ(::chown(mine.c_str(), modtest::nobody, modtest::nogroup), 0);
    for (std::size_t i = 0; i < row.links.size(); ++i) {
        const std::string at = shared + "/" + row.links[i].first;
        std::string target = row.links[i].second;
        if (target == "DOCS" || target == "VAULT")
            target = target == "DOCS" ? docs : vault;
        ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0);
        const uid_t owner = row.strangers[i] ? modtest::second_user : row.as_root ? 0 : modtest::nobody;
        ASSERT_EQ(::lchown(at.c_str(), owner, owner == 0 ? 0 : modtest::nogroup), 0);
    }
    const std::map<std::string, std::string> docs_before = snapshot(docs);
    const std::map<std::string, std::string> vault_before = snapshot(vault);
    const std::vector<std::string> shared_before = names_in(shared);

    modtest::run_options opts;
    opts.cwd = base;
    opts.watchdog_seconds = bound_seconds;
    if (!row.as_root)
        opts.prepare = [] { modtest::become(modtest::nobody, modtest::nogroup); };
    const run_result r = modtest::run_installed(program, {"-o", shared + "/" + row.output, "music"}, opts);
    ASSERT_NE(r.status, 125) << "cannot become the user nobody";
    if (*row.made != '\0') {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(modtest::file_exists(base + "/" + row.made));
        return;
    }
    EXPECT_EQ(r.status, 2);
    const std::string message =
        *row.refused_at != '\0'
            ? "refused the output folder " + shared + "/" + row.refused_at +
                  ": it is a symbolic link of another user in a sticky folder that everyone may write"
            : std::string(row.failed).replace(std::string_view(row.failed).find("SHARED"), 6, shared);
    EXPECT_EQ(r.err, "brindle-batch: " + message + "\n");
    EXPECT_TRUE(documented(message));
    EXPECT_EQ(snapshot(docs), docs_before);
    EXPECT_EQ(snapshot(vault), vault_before);
    EXPECT_EQ(names_in(shared), shared_before);
}

INSTANTIATE_TEST_SUITE_P(
    LinksOnTheWay, PathOfDir,
    ::testing::Values(
        path_row{"StrangersLinkMidwayToARootOnlyFolderAsRoot", true, {{"evil", "VAULT"}}, {true}, "evil/out", "evil",
                 "", ""},
        path_row{"StrangersLinkMidwayAsAUser", false, {{"evil", "DOCS"}}, {true}, "evil/new/out", "evil", "", ""},
        path_row{"OwnLinkToAStrangersLink", false, {{"mine", "evil"}, {"evil", "DOCS"}}, {false, true}, "mine/out",
                 "evil", "", ""},
        path_row{"OwnLinkMidwayIsFollowedAndTheRestMade", false, {{"mine", "DOCS"}}, {false}, "mine/new/out", "", "",
                 "docs/new/out/music/song.mod.dis"},
        path_row{"OwnDanglingLinkMakesNothingAtItsTarget", false, {{"mine", "gone/deeper"}}, {false}, "mine/out", "",
                 "cannot make folder SHARED/mine: Not a directory", ""},
        path_row{"OwnLinkLoop", false, {{"mine", "again"}, {"again", "mine"}}, {false, false}, "mine/out", "",
                 "cannot make the output folder SHARED/mine/out: Too many levels of symbolic links", ""}),
    [](const ::testing::TestParamInfo<path_row>& p) { return std::string(p.param.label); });

} // namespace

namespace {

// The issue's own case, with two unprivileged users: a folder that a team
// shares (mode 02770, the group of both), into which the victim (nobody)
// lists an archive; another member of the team then plants a link to the
// victim's own folder at the batch's folder or at a mirror folder, and the
// victim runs the batch again. Nothing of the victim's changes; the batch
// refuses as the manual page says.
struct team_row {
    const char* label;
    const char* planted;  // the name in DIR
    const char* target;   // below the victim's folder; "" for the folder itself
    int status;
    bool whole_batch;     // refused before any run; else the module's line
};

void PrintTo(const team_row& r, std::ostream* os) { *os << r.label; }

class TeamFolder : public ::testing::TestWithParam<team_row> {};

TEST_P(TeamFolder, AnotherMembersLinkChangesNothingOfTheVictims)
{
    const team_row& row = GetParam();
    if (!modtest::can_change_users())
        GTEST_SKIP() << "needs root, to be two users";
    const two_users scratch;
    const std::string& base = scratch.base;
    const std::string& program = scratch.program;
    ASSERT_TRUE(scratch.made);
    const std::string team = base + "/team";
    fs::create_directories(team);
    ASSERT_EQ(::chown(team.c_str(), 0, modtest::team_group), 0);
    ASSERT_EQ(::chmod(team.c_str(), 02770), 0);
    // The victim's own folder, which the other member may not even enter.
    const std::string docs = base + "/docs";
    fs::create_directories(docs + "/keep/song.mod.samples");
    ASSERT_TRUE(modtest::write_file(docs + "/records", "the victim's own records\n"));
    ASSERT_TRUE(modtest::write_file(docs + "/precious.wav", "RIFF precious"));
    ASSERT_TRUE(modtest::write_file(docs + "/keep/song.mod.dis", "the victim's own listing\n"));
    ASSERT_TRUE(modtest::write_file(docs + "/keep/song.mod.samples/precious.wav", "RIFF precious"));
    ASSERT_EQ(::lchown(docs.c_str(), modtest::nobody, modtest::nogroup), 0);
    for (const auto& entry : fs::recursive_directory_iterator(docs))
        ASSERT_EQ(::lchown(entry.path().c_str(), modtest::nobody, modtest::nogroup), 0);
    ASSERT_EQ(::chmod(docs.c_str(), 0700), 0);

    modtest::run_options victim;
    victim.cwd = base;
    victim.watchdog_seconds = bound_seconds;
    victim.prepare = [] { modtest::become(modtest::nobody, modtest::nogroup, {modtest::team_group}); };
    const std::vector<std::string> args{"-o", team, base + "/music", "--", "-f", "w"};
    const run_result first = modtest::run_installed(program, args, victim);
    ASSERT_NE(first.status, 125) << "cannot become the user nobody";
    ASSERT_EQ(first.status, 0) << first.err;

    // The other member: mv NAME NAME.x && ln -s ~victim/... NAME
    const std::string at = team + "/" + row.planted;
    const std::string target = *row.target == '\0' ? docs : docs + "/" + row.target;
    const pid_t pid = ::fork();
    if (pid == 0) {
        modtest::become(modtest::second_user, modtest::second_group, {modtest::team_group});
        ::_exit(::rename(at.c_str(), (at + ".x").c_str()) == 0 && ::symlink(target.c_str(), at.c_str()) == 0 ? 0 : 1);
    }
    int wstatus = 0;
    ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << "the other member could not plant the link";
    const std::map<std::string, std::string> before = snapshot(docs);
    const std::vector<std::string> around = names_in(base);

    const run_result r = modtest::run_installed(program, args, victim);
    EXPECT_EQ(r.status, row.status) << r.err;
    const std::string refusal = "refused the folder " + at + ": it is a symbolic link";
    EXPECT_TRUE(documented(refusal));
    if (row.whole_batch) {
        EXPECT_EQ(r.err, "brindle-batch: " + refusal + "\n");
    } else {
        const std::map<std::string, std::string> lines = modtest::report_lines(team + "/report.tsv");
        const auto line = lines.find(base + "/music/song.mod");
        ASSERT_NE(line, lines.end());
        EXPECT_EQ(line->second, base + "/music/song.mod\tfailed\t\toutput\t" + refusal);
    }
    EXPECT_EQ(snapshot(docs), before);
    EXPECT_EQ(names_in(base), around);
}

INSTANTIATE_TEST_SUITE_P(
    TwoUsers, TeamFolder,
    ::testing::Values(team_row{"TheBatchsFolderAsALinkToTheVictimsFolder", ".brindle-batch", "", 2, true},
                      team_row{"AMirrorFolderAsALinkIntoTheVictimsFolder", "music", "keep", 1, false}),
    [](const ::testing::TestParamInfo<team_row>& p) { return std::string(p.param.label); });

} // namespace
