// The three kinds of listing that the assembler cannot give back as they
// are, each handled plainly: an instrument of one word (which only the
// truncation repair makes) is written with a stored length of one word and
// a warning; a 257th pattern (also from the truncation repair) is refused;
// an instrument name that holds a line feed is taken up to its first line
// end, with a warning on the line that holds the rest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modkit/mod_builder.h"
#include "support/assembly.h"
#include "support/run_binary.h"

namespace {

using modbuild::mod_builder;

// The 1-based number of the first line of `text` that equals `line`.
int line_number(const std::string& text, const std::string& line)
{
    int n = 1;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (text.compare(at, (end == std::string::npos ? text.size() : end) - at, line) == 0)
            return n;
        if (end == std::string::npos)
            break;
        at = end + 1;
        ++n;
    }
    return 0;
}

TEST(OutsideTheFixpoint, OneWordInstrumentIsWrittenAsOneStoredWordWithAWarning)
{
    // Two words, then the file ends two bytes short of one more pattern:
    // the repair leaves one word.
    mod_builder m;
    m.patterns(2).sample(0, "kept", 10).sample(3, "one word", 2, 0, 40);
    m.trailing(-2);
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"-f", "s"}}) {
        const modtest::round_trip r = modtest::assemble_round_trip(m.bytes(), options);
        ASSERT_EQ(r.first.status, 0) << r.first.err;
        // The line of its (empty) data block, or of its file.
        const int line = options.empty() ? line_number(r.first.out, "assume sample 3") + 1
                                         : line_number(r.first.out, " sample_filename inst3.sam");
        EXPECT_EQ(r.assembler.status, 0);
        EXPECT_EQ(r.assembler.err, "a.dis:" + std::to_string(line) +
                                       ": warning: instrument 3 has no sample data past its first word: it is "
                                       "written with a stored length of one word, which brindle lists as an empty "
                                       "instrument\n");
        // Record 3: the name, stored length 1, volume 40; its two bytes
        // follow instrument 0's data. The pattern that the song does not
        // play is not listed, so not assembled.
        const std::size_t record = 20 + 30 * 3;
        ASSERT_GT(r.module.size(), record + 30);
        EXPECT_EQ(r.module.substr(record, 8), std::string("one word"));
        EXPECT_EQ(r.module.substr(record + 22, 6), std::string("\0\x01\0\x28\0\0", 6));
        EXPECT_EQ(r.module.size(), 1084u + 1024 + 20 + 2);
        // Listed again it is an empty instrument with its name.
        EXPECT_NE(r.second.out.find("assume sample_number 3\n sample_name one word\npattern = {"), std::string::npos)
            << r.second.out;
    }
}

TEST(OutsideTheFixpoint, PatternNumber256IsRefused)
{
    // 257 patterns after the truncation repair, the last listed with -u.
    mod_builder m;
    m.patterns(257).sample(0, "s", 10).trailing(-2);
    const modtest::round_trip r = modtest::assemble_round_trip(m.bytes(), {"-u"});
    ASSERT_EQ(r.first.status, 0) << r.first.err;
    const int line = line_number(r.first.out, "assume pattern 256");
    ASSERT_GT(line, 0);
    EXPECT_EQ(r.assembler.status, 1);
    EXPECT_EQ(r.assembler.err, "a.dis:" + std::to_string(line) +
                                   ": assume pattern 256: a module holds at most 256 patterns, 0 to 255 (brindle "
                                   "lists a 257th only after its truncation repair)\n");
    EXPECT_TRUE(r.module.empty());
}

TEST(OutsideTheFixpoint, NameWithALineFeedIsTakenUpToItsLineEnd)
{
    mod_builder m;
    m.sample(0, "two\nlines", 8).sample(1, "a\nb\nc", 8);
    const modtest::round_trip r = modtest::assemble_round_trip(m.bytes(), {"-v"});
    ASSERT_EQ(r.first.status, 0) << r.first.err;
    const int rest = line_number(r.first.out, "lines");
    const int b = line_number(r.first.out, "b");
    ASSERT_GT(rest, 0);
    EXPECT_EQ(r.assembler.status, 0);
    const std::string what = ", which holds a line feed: the name is taken up to its first line end\n";
    EXPECT_EQ(r.assembler.err, "a.dis:" + std::to_string(rest) + ": warning: this line continues the name of instrument 0" +
                                   what + "a.dis:" + std::to_string(b) +
                                   ": warning: this line continues the name of instrument 1" + what + "a.dis:" +
                                   std::to_string(b + 1) + ": warning: this line continues the name of instrument 1" +
                                   what);
    EXPECT_EQ(r.module.substr(20, 22), std::string("two\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22));
    EXPECT_EQ(r.module.substr(50, 2), std::string("a\0", 2));
}

} // namespace
