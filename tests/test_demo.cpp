// The demo module in examples/: its generator still writes exactly the
// committed file, an independent player reads it as the module the generator
// meant, and the program lists it without a warning.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace {

const std::string demo_path = std::string(BRINDLE_SOURCE_DIR) + "/examples/demo.mod";

std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// The full path of a program found on PATH, or "" when there is none.
std::string find_program(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty())
            continue;
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

// Standard output and standard error of a shell command, together.
std::string command_output(const std::string& command, int& status)
{
    std::string out;
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return out;
    }
    char chunk[4096];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        out.append(chunk, n);
    status = ::pclose(pipe);
    return out;
}

// The "Field......: value" lines of the player's report; a line of only
// spaces before the colon continues the field above it.
std::map<std::string, std::vector<std::string>> info_fields(const std::string& report)
{
    // The value after the colon, without the one space that follows it.
    auto value_after = [](const std::string& line, std::size_t colon) {
        std::size_t from = colon + 1;
        if (from < line.size() && line[from] == ' ')
            ++from;
        return line.substr(from);
    };
    std::map<std::string, std::vector<std::string>> fields;
    std::string last;
    std::stringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t colon = line.find(':');
        std::size_t name_end = 0;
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
            fields[last].push_back(value_after(line, colon));
        } else {
            last.clear();
        }
    }
    return fields;
}

// What the generator puts in the module.
const char* const song_title = "brindle demo loop";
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
    int status = 0;
    const std::string out = command_output(quoted(MAKE_DEMO_BINARY) + " " + quoted(fresh_path), status);
    ASSERT_EQ(status, 0) << out;
    const std::string fresh = modtest::read_file(fresh_path);
    ASSERT_EQ(fresh.size(), committed.size());
    EXPECT_TRUE(fresh == committed) << "examples/demo.mod is out of date: rebuild it with make_demo";
#endif
}

TEST(Demo, PlayerReadsTheModuleTheGeneratorMeant)
{
    const std::string player = find_program("openmpt123");
    if (player.empty())
        GTEST_SKIP() << "openmpt123 is not installed";
    int status = 0;
    const std::string report = command_output(quoted(player) + " --info --message " + quoted(demo_path), status);
    ASSERT_EQ(status, 0) << report;
    const auto fields = info_fields(report);
    auto field = [&](const std::string& name) {
        const auto it = fields.find(name);
        return it == fields.end() || it->second.empty() ? std::string("(missing)") : it->second.front();
    };

    const std::string type = field("Type");
    EXPECT_EQ(type.rfind("mod ", 0), 0u) << type;
    EXPECT_NE(type.find("ProTracker"), std::string::npos) << type;
    EXPECT_NE(type.find("(M.K.)"), std::string::npos) << type;
    EXPECT_EQ(field("Title"), song_title);
    EXPECT_EQ(field("Channels"), "4");
    EXPECT_EQ(field("Orders"), "3");
    EXPECT_EQ(field("Patterns"), "4");
    EXPECT_EQ(field("Samples"), "31");
    EXPECT_EQ(field("Subsongs"), "1");

    // For a MOD file the player's message is the instrument names, one a line.
    const auto message = fields.find("Message");
    ASSERT_NE(message, fields.end()) << report;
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
