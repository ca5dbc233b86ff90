// brindle-batch and the processes of its runs: a run that leaves processes
// running in the background holds up neither its module nor the batch, and
// none of them outlives the batch, however it ends (by itself, stopped by a
// signal, or killed with kill -9); and the limits of descriptors and
// processes are counted before the first run.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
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

bool write_modules(const std::string& folder, std::size_t count)
{
    fs::create_directories(folder);
    bool ok = true;
    for (std::size_t i = 0; i < count; ++i) {
        modbuild::mod_builder b;
        b.song_name("module " + std::to_string(i + 1));
        b.sample(0, "lead", static_cast<std::uint16_t>(30 + 10 * i));
        b.note(0, 0, 0, 1, 428, 12, 40);
        ok = ok && b.write(folder + "/0" + std::to_string(i + 1) + ".mod");
    }
    return ok;
}

std::vector<pid_t> noted_processes(const std::string& note)
{
    std::vector<pid_t> pids;
    std::istringstream lines(read_file(note));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            pids.push_back(static_cast<pid_t>(std::stol(line)));
    return pids;
}

// How the batch ends while its runs leave processes in the background.
enum class batch_end { by_itself, by_sigterm, by_sigkill };

struct background_row {
    const char* label;
    batch_end end;
};

void PrintTo(const background_row& r, std::ostream* os) { *os << r.label; }

class Background : public ::testing::TestWithParam<background_row> {
protected:
    void SetUp() override
    {
        base = fs::canonical(scratch.path()).string();
        ASSERT_TRUE(write_modules(base + "/music", 3));
        // Its run writes its error while its background children hold its
        // standard error: the error, and the log, are whole all the same.
        ASSERT_TRUE(modtest::write_file(base + "/music/04.mod", "not a module\n"));
        gate = base + "/gate";
        note = base + "/background";
        ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    }
    temp_dir scratch;
    std::string base, gate, note;
};

TEST_P(Background, NoProcessOfARunOutlivesItsBatch)
{
    const background_row& row = GetParam();
    const bool held = row.end != batch_end::by_itself;
    const std::string g = gate;
    const std::string n = note;
    const modtest::started_batch batch = modtest::start_batch(
        BRINDLE_BATCH_BINARY,
        {"-o", base + "/out", "-j", "1", "--brindle", BRINDLE_STANDIN, base + "/music"}, base, [held, g, n] {
            ::setenv("STANDIN_BACKGROUND", n.c_str(), 1);
            if (held) {
                ::setenv("STANDIN_HOLD", "03.mod", 1);
                ::setenv("STANDIN_GATE", g.c_str(), 1);
            }
        });
    ASSERT_GT(batch.pid, 0);
    if (held) {
        ASSERT_FALSE(modtest::read_gate(gate).empty()) << "the third run never came to its hold point";
        ASSERT_EQ(::kill(batch.pid, row.end == batch_end::by_sigterm ? SIGTERM : SIGKILL), 0);
    }
    // The processes a run left hold its standard output and error: the batch
    // does not wait for them.
    ASSERT_TRUE(modtest::process_ends(batch.pid, 60)) << "the batch waits for what its runs left running";
    const run_result r = modtest::wait_batch(batch);
    switch (row.end) {
    case batch_end::by_itself:
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, "4 modules: 3 listed, 1 failed, 0 skipped; report in " + base + "/out/report.tsv\n");
        EXPECT_EQ(modtest::report_lines(base + "/out/report.tsv")[base + "/music/04.mod"],
                  base + "/music/04.mod\tfailed\t1\tinput\tBadly formed MOD file: cant read tag");
        EXPECT_EQ(read_file(base + "/out/music/04.mod.log"), "Badly formed MOD file: cant read tag\n");
        break;
    case batch_end::by_sigterm:
        EXPECT_EQ(r.status, 128 + SIGTERM);
        EXPECT_EQ(r.err, "2 modules: 2 listed, 0 failed, 0 skipped; report in " + base + "/out/report.tsv\n");
        break;
    case batch_end::by_sigkill:
        EXPECT_EQ(r.status, 128 + SIGKILL);
        break;
    }
    // Each run left a child and a grandchild, and so did each of the
    // batch's two probes of the program before them (the options, then with
    // -t added); not one of them is left.
    const std::vector<pid_t> left = noted_processes(note);
    EXPECT_EQ(left.size(), 2u * (2u + (held ? 3u : 4u))) << read_file(note);
    for (const pid_t pid : left)
        EXPECT_TRUE(modtest::process_ends(pid)) << "process " << pid << " outlived the batch";
}

INSTANTIATE_TEST_SUITE_P(Ends, Background,
                         ::testing::Values(background_row{"ByItself", batch_end::by_itself},
                                           background_row{"BySigterm", batch_end::by_sigterm},
                                           background_row{"ByKill9", batch_end::by_sigkill}),
                         [](const ::testing::TestParamInfo<background_row>& p) { return std::string(p.param.label); });

} // namespace
