// The folders of src/ depend on each other one way, as the Architecture
// table of docs/development.md draws them: every #include of one folder's
// file into another's is an edge that the table allows, every folder has
// its row, the rows allow no circle, and src/ never includes modkit/.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace {

// What a folder may include: whole folders, and single headers
// ("folder/file.h").
struct allowed_uses {
    std::set<std::string> folders;
    std::set<std::string> headers;
};

// The rows of the table: "| `src/NAME/` | what it holds | may use |", the
// last column "nothing else" or a list of folders and headers in
// backquotes or plain, separated by commas.
std::map<std::string, allowed_uses> architecture_table()
{
    const std::string text = modtest::read_file(std::string(BRINDLE_SOURCE_DIR) + "/docs/development.md");
    const std::size_t start = text.find("## Architecture");
    EXPECT_NE(start, std::string::npos);
    std::map<std::string, allowed_uses> table;
    std::istringstream lines(text.substr(start));
    const std::string opening = "| `src/";
    for (std::string line; std::getline(lines, line);) {
        // "| `src/NAME/` | ... | USES |"
        if (line.rfind(opening, 0) != 0 || line.size() < 2 || line.back() != '|')
            continue;
        const std::size_t name_end = line.find("/` |", opening.size());
        if (name_end == std::string::npos)
            continue;
        const std::string folder = line.substr(opening.size(), name_end - opening.size());
        const std::size_t last_bar = line.rfind('|', line.size() - 2);
        std::string list = line.substr(last_bar + 1, line.size() - 1 - last_bar - 1);
        while (!list.empty() && list.front() == ' ')
            list.erase(list.begin());
        while (!list.empty() && list.back() == ' ')
            list.pop_back();
        allowed_uses& uses = table[folder];
        if (list == "nothing else")
            continue;
        std::istringstream items(list);
        for (std::string item; std::getline(items, item, ',');) {
            std::string name;
            for (const char c : item)
                if (c != ' ' && c != '`')
                    name.push_back(c);
            if (name.find('/') != std::string::npos)
                uses.headers.insert(name);
            else
                uses.folders.insert(name);
        }
    }
    return table;
}

struct include_edge {
    std::string file;    // below src/
    std::string target;  // as included, "folder/file.h"
};

// Every quoted include of a file below src/ that names a folder.
std::vector<include_edge> includes_of_sources()
{
    std::vector<include_edge> edges;
    const std::filesystem::path src = std::filesystem::path(BRINDLE_SOURCE_DIR) / "src";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file())
            continue;
        const std::string ext = entry.path().extension().string();
        if (ext != ".h" && ext != ".cpp")
            continue;
        std::istringstream lines(modtest::read_file(entry.path().string()));
        for (std::string line; std::getline(lines, line);) {
            // #include "folder/file.h"
            const std::size_t hash = line.find_first_not_of(" \t");
            if (hash == std::string::npos || line.compare(hash, 8, "#include") != 0)
                continue;
            const std::size_t open = line.find('"', hash);
            const std::size_t close = open == std::string::npos ? open : line.find('"', open + 1);
            if (close == std::string::npos)
                continue;
            edges.push_back({std::filesystem::relative(entry.path(), src).generic_string(),
                             line.substr(open + 1, close - open - 1)});
        }
    }
    return edges;
}

std::string folder_of(const std::string& path) { return path.substr(0, path.find('/')); }

TEST(Layers, EveryIncludeIsAnEdgeTheArchitectureTableAllows)
{
    const std::map<std::string, allowed_uses> table = architecture_table();
    ASSERT_GE(table.size(), 10u) << "the Architecture table of docs/development.md was not found";
    const std::vector<include_edge> edges = includes_of_sources();
    ASSERT_FALSE(edges.empty());
    std::set<std::string> folders;
    for (const include_edge& e : edges) {
        const std::string from = folder_of(e.file);
        const std::string to = folder_of(e.target);
        folders.insert(from);
        EXPECT_NE(to, "modkit") << e.file << " includes " << e.target << ": src/ never includes modkit/";
        if (from == to || e.target.find('/') == std::string::npos)
            continue;
        const auto row = table.find(from);
        if (row == table.end())
            continue;  // reported below, once a folder
        EXPECT_TRUE(row->second.folders.count(to) != 0 || row->second.headers.count(e.target) != 0)
            << e.file << " includes " << e.target << ", which the row of src/" << from << "/ does not allow";
    }
    for (const std::string& folder : folders)
        EXPECT_TRUE(table.count(folder) != 0) << "src/" << folder << "/ has no row in the Architecture table";
    for (const auto& [folder, uses] : table)
        EXPECT_TRUE(folders.count(folder) != 0) << "the Architecture table names src/" << folder
                                                << "/, which holds no source file";
}

TEST(Layers, TheArchitectureTableDrawsNoCircle)
{
    const std::map<std::string, allowed_uses> table = architecture_table();
    ASSERT_FALSE(table.empty());
    // The folders each row may use, a header counting as its folder.
    std::map<std::string, std::set<std::string>> uses;
    for (const auto& [folder, allowed] : table) {
        uses[folder] = allowed.folders;
        for (const std::string& header : allowed.headers)
            uses[folder].insert(folder_of(header));
    }
    // Depth-first, with the folders on the path so far: one met again is a
    // circle.
    std::map<std::string, int> state;  // 0 unseen, 1 on the path, 2 done
    std::vector<std::string> path;
    std::function<void(const std::string&)> visit = [&](const std::string& folder) {
        state[folder] = 1;
        path.push_back(folder);
        for (const std::string& next : uses[folder]) {
            if (state[next] == 1) {
                std::string circle;
                for (const std::string& p : path)
                    circle += p + " -> ";
                ADD_FAILURE() << "a circle: " << circle << next;
            } else if (state[next] == 0) {
                visit(next);
            }
        }
        path.pop_back();
        state[folder] = 2;
    };
    for (const auto& [folder, allowed] : table)
        if (state[folder] == 0)
            visit(folder);
}

} // namespace
