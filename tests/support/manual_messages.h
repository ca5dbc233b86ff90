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
    const macro_line m = macro_arguments(line);
    if (m.macro.empty())
        return glob_quoted(roff_unescape(line));
    std::string pattern;
    for (std::size_t k = 0; k < m.args.size(); ++k) {
        // .B and .I join their words with spaces; the alternating macros
        // switch font at every argument.
        const char font = m.macro.size() == 1 ? m.macro[0] : m.macro[k % 2];
        if (m.macro.size() == 1 && k > 0)
            pattern += ' ';
        pattern += font == 'I' ? (m.args[k].empty() ? "" : "*") : glob_quoted(roff_unescape(m.args[k]));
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
