// The demo module's whole listing, byte for byte, at verbose 0 and 1. The
// golden listings were checked line by line against a separate decoding of
// the module's bytes: instrument records, order table, every note and its
// effect text, every sample value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_binary.h"

namespace {

struct golden_case {
    std::vector<std::string> options;
    const char* listing;  // below tests/golden
    std::string err;
};

} // namespace

TEST(GoldenListing, DemoModule)
{
    const std::string source = BRINDLE_SOURCE_DIR;
    ASSERT_TRUE(modtest::file_exists(source + "/examples/demo.mod"));
    const std::vector<golden_case> cases = {
        {{}, "demo.v0.dis", ""},
        {{"-v"}, "demo.v1.dis", "Tag: M.K.  Instruments: 31  Channels: 4\nSkipping unused pattern 2\n"},
    };
    for (const golden_case& c : cases) {
        SCOPED_TRACE(c.listing);
        const std::string expected = modtest::read_file(source + "/tests/golden/" + c.listing);
        ASSERT_FALSE(expected.empty());
        // The path is given as the golden listing's mod_filename line holds it.
        modtest::run_options in_source;
        in_source.cwd = source;
        std::vector<std::string> args = c.options;
        args.push_back("examples/demo.mod");
        const auto r = modtest::run_brindle(args, in_source);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, expected);
    }
}
