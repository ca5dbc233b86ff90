#include "round_trip.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "modkit/round_trip_compare.h"
#include "reader/mod_state.h"

namespace {

constexpr char first_listing[] = "trip-a.dis";
constexpr char assembled[] = "trip-b.mod";
constexpr char second_listing[] = "trip-c.dis";
constexpr char exact_listing[] = "trip-x.dis";

std::string read_whole(const std::string& path)
{
    std::string text;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return text;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    return text;
}

// The files that a listing run writes: every file of the folder and of its
// sub-folder but the module and the round trip's own.
std::vector<std::string> written_files()
{
    std::vector<std::string> names;
    for (const std::string& folder : {std::string("."), std::string(fuzzopt::sub_folder)}) {
        DIR* d = opendir(folder.c_str());
        if (d == nullptr)
            continue;
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == ".." || name == fuzzopt::input_name || name == fuzzopt::sub_folder ||
                name == first_listing || name == assembled || name == second_listing || name == exact_listing)
                continue;
            names.push_back(folder == "." ? name : folder + "/" + name);
        }
        closedir(d);
    }
    return names;
}

std::map<std::string, std::string> sample_files()
{
    std::map<std::string, std::string> files;
    for (const std::string& name : written_files())
        files[name] = modcompare::sample_file_content(read_whole(name));
    return files;
}

void remove_written()
{
    for (const std::string& name : written_files())
        std::remove(name.c_str());
    for (const char* name : {first_listing, assembled, second_listing, exact_listing})
        std::remove(name);
}

// Runs brindle with standard output into `listing`.
int list_into(const round_trip_hooks& hooks, std::vector<std::string> args, const char* module, const char* listing)
{
    args.emplace_back(module);
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int fd = ::open(listing, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (saved < 0 || fd < 0)
        hooks.broken("cannot redirect standard output", listing);
    dup2(fd, STDOUT_FILENO);
    ::close(fd);
    const int status = hooks.brindle(args);
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    ::close(saved);
    return status;
}

// The listing cannot come back as it is: an instrument of one word, a 257th
// pattern that the listing shows, a name whose line end it holds.
bool outside_the_round_trip(const fuzzopt::options& o)
{
    if (mod.num_patterns > max_stored_patterns && o.unused)
        return true;
    for (int i = 0; i < mod.instruments; ++i) {
        const sample_info& s = mod.samples[i];
        if (s.length == 1 || s.name.find('\n') != std::string::npos || (!s.name.empty() && s.name.back() == '\r'))
            return true;
    }
    return false;
}

// The options as a plain command line, brindle [options] module, without
// the module's name.
std::vector<std::string> plain_arguments(const fuzzopt::options& plain)
{
    std::vector<std::string> args = fuzzopt::arguments(plain);
    args.pop_back();
    return args;
}

// The exact listing of the module, assembled, gives the module back byte
// for byte, whenever brindle -x lists it.
void check_exact(const fuzzopt::options& o, const round_trip_hooks& hooks)
{
    fuzzopt::options plain = o;
    plain.skip_patterns = plain.skip_samples = false;
    plain.path_first = false;
    plain.odd = nullptr;
    plain.final_option = nullptr;
    plain.more_verbose = false;
    plain.exact = true;
    remove_written();
    if (list_into(hooks, plain_arguments(plain), fuzzopt::input_name, exact_listing) != 0) {
        remove_written();
        return;
    }
    const int status = hooks.assembler({"brindle-as", exact_listing, "-o", assembled});
    if (status != 0)
        hooks.broken("the assembler refused an exact listing", read_whole(exact_listing).substr(0, 2000));
    const std::string module = read_whole(fuzzopt::input_name);
    const std::string back = read_whole(assembled);
    if (back != module) {
        std::size_t at = 0;
        while (at < module.size() && at < back.size() && module[at] == back[at])
            ++at;
        hooks.broken("the module assembled from its exact listing differs",
                     "at byte " + std::to_string(at) + " of " + std::to_string(module.size()) + " (assembled " +
                         std::to_string(back.size()) + ")");
    }
    remove_written();
}

void check_one(const fuzzopt::options& o, const round_trip_hooks& hooks)
{
    // The options as a plain command line: brindle [options] module.
    fuzzopt::options plain = o;
    plain.exact = false;
    plain.skip_patterns = plain.skip_samples = false;
    plain.path_first = false;
    plain.odd = nullptr;
    plain.final_option = nullptr;
    plain.more_verbose = false;
    const std::vector<std::string> args = plain_arguments(plain);

    remove_written();
    if (list_into(hooks, args, fuzzopt::input_name, first_listing) != 0 || outside_the_round_trip(plain)) {
        remove_written();
        return;
    }
    const std::map<std::string, std::string> first_files = sample_files();
    const int assembled_status = hooks.assembler({"brindle-as", first_listing, "-o", assembled});
    if (assembled_status != 0)
        hooks.broken("the assembler refused a listing of brindle", read_whole(first_listing).substr(0, 2000));
    if (list_into(hooks, args, assembled, second_listing) != 0)
        hooks.broken("the assembled module does not list", read_whole(first_listing).substr(0, 2000));
    const std::string first = modcompare::without_filename_line(read_whole(first_listing));
    const std::string second = modcompare::without_filename_line(read_whole(second_listing));
    if (first != second) {
        std::size_t at = 0;
        while (at < first.size() && at < second.size() && first[at] == second[at])
            ++at;
        const std::size_t from = at > 200 ? at - 200 : 0;
        hooks.broken("the assembled module lists differently",
                     "first:\n" + first.substr(from, 400) + "\nsecond:\n" + second.substr(from, 400));
    }
    if (sample_files() != first_files)
        hooks.broken("the assembled module's sample files differ", first_listing);
    remove_written();
}

} // namespace

void check_round_trip(const fuzzopt::options& o, const round_trip_hooks& hooks)
{
    check_exact(o, hooks);
    check_one(o, hooks);
    if (!o.more_verbose)
        return;
    // A second set: the other kind of sample data (the files of the whole
    // sample for the listing's numbers), -u the other way round, comments.
    // A value of several words is several -f, of which the last counts.
    fuzzopt::options other = o;
    const char* last = o.format == nullptr ? nullptr : std::strrchr(o.format, ' ');
    const char* format = last != nullptr ? last + 1 : o.format;
    const bool internal = format == nullptr || std::strcmp(format, "i") == 0;
    other.format = internal ? "l" : "i";
    other.unused = !o.unused;
    other.verbose = 2;
    check_one(other, hooks);
}
