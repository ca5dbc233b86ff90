// The examples of the README and of the manual page, read from their
// sources (with the line splitting and roff unescaping that the manual page
// test uses too), and a scratch folder to run them in. See
// docs/development.md for the markers that follow an example.
//
// README.md and the guides, docs/guides/*.md: a ```sh block, then HTML
// comment lines
//   <!-- creates: FILE... -->   <!-- absent: FILE... -->
//   <!-- needs: TOOL... -->     <!-- status: N -->
// or a visible line "*Not run by the tests: WHY*". A ```text block followed
// by <!-- output --> is what the shell block before it prints; one followed
// by <!-- listing: ARGS --> is an excerpt of `./build/brindle ARGS`.
//
// docs/brindle.1: a .EX/.EE block, then roff comment lines
//   .\" creates: FILE...   .\" absent: FILE...   .\" needs: TOOL...
//   .\" status: N          .\" not run: WHY
//   .\" text                 (the block is a listing or other text, not a command)
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "support/run_binary.h"
#include "support/shell_run.h"
#include "support/tools.h"

namespace docs {

struct example {
    std::string section;            // the heading it stands under
    std::string kind;               // "sh" or "text"
    std::string code;
    std::vector<std::string> creates;
    std::vector<std::string> absent;
    std::vector<std::string> needs;
    int status = 0;                 // the exit status the block ends with
    std::string not_run;            // why the tests do not run it, if so
    bool is_output = false;         // a text block: the output of the block before
    bool is_listing = false;        // a text block: an excerpt of a listing
    std::string listing_args;
    int line = 0;                   // of the block's first line, from 1
};

inline std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

inline std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(' ');
    const std::size_t last = text.find_last_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// Applies one marker "key: value" (or "key" alone) to the example; returns
// whether the key is one of the markers.
inline bool apply_marker(example& e, const std::string& key, const std::string& value)
{
    if (key == "creates") {
        for (const std::string& w : words(value))
            e.creates.push_back(w);
    } else if (key == "absent") {
        for (const std::string& w : words(value))
            e.absent.push_back(w);
    } else if (key == "needs") {
        for (const std::string& w : words(value))
            e.needs.push_back(w);
    } else if (key == "status") {
        e.status = std::atoi(value.c_str());
    } else if (key == "not run") {
        e.not_run = value.empty() ? "no reason given" : value;
    } else if (key == "output") {
        e.is_output = true;
    } else if (key == "text") {
        e.kind = "text";  // a piece of text such as a listing, not a command
    } else if (key == "listing") {
        e.is_listing = true;
        e.listing_args = value;
    } else {
        return false;
    }
    return true;
}

// Splits "key: value" or "key".
inline std::pair<std::string, std::string> marker_parts(const std::string& text)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos)
        return {trimmed(text), ""};
    return {trimmed(text.substr(0, colon)), trimmed(text.substr(colon + 1))};
}

// The fenced blocks of a Markdown text, with their markers.
inline std::vector<example> markdown_examples(const std::string& text)
{
    const std::vector<std::string> lines = lines_of(text);
    std::vector<example> out;
    std::string section;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("## ", 0) == 0 || lines[i].rfind("### ", 0) == 0) {
            section = lines[i].substr(lines[i].find(' ') + 1);
            continue;
        }
        if (lines[i].rfind("```", 0) != 0)
            continue;
        example e;
        e.section = section;
        e.kind = lines[i].substr(3);
        e.line = static_cast<int>(i) + 1;
        for (++i; i < lines.size() && lines[i].rfind("```", 0) != 0; ++i)
            e.code += lines[i] + "\n";
        const std::string not_run = "*Not run by the tests:";
        for (std::size_t j = i + 1; j < lines.size(); ++j) {
            const std::string& l = lines[j];
            if (l.rfind(not_run, 0) == 0) {
                std::string why = trimmed(l.substr(not_run.size()));
                if (!why.empty() && why.back() == '*')
                    why.pop_back();
                apply_marker(e, "not run", why);
            } else if (l.rfind("<!--", 0) == 0 && l.size() >= 7 && l.compare(l.size() - 3, 3, "-->") == 0) {
                const auto [key, value] = marker_parts(l.substr(4, l.size() - 7));
                apply_marker(e, key, value);
            } else {
                break;
            }
        }
        out.push_back(e);
    }
    return out;
}

// Roff escapes, turned into the characters they print.
inline std::string roff_unescape(std::string text)
{
    static const std::pair<std::string, std::string> escapes[] = {
        {"\\-", "-"}, {"\\ ", " "}, {"\\e", "\\"}, {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\(bu", "*"},
        {"\\(->", "\u2192"}, {"\\(em", "\u2014"}, {"\\&", ""}, {"\\%", ""}, {"\\fB", ""}, {"\\fI", ""},
        {"\\fR", ""}, {"\\fP", ""},
    };
    // One pass from left to right, so that the "\" that "\e" gives is not
    // read again as the start of an escape.
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        bool matched = false;
        for (const auto& [from, to] : escapes) {
            if (text.compare(i, from.size(), from) == 0) {
                out += to;
                i += from.size();
                matched = true;
                break;
            }
        }
        if (!matched)
            out += text[i++];
    }
    return out;
}

// A roff request line split into its macro and arguments: `.BI "a b" c`
// gives "BI" and {"a b", "c"}, escapes kept. A line that is no request gives
// an empty macro and the line as its one argument.
struct macro_line {
    std::string macro;
    std::vector<std::string> args;
};

inline macro_line macro_arguments(const std::string& line)
{
    if (line.empty() || line[0] != '.')
        return {"", {line}};
    const std::size_t space = line.find(' ');
    macro_line m{line.substr(1, space == std::string::npos ? std::string::npos : space - 1), {}};
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    for (std::size_t i = 0; i < rest.size();) {
        if (rest[i] == ' ') {
            ++i;
        } else if (rest[i] == '"') {
            const std::size_t end = rest.find('"', i + 1);
            m.args.push_back(rest.substr(i + 1, end - i - 1));
            i = end == std::string::npos ? rest.size() : end + 1;
        } else {
            std::size_t end = i;
            while (end < rest.size() && rest[end] != ' ')
                end += rest[end] == '\\' ? 2u : 1u;
            m.args.push_back(rest.substr(i, end - i));
            i = end;
        }
    }
    return m;
}

// The .EX/.EE blocks of a manual page, with their markers; every one is a
// shell example.
inline std::vector<example> manual_examples(const std::string& text)
{
    const std::vector<std::string> lines = lines_of(text);
    std::vector<example> out;
    std::string section;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind(".SH ", 0) == 0 || lines[i].rfind(".SS ", 0) == 0) {
            section = lines[i].substr(4);
            continue;
        }
        if (lines[i] != ".EX")
            continue;
        example e;
        e.section = section;
        e.kind = "sh";
        e.line = static_cast<int>(i) + 1;
        for (++i; i < lines.size() && lines[i] != ".EE"; ++i)
            e.code += roff_unescape(lines[i]) + "\n";
        const std::string comment = ".\\\" ";
        for (std::size_t j = i + 1; j < lines.size() && lines[j].rfind(comment, 0) == 0; ++j) {
            const auto [key, value] = marker_parts(lines[j].substr(comment.size()));
            apply_marker(e, key, value);
        }
        out.push_back(e);
    }
    return out;
}

struct block_result {
    int status = -1;  // the exit status, or -1 when a signal ended the block
    std::string out;  // standard output
    std::string err;  // standard error
};

// A scratch folder laid out like the top folder of the repository: a copy of
// examples/ and the programs under test as build/brindle and
// build/brindle-as and build/brindle-batch (and build/brindle-info where it
// is built), which a script may also find first on PATH.
// HOME is the folder itself, so nothing an example writes lands outside it.
class scratch_checkout {
public:
    scratch_checkout()
    {
        namespace fs = std::filesystem;
        std::error_code failed;
        fs::copy(std::string(BRINDLE_SOURCE_DIR) + "/examples", folder / "examples", fs::copy_options::recursive, failed);
        if (!failed)
            fs::create_directory(folder / "build", failed);
        if (!failed)
            fs::create_symlink(BRINDLE_BINARY, folder / "build/brindle", failed);
        if (!failed)
            fs::create_symlink(BRINDLE_AS_BINARY, folder / "build/brindle-as", failed);
        if (!failed)
            fs::create_symlink(BRINDLE_BATCH_BINARY, folder / "build/brindle-batch", failed);
#ifdef BRINDLE_INFO_BINARY
        if (!failed)
            fs::create_symlink(BRINDLE_INFO_BINARY, folder / "build/brindle-info", failed);
#endif
        ok = !failed;
    }
    const std::string& path() const { return folder.path(); }
    std::string operator/(const std::string& name) const { return folder / name; }
    bool ok = false;

    // Runs a shell script with sh -e in the folder, or in the folder below
    // it that `where` names (the script and its outputs stay in the top one);
    // with `installed`, the programs are first on PATH, as if installed.
    block_result run(const std::string& script, const std::string& where = "", bool installed = true) const
    {
        const std::string dir = folder.path();
        std::ofstream(dir + "/.block.sh") << script;
        block_result r;
        const std::string path = installed ? "PATH='" + dir + "/build':\"$PATH\" " : "";
        r.status = modtest::run_shell("HOME='" + dir + "' " + path + "sh -e '" + dir + "/.block.sh' >'" + dir +
                                          "/.block.out' 2>'" + dir + "/.block.err'",
                                      where.empty() ? dir : dir + "/" + where)
                       .exit_status;
        r.out = modtest::read_file(dir + "/.block.out");
        r.err = modtest::read_file(dir + "/.block.err");
        return r;
    }

private:
    modtest::temp_dir folder;
};

} // namespace docs
