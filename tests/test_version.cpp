// The release has one version, CMake's project version: the manual page's
// header and the newest entry of the package's changelog must carry it too.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/run_binary.h"

namespace {

const std::string source_dir = BRINDLE_SOURCE_DIR;

// The first match of a pattern's first group in a file, or "" when the file
// holds no match.
std::string first_match(const std::string& path, const std::string& pattern)
{
    const std::string text = modtest::read_file(path);
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern)))
        return {};
    return m[1].str();
}

TEST(Version, IsAReleaseNumber)
{
    EXPECT_TRUE(std::regex_match(std::string(BRINDLE_VERSION), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+"))) << BRINDLE_VERSION;
}

TEST(Version, ManualPageHeaderCarriesTheProjectVersion)
{
    // .TH BRINDLE 1 date "brindle 0.1.0" "User Commands"
    EXPECT_EQ(first_match(source_dir + "/docs/brindle.1", "(?:^|\n)\\.TH BRINDLE 1 [^ ]+ \"brindle ([^\"]*)\""),
              BRINDLE_VERSION);
}

TEST(Version, NewestChangelogEntryCarriesTheProjectVersion)
{
    // The first line of a Debian changelog: brindle (0.1.0) unstable; urgency=medium
    EXPECT_EQ(first_match(source_dir + "/docs/changelog", "^brindle \\(([^)]*)\\) "), BRINDLE_VERSION);
}

} // namespace
