// brindle-batch stopped at fixed points: a stand-in for brindle holds the
// third run of five (one at a time) until the test has sent its signal.
// SIGINT, SIGTERM, SIGHUP and the other signals that would end it leave only
// whole listings and sample folders,
// the summary so far, and an end by the same signal; kill -9 leaves staging
// folders that the next batch removes; a second batch on the same output
// folder is refused while the first runs. And the progress line: drawn on a
// terminal (a pseudo-terminal here), never in a file unless asked for, and
// erased before the summary.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "modkit/mod_builder.h"
#include "support/batch_run.h"
#include "support/manual_messages.h"
#include "support/run_binary.h"

namespace {

namespace fs = std::filesystem;
using modtest::read_file;
using modtest::run_result;
using modtest::temp_dir;

const std::vector<std::string> names{"01.mod", "02.mod", "03.mod", "04.mod", "05.mod"};

bool write_modules(const std::string& folder)
{
    fs::create_directories(folder);
    bool ok = true;
    for (std::size_t i = 0; i < names.size(); ++i) {
        modbuild::mod_builder b;
        b.song_name("module " + std::to_string(i + 1));
        b.sample(0, "lead", static_cast<std::uint16_t>(30 + 10 * i)).sample(1, "bass", 20);
        b.note(0, 0, 0, 1, 428, 12, 40);
        ok = ok && b.write(folder + "/" + names[i]);
    }
    return ok;
}

// In the child that becomes the batch: SIGQUIT ends it without a core file.
void no_core_dump()
{
    const struct rlimit none {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

// The five modules in music/ of a scratch folder.
class FiveModules : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = fs::canonical(scratch.path()).string();
        ASSERT_TRUE(write_modules(base + "/music"));
    }
    temp_dir scratch;
    std::string base;
};

// A batch over music/ with the stand-in for brindle, -j 1 and WAVE files;
// with `hold`, the stand-in holds that module's run.
class Held : public FiveModules {
protected:
    void SetUp() override
    {
        FiveModules::SetUp();
        gate = base + "/gate";
        ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    }
    std::vector<std::string> args() const
    {
        return {"-o", base + "/out", "-j", "1", "--brindle", BRINDLE_STANDIN, base + "/music", "--", "-f", "w"};
    }
    modtest::started_batch start(const std::string& hold)
    {
        const std::string g = gate;
        return modtest::start_batch(BRINDLE_BATCH_BINARY, args(), base, [hold, g] {
            ::setenv("STANDIN_HOLD", hold.c_str(), 1);
            ::setenv("STANDIN_GATE", g.c_str(), 1);
            no_core_dump();
        });
    }
    run_result rerun() const
    {
        modtest::run_options opts;
        opts.cwd = base;
        return modtest::run_batch(args(), opts);
    }
    // Whether each module's outputs are brindle's own, whole, or absent.
    void expect_whole_or_absent(std::size_t whole) const
    {
        for (std::size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            const std::string out = base + "/out/music/" + names[i];
            if (i >= whole) {
                EXPECT_FALSE(modtest::file_exists(out + ".dis"));
                EXPECT_FALSE(modtest::file_exists(out + ".samples"));
                EXPECT_FALSE(modtest::file_exists(out + ".log"));
                continue;
            }
            const modtest::direct_run direct =
                modtest::run_as_batch_does(base + "/music/" + names[i], names[i], {"-f", "w"}, true);
            ASSERT_EQ(direct.result.status, 0);
            EXPECT_EQ(read_file(out + ".dis"), direct.result.out);
            EXPECT_EQ(modtest::tree_below(out + ".samples").size(), direct.files.size());
            for (const auto& [file, bytes] : direct.files)
                EXPECT_EQ(read_file(base + "/out/music/" + file), bytes) << file;
        }
    }
    std::string summary(std::size_t listed, std::size_t skipped) const
    {
        return std::to_string(listed + skipped) + " modules: " + std::to_string(listed) + " listed, 0 failed, " +
               std::to_string(skipped) + " skipped; report in " + base + "/out/report.tsv\n";
    }

    std::string gate;
};

class Interrupted : public Held, public ::testing::WithParamInterface<int> {};

TEST_P(Interrupted, OnlyWholeOutputsTheSummarySoFarAndTheSameSignal)
{
    const int sig = GetParam();
    const modtest::started_batch batch = start("03.mod");
    const std::string held = modtest::read_gate(gate);
    ASSERT_FALSE(held.empty()) << "the third run never came to its hold point";
    // The held run has written into its staging folder by now.
    EXPECT_FALSE(modtest::leftovers_below(base + "/out").empty());
    ASSERT_EQ(::kill(batch.pid, sig), 0);
    const run_result r = modtest::wait_batch(batch);
    EXPECT_EQ(r.status, 128 + sig);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, summary(2, 0));
    EXPECT_TRUE(modtest::process_ends(std::stoi(held)));
    const std::map<std::string, std::string> lines = modtest::report_lines(base + "/out/report.tsv");
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines.count(base + "/music/02.mod"), 1u);
    expect_whole_or_absent(2);
    EXPECT_EQ(modtest::leftovers_below(base + "/out"), std::vector<std::string>{});

    // The next batch does what was left, and only that.
    const run_result again = rerun();
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, summary(3, 2));
    expect_whole_or_absent(names.size());
    EXPECT_EQ(modtest::leftovers_below(base + "/out"), std::vector<std::string>{});
}

// Every signal whose default action ends the process stops the batch as
// SIGTERM does (SIGQUIT then ends it with its core dump, none here); a
// real-time signal stands for the rest of its kind.
std::string signal_label(int sig)
{
    const std::pair<int, const char*> known[] = {{SIGINT, "SIGINT"},   {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},
                                                 {SIGQUIT, "SIGQUIT"}, {SIGALRM, "SIGALRM"}, {SIGUSR1, "SIGUSR1"},
                                                 {SIGUSR2, "SIGUSR2"}};
    for (const auto& [number, name] : known)
        if (number == sig)
            return name;
    return "SIGRTMIN" + std::to_string(sig - SIGRTMIN);
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGRTMIN + 1),
                         [](const ::testing::TestParamInfo<int>& p) { return signal_label(p.param); });

// Ctrl-C on a terminal (or its hang-up) signals the whole process group of
// the batch, which its runs are not in (each has a group of its own): the
// batch stops the held run. That run was stopped, not failed: it has no
// line, and what an earlier batch made for its module stays.
TEST_P(Interrupted, FromTheTerminalARunEndedByTheSignalIsNoFailure)
{
    const int sig = GetParam();
    ASSERT_EQ(rerun().status, 0);
    std::vector<std::string> again = args();
    again.insert(again.begin(), "--force");
    const std::string g = gate;
    const modtest::started_batch batch = modtest::start_batch(BRINDLE_BATCH_BINARY, again, base, [g] {
        ::setenv("STANDIN_HOLD", "03.mod", 1);
        ::setenv("STANDIN_GATE", g.c_str(), 1);
        ::setpgid(0, 0);
        no_core_dump();
    });
    const std::string held = modtest::read_gate(gate);
    ASSERT_FALSE(held.empty()) << "the third run never came to its hold point";
    ASSERT_EQ(::kill(-batch.pid, sig), 0);
    const run_result r = modtest::wait_batch(batch);
    EXPECT_EQ(r.status, 128 + sig);
    EXPECT_EQ(r.err, summary(2, 0));
    EXPECT_EQ(modtest::report_lines(base + "/out/report.tsv").size(), 2u) << read_file(base + "/out/report.tsv");
    expect_whole_or_absent(names.size());
    EXPECT_EQ(modtest::leftovers_below(base + "/out"), std::vector<std::string>{});
}

TEST_F(Held, KilledItsRunsEndAndTheNextBatchLeavesNothingBehind)
{
    const modtest::started_batch batch = start("03.mod");
    const std::string held = modtest::read_gate(gate);
    ASSERT_FALSE(held.empty());
    ASSERT_EQ(::kill(batch.pid, SIGKILL), 0);
    EXPECT_EQ(modtest::wait_batch(batch).status, 128 + SIGKILL);
    // The run ends with the batch, though nobody told it to.
    EXPECT_TRUE(modtest::process_ends(std::stoi(held)));
    const std::vector<std::string> left = modtest::leftovers_below(base + "/out");
    EXPECT_FALSE(left.empty());
    expect_whole_or_absent(2);

    const run_result again = rerun();
    EXPECT_EQ(again.status, 0) << again.err;
    // What the killed batch finished is known from its journal.
    EXPECT_EQ(again.err, summary(3, 2));
    expect_whole_or_absent(names.size());
    EXPECT_EQ(modtest::leftovers_below(base + "/out"), std::vector<std::string>{});
}

// A second batch on the same DIR is refused, also when the lock file was
// replaced while the first one works: DIR itself is locked too (then the
// first one's pid is not known).
struct second_batch_row {
    const char* label;
    bool replace_lock;
};

class SecondBatch : public Held, public ::testing::WithParamInterface<second_batch_row> {};

TEST_P(SecondBatch, OnTheSameOutputFolderIsRefused)
{
    const modtest::started_batch batch = start("03.mod");
    ASSERT_FALSE(modtest::read_gate(gate).empty());
    const std::string lock = base + "/out/.brindle-batch/lock";
    if (GetParam().replace_lock) {
        ASSERT_EQ(::rename(lock.c_str(), (lock + ".old").c_str()), 0);
        ASSERT_TRUE(modtest::write_file(lock, ""));
    }
    modtest::run_options opts;
    opts.cwd = base;
    const run_result second = modtest::run_batch({"-o", "out", "music"}, opts);
    EXPECT_EQ(second.status, 2);
    const std::string who =
        GetParam().replace_lock ? "another brindle-batch" : "another brindle-batch (pid " + std::to_string(batch.pid) + ")";
    EXPECT_EQ(second.err,
              "brindle-batch: " + who + " is working on this output folder: out/.brindle-batch/lock is locked\n");
    EXPECT_TRUE(docs::names_message(docs::batch_manual_patterns(), second.err.substr(15, second.err.size() - 16)));
    ASSERT_EQ(::kill(batch.pid, SIGTERM), 0);
    EXPECT_EQ(modtest::wait_batch(batch).status, 128 + SIGTERM);
    // Once the first has ended, the folder is free.
    if (GetParam().replace_lock) {
        ASSERT_EQ(::unlink((lock + ".old").c_str()), 0);
    }
    EXPECT_EQ(modtest::run_batch({"-o", "out", "music"}, opts).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Held, SecondBatch,
                         ::testing::Values(second_batch_row{"LockAsItWas", false},
                                           second_batch_row{"LockFileReplaced", true}),
                         [](const ::testing::TestParamInfo<second_batch_row>& p) { return std::string(p.param.label); });

// A signal the batch was started with ignored (as under nohup) stays
// ignored by it and its runs.
TEST_F(Held, AnIgnoredHangUpStaysIgnored)
{
    const std::string g = gate;
    const modtest::started_batch batch =
        modtest::start_batch(BRINDLE_BATCH_BINARY, args(), base, [g] {
            ::setenv("STANDIN_HOLD", "03.mod", 1);
            ::setenv("STANDIN_GATE", g.c_str(), 1);
            ::signal(SIGHUP, SIG_IGN);
        });
    const std::string held = modtest::read_gate(gate);
    ASSERT_FALSE(held.empty());
    ASSERT_EQ(::kill(batch.pid, SIGHUP), 0);
    ASSERT_EQ(::kill(std::stoi(held), SIGHUP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(modtest::process_ends(std::stoi(held), 0));
    ASSERT_EQ(::kill(batch.pid, SIGTERM), 0);
    EXPECT_EQ(modtest::wait_batch(batch).status, 128 + SIGTERM);
}

// ---------------------------------------------------------------------------
// Progress.

struct pty_run {
    std::string text;  // all that reached the terminal
    int status = -1;
    double seconds = 0;
};

pty_run run_on_terminal(const std::vector<std::string>& args, const std::string& cwd, unsigned short columns)
{
    int master = -1;
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = columns;
    const auto began = std::chrono::steady_clock::now();
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        ::setenv("STANDIN_DELAY_MS", "120", 1);
        modtest::set_sanitizer_options();
        std::vector<std::string> argv{"brindle-batch"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        for (std::string& a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        ::execv(BRINDLE_BATCH_BINARY, raw.data());
        ::_exit(127);
    }
    pty_run r;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        r.text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(master);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    return r;
}

std::vector<std::string> split_at_returns(const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find('\r', at), text.size());
        parts.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

class Progress : public FiveModules {
protected:
    std::vector<std::string> args(const std::string& extra) const
    {
        std::vector<std::string> a{"-o", "out", "-j", "1", "--brindle", BRINDLE_STANDIN, "music"};
        if (!extra.empty())
            a.insert(a.begin(), extra);
        return a;
    }
    const std::string summary = "5 modules: 5 listed, 0 failed, 0 skipped; report in out/report.tsv";
};

// Whether the text is "D of 5 modules, 0 failed", perhaps followed by ", R
// modules/s, M:SS left", and blanks that erase a longer line before it.
bool is_progress_line(std::string text)
{
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    const std::string start = " of 5 modules, 0 failed";
    if (text.size() < 1 + start.size() || text[0] < '0' || text[0] > '5' || text.compare(1, start.size(), start) != 0)
        return false;
    std::string rest = text.substr(1 + start.size());
    if (rest.empty())
        return true;
    const auto digits = [&rest](std::size_t at) {
        std::size_t end = at;
        while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9')
            ++end;
        return end;
    };
    if (rest.compare(0, 2, ", ") != 0)
        return false;
    std::size_t at = digits(2);
    if (at == 2 || rest.compare(at, 12, " modules/s, ") != 0)
        return false;
    const std::size_t minutes = at + 12;
    at = digits(minutes);
    if (at == minutes || rest.compare(at, 1, ":") != 0)
        return false;
    const std::size_t seconds = at + 1;
    at = digits(seconds);
    return at == seconds + 2 && rest.substr(at) == " left";
}

// The drawn lines of a progress run: every part between carriage returns
// but the first (empty) and the last two (the erasing blanks, the summary).
void expect_progress_then_summary(const std::string& text, const std::string& summary, std::size_t columns,
                                  double seconds)
{
    std::vector<std::string> parts = split_at_returns(text);
    ASSERT_GE(parts.size(), 4u) << text;
    EXPECT_EQ(parts.front(), "");
    EXPECT_EQ(parts.back(), summary);
    const std::string blank = parts[parts.size() - 2];
    EXPECT_EQ(blank.find_first_not_of(' '), std::string::npos) << "[" << blank << "]";
    const std::vector<std::string> drawn(parts.begin() + 1, parts.end() - 2);
    bool with_rate = false;
    for (const std::string& d : drawn) {
        // Cut to fit a narrow terminal, a line keeps its start.
        EXPECT_TRUE(columns > 0 ? d.size() > 16 && d[0] >= '0' && d[0] <= '5' && d.compare(1, 15, " of 5 modules, ") == 0
                                : is_progress_line(d))
            << "[" << d << "]";
        with_rate = with_rate || d.find("modules/s") != std::string::npos;
        if (columns > 0) {
            EXPECT_LT(d.find_last_not_of(' ') + 1, columns) << "[" << d << "]";
        }
    }
    EXPECT_EQ(drawn.front().substr(0, 24), "0 of 5 modules, 0 failed");
    if (columns == 0 || columns > 60) {
        EXPECT_TRUE(with_rate) << text;
    }
    // At most ten a second, and one to start with.
    EXPECT_LE(static_cast<double>(drawn.size()), 10 * seconds + 2) << drawn.size() << " lines in " << seconds << " s";
    EXPECT_EQ(blank.size(), drawn.back().size());
}

TEST_F(Progress, OnATerminalTheLineIsDrawnAndErasedBeforeTheSummary)
{
    const pty_run r = run_on_terminal(args(""), base, 0);
    EXPECT_EQ(r.status, 0) << r.text;
    // The terminal turns the line end into a carriage return and a line feed.
    ASSERT_GE(r.text.size(), 2u);
    EXPECT_EQ(r.text.substr(r.text.size() - 2), "\r\n");
    expect_progress_then_summary(r.text.substr(0, r.text.size() - 2), summary, 0, r.seconds);
}

TEST_F(Progress, ANarrowTerminalGetsTheLineCutToFit)
{
    const pty_run r = run_on_terminal(args(""), base, 30);
    EXPECT_EQ(r.status, 0) << r.text;
    expect_progress_then_summary(r.text.substr(0, r.text.size() - 2), summary, 30, r.seconds);
}

TEST_F(Progress, NoProgressOnATerminalGivesTheSummaryAlone)
{
    const pty_run r = run_on_terminal(args("--no-progress"), base, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.text, summary + "\r\n");
}

TEST_F(Progress, WithoutATerminalOnlyTheSummaryUnlessAskedFor)
{
    modtest::run_options opts;
    opts.cwd = base;
    opts.prepare = [] { ::setenv("STANDIN_DELAY_MS", "120", 1); };
    const run_result plain = modtest::run_batch(args(""), opts);
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, "");
    EXPECT_EQ(plain.err, summary + "\n");

    fs::remove_all(base + "/out");
    const auto began = std::chrono::steady_clock::now();
    const run_result forced = modtest::run_batch(args("--progress"), opts);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_EQ(forced.status, 0);
    EXPECT_EQ(forced.out, "");
    ASSERT_FALSE(forced.err.empty());
    EXPECT_EQ(forced.err.back(), '\n');
    expect_progress_then_summary(forced.err.substr(0, forced.err.size() - 1), summary, 0, seconds);
}

// A standard error that goes away half-way (a pipe whose reader is gone)
// costs the batch its messages, not its work.
TEST_F(Progress, AStandardErrorThatGoesAwayDoesNotStopTheBatch)
{
    const std::string folder = base;
    const modtest::started_batch batch = modtest::start_batch(BRINDLE_BATCH_BINARY, args("--progress"), base, [folder] {
        if (::chdir(folder.c_str()) != 0)
            ::_exit(126);
        int gone[2];
        if (::pipe(gone) != 0)
            ::_exit(126);
        ::close(gone[0]);
        ::dup2(gone[1], STDERR_FILENO);
        ::setenv("STANDIN_DELAY_MS", "20", 1);
    });
    const run_result r = modtest::wait_batch(batch);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(modtest::report_lines(base + "/out/report.tsv").size(), 5u);
}

} // namespace
