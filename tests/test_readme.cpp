// The examples of the README, of the guides in docs/guides/ and of the manual
// pages, run as a user would run them, so that they cannot rot: every shell
// example runs, in order, in a scratch folder of its own for each document
// (tests/support/doc_examples.h reads the examples and their markers), and
// must end with the status it names, leave the files it creates, not leave
// the files it must not, and print what the output block after it shows. No
// example runs in the source tree, and none may write beside the modules it
// reads. The guides are found by their folder when the tests run, so a guide
// added there is run without a change here.
//
// The scratch folder holds what a reader has after the README's first
// command and its guide-modules command: a copy of examples/, the programs under build/, and the modules
// that the guide-modules command writes into out/guide/, whose program runs
// there as the command runs it. examples/broken.mod and its copy in
// out/guide/archive/ are not modules, so that the batch examples have a
// failure to collect; a created file whose name holds "failures" must list
// that one module and nothing else. The guides' examples run in the top
// folder, as the README's do; the manual pages' in out/guide/, as the pages
// say.
//
// The README's effect table is checked row by row against the listing of a
// module that holds the effect, and the manual page's table must hold the
// same examples.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "reader/tags.h"
#include "support/doc_examples.h"
#include "modkit/mod_builder.h"
#include "support/run_binary.h"
#include "support/tools.h"

namespace {

const std::string source_dir = BRINDLE_SOURCE_DIR;

// The README's command that makes the guides' modules: the guide_modules
// target builds make_guide_modules and runs it in the top folder of the
// source tree.
const std::string guide_command = "cmake --build --preset default --target guide_modules --parallel \"$(nproc)\"";

// What the guide-modules command does, done in the scratch checkout: the
// program of the guide_modules target, placed where the build puts it, run
// in the top folder as the target runs it.
bool run_guide_command(const docs::scratch_checkout& c)
{
    std::error_code failed;
    std::filesystem::create_directories(c / "build/examples", failed);
    if (!failed)
        std::filesystem::create_symlink(MAKE_GUIDE_MODULES_BINARY, c / "build/examples/make_guide_modules", failed);
    if (failed)
        return false;
    const docs::block_result r = c.run("./build/examples/make_guide_modules\n");
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 && r.out.empty() && r.err.empty();
}

// Every file below a folder, as paths relative to it.
std::set<std::string> files_below(const std::string& dir)
{
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        out.insert(std::filesystem::relative(entry.path(), dir).string());
    return out;
}

// The guides: every Markdown file of docs/guides/, by its path from the top
// folder, in the order of their names.
std::vector<std::string> guide_documents()
{
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(source_dir + "/docs/guides")) {
        if (entry.is_regular_file() && entry.path().extension() == ".md")
            out.push_back("docs/guides/" + entry.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

struct run_counts {
    int ran = 0;
    int not_run = 0;       // marked as not run by the tests
    int missing_tool = 0;  // skipped for a tool this machine lacks
};

// Runs every shell example of a document in a fresh scratch folder, after
// the guide-modules command, in the folder below it that `folder` names;
// with `installed`, the programs are on PATH, as the manual pages take them.
run_counts run_examples(const std::string& document, const std::vector<docs::example>& examples,
                        const std::string& folder, bool installed)
{
    run_counts counts;
    docs::scratch_checkout checkout;
    EXPECT_TRUE(checkout.ok);
    EXPECT_TRUE(run_guide_command(checkout));
    const std::string at = folder.empty() ? checkout.path() : checkout / folder;
    const std::set<std::string> inputs_before = files_below(checkout / "examples");
    const std::set<std::string> archive_before = files_below(checkout / "out/guide/archive");
    EXPECT_EQ(archive_before, (std::set<std::string>{"broken.mod", "song.mod", "sub", "sub/tune.mod"}));

    bool last_ran = false;
    std::string last_out;
    for (const docs::example& e : examples) {
        const std::string where = document + " line " + std::to_string(e.line);
        if (e.kind == "text" && e.is_output) {
            if (last_ran) {
                EXPECT_EQ(last_out, e.code) << where << ": not what the example before it prints";
            }
            continue;
        }
        if (e.kind != "sh")
            continue;
        last_ran = false;
        if (!e.not_run.empty()) {
            std::cout << where << ": not run: " << e.not_run << "\n";
            ++counts.not_run;
            continue;
        }
        bool runnable = true;
        for (const std::string& tool : e.needs)
            runnable = runnable && modtest::have_tool(tool);
        if (!runnable) {
            std::cout << where << ": skipped, needs a missing tool\n";
            ++counts.missing_tool;
            continue;
        }
        const docs::block_result r = checkout.run(e.code, folder, installed);
        EXPECT_EQ(r.status, e.status) << where << ":\n"
                                      << e.code << "printed:\n"
                                      << r.out << "and on standard error:\n"
                                      << r.err;
        for (const std::string& file : e.creates) {
            const std::string text = modtest::read_file(at + "/" + file);
            EXPECT_FALSE(text.empty()) << where << ": " << file << " is missing or empty after\n" << e.code;
            // A list of failures names the broken module and nothing else.
            if (file.find("failures") != std::string::npos) {
                const std::vector<std::string> lines = docs::lines_of(text);
                EXPECT_EQ(lines.size(), 1u) << where << ": " << file << " holds:\n" << text;
                for (const std::string& line : lines) {
                    EXPECT_EQ(line.substr(line.find_last_of('/') + 1), "broken.mod")
                        << where << ": " << file << " holds:\n"
                        << text;
                }
            }
        }
        for (const std::string& file : e.absent)
            EXPECT_FALSE(modtest::file_exists(at + "/" + file)) << where << ": " << file << " is there after\n" << e.code;
        last_ran = true;
        last_out = r.out;
        ++counts.ran;
    }
    // Nothing was written beside the modules that the examples read.
    EXPECT_EQ(files_below(checkout / "examples"), inputs_before) << document << ": a file appeared in examples/";
    EXPECT_EQ(files_below(checkout / "out/guide/archive"), archive_before)
        << document << ": a file appeared in out/guide/archive/";
    return counts;
}

TEST(Readme, KeepsItsSetUpCommands)
{
    const std::string readme = modtest::read_file(source_dir + "/README.md");
    // The first builds the program alone, the second everything; both on
    // every processor, counted when the command runs.
    EXPECT_NE(readme.find("\n    cmake --preset default && cmake --build --preset default --target brindle "
                          "--parallel \"$(nproc)\" && ./build/brindle examples/demo.mod\n"),
              std::string::npos);
    EXPECT_NE(readme.find("\n    cmake --preset default && cmake --build --preset default --parallel \"$(nproc)\" && "
                          "ctest --preset default --parallel \"$(nproc)\"\n"),
              std::string::npos);
    // The guide-modules command, after the first, in a block of its own.
    EXPECT_NE(readme.find("\n\n    " + guide_command + "\n\n"), std::string::npos);
}

TEST(Examples, EveryReadmeExampleRuns)
{
    const std::set<std::string> source_before = files_below(source_dir + "/examples");
    const std::vector<docs::example> examples = docs::markdown_examples(modtest::read_file(source_dir + "/README.md"));
    const run_counts counts = run_examples("README", examples, "", false);
    EXPECT_GE(counts.ran + counts.missing_tool, 20);
    EXPECT_GE(counts.ran, 12);
    // Only the installation commands are left to the user.
    EXPECT_EQ(counts.not_run, 2);
    EXPECT_EQ(files_below(source_dir + "/examples"), source_before);
}

TEST(Examples, EveryManualPageExampleRuns)
{
    const std::vector<docs::example> examples =
        docs::manual_examples(modtest::read_file(source_dir + "/docs/brindle.1"));
    const run_counts counts = run_examples("docs/brindle.1", examples, "out/guide", true);
    EXPECT_GE(counts.ran + counts.missing_tool, 8);
    EXPECT_EQ(counts.not_run, 0);
}

TEST(Examples, EveryCompanionManualPageExampleRuns)
{
    std::vector<std::string> pages{"docs/brindle-as.1", "docs/brindle-batch.1"};
#ifdef BRINDLE_INFO_BINARY
    pages.push_back("docs/brindle-info.1");
#endif
    for (const std::string& page : pages) {
        const std::vector<docs::example> examples = docs::manual_examples(modtest::read_file(source_dir + "/" + page));
        const run_counts counts = run_examples(page, examples, "out/guide", true);
        EXPECT_GE(counts.ran, 3) << page;
        EXPECT_EQ(counts.not_run, 0) << page;
    }
}

TEST(Examples, EveryGuideExampleRuns)
{
    const std::vector<std::string> guides = guide_documents();
    ASSERT_FALSE(guides.empty()) << "docs/guides/ holds no guide";
    for (const std::string& guide : guides) {
        SCOPED_TRACE(guide);
        const std::vector<docs::example> examples = docs::markdown_examples(modtest::read_file(source_dir + "/" + guide));
        const run_counts counts = run_examples(guide, examples, "", false);
        // A guide shows what it explains: at least one example of it runs.
        EXPECT_GE(counts.ran, 1) << guide;
    }
}

// What the guide runner finds is all that the folder holds: a file of
// another name (guide.markdown, README.MD), a folder or a link there would
// be a guide that no test runs. Each guide is linked from the README, where
// the readers find it.
TEST(Examples, GuidesFolderHoldsOnlyGuidesThatRun)
{
    const std::string readme = modtest::read_file(source_dir + "/README.md");
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(source_dir + "/docs/guides")) {
        const std::string name = entry.path().filename().string();
        entries.push_back("docs/guides/" + name);
        EXPECT_TRUE(entry.is_regular_file() && !entry.is_symlink() && entry.path().extension() == ".md")
            << "docs/guides/" << name << " is not a guide that the tests run (a regular file ending in .md)";
    }
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, guide_documents());
    for (const std::string& guide : guide_documents())
        EXPECT_NE(readme.find("](" + guide + ")"), std::string::npos) << "the README has no link to " << guide;
    EXPECT_NE(std::find(entries.begin(), entries.end(), "docs/guides/editing.md"), entries.end());
}

// Markers that no example can use by mistake: a shell block of the README or
// a guide that is neither run nor marked as not run would be caught above,
// but a marker spelled wrong would silently drop its check.
TEST(Examples, ReadmeMarkersAreKnown)
{
    std::vector<std::string> documents = guide_documents();
    documents.insert(documents.begin(), "README.md");
    for (const std::string& document : documents) {
        const std::vector<std::string> lines = docs::lines_of(modtest::read_file(source_dir + "/" + document));
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string& l = lines[i];
            if (l.rfind("<!--", 0) != 0 || l.find("-->") == std::string::npos)
                continue;
            const std::string key = docs::marker_parts(l.substr(4, l.find("-->") - 4)).first;
            if (key.find(' ') != std::string::npos)
                continue;  // a note for the editors, not a marker
            docs::example scratch;
            EXPECT_TRUE(docs::apply_marker(scratch, key, ""))
                << document << " line " << i + 1 << ": unknown marker " << key;
        }
    }
}

// Checks that each listing excerpt of a Markdown document is what
// `./build/brindle ARGS` writes, its pieces in that order; returns how many
// excerpts the document holds.
int check_listing_excerpts(const docs::scratch_checkout& checkout, const std::string& document)
{
    int excerpts = 0;
    for (const docs::example& e : docs::markdown_examples(modtest::read_file(source_dir + "/" + document))) {
        if (!e.is_listing)
            continue;
        ++excerpts;
        const docs::block_result r = checkout.run("./build/brindle " + e.listing_args + "\n");
        EXPECT_EQ(r.status, 0) << document << " line " << e.line << ": " << r.err;
        const std::vector<std::string> lines = docs::lines_of(r.out);
        std::vector<std::vector<std::string>> pieces(1);
        for (const std::string& line : docs::lines_of(e.code)) {
            if (line == "...")
                pieces.emplace_back();
            else
                pieces.back().push_back(line);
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
            EXPECT_TRUE(found) << document << " line " << e.line
                               << ": this part of the excerpt is not in the listing of " << e.listing_args
                               << " (in that order):\n"
                               << piece.front() << "\n...";
            if (!found)
                break;
            at += piece.size() - 1;
        }
    }
    return excerpts;
}

TEST(Readme, ListingExcerptsAreReal)
{
    docs::scratch_checkout checkout;
    ASSERT_TRUE(checkout.ok);
    ASSERT_TRUE(run_guide_command(checkout));
    EXPECT_GE(check_listing_excerpts(checkout, "README.md"), 1);
    for (const std::string& guide : guide_documents())
        check_listing_excerpts(checkout, guide);
}

struct effect_example {
    std::string code;  // effect and parameter as trackers write them, "C50"
    std::string text;  // what the listing shows, "" for nothing
    int line = 0;
};

// The pairs `C50` → `SetVolume(64)` and `F00` → nothing of the README's
// effect tables.
std::vector<effect_example> readme_effect_examples()
{
    const std::string arrow = " \u2192 ";
    std::vector<effect_example> out;
    const std::vector<std::string> lines = docs::lines_of(modtest::read_file(source_dir + "/README.md"));
    bool inside = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.rfind("#", 0) == 0)
            inside = l == "### Effects as the listing shows them";
        if (!inside || l.rfind("|", 0) != 0)
            continue;
        for (std::size_t at = l.find(arrow); at != std::string::npos; at = l.find(arrow, at + 1)) {
            effect_example e;
            e.line = static_cast<int>(i) + 1;
            if (at < 5 || l[at - 1] != '`' || l[at - 5] != '`')
                continue;
            e.code = l.substr(at - 4, 3);
            const std::size_t value = at + arrow.size();
            if (l.compare(value, 7, "nothing") != 0) {
                const std::size_t end = l.find('`', value + 1);
                if (l[value] != '`' || end == std::string::npos)
                    continue;
                e.text = l.substr(value + 1, end - value - 1);
            }
            out.push_back(e);
        }
    }
    return out;
}

int hex_digit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

TEST(Readme, EffectTableMatchesTheListing)
{
    const std::vector<effect_example> examples = readme_effect_examples();
    std::set<int> effects;
    std::set<int> extended;
    for (const effect_example& e : examples) {
        const int effect = hex_digit(e.code[0]);
        const int parameter = 16 * hex_digit(e.code[1]) + hex_digit(e.code[2]);
        ASSERT_TRUE(effect >= 0 && parameter >= 0) << "README line " << e.line << ": " << e.code;
        effects.insert(effect);
        if (effect == 14)
            extended.insert(parameter >> 4);
        // One note with instrument 1 and period 428, in a song of one
        // position.
        modbuild::mod_builder b;
        b.sample(0, "lead", 16);
        b.note(0, 0, 0, 1, 428, effect, parameter);
        const modtest::run_result r = modtest::run_image(b.bytes(), {"-ns"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string item = " track 0 = {[0]=1:428:" + e.text + " }\n";
        EXPECT_NE(r.out.find(item), std::string::npos)
            << "README line " << e.line << ": " << e.code << " is not listed as \"" << e.text << "\":\n"
            << r.out;
    }
    // Every effect and every extended effect has an example.
    EXPECT_EQ(effects.size(), 16u);
    EXPECT_EQ(extended.size(), 16u);
}

TEST(ManualPage, EffectTableHoldsTheReadmeExamples)
{
    const std::string manual = modtest::read_file(source_dir + "/docs/brindle.1");
    const std::string effects = manual.substr(manual.find("\n.SH EFFECTS\n"));
    const std::string section = effects.substr(0, effects.find("\n.SH ", 1));
    for (const effect_example& e : readme_effect_examples()) {
        const std::string pair = e.code + " \\(-> " + (e.text.empty() ? "nothing" : e.text);
        EXPECT_NE(section.find(pair), std::string::npos) << "the manual page's EFFECTS has no " << pair;
    }
}

// The README's sentence on the tags names every tag that brindle knows,
// each with its channel count, and no other: a tag added to the table is
// told to the reader, or the suite fails. Each is also read as the README
// says, by the program.
TEST(Readme, TagListMatchesTheTagTable)
{
    const std::string readme = modtest::read_file(source_dir + "/README.md");
    const std::size_t start = readme.find("`brindle` recognises ");
    ASSERT_NE(start, std::string::npos) << "the README has no sentence on the tags it recognises";
    const std::string sentence = readme.substr(start, readme.find("It looks for them", start) - start);
    // The tags in backquotes, and after each group the channel count in
    // parentheses that stands for it.
    std::vector<std::pair<std::string, int>> listed;
    std::vector<std::string> group;
    for (std::size_t at = sentence.find_first_of("`(", std::string("`brindle`").size()); at != std::string::npos;
         at = sentence.find_first_of("`(", at + 1)) {
        if (sentence[at] == '`') {
            const std::size_t end = sentence.find('`', at + 1);
            ASSERT_NE(end, std::string::npos);
            group.push_back(sentence.substr(at + 1, end - at - 1));
            at = end;
        } else {
            const int channels = std::stoi(sentence.substr(at + 1));
            for (const std::string& tag : group)
                listed.emplace_back(tag, channels);
            group.clear();
        }
    }
    EXPECT_TRUE(group.empty()) << "tags without a channel count after them: " << group.front();
    std::vector<std::pair<std::string, int>> table;
    for (const known_tag& tag : known_tags)
        table.emplace_back(tag.text, tag.channels);
    std::sort(listed.begin(), listed.end());
    std::sort(table.begin(), table.end());
    EXPECT_EQ(listed, table) << sentence;
    constexpr const char* count_words[] = {"", "one", "two", "three", "four", "five", "six", "seven", "eight",
                                           "nine", "ten", "eleven", "twelve"};
    ASSERT_LT(std::size(known_tags), std::size(count_words));
    EXPECT_NE(sentence.find(std::string("recognises ") + count_words[std::size(known_tags)] + " tags"),
              std::string::npos)
        << sentence;
    for (const auto& [tag, channels] : listed) {
        modbuild::mod_builder b(31, channels, tag);
        b.sample(0, "lead", 16);
        const modtest::run_result r = modtest::run_image(b.bytes(), {"-ns", "-np"});
        EXPECT_EQ(r.status, 0) << tag << ": " << r.err;
        EXPECT_NE(r.out.find("mod_tag " + tag + "\nformat mod\ninstruments 31  channels " + std::to_string(channels)),
                  std::string::npos)
            << tag << ":\n" << r.out;
    }
}

// The README's recipe with WAVE files, run as pasted over an archive with a
// folder named like a module's sample folder, with a module in it: the
// module beside the folder is named in failures.txt and not listed, so that
// the listing of the module inside keeps its sample folder, and every
// listing that stays goes with its sample folder.
TEST(Readme, TheWaveRecipeKeepsEveryListingWithItsSampleFolder)
{
    const std::vector<docs::example> examples = docs::markdown_examples(modtest::read_file(source_dir + "/README.md"));
    const auto recipe = std::find_if(examples.begin(), examples.end(), [](const docs::example& e) {
        return e.kind == "sh" && e.code.find("archive=examples out=out/batch-wav\n") != std::string::npos;
    });
    ASSERT_NE(recipe, examples.end());
    std::string code = recipe->code;
    code.replace(code.find("archive=examples"), std::string("archive=examples").size(), "archive=archive");
    const docs::scratch_checkout c;
    ASSERT_TRUE(c.ok);
    std::filesystem::create_directories(c / "archive/sub/song.mod.samples");
    modbuild::mod_builder song;
    song.song_name("song").sample(0, "lead", 40).note(0, 0, 0, 1, 428);
    modbuild::mod_builder inner;
    inner.song_name("inner").sample(0, "bass", 24).note(0, 0, 0, 1, 214);
    ASSERT_TRUE(song.write(c / "archive/sub/song.mod"));
    ASSERT_TRUE(inner.write(c / "archive/sub/song.mod.samples/inner.mod"));
    const docs::block_result r = c.run(code, "", false);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "archive/sub/song.mod: a folder beside it has the name of its outputs\n");
    EXPECT_FALSE(modtest::file_exists(c / "out/batch-wav/sub/song.mod.dis"));
    EXPECT_TRUE(modtest::file_exists(c / "out/batch-wav/sub/song.mod.samples/inner.mod.dis"));
    EXPECT_TRUE(modtest::file_exists(c / "out/batch-wav/sub/song.mod.samples/inner.mod.samples/0.wav"));
}

} // namespace
