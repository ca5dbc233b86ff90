// The README's examples, run as a user would run them, so that they cannot
// rot: every ```sh block of the sections below runs, in order, in one scratch
// folder that holds a copy of examples/ and build/brindle (the program under
// test, which is also first on PATH). Each block must end with status 0 and
// leave the files that the HTML comment after it names:
//
//   <!-- creates: out/demo.dis out/wav/0.wav -->   each file exists, not empty
//   <!-- needs: sox -->                            skipped when sox is missing
//
// A ```text block followed by <!-- listing: ARGS --> is an excerpt of what
// `./build/brindle ARGS` writes: its pieces (split at lines of "...") must
// appear in the output in that order, each piece as consecutive lines.
//
// The scratch copy of examples/ also holds broken.mod, a file too short to be
// a module, so that the batch examples have a failure to collect: a created
// file whose name holds "failures" must list it, and only it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_binary.h"
#include "support/tools.h"

namespace {

const std::string source_dir = BRINDLE_SOURCE_DIR;

// The sections whose shell blocks are run.
const std::set<std::string> run_sections = {"Usage", "Many modules at once"};

struct block {
    std::string section;            // the "## " heading it stands under
    std::string info;               // the word after the opening fence
    std::string code;
    std::vector<std::string> creates;
    std::vector<std::string> needs;
    std::string listing_args;       // set for an excerpt of a listing
    bool is_listing = false;
    int line = 0;                   // of the opening fence, from 1
};

std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// The value of an annotation line "<!-- key: value -->", if it is one.
bool annotation(const std::string& line, const std::string& key, std::string& value)
{
    const std::string open = "<!-- " + key + ":";
    const std::string close = "-->";
    if (line.rfind(open, 0) != 0 || line.size() < open.size() + close.size() ||
        line.compare(line.size() - close.size(), close.size(), close) != 0)
        return false;
    value = line.substr(open.size(), line.size() - open.size() - close.size());
    const std::size_t first = value.find_first_not_of(' ');
    const std::size_t last = value.find_last_not_of(' ');
    value = first == std::string::npos ? "" : value.substr(first, last - first + 1);
    return true;
}

std::vector<block> readme_blocks()
{
    std::vector<std::string> lines;
    {
        std::istringstream in(modtest::read_file(source_dir + "/README.md"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    std::vector<block> blocks;
    std::string section;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("## ", 0) == 0) {
            section = lines[i].substr(3);
            continue;
        }
        if (lines[i].rfind("```", 0) != 0)
            continue;
        block b;
        b.section = section;
        b.info = lines[i].substr(3);
        b.line = static_cast<int>(i) + 1;
        for (++i; i < lines.size() && lines[i].rfind("```", 0) != 0; ++i)
            b.code += lines[i] + "\n";
        for (std::size_t j = i + 1; j < lines.size() && lines[j].rfind("<!--", 0) == 0; ++j) {
            std::string value;
            if (annotation(lines[j], "creates", value)) {
                for (const std::string& w : words(value))
                    b.creates.push_back(w);
            } else if (annotation(lines[j], "needs", value)) {
                for (const std::string& w : words(value))
                    b.needs.push_back(w);
            } else if (annotation(lines[j], "listing", value)) {
                b.listing_args = value;
                b.is_listing = true;
            }
        }
        blocks.push_back(b);
    }
    return blocks;
}

int shell(const std::string& command)
{
    const int wstatus = std::system(command.c_str());
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

// A scratch folder laid out like the top folder of the repository.
class scratch_checkout {
public:
    scratch_checkout()
    {
        const std::string dir = folder.path();
        ok = !dir.empty() && shell("cp -R '" + source_dir + "/examples' '" + dir + "/examples'") == 0 &&
             shell("mkdir -p '" + dir + "/build' && ln -s '" + std::string(BRINDLE_BINARY) + "' '" + dir +
                   "/build/brindle'") == 0;
        std::ofstream(dir + "/examples/broken.mod") << "not a module\n";
    }
    const std::string& path() const { return folder.path(); }
    bool ok = false;

    // Runs a shell script in the folder; its standard output and standard
    // error go to *log.
    int run(const std::string& script, std::string* log) const
    {
        const std::string dir = folder.path();
        std::ofstream(dir + "/.readme-block.sh") << script;
        const int status = shell("cd '" + dir + "' && PATH='" + dir + "/build':\"$PATH\" sh -e .readme-block.sh >.readme-block.log 2>&1");
        *log = modtest::read_file(dir + "/.readme-block.log");
        return status;
    }

private:
    modtest::temp_dir folder;
};

TEST(Readme, KeepsItsSetUpCommands)
{
    const std::string readme = modtest::read_file(source_dir + "/README.md");
    EXPECT_NE(readme.find("\n    cmake --preset default && cmake --build --preset default && "
                          "./build/brindle examples/demo.mod\n"),
              std::string::npos);
    EXPECT_NE(readme.find("\n    cmake --preset default && cmake --build --preset default && ctest --preset default\n"),
              std::string::npos);
}

TEST(Readme, UsageAndBatchExamplesRun)
{
    scratch_checkout checkout;
    ASSERT_TRUE(checkout.ok);
    std::map<std::string, int> ran;
    for (const block& b : readme_blocks()) {
        if (b.info != "sh" || run_sections.count(b.section) == 0)
            continue;
        bool runnable = true;
        for (const std::string& tool : b.needs)
            runnable = runnable && modtest::have_tool(tool);
        if (!runnable) {
            std::cout << "README line " << b.line << ": skipped, needs a missing tool\n";
            continue;
        }
        std::string log;
        const int status = checkout.run(b.code, &log);
        EXPECT_EQ(status, 0) << "README line " << b.line << ":\n" << b.code << "printed:\n" << log;
        for (const std::string& file : b.creates) {
            const std::string text = modtest::read_file(checkout.path() + "/" + file);
            EXPECT_FALSE(text.empty()) << "README line " << b.line << ": " << file << " is missing or empty after\n"
                                       << b.code;
            // A list of failures names the broken module and nothing else.
            if (file.find("failures") != std::string::npos) {
                EXPECT_EQ(text, "examples/broken.mod\n") << "README line " << b.line << ": " << file;
            }
        }
        ++ran[b.section];
    }
    for (const std::string& section : run_sections)
        EXPECT_GE(ran[section], 2) << "section \"" << section << "\" has too few shell examples";
}

TEST(Readme, ListingExcerptsAreReal)
{
    scratch_checkout checkout;
    ASSERT_TRUE(checkout.ok);
    int excerpts = 0;
    for (const block& b : readme_blocks()) {
        if (!b.is_listing)
            continue;
        ++excerpts;
        std::string listing;
        ASSERT_EQ(checkout.run("./build/brindle " + b.listing_args + " 2>/dev/null\n", &listing), 0);

        std::vector<std::string> lines;
        {
            std::istringstream in(listing);
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
        }
        std::vector<std::vector<std::string>> pieces(1);
        {
            std::istringstream in(b.code);
            for (std::string line; std::getline(in, line);) {
                if (line == "...")
                    pieces.emplace_back();
                else
                    pieces.back().push_back(line);
            }
        }
        std::size_t at = 0;
        for (const std::vector<std::string>& piece : pieces) {
            if (piece.empty())
                continue;
            bool found = false;
            for (; !found && at + piece.size() <= lines.size(); ++at) {
                found = true;
                for (std::size_t k = 0; found && k < piece.size(); ++k)
                    found = lines[at + k] == piece[k];
            }
            ASSERT_TRUE(found) << "README line " << b.line << ": this part of the excerpt is not in the listing of "
                               << b.listing_args << " (in that order):\n"
                               << piece.front() << "\n...";
            at += piece.size() - 1;
        }
    }
    EXPECT_GE(excerpts, 1);
}

} // namespace
