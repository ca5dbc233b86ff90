// The examples of the README and of the manual page, run as a user would run
// them, so that they cannot rot: every shell example runs, in order, in a
// scratch folder of its own for each document (tests/support/doc_examples.h
// reads the examples and their markers), and must end with the status it
// names, leave the files it creates, not leave the files it must not, and
// print what the output block after it shows. No example runs in the source
// tree, and none may write beside the modules it reads.
//
// The scratch folder holds, besides examples/, build/brindle and
// build/brindle-batch, the modules that the examples name, built here:
// examples/broken.mod and archive/broken.mod are too short to be modules, so
// that the batch examples have a failure to collect; a created file whose
// name holds "failures" must list that one module and nothing else.
//
// The README's effect table is checked row by row against the listing of a
// module that holds the effect, and the manual page's table must hold the
// same examples.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "support/doc_examples.h"
#include "modkit/mod_builder.h"
#include "support/run_binary.h"
#include "support/tools.h"

namespace {

const std::string source_dir = BRINDLE_SOURCE_DIR;

// Two versions of a song: the second has one note more, in row 20 of the
// first track.
modbuild::mod_builder song_version(bool with_extra_note)
{
    modbuild::mod_builder b;
    b.song_name("a song");
    b.sample(0, "lead", 32);
    for (const int row : {0, 4, 8, 12, 16, 24, 28, 32})
        b.note(0, row, 0, 1, 428, 12, 48);
    b.note(0, 0, 1, 1, 214, 15, 6);
    if (with_extra_note)
        b.note(0, 20, 0, 1, 320, 12, 32);
    return b;
}

// The modules that the examples name, in the scratch folder.
bool add_modules(const docs::scratch_checkout& c)
{
    const std::string demo = modtest::read_file(source_dir + "/examples/demo.mod");
    bool ok = !demo.empty();
    ok = ok && modtest::write_file(c / "examples/broken.mod", "not a module\n");
    ok = ok && modtest::write_file(c / "song.mod", demo);
    ok = ok && song_version(false).write(c / "old.mod") && song_version(true).write(c / "new.mod");
    {
        modbuild::mod_builder b(31, 10, "10CH");
        b.song_name("ten channels");
        b.sample(0, "pad", 50);
        b.note(0, 0, 0, 1, 428, 12, 32).note(0, 8, 9, 1, 320, 15, 6);
        ok = ok && b.write(c / "tenchan.mod");
    }
    {
        // A line feed; a terminal title sequence (escape and bell); a colour.
        modbuild::mod_builder b;
        b.sample(0, "two\nlines", 20).sample(1, "\x1b]0;owned\x07", 20).sample(2, "\x1b[31mred", 20);
        ok = ok && b.write(c / "names.mod");
    }
    {
        // Three loops from word 10 of a 60-word sample that list alike.
        modbuild::mod_builder b;
        b.sample(0, "ends early", 60, 0, 64, 10, 49).sample(1, "fits", 60, 0, 64, 10, 50);
        b.sample(2, "runs past", 60, 0, 64, 10, 51);
        ok = ok && b.write(c / "loops.mod");
    }
    {
        // A tune on one track: a sine wave of 32 bytes a cycle, looped, at
        // the periods of C, D, E, F, G, A and C an octave up, which halve
        // exactly to those of the octave above.
        modbuild::mod_builder b;
        b.song_name("melody");
        std::vector<std::uint8_t> sine;
        for (int k = 0; k < 64; ++k)
            sine.push_back(static_cast<std::uint8_t>(std::lround(100 * std::sin(2 * 3.14159265358979 * k / 32))));
        b.sample(0, "sine", 32, 0, 64, 0, 32).sample_data(0, sine);
        const int periods[] = {856, 762, 678, 640, 570, 508, 428};
        for (int i = 0; i < 7; ++i)
            b.note(0, 8 * i, 0, 1, periods[i]);
        b.note(0, 0, 2, 0, 0, 15, 6);
        ok = ok && b.write(c / "melody.mod");
    }
    {
        // A rip's damage, stored otherwise as trackers store a module: a
        // volume of 80, a finetune byte with its high half set, a loop
        // stored past its sample's end, a note with a volume above 64,
        // bytes after the zero byte of a name, the last sample cut short.
        modbuild::mod_builder b;
        b.song_name("ripped").patterns(2);
        for (int i = 2; i < 31; ++i)
            b.sample(i, "", 0, 0, 0, 0, 1);
        b.sample(0, std::string("bass\0\0\0" "1", 8), 16, 0xF2, 80, 2, 30);
        b.sample(1, "lead", 20, 0, 64, 0, 1);
        b.note(0, 0, 0, 1, 428, 12, 80).note(0, 16, 1, 2, 214);
        b.trailing(-2);
        ok = ok && b.write(c / "ripped.mod");
    }
    {
        modbuild::mod_builder b(31, 8, "CD81");
        b.sample(0, "pad", 50);
        b.note(0, 0, 7, 1, 428);
        ok = ok && b.write(c / "odd.mod");
    }
    std::error_code made;
    std::filesystem::create_directories(c / "archive/sub", made);
    ok = ok && !made;
    ok = ok && modtest::write_file(c / "archive/song.mod", demo) && modtest::write_file(c / "archive/sub/tune.mod", demo);
    ok = ok && modtest::write_file(c / "archive/broken.mod", "not a module\n");
    return ok;
}

// Every file below a folder, as paths relative to it.
std::set<std::string> files_below(const std::string& dir)
{
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        out.insert(std::filesystem::relative(entry.path(), dir).string());
    return out;
}

struct run_counts {
    int ran = 0;
    int not_run = 0;       // marked as not run by the tests
    int missing_tool = 0;  // skipped for a tool this machine lacks
};

// Runs every shell example of a document in a fresh scratch folder.
run_counts run_examples(const std::string& document, const std::vector<docs::example>& examples)
{
    run_counts counts;
    docs::scratch_checkout checkout;
    EXPECT_TRUE(checkout.ok);
    EXPECT_TRUE(add_modules(checkout));
    const std::set<std::string> inputs_before = files_below(checkout / "examples");
    const std::set<std::string> archive_before = files_below(checkout / "archive");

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
        const docs::block_result r = checkout.run(e.code);
        EXPECT_EQ(r.status, e.status) << where << ":\n"
                                      << e.code << "printed:\n"
                                      << r.out << "and on standard error:\n"
                                      << r.err;
        for (const std::string& file : e.creates) {
            const std::string text = modtest::read_file(checkout / file);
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
            EXPECT_FALSE(modtest::file_exists(checkout / file)) << where << ": " << file << " is there after\n" << e.code;
        last_ran = true;
        last_out = r.out;
        ++counts.ran;
    }
    // Nothing was written beside the modules that the examples read.
    EXPECT_EQ(files_below(checkout / "examples"), inputs_before) << document << ": a file appeared in examples/";
    EXPECT_EQ(files_below(checkout / "archive"), archive_before) << document << ": a file appeared in archive/";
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
}

TEST(Examples, EveryReadmeExampleRuns)
{
    const std::set<std::string> source_before = files_below(source_dir + "/examples");
    const std::vector<docs::example> examples = docs::markdown_examples(modtest::read_file(source_dir + "/README.md"));
    const run_counts counts = run_examples("README", examples);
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
    const run_counts counts = run_examples("docs/brindle.1", examples);
    EXPECT_GE(counts.ran + counts.missing_tool, 8);
    EXPECT_EQ(counts.not_run, 0);
}

TEST(Examples, EveryCompanionManualPageExampleRuns)
{
    for (const std::string page : {"docs/brindle-as.1", "docs/brindle-batch.1"}) {
        const std::vector<docs::example> examples = docs::manual_examples(modtest::read_file(source_dir + "/" + page));
        const run_counts counts = run_examples(page, examples);
        EXPECT_GE(counts.ran, 3) << page;
        EXPECT_EQ(counts.not_run, 0) << page;
    }
}

// Markers that no example can use by mistake: a shell block of the README
// that is neither run nor marked as not run would be caught above, but a
// marker spelled wrong would silently drop its check.
TEST(Examples, ReadmeMarkersAreKnown)
{
    const std::vector<std::string> lines = docs::lines_of(modtest::read_file(source_dir + "/README.md"));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.rfind("<!--", 0) != 0 || l.find("-->") == std::string::npos)
            continue;
        const std::string key = docs::marker_parts(l.substr(4, l.find("-->") - 4)).first;
        if (key.find(' ') != std::string::npos)
            continue;  // a note for the editors, not a marker
        docs::example scratch;
        EXPECT_TRUE(docs::apply_marker(scratch, key, "")) << "README line " << i + 1 << ": unknown marker " << key;
    }
}

TEST(Readme, ListingExcerptsAreReal)
{
    docs::scratch_checkout checkout;
    ASSERT_TRUE(checkout.ok);
    int excerpts = 0;
    for (const docs::example& e : docs::markdown_examples(modtest::read_file(source_dir + "/README.md"))) {
        if (!e.is_listing)
            continue;
        ++excerpts;
        const docs::block_result r = checkout.run("./build/brindle " + e.listing_args + "\n");
        ASSERT_EQ(r.status, 0);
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
            ASSERT_TRUE(found) << "README line " << e.line << ": this part of the excerpt is not in the listing of "
                               << e.listing_args << " (in that order):\n"
                               << piece.front() << "\n...";
            at += piece.size() - 1;
        }
    }
    EXPECT_GE(excerpts, 1);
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

} // namespace
