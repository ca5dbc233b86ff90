// The release has one version, CMake's project version: the manual pages'
// headers and the newest entry of the package's changelog must carry it too.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>

#include "support/run_binary.h"

namespace {

const std::string source_dir = BRINDLE_SOURCE_DIR;

// The first line of a file that starts with the given text, or "".
std::string line_starting(const std::string& path, const std::string& start)
{
    std::istringstream in(modtest::read_file(path));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(start, 0) == 0)
            return line;
    }
    return {};
}

// The text between the first `open` and the next `close` after it, or "".
std::string between(const std::string& text, const std::string& open, char close)
{
    const std::size_t at = text.find(open);
    if (at == std::string::npos)
        return {};
    const std::size_t begin = at + open.size();
    const std::size_t end = text.find(close, begin);
    return end == std::string::npos ? std::string() : text.substr(begin, end - begin);
}

TEST(Version, IsAReleaseNumber)
{
    // Three numbers with a dot between each.
    const std::string version = BRINDLE_VERSION;
    int numbers = 0;
    bool digit_before = false;
    bool well_formed = !version.empty();
    for (const char c : version) {
        if (c >= '0' && c <= '9') {
            numbers += digit_before ? 0 : 1;
            digit_before = true;
        } else {
            well_formed = well_formed && c == '.' && digit_before;
            digit_before = false;
        }
    }
    EXPECT_TRUE(well_formed && digit_before && numbers == 3) << version;
}

TEST(Version, ManualPageHeaderCarriesTheProjectVersion)
{
    // .TH BRINDLE 1 date "brindle 0.1.0" "User Commands"
    const std::string header = line_starting(source_dir + "/docs/brindle.1", ".TH BRINDLE 1 ");
    ASSERT_FALSE(header.empty()) << "docs/brindle.1 has no .TH line";
    EXPECT_EQ(between(header, "\"brindle ", '"'), BRINDLE_VERSION) << header;
}

TEST(Version, CompanionManualPageHeadersCarryTheProjectVersion)
{
    // .TH BRINDLE-AS 1 date "brindle 0.1.0" "User Commands": the package's
    // name and version, as brindle(1) has them.
    for (const auto& [page, start] : {std::pair<std::string, std::string>{"brindle-as.1", ".TH BRINDLE-AS 1 "},
                                      {"brindle-batch.1", ".TH BRINDLE-BATCH 1 "},
                                      {"brindle-info.1", ".TH BRINDLE-INFO 1 "}}) {
        const std::string header = line_starting(source_dir + "/docs/" + page, start);
        ASSERT_FALSE(header.empty()) << "docs/" << page << " has no .TH line";
        EXPECT_EQ(between(header, "\"brindle ", '"'), BRINDLE_VERSION) << header;
    }
}

TEST(Version, NewestChangelogEntryCarriesTheProjectVersion)
{
    // The first line of a Debian changelog: brindle (0.1.0) unstable; urgency=medium
    const std::string newest = line_starting(source_dir + "/docs/changelog", "brindle (");
    ASSERT_FALSE(newest.empty()) << "docs/changelog has no entry";
    EXPECT_EQ(between(newest, "brindle (", ')'), BRINDLE_VERSION) << newest;
}

} // namespace
