// The messages that a manual page's DIAGNOSTICS names after each .TP and
// .TQ, as shell patterns: the bold and roman parts as they stand, each
// italic part (a name, a number, a reason) any text. The batch tests check
// that every message they meet is one of them.
#pragma once

#include <fnmatch.h>

#include <string>
#include <vector>

#include "support/doc_examples.h"
#include "support/run_binary.h"

namespace docs {

inline std::string glob_quoted(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// A tag line as a pattern: ".BI "cannot read SOURCE " source ": " reason".
inline std::string tag_pattern(const std::string& line)
{
    const std::size_t space = line.find(' ');
    if (line.empty() || line[0] != '.' || space == std::string::npos)
        return glob_quoted(roff_unescape(line));
    const std::string macro = line.substr(1, space - 1);
    const std::string rest = line.substr(space + 1);
    std::vector<std::string> args;
    for (std::size_t i = 0; i < rest.size();) {
        if (rest[i] == ' ') {
            ++i;
        } else if (rest[i] == '"') {
            const std::size_t end = rest.find('"', i + 1);
            args.push_back(rest.substr(i + 1, end - i - 1));
            i = end == std::string::npos ? rest.size() : end + 1;
        } else {
            std::size_t end = i;
            while (end < rest.size() && rest[end] != ' ')
                end += rest[end] == '\\' ? 2u : 1u;
            args.push_back(rest.substr(i, end - i));
            i = end;
        }
    }
    std::string pattern;
    for (std::size_t k = 0; k < args.size(); ++k) {
        // .B and .I join their words with spaces; the alternating macros
        // switch font at every argument.
        const char font = macro.size() == 1 ? macro[0] : macro[k % 2];
        if (macro.size() == 1 && k > 0)
            pattern += ' ';
        pattern += font == 'I' ? (args[k].empty() ? "" : "*") : glob_quoted(roff_unescape(args[k]));
    }
    return pattern;
}

inline std::vector<std::string> diagnostics_patterns(const std::string& manual_path)
{
    std::vector<std::string> patterns;
    const std::vector<std::string> lines = lines_of(modtest::read_file(manual_path));
    bool inside = false;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].rfind(".SH ", 0) == 0)
            inside = lines[i] == ".SH DIAGNOSTICS";
        if (inside && (lines[i] == ".TP" || lines[i] == ".TQ"))
            patterns.push_back(tag_pattern(lines[i + 1]));
    }
    return patterns;
}

// Whether the manual page's DIAGNOSTICS names the message.
inline bool names_message(const std::vector<std::string>& patterns, const std::string& message)
{
    for (const std::string& p : patterns)
        if (::fnmatch(p.c_str(), message.c_str(), 0) == 0)
            return true;
    return false;
}

inline const std::vector<std::string>& batch_manual_patterns()
{
    static const std::vector<std::string> patterns =
        diagnostics_patterns(std::string(BRINDLE_SOURCE_DIR) + "/docs/brindle-batch.1");
    return patterns;
}

} // namespace docs
