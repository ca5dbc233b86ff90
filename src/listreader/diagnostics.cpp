#include "listreader/diagnostics.h"

#include <algorithm>

void report_error(diagnostics& d, int line, std::string text)
{
    if (too_many_errors(d))
        return;
    d.items.push_back({line, true, std::move(text)});
    ++d.errors;
}

void report_warning(diagnostics& d, int line, std::string text)
{
    if (++d.warnings > max_warnings) {
        if (d.first_unshown_warning == 0)
            d.first_unshown_warning = line;
        return;
    }
    d.items.push_back({line, false, std::move(text)});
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
        out += m.error ? ": " : ": warning: ";
        out += m.text;
        out += '\n';
    }
    if (d.warnings > max_warnings) {
        out += d.listing + ':' + std::to_string(d.first_unshown_warning) + ": warning: " +
               std::to_string(d.warnings - max_warnings) + " more warnings from this line on are not shown\n";
    }
    return out;
}
