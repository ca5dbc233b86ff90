#include "listreader/diagnostics.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

void report_error(diagnostics& d, int line, const char* format, ...)
{
    // Past the limit an error of an earlier line takes the place of the
    // last one kept, so that those shown are the first in line order (a
    // check made once the lines are read may find one before them).
    auto last = d.items.end();
    if (too_many_errors(d)) {
        for (auto it = d.items.begin(); it != d.items.end(); ++it)
            if (it->error && (last == d.items.end() || it->line >= last->line))
                last = it;
        if (last == d.items.end() || line >= last->line)
            return;
    }
    va_list args;
    va_start(args, format);
    diagnostic made{line, true, text_of_list(format, args)};
    va_end(args);
    if (last != d.items.end())
        d.items.erase(last);
    else
        ++d.errors;
    d.items.push_back(std::move(made));
}

void report_warning(diagnostics& d, int line, const char* format, ...)
{
    if (d.warnings == max_warnings) {
        count_warnings(d, line, 1);
        return;
    }
    ++d.warnings;
    va_list args;
    va_start(args, format);
    d.items.push_back({line, false, text_of_list(format, args)});
    va_end(args);
}

void report_note(diagnostics& d, int line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    d.items.push_back({line, false, text_of_list(format, args), true});
    va_end(args);
}

void count_warnings(diagnostics& d, int line, std::size_t count)
{
    if (count == 0)
        return;
    d.unshown += count;
    if (d.first_unshown_warning == 0 || line < d.first_unshown_warning)
        d.first_unshown_warning = line;
}

std::string diagnostics_text(const diagnostics& d)
{
    std::vector<diagnostic> sorted = d.items;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const diagnostic& a, const diagnostic& b) { return a.line < b.line; });
    std::string out;
    for (const diagnostic& m : sorted) {
        out += d.listing;
        out += ':';
        out += std::to_string(m.line);
        out += m.error ? ": " : m.note ? ": note: " : ": warning: ";
        out += m.text;
        out += '\n';
    }
    if (d.unshown != 0) {
        out += d.listing + ':' + std::to_string(d.first_unshown_warning) + ": warning: " + std::to_string(d.unshown) +
               " more warnings from this line on are not shown\n";
    }
    return out;
}

// A piece of text for a message, with bytes that are not printable shown as
// \xNN, cut after 24 characters.
std::string shown(std::string_view text)
{
    constexpr std::size_t most = 24;
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < most; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x20 && b < 0x7F) {
            out.push_back(static_cast<char>(b));
        } else {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\x";
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 15]);
        }
    }
    if (text.size() > most)
        out += "...";
    return out;
}

std::string quoted(std::string_view text)
{
    std::string out(1, '\'');
    out += shown(text);
    out.push_back('\'');
    return out;
}
