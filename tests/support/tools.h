// Other programs that some tests use to check the program's output: sound
// file readers, a module player, manual page linters. A test whose tool is
// missing skips itself.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace modtest {

// The full path of an executable file of that name on PATH, or "" when there
// is none.
inline std::string find_tool(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

inline bool have_tool(const std::string& name) { return !find_tool(name).empty(); }

// Runs a tool (argv[0] looked up on PATH) with standard input from /dev/null
// and its standard output and standard error captured apart.
inline run_result run_tool(const std::vector<std::string>& argv)
{
    return run_process(argv.at(0), argv, run_options{}, true);
}

} // namespace modtest
