// The round trip through the assembler: list a module with brindle, assemble
// the listing with brindle-as, list the assembled module again with the same
// options, and compare. The tests of the fixpoint and of edits use it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "modkit/round_trip_compare.h"
#include "support/run_binary.h"

namespace modtest {

using modcompare::sample_file_content;
using modcompare::without_filename_line;

// The files of a folder but the module and the listing, by name.
inline std::map<std::string, std::string> sample_files_in(const temp_dir& dir, const std::set<std::string>& skip)
{
    std::map<std::string, std::string> files;
    for (const std::string& name : folder_entries(dir.path())) {
        if (skip.count(name) == 0)
            files[name] = sample_file_content(read_file(dir / name));
    }
    return files;
}

struct round_trip {
    run_result first;      // brindle OPTIONS a.mod
    run_result assembler;  // brindle-as a.dis -o b.mod
    run_result second;     // brindle OPTIONS b.mod
    std::string module;    // b.mod
    std::map<std::string, std::string> first_files;
    std::map<std::string, std::string> second_files;
};

// Lists the image with the options, assembles the listing and lists the
// result again, in one fresh folder; the assembler and the second listing
// run only when the one before succeeded.
inline round_trip assemble_round_trip(const std::vector<std::uint8_t>& image, const std::vector<std::string>& options)
{
    temp_dir dir;
    round_trip r;
    if (!write_file(dir / "a.mod", image))
        return r;
    run_options in_dir;
    in_dir.cwd = dir.path();
    std::vector<std::string> args = options;
    args.push_back("a.mod");
    r.first = run_brindle(args, in_dir);
    if (r.first.status != 0 || !write_file(dir / "a.dis", r.first.out))
        return r;
    const std::set<std::string> ours = {"a.mod", "a.dis", "b.mod"};
    r.first_files = sample_files_in(dir, ours);
    r.assembler = run_brindle_as({"a.dis", "-o", "b.mod"}, in_dir);
    if (r.assembler.status != 0)
        return r;
    r.module = read_file(dir / "b.mod");
    args.back() = "b.mod";
    r.second = run_brindle(args, in_dir);
    r.second_files = sample_files_in(dir, ours);
    return r;
}

// Writes the listing to a.dis in the folder and assembles it there into
// b.mod.
inline run_result assemble_listing(const temp_dir& dir, const std::string& listing)
{
    if (!write_file(dir / "a.dis", listing))
        return {};
    run_options in_dir;
    in_dir.cwd = dir.path();
    return run_brindle_as({"a.dis", "-o", "b.mod"}, in_dir);
}

} // namespace modtest
