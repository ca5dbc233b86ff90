// The messages of a run that runs out of memory, each shown by making the
// allocations of one size fail (support/fail_allocation.cpp): in brindle
// the pattern buffer (a pattern of 4 channels: 64 rows of 4 notes of 4
// bytes, 1024 bytes) and the sample buffer (the samples are read in pieces
// of 4096 bytes), which have messages of their own; in brindle-as the block
// of 65536 bytes that the listing is read in, which ends the run with the
// message of every other allocation. Each run ends with status 1, and
// brindle-as writes no module.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "modkit/mod_builder.h"
#include "support/run_binary.h"
#include "support/shell_run.h"

namespace {

struct memory_case {
    const char* label;
    const char* command;  // after the preload, in the folder of song.mod and song.dis
    long size;            // of the allocations that fail
    const char* message;
};

void PrintTo(const memory_case& c, std::ostream* os) { *os << c.label; }

class OutOfMemory : public ::testing::TestWithParam<memory_case> {};

TEST_P(OutOfMemory, EndsTheRunWithItsMessage)
{
#ifndef FAIL_ALLOCATION_LIBRARY
    GTEST_SKIP() << "the library that makes allocations fail is not built";
#else
    const memory_case& c = GetParam();
    modtest::temp_dir dir;
    modbuild::mod_builder m;
    m.song_name("memory").sample(0, "s", 12);
    m.note(0, 0, 0, 1, 428, 12, 30);
    ASSERT_TRUE(m.write(dir / "song.mod"));
    modtest::run_options in_dir;
    in_dir.cwd = dir.path();
    const modtest::run_result listing = modtest::run_brindle({"song.mod"}, in_dir);
    ASSERT_EQ(listing.status, 0) << listing.err;
    ASSERT_TRUE(modtest::write_file(dir / "song.dis", listing.out));
    const modtest::shell_result r = modtest::run_shell(
        std::string("LD_PRELOAD='") + FAIL_ALLOCATION_LIBRARY + "' FAIL_NEW_SIZE=" + std::to_string(c.size) +
            " FAIL_LOADED_MARK=\"$PWD/loaded\" ASAN_OPTIONS=verify_asan_link_order=0:$ASAN_OPTIONS " + c.command +
            " >out 2>err",
        dir.path(), [] { ::setenv("BRINDLE_AS", BRINDLE_AS_BINARY, 1); });
    if (!modtest::file_exists(dir / "loaded"))
        GTEST_SKIP() << "the program takes no preloaded library (a static build)";
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(modtest::read_file(dir / "err"), c.message);
    EXPECT_FALSE(modtest::file_exists(dir / "out.mod"));
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutOfMemory,
    ::testing::Values(memory_case{"PatternBuffer", "exec \"$BRINDLE\" song.mod", 1024, "Out of Memory for pattern buffer\n"},
                      memory_case{"SampleBuffer", "exec \"$BRINDLE\" song.mod", 4096, "Out of Memory for sample buffer\n"},
                      memory_case{"AnyOtherAllocation", "exec \"$BRINDLE_AS\" song.dis -o out.mod", 65536,
                                  "Out of Memory\n"}),
    [](const ::testing::TestParamInfo<memory_case>& p) { return std::string(p.param.label); });

} // namespace
