// The round trip through the assembler: list a module with brindle, assemble
// the listing with brindle-as, list the assembled module again with the same
// options, and compare. The tests of the fixpoint and of edits use it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace modtest {

// The listing without its mod_filename line, which names the input.
inline std::string without_filename_line(const std::string& listing)
{
    std::istringstream in(listing);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("mod_filename ", 0) != 0)
            out += line + "\n";
    }
    return out;
}

// The part of a sample file that the listing decides: a WAVE file's format
// and data chunks (its INFO comment also gives the repeat offset of an
// instrument without a loop, which no listing shows), any other file whole.
inline std::string sample_file_content(const std::string& bytes)
{
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return bytes;
    const std::uint32_t data = static_cast<std::uint8_t>(bytes[40]) | static_cast<std::uint8_t>(bytes[41]) << 8 |
                               static_cast<std::uint8_t>(bytes[42]) << 16 |
                               static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[43])) << 24;
    return bytes.substr(8, 36 + data);
}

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

} // namespace modtest
