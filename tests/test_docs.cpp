// The manual page: it lints clean, it describes every option of the usage
// screen, and its DIAGNOSTICS section names every message the program can
// print, so that neither can drift from the program unnoticed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "notation/keywords.h"
#include "samplefiles/sample_formats.h"
#include "support/batch_run.h"
#include "support/doc_examples.h"
#include "support/format_facts.h"
#include "modkit/mod_builder.h"
#include "support/run_binary.h"
#include "support/shell_run.h"
#include "support/tools.h"

namespace {

const std::string manual_path = std::string(BRINDLE_SOURCE_DIR) + "/docs/brindle.1";
const std::string assembler_manual_path = std::string(BRINDLE_SOURCE_DIR) + "/docs/brindle-as.1";

// The source lines of one section, from its .SH line to the next.
std::vector<std::string> section(const std::string& name, const std::string& path = manual_path)
{
    std::vector<std::string> out;
    bool inside = false;
    for (const std::string& line : docs::lines_of(modtest::read_file(path))) {
        if (line.rfind(".SH ", 0) == 0) {
            inside = line == ".SH " + name;
            continue;
        }
        if (inside)
            out.push_back(line);
    }
    return out;
}

// The text a source line prints: a font macro's arguments (joined without
// spaces for the alternating macros, with spaces for .B and .I), or the line
// itself; other requests print nothing.
std::string printed_text(const std::string& line)
{
    const docs::macro_line m = docs::macro_arguments(line);
    if (m.macro.empty())
        return docs::roff_unescape(line);
    static const std::set<std::string> alternating = {"BI", "BR", "IB", "IR", "RB", "RI"};
    if (m.macro != "B" && m.macro != "I" && alternating.count(m.macro) == 0)
        return {};
    std::string text;
    for (const std::string& a : m.args)
        text += (text.empty() || alternating.count(m.macro) != 0 ? std::string() : std::string(" ")) + a;
    return docs::roff_unescape(text);
}

// Every line of text that a section prints.
std::vector<std::string> printed_section(const std::string& name, const std::string& path = manual_path)
{
    std::vector<std::string> out;
    for (const std::string& line : section(name, path))
        out.push_back(printed_text(line));
    return out;
}

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

// The words of a text that are options: a "-" and lower-case letters, after
// the start, a space or a comma.
std::vector<std::string> option_words(const std::string& text)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '-' || !is_lower(text[i + 1]) || (i > 0 && text[i - 1] != ' ' && text[i - 1] != ','))
            continue;
        std::size_t end = i + 1;
        while (end < text.size() && is_lower(text[end]))
            ++end;
        out.push_back(text.substr(i, end - i));
        i = end;
    }
    return out;
}

// The options the usage screen lists, such as -c and -np: the first word of
// each indented line that explains an option with "=".
std::set<std::string> usage_options()
{
    const modtest::run_result r = modtest::run_brindle({});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty());
    std::set<std::string> options;
    for (const std::string& line : docs::lines_of(r.err)) {
        const std::size_t first = line.find_first_not_of(' ');
        if (first == 0 || first == std::string::npos || line[first] != '-' || line.find('=') == std::string::npos)
            continue;
        const std::vector<std::string> found = option_words(line.substr(first));
        if (!found.empty())
            options.insert(found.front());
    }
    return options;
}

// The rooms of the assembler, whose messages its own manual page names.
const std::set<std::string> assembler_rooms = {"as", "listreader", "modwriter"};

// The first string literal of every call of one of `openings` in the source
// files of src/ whose folder is (or, with `inside` false, is not) among
// `rooms`, as written, escapes and all, without its line ends.
std::set<std::string> messages_in(const std::set<std::string>& rooms, bool inside,
                                  const std::vector<std::string>& openings)
{
    std::set<std::string> messages;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(BRINDLE_SOURCE_DIR) + "/src")) {
        if (!entry.is_regular_file())
            continue;
        const std::string room = entry.path().parent_path().filename().string();
        if ((rooms.count(room) != 0) != inside)
            continue;
        const std::string text = modtest::read_file(entry.path().string());
        for (const std::string& opening : openings) {
            for (std::size_t at = text.find(opening); at != std::string::npos; at = text.find(opening, at + 1)) {
                // The call's first literal, before the end of its statement.
                const std::size_t quote = text.find('"', at + opening.size());
                if (quote == std::string::npos || quote > text.find(';', at))
                    continue;
                // The literal and those that follow it at once, which the
                // compiler joins into one.
                std::string message;
                std::size_t next = quote;
                while (next < text.size() && text[next] == '"') {
                    std::size_t end = next + 1;
                    while (end < text.size() && text[end] != '"')
                        end += text[end] == '\\' ? 2u : 1u;
                    message += text.substr(next + 1, end - next - 1);
                    next = text.find_first_not_of(" \t\n", end + 1);
                }
                while (message.size() >= 2 && message.compare(message.size() - 2, 2, "\\n") == 0)
                    message.resize(message.size() - 2);
                if (message != "%s")
                    messages.insert(message);
            }
        }
    }
    return messages;
}

// The refusal of a file that only the assembler reads and protects: the
// sample files of its listing.
const std::string assembler_only_refusal = "Error: %s %s is a sample file that the listing names; not overwriting it";

// The messages the program can print: the first argument of every call of
// fatal() and warn() in the sources, and the two messages of the checked I/O.
std::set<std::string> program_messages()
{
    std::set<std::string> messages = messages_in(assembler_rooms, false, {" fatal(", " warn(", "_failed[] = "});
    messages.erase(assembler_only_refusal);
    return messages;
}

// The messages the assembler can print: its own, made by report_error,
// report_warning, text_of and fatal, and those of the shared code it runs
// into: the output file's refusals and its failures.
std::set<std::string> assembler_messages()
{
    std::set<std::string> messages = messages_in(assembler_rooms, true, {"report_error(", "report_warning(", " fatal("});
    // The texts made for a message: only the assembler makes them, also in
    // the rooms it shares (the note texts, the sample file readers).
    messages.merge(messages_in({}, false, {"text_of("}));
    for (const char* shared :
         {"Error: %s %s is the input file; not overwriting it", "Error: %s %s is standard error's file; not overwriting it",
          "Error: standard output is the input file %s; not writing the %s into it",
          assembler_only_refusal.c_str(), "Cant create %s", "Error writing file.  You are probably out of disk space.",
          "Out of Memory"})
        messages.insert(shared);
    return messages;
}

// A printf format as the texts between its conversions, such as
// {"Illegal pattern number ", ""} for "Illegal pattern number %d".
std::vector<std::string> format_pieces(const std::string& format)
{
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            pieces.back() += format[i];
            continue;
        }
        ++i;
        while (i < format.size() && std::string("-+ #0123456789.hlz").find(format[i]) != std::string::npos)
            ++i;
        pieces.emplace_back();
    }
    return pieces;
}

// Whether a line holds the text of a format, each conversion standing for
// at least one character.
bool holds_message(const std::string& line, const std::vector<std::string>& pieces)
{
    // The earliest place for each piece leaves the most room for the rest.
    std::size_t at = line.find(pieces.front());
    if (at == std::string::npos)
        return false;
    at += pieces.front().size();
    for (std::size_t k = 1; k < pieces.size(); ++k) {
        at = line.find(pieces[k], at + 1);
        if (at == std::string::npos)
            return false;
        at += pieces[k].size();
    }
    return true;
}

TEST(ManualPage, LintsCleanWithMandoc)
{
    if (!modtest::have_tool("mandoc"))
        GTEST_SKIP() << "mandoc is not installed";
    for (const std::string& page : {manual_path, assembler_manual_path}) {
        const modtest::run_result r = modtest::run_tool({"mandoc", "-T", "lint", page});
        EXPECT_EQ(r.status, 0) << page;
        EXPECT_EQ(r.out + r.err, "") << page;
    }
}

TEST(ManualPage, FormatsWithoutWarningsWithGroff)
{
    if (!modtest::have_tool("groff"))
        GTEST_SKIP() << "groff is not installed";
    for (const std::string& page : {manual_path, assembler_manual_path}) {
        const modtest::run_result r = modtest::run_tool({"groff", "-t", "-ww", "-man", "-Tutf8", "-z", page});
        EXPECT_EQ(r.status, 0) << page;
        EXPECT_EQ(r.out + r.err, "") << page;
    }
}

TEST(ManualPage, DescribesEveryOptionOfTheUsageScreen)
{
    const std::set<std::string> options = usage_options();
    ASSERT_EQ(options, (std::set<std::string>{"-c", "-f", "-i", "-np", "-ns", "-p", "-s", "-u", "-v"}));

    // The tag line after each .TP of the OPTIONS section names the options
    // that its paragraph describes.
    std::set<std::string> described;
    const std::vector<std::string> lines = section("OPTIONS");
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] != ".TP")
            continue;
        for (const std::string& option : option_words(printed_text(lines[i + 1])))
            described.insert(option);
    }
    for (const std::string& option : options)
        EXPECT_EQ(described.count(option), 1u) << "OPTIONS has no paragraph for " << option;
}

TEST(ManualPage, NamesEveryMessageOfTheProgram)
{
    const std::set<std::string> messages = program_messages();
    // Sanity: the scan found the program's messages at all.
    ASSERT_GT(messages.size(), 40u);
    ASSERT_EQ(messages.count("Illegal pattern number %d"), 1u);

    const std::vector<std::string> text = printed_section("DIAGNOSTICS");
    for (const std::string& message : messages) {
        const std::vector<std::string> pieces = format_pieces(message);
        bool found = false;
        for (const std::string& line : text)
            found = found || holds_message(line, pieces);
        EXPECT_TRUE(found) << "DIAGNOSTICS does not name: " << message;
    }
}

TEST(AssemblerManualPage, DescribesEveryOption)
{
    std::set<std::string> described;
    const std::vector<std::string> lines = section("OPTIONS", assembler_manual_path);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] == ".TP")
            described.insert(printed_text(lines[i + 1]).substr(0, printed_text(lines[i + 1]).find(' ')));
    }
    EXPECT_EQ(described,
              (std::set<std::string>{"-o", "--convert", "--rate", "--no-dither", "--help", "--version", "--"}));
    // The usage text names the same.
    const modtest::run_result r = modtest::run_brindle_as({"--help"});
    for (const char* option : {"-o FILE", "--convert", "--rate HZ", "--no-dither", "--help", "--version"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

TEST(AssemblerManualPage, NamesEveryMessageOfTheAssembler)
{
    const std::set<std::string> messages = assembler_messages();
    // Sanity: the scan found the assembler's messages at all.
    ASSERT_GT(messages.size(), 80u);
    ASSERT_EQ(messages.count("unknown keyword %s"), 1u);

    const std::vector<std::string> text = printed_section("DIAGNOSTICS", assembler_manual_path);
    for (const std::string& message : messages) {
        const std::vector<std::string> pieces = format_pieces(message);
        bool found = false;
        for (const std::string& line : text)
            found = found || holds_message(line, pieces);
        EXPECT_TRUE(found) << "brindle-as(1) DIAGNOSTICS does not name: " << message;
    }
}

// The grammar document's complete listing (the text block marked
// "<!-- assembles -->", its tabs written as \t) assembles, and lists back as
// it is.
TEST(ListingFormat, CompleteListingAssemblesAndListsBack)
{
    int checked = 0;
    const std::string document = modtest::read_file(std::string(BRINDLE_SOURCE_DIR) + "/docs/listing-format.md");
    const std::string marker = "```\n<!-- assembles -->";
    for (std::size_t end = document.find(marker); end != std::string::npos; end = document.find(marker, end + 1)) {
        const std::size_t start = document.rfind("```text\n", end);
        ASSERT_NE(start, std::string::npos);
        const std::string shown = document.substr(start + 8, end - start - 8);
        std::string listing;
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const bool tab = shown[i] == '\\' && i + 1 < shown.size() && shown[i + 1] == 't';
            listing.push_back(tab ? '\t' : shown[i]);
            i += tab ? 1 : 0;
        }
        modtest::temp_dir dir;
        ASSERT_TRUE(modtest::write_file(dir / "song.dis", listing));
        modtest::run_options in_dir;
        in_dir.cwd = dir.path();
        const modtest::run_result assembled = modtest::run_brindle_as({"song.dis", "-o", "song.mod"}, in_dir);
        EXPECT_EQ(assembled.status, 0) << assembled.err;
        EXPECT_EQ(assembled.err, "");
        const modtest::run_result listed = modtest::run_brindle({"song.mod"}, in_dir);
        EXPECT_EQ(listed.out, listing);
        ++checked;
    }
    EXPECT_GE(checked, 1);
}

// brindle-batch's manual page: it lints clean, and its OPTIONS have a
// paragraph for every option that --help lists.
const std::string batch_manual_path = std::string(BRINDLE_SOURCE_DIR) + "/docs/brindle-batch.1";

// The grammar names every keyword that begins a line of a listing, as the
// listing writes them and the assembler knows them.
TEST(ListingFormat, NamesEveryKeywordThatBeginsALine)
{
    const std::string grammar = modtest::read_file(std::string(BRINDLE_SOURCE_DIR) + "/docs/listing-format.md");
    std::vector<const char*> keywords;
    for (const auto* table : {&kw::instrument_lines, &kw::stored_instrument_lines})
        keywords.insert(keywords.end(), std::begin(*table), std::end(*table));
    keywords.insert(keywords.end(), std::begin(kw::stored_header_lines), std::end(kw::stored_header_lines));
    keywords.insert(keywords.end(), std::begin(kw::other_lines), std::end(kw::other_lines));
    for (const char* keyword : keywords) {
        const std::string word(keyword);
        EXPECT_TRUE(grammar.find("`" + word) != std::string::npos) << word << " is not named in docs/listing-format.md";
    }
}

// Every sample format that makes files is told to the reader: its -f value
// in the README's options table and in brindle(1), its name in the listing
// in the README, both manual pages of the listing's readers and the
// grammar. A format added to the table fails here until the documents have it.
TEST(Documents, NameEverySampleFormat)
{
    const std::string readme = modtest::read_file(std::string(BRINDLE_SOURCE_DIR) + "/README.md");
    const std::string brindle = modtest::read_file(std::string(BRINDLE_SOURCE_DIR) + "/docs/brindle.1");
    const std::string assembler = modtest::read_file(std::string(BRINDLE_SOURCE_DIR) + "/docs/brindle-as.1");
    const std::string grammar = modtest::read_file(std::string(BRINDLE_SOURCE_DIR) + "/docs/listing-format.md");
    for (const sample_format_record& f : sample_formats) {
        if (f.listing_name == nullptr)
            continue;
        const std::string letter(1, f.option_letter);
        const std::string name = f.listing_name;
        SCOPED_TRACE(name);
        const std::size_t table = readme.find("| Option | Effect |");
        ASSERT_NE(table, std::string::npos) << "the README's options table";
        const std::string options = readme.substr(table, readme.find("\n\n", table) - table);
        EXPECT_NE(options.find("`-f " + letter + "`"), std::string::npos) << "the README's options table";
        EXPECT_NE(readme.find("`" + name + "`"), std::string::npos) << "the README";
        EXPECT_NE(brindle.find("\\-f " + letter), std::string::npos) << "brindle(1)";
        EXPECT_NE(brindle.find(name), std::string::npos) << "brindle(1)";
        EXPECT_NE(assembler.find(name), std::string::npos) << "brindle-as(1)";
        EXPECT_NE(grammar.find("`" + name + "`"), std::string::npos) << "docs/listing-format.md";
    }
}

TEST(BatchManualPage, LintsCleanWithMandocAndGroff)
{
    if (modtest::have_tool("mandoc")) {
        const modtest::run_result r = modtest::run_tool({"mandoc", "-T", "lint", batch_manual_path});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out + r.err, "");
    }
    if (modtest::have_tool("groff")) {
        const modtest::run_result r = modtest::run_tool({"groff", "-t", "-ww", "-man", "-Tutf8", "-z", batch_manual_path});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out + r.err, "");
    }
    if (!modtest::have_tool("mandoc") && !modtest::have_tool("groff"))
        GTEST_SKIP() << "neither mandoc nor groff is installed";
}

// The options of a text: "-o" and "--all-files" after a space, a comma or
// the start.
std::set<std::string> batch_option_words(const std::string& text)
{
    std::set<std::string> out;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '-' || (i > 0 && text[i - 1] != ' ' && text[i - 1] != ','))
            continue;
        std::size_t end = i + (text[i + 1] == '-' ? 2 : 1);
        if (end >= text.size() || !is_lower(text[end]))
            continue;
        while (end < text.size() && (is_lower(text[end]) || text[end] == '-'))
            ++end;
        out.insert(text.substr(i, end - i));
        i = end;
    }
    return out;
}

// brindle(1)'s synopsis names every option its OPTIONS section describes,
// and brindle-batch(1)'s list of the options for brindle names each of them
// and each value of -f, so that an option or format added to brindle
// cannot be left out of either.
TEST(BatchManualPage, NamesEveryOptionAndFormatOfBrindle)
{
    std::set<std::string> synopsis;
    for (std::string line : printed_section("SYNOPSIS")) {
        std::replace(line.begin(), line.end(), '[', ' ');
        for (const std::string& option : option_words(line))
            synopsis.insert(option);
    }
    const std::vector<std::string> lines = section("OPTIONS");
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] != ".TP" || lines[i + 1].rfind(".B", 0) != 0)
            continue;
        for (const std::string& option : option_words(printed_text(lines[i + 1])))
            EXPECT_EQ(synopsis.count(option), 1u) << "brindle(1)'s SYNOPSIS lacks " << option;
    }
    ASSERT_TRUE(synopsis.count("-x") == 1 && synopsis.count("-t") == 1 && synopsis.count("-m") == 1);

    std::string listed;
    bool inside = false;
    for (const std::string& line : docs::lines_of(modtest::read_file(batch_manual_path))) {
        if (line.rfind(".S", 0) == 0 && (line.rfind(".SS ", 0) == 0 || line.rfind(".SH ", 0) == 0)) {
            inside = line == ".SS Options for brindle";
            continue;
        }
        if (inside)
            listed += printed_text(line) + " ";
    }
    std::set<std::string> named;
    for (const std::string& option : option_words(listed))
        named.insert(option);
    for (const std::string& option : synopsis)
        EXPECT_EQ(named.count(option), 1u) << "brindle-batch(1)'s options for brindle lack " << option;
    const std::size_t from = listed.find("formats: ");
    ASSERT_NE(from, std::string::npos) << listed;
    const std::string formats = listed.substr(from, listed.find(')', from) - from);
    std::set<std::string> values;
    std::string word;
    for (const char c : formats + " ") {
        if (c == ' ' || c == ',') {
            values.insert(word);
            word.clear();
        } else {
            word += c;
        }
    }
    for (const sample_format_record& f : sample_formats)
        EXPECT_EQ(values.count(std::string(1, f.option_letter)), 1u) << "-f " << f.option_letter << " in " << formats;
    EXPECT_EQ(values.count("w1"), 1u) << formats;
}

TEST(BatchManualPage, DescribesEveryOptionOfTheHelp)
{
    const modtest::run_result help = modtest::run_batch({"--help"});
    ASSERT_EQ(help.status, 0);
    std::set<std::string> options;
    // The option lines of the help: indented, an option first.
    for (const std::string& line : docs::lines_of(help.out)) {
        const std::size_t first = line.find_first_not_of(' ');
        if (first != 0 && first != std::string::npos && line[first] == '-')
            for (const std::string& o : batch_option_words(line))
                options.insert(o);
    }
    ASSERT_EQ(options, (std::set<std::string>{"-o", "--output", "-j", "--jobs", "--all-files", "--force", "--progress",
                                              "--no-progress", "--brindle", "--catalog", "--no-listings", "--strict",
                                              "--help", "--version"}));
    std::set<std::string> described;
    bool inside = false;
    const std::vector<std::string> lines = docs::lines_of(modtest::read_file(batch_manual_path));
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].rfind(".SH ", 0) == 0)
            inside = lines[i] == ".SH OPTIONS";
        if (inside && lines[i] == ".TP")
            for (const std::string& o : batch_option_words(printed_text(lines[i + 1])))
                described.insert(o);
    }
    for (const std::string& option : options)
        EXPECT_EQ(described.count(option), 1u) << "OPTIONS has no paragraph for " << option;
}

} // namespace

// Each cause that DIAGNOSTICS gives for a sample file that cannot be
// created, tried: raw and text files say "Error: Can't open file NAME for
// writing" (and an empty line), WAVE files "Cant create NAME", status 1.
// The two races (something else put at the name while the run opens it,
// the sample folder renamed during the run) need the run stopped at that
// moment, and are tried in test_whole_files.cpp.
struct write_cause {
    const char* name;
    std::string setup;   // shell commands run in the folder first
    std::string prefix;  // the -p that meets the cause
    bool unprivileged;   // the cause holds only for a user without root's rights
    bool needs_root = false;  // the setup gives files to another user
};

void PrintTo(const write_cause& c, std::ostream* os) { *os << c.name; }

// The names of instrument 0's sample file in every suffix under `prefix`,
// separated by spaces.
std::string first_files(const std::string& prefix)
{
    std::set<std::string> suffixes;
    for (const modtest::format_fact& f : modtest::file_format_options())
        suffixes.insert(f.suffix);
    std::string names;
    for (const std::string& suffix : suffixes)
        names += (names.empty() ? "" : " ") + prefix + "0" + suffix;
    return names;
}

class SampleFileNotWritable : public ::testing::TestWithParam<write_cause> {};

TEST_P(SampleFileNotWritable, SaysWhichFileForEveryCause)
{
    const write_cause& c = GetParam();
    if (c.needs_root && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to give files to another user";
    std::string as_user;
    if (c.unprivileged && ::geteuid() == 0) {
        if (!modtest::have_tool("setpriv"))
            GTEST_SKIP() << "setpriv is not installed to run as an ordinary user";
        as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    const modtest::temp_dir dir;
    ASSERT_FALSE(dir.path().empty());
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                 std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                                 std::filesystem::perms::others_exec);
    modbuild::mod_builder module;
    module.sample(0, "lead", 16);
    ASSERT_TRUE(module.write(dir / "a.mod"));
    ASSERT_EQ(modtest::run_shell(c.setup, dir.path()).exit_status, 0);
    for (const modtest::format_fact& f : modtest::file_format_options()) {
        const std::string format = f.option;
        const std::string message = modtest::cannot_create_message(f, c.prefix + "0" + f.suffix);
        const modtest::shell_result r = modtest::run_shell(
            as_user + "\"$BRINDLE\" -f " + format + " -p '" + c.prefix + "' a.mod 2>err >/dev/null", dir.path());
        EXPECT_EQ(r.exit_status, 1) << "-f " << format;
        EXPECT_EQ(modtest::read_file(dir / "err"), message) << "-f " << format;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Causes, SampleFileNotWritable,
    ::testing::Values(write_cause{"MissingFolder", "true", "missing/", false},
                      write_cause{"FileWhereTheFolderShouldBe", "touch file", "file/", false},
                      write_cause{"NameTooLongForTheFileSystem", "true", std::string(300, 'x'), false},
                      write_cause{"FolderUnderTheName", "mkdir -p " + first_files("d/"), "d/", false},
                      write_cause{"ExistingFileThatMayNotBeWritten",
                                  "mkdir rw && touch " + first_files("rw/") + " && chmod 444 rw/* && chmod 777 rw",
                                  "rw/", true},
                      write_cause{"FolderThatMayNotBeWritten", "mkdir ro && chmod 555 ro", "ro/", true},
                      // Refused before its open, which would wait for a reader.
                      write_cause{"StrangersFifoInASharedStickyFolder",
                                  "mkdir sh && chmod 1777 sh && mkfifo -m 666 " + first_files("sh/") +
                                      " && chown 65533 " + first_files("sh/"),
                                  "sh/", true, true}),
    [](const ::testing::TestParamInfo<write_cause>& p) { return std::string(p.param.name); });
