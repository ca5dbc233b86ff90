// DIR/report.tsv: one line a module, and the modules that are gone from
// their sources but whose outputs are still there.
#include <algorithm>
#include <string>
#include <unordered_set>

#include "batch/batch.h"

namespace batch {

namespace {

// Finds the recorded modules that are missing from the current list, and turns both groups into
// totals and tab-separated text. find_stale_modules comes first, since count_results and
// report_text take its result; it also erases records from the table it is given. Modules not
// marked done are left out of the totals and the text alike.
constexpr std::string_view report_header = "path\tresult\tstatus\tcause\terror\n";

} // namespace

bool lies_below(std::string_view below, const std::string& folder)
{
    // The slash test keeps whole names apart: for folder "a/b", "a/b/c" lies below it and "a/bc"
    // does not. An empty folder stands for the source's top and covers everything.
    return folder.empty() || below == folder ||
           (below.size() > folder.size() && below.substr(0, folder.size()) == folder && below[folder.size()] == '/');
}

std::vector<stale_module> find_stale_modules(const batch_setup& setup, const std::vector<module_entry>& modules,
                                             record_table& records)
{
    std::unordered_set<std::string> seen;
    for (const module_entry& m : modules)
        if (!m.is_folder)
            seen.insert(escaped(m.key));
    std::vector<stale_module> stale;
    std::vector<std::string> forgotten;
    for (const auto& [escaped_key, record] : records) {
        if (seen.count(escaped_key) != 0)
            continue;
        const std::optional<std::string> key = unescaped(escaped_key);
        if (!key)
            continue;
        // The key "lib/a/b.o" splits at its first slash into the source name "lib" and the path
        // "a/b.o" within it.
        const std::size_t slash = key->find('/');
        if (slash == std::string::npos)
            continue;
        const std::string top = key->substr(0, slash);
        const std::string below = key->substr(slash + 1);
        const auto source = std::find_if(setup.sources.begin(), setup.sources.end(),
                                          [&](const source_tree& s) { return s.name == top; });
        if (source == setup.sources.end())
            continue;  // another batch's source: kept as it is
        // Below a folder that could not be read nothing is known to be gone.
        if (std::any_of(source->unread_folders.begin(), source->unread_folders.end(),
                        [&](const std::string& folder) { return lies_below(below, folder); }))
            continue;
        if (identity_below(setup.output_fd, *key + ".dis") != record.listing.id) {
            forgotten.push_back(escaped_key);  // its outputs are gone too
            continue;
        }
        stale.push_back({escaped_key, joined(source->given, below)});
    }
    // Erased only now, because erasing inside the loop over records would invalidate its iterator.
    for (const std::string& key : forgotten)
        records.erase(key);
    std::sort(stale.begin(), stale.end(), [](const stale_module& a, const stale_module& b) { return a.key < b.key; });
    return stale;
}

batch_counts count_results(const std::vector<module_entry>& modules, const std::vector<stale_module>& stale)
{
    batch_counts counts;
    for (const module_entry& m : modules) {
        if (!m.done)
            continue;
        ++counts.modules;
        switch (m.result) {
        case module_result::listed:
            ++counts.listed;
            break;
        case module_result::skipped:
        case module_result::stale:
            ++counts.skipped;
            break;
        case module_result::failed:
        case module_result::collision:
            ++counts.failed;
            break;
        }
    }
    // Stale modules from the list count as skipped: 2 listed, 1 failed and 2 stale make 5 modules
    // with 2 skipped.
    counts.modules += stale.size();
    counts.skipped += stale.size();
    return counts;
}

std::string report_text(const batch_setup& setup, const std::vector<module_entry>& modules,
                        const std::vector<stale_module>& stale)
{
    std::string text(report_header);
    for (const module_entry& m : modules) {
        if (!m.done)
            continue;
        text += escaped(joined(setup.sources[m.source].given, m.below));
        text += '\t';
        text += result_name(m.result);
        text += '\t';
        text += m.status;
        text += '\t';
        text += m.cause;
        text += '\t';
        text += escaped(m.error);
        text += '\n';
    }
    for (const stale_module& s : stale) {
        text += escaped(s.path);
        // Status, cause and error stay empty, but their tabs are written so that the line keeps
        // the header's five columns.
        text += "\tstale\t\t\t\n";
    }
    return text;
}

} // namespace batch
