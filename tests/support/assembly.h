// The round trip through the assembler: list a module with brindle, assemble
// the listing with brindle-as, list the assembled module again with the same
// options, and compare. The tests of the fixpoint and of edits use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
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

// Edited listings and module images, for the tables of edits.

// The listing with the first `from` replaced by `to`.
inline std::string edited(const std::string& listing, const std::string& from, const std::string& to)
{
    std::string out = listing;
    const std::size_t at = out.find(from);
    if (at != std::string::npos)
        out.replace(at, from.size(), to);
    return out;
}

// The 1-based line where `text` first begins; 0 when it is not there.
inline int line_of(const std::string& listing, const std::string& text)
{
    const std::size_t at = listing.find(text);
    if (at == std::string::npos)
        return 0;
    int line = 1;
    for (std::size_t i = 0; i < at; ++i)
        line += listing[i] == '\n' ? 1 : 0;
    return line;
}

// Bytes given as numbers, as a string.
inline std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (const int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

// The module with the bytes at `at` replaced by `with`.
inline std::string patched(std::string module, std::size_t at, const std::string& with)
{
    module.replace(at, with.size(), with);
    return module;
}

} // namespace modtest
