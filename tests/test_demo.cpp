// The demo module in examples/: its generator still writes exactly the
// committed file, an independent player reads it as the module the generator
// meant, and the program lists it without a warning.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_binary.h"
#include "support/tools.h"

namespace {

// The path is built on the source directory set at compile time, so the tests read the committed
// module whatever folder they are started in.
const std::string demo_path = std::string(BRINDLE_SOURCE_DIR) + "/examples/demo.mod";

// The "Field......: value" lines of the player's report; a line of only
// spaces before the colon continues the field above it.
std::map<std::string, std::vector<std::string>> info_fields(const std::string& report)
{
    // The value after the colon, without the one space that follows it.
    auto value_after = [](const std::string& line, std::size_t colon) {
        std::size_t from = colon + 1;
        // When the colon ends the line, from equals line.size(); substr accepts that position and
        // gives an empty value.
        if (from < line.size() && line[from] == ' ')
            ++from;
        return line.substr(from);
    };
    std::map<std::string, std::vector<std::string>> fields;
    // Names the field that a continuation line extends. A line of neither shape clears it, so
    // later continuations cannot attach to a field that has already ended.
    std::string last;
    std::stringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Only the first colon counts, so a value may hold more of them. Without a colon this is
        // npos, which equals neither dots nor spaces below, and the line ends the current field.
        const std::size_t colon = line.find(':');
        // For "Type.......: mod", name_end is 4 and dots stops at 11, where the colon is, so the
        // line opens the field "Type". The dots are optional, but a space or digit within the name
        // makes the match fail.
        std::size_t name_end = 0;
        // The cast is needed because isalpha is undefined for negative char values, which
        // non-ASCII bytes can give.
        while (name_end < line.size() && std::isalpha(static_cast<unsigned char>(line[name_end])))
            ++name_end;
        std::size_t dots = name_end;
        while (dots < line.size() && line[dots] == '.')
            ++dots;
        std::size_t spaces = 0;
        while (spaces < line.size() && line[spaces] == ' ')
            ++spaces;
        if (name_end > 0 && colon == dots) {
            last = line.substr(0, name_end);
            fields[last].push_back(value_after(line, colon));
        } else if (!last.empty() && spaces > 0 && colon == spaces) {
            // An empty continuation still adds an entry, so indexes into the vector keep matching
            // the lines of the report.
            fields[last].push_back(value_after(line, colon));
        } else {
            last.clear();
        }
    }
    return fields;
}

// What the generator puts in the module.
const char* const song_title = "brindle demo loop";
// The position is the instrument number, so the order matters. The last entry is text held in a
// name slot.
const std::vector<std::string> instrument_names = {
    "sine bass", "square lead", "falling kick", "noise snare", "short hihat", "all sounds synthesised",
};

TEST(Demo, GeneratorWritesTheCommittedModule)
{
#ifndef MAKE_DEMO_BINARY
    GTEST_SKIP() << "the demo generator is not part of this build";
#else
    const std::string committed = modtest::read_file(demo_path);
    ASSERT_FALSE(committed.empty()) << demo_path;
    EXPECT_LT(committed.size(), 65536u);

    modtest::temp_dir dir;
    const std::string fresh_path = dir / "demo.mod";
    const modtest::run_result made = modtest::run_tool({MAKE_DEMO_BINARY, fresh_path});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    const std::string fresh = modtest::read_file(fresh_path);
    // Sizes are compared first, so a difference in length is reported as two numbers.
    ASSERT_EQ(fresh.size(), committed.size());
    // Comparing inside EXPECT_TRUE keeps the binary contents out of the failure message.
    EXPECT_TRUE(fresh == committed) << "examples/demo.mod is out of date: rebuild it with make_demo";
#endif
}

TEST(Demo, PlayerReadsTheModuleTheGeneratorMeant)
{
    if (!modtest::have_tool("openmpt123"))
        GTEST_SKIP() << "openmpt123 is not installed";
    const modtest::run_result played = modtest::run_tool({"openmpt123", "--info", "--message", demo_path});
    ASSERT_EQ(played.status, 0) << played.out << played.err;
    const std::string& report = played.out;
    const auto fields = info_fields(report);
    // Gives the first value only. An absent field becomes "(missing)", so the comparison fails
    // with readable text instead of dereferencing end().
    auto field = [&](const std::string& name) {
        const auto it = fields.find(name);
        return it == fields.end() || it->second.empty() ? std::string("(missing)") : it->second.front();
    };

    const std::string type = field("Type");
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(type.rfind("mod ", 0), 0u) << type;
    EXPECT_NE(type.find("ProTracker"), std::string::npos) << type;
    EXPECT_NE(type.find("(M.K.)"), std::string::npos) << type;
    EXPECT_EQ(field("Title"), song_title);
    EXPECT_EQ(field("Channels"), "4");
    EXPECT_EQ(field("Orders"), "3");
    // Four stored patterns against three orders leave at least one unplayed; the -v listing below
    // names it as pattern 2.
    EXPECT_EQ(field("Patterns"), "4");
    EXPECT_EQ(field("Samples"), "31");
    EXPECT_EQ(field("Subsongs"), "1");

    // For a MOD file the player's message is the instrument names, one a line.
    const auto message = fields.find("Message");
    ASSERT_NE(message, fields.end()) << report;
    // Stops the test here if lines are missing, since the loop below indexes the message by
    // instrument number.
    ASSERT_GE(message->second.size(), instrument_names.size()) << report;
    for (std::size_t i = 0; i < instrument_names.size(); ++i)
        EXPECT_EQ(message->second[i], instrument_names[i]) << "instrument " << i;
    for (std::size_t i = instrument_names.size(); i < message->second.size(); ++i)
        EXPECT_EQ(message->second[i], "") << "instrument " << i;
}

TEST(Demo, ListsWithoutAWarning)
{
    struct level {
        std::vector<std::string> args;
        std::string err;
    };
    // Standard error must match exactly: empty by default, and at -v just the tag line and the
    // notice about the unused pattern.
    const std::vector<level> levels = {
        {{demo_path}, ""},
        {{"-v", demo_path},
         "Tag: M.K.  Instruments: 31  Channels: 4\n"
         "Skipping unused pattern 2\n"},
    };
    for (const level& l : levels) {
        SCOPED_TRACE(l.args.front());
        const modtest::run_result r = modtest::run_brindle(l.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, l.err);
        EXPECT_FALSE(r.out.empty());
    }
}

} // namespace
