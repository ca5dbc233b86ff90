// The sources: checked against each other and the output folder before the
// batch starts, then walked for their modules.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "batch/batch.h"

namespace batch {

namespace {

// The real path of `path`; for a path that does not exist yet, that of the
// nearest folder above it that does, with the rest as given. No real path
// is longer than PATH_MAX, the size realpath() fills at most.
std::optional<std::string> real_path(const std::string& path)
{
    // The recursion climbs one folder at a time: with only /a there, /a/b/c fails, then /a/b, then
    // /a resolves, and b and c are put back on as the calls return.
    char real[PATH_MAX];
    if (::realpath(path.c_str(), real) != nullptr)
        return std::string(real);
    // Only a missing path sends the search upwards. On other errors, such as a folder that may not
    // be entered, errno stays as realpath() set it, and check_sources puts it in its message.
    if (errno != ENOENT)
        return std::nullopt;
    const std::string above = folder_part(path);
    // Ends the recursion when there is no folder further up to try.
    if (above.empty() || above == path)
        return std::nullopt;
    const std::optional<std::string> real_above = real_path(above);
    if (!real_above)
        return std::nullopt;
    return joined(*real_above, last_component(path));
}

// Whether `inner` is `outer` or lies below it (both real paths).
bool lies_in(const std::string& inner, const std::string& outer)
{
    // The root already ends in the slash that the test below looks for after `outer`, so that test
    // would not find /a in it.
    if (outer == "/")
        return true;
    // The slash after the common part keeps /a/bc from counting as inside /a/b, and the size test
    // keeps that index within `inner`.
    return inner == outer || (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
                              inner[outer.size()] == '/');
}

bool ends_with_mod(std::string_view name)
{
    if (name.size() < 4)
        return false;
    const std::string_view end = name.substr(name.size() - 4);
    // Setting bit 0x20 folds ASCII capitals, so 'M' (0x4D) becomes 'm' (0x6D) and .MOD matches
    // too. The dot is compared as it is.
    return end[0] == '.' && (end[1] | 0x20) == 'm' && (end[2] | 0x20) == 'o' && (end[3] | 0x20) == 'd';
}

bool begins_with_mod(std::string_view name)
{
    return name.size() >= 4 && (name[0] | 0x20) == 'm' && (name[1] | 0x20) == 'o' && (name[2] | 0x20) == 'd' &&
           name[3] == '.';
}

// Puts a folder that could not be read among the modules as an entry already done and failed, so
// that the failure shows as a result of its own, and notes it in the source's list of unread
// folders.
void add_unread_folder(source_tree& source, std::size_t index, const std::string& below, int error,
                       std::vector<module_entry>& modules)
{
    module_entry entry;
    entry.source = index;
    entry.below = below;
    entry.is_folder = true;
    entry.done = true;
    entry.result = module_result::failed;
    entry.cause = "input";
    entry.error = "cannot read the folder: " + error_text(error);
    modules.push_back(std::move(entry));
    source.unread_folders.push_back(below);
}

// The key starts with the source's name, so a/x.mod below the source songs has the key
// songs/a/x.mod. Two sources cannot give the same key by this, since check_sources refuses equal
// names.
void add_module(std::size_t index, const source_tree& source, const std::string& below,
                std::vector<module_entry>& modules)
{
    module_entry entry;
    entry.source = index;
    entry.below = below;
    entry.key = joined(source.name, below);
    modules.push_back(std::move(entry));
}

// Adds the modules below one folder, depth first. The folder is read to its end and closed before
// any subfolder is entered, so however deep the tree, the walk holds one folder open at a time.
void walk_folder(source_tree& source, std::size_t index, const std::string& below, bool all_files,
                 std::vector<module_entry>& modules)
{
    const std::string path = joined(source.absolute, below);
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr) {
        add_unread_folder(source, index, below, errno, modules);
        return;
    }
    struct named {
        std::string name;
        unsigned char type;
    };
    std::vector<named> entries;
    int read_error = 0;
    for (;;) {
        // readdir() returns null both at the end and on an error, and leaves errno alone at the
        // end; only clearing it before each call tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(folder);
        if (entry == nullptr) {
            read_error = errno;
            break;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            entries.push_back({std::string(name), entry->d_type});
    }
    ::closedir(folder);
    // The entries read before the error are still walked below, so a folder can be listed as
    // unread and yet give modules.
    if (read_error != 0)
        add_unread_folder(source, index, below, read_error, modules);
    // readdir() gives names in no set order; sorting them by bytes makes the order of the modules
    // the same from run to run.
    std::sort(entries.begin(), entries.end(), [](const named& a, const named& b) { return a.name < b.name; });

    for (const named& e : entries) {
        const std::string rel = joined(below, e.name);
        const bool named_as_module = all_files || has_module_name(e.name);
        unsigned char type = e.type;
        // Some file systems do not tell the type in the entry. lstat() is used so that a link
        // still shows as a link, and DT_FIFO stands for every other kind, which the branches below
        // all pass over.
        if (type == DT_UNKNOWN) {
            struct stat status {};
            if (::lstat(joined(path, e.name).c_str(), &status) == 0)
                type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : S_ISLNK(status.st_mode) ? DT_LNK : DT_FIFO;
            else if (named_as_module)
                type = DT_REG;  // gone meanwhile: brindle says so
        }
        // Folders are entered whatever their names. A link to a folder has type DT_LNK and never
        // comes here, so links cannot lead the walk round in a circle.
        if (type == DT_DIR) {
            walk_folder(source, index, rel, all_files, modules);
        } else if (type == DT_REG) {
            if (named_as_module)
                add_module(index, source, rel, modules);
        } else if (type == DT_LNK && named_as_module) {
            // A link to a file is followed, one to a folder is not; a link
            // that leads to no regular file (dangling, a loop, a FIFO or a
            // device) is left out, as such a file itself is.
            struct stat status {};
            if (::stat(joined(path, e.name).c_str(), &status) == 0 && S_ISREG(status.st_mode))
                add_module(index, source, rel, modules);
        }
    }
}

} // namespace

// Takes the extension at either end, in any case: song.mod and MOD.song both pass.
bool has_module_name(std::string_view name)
{
    return ends_with_mod(name) || begins_with_mod(name);
}

// Fills in is_file, absolute and name of each source, which find_modules relies on, and returns
// the first objection as a message, or "" when there is none.
std::string check_sources(const std::string& output, const std::string& current_folder,
                          std::vector<source_tree>& sources)
{
    std::vector<std::string> reals;
    for (source_tree& s : sources) {
        struct stat status {};
        // An empty SOURCE fails here, so front() below has a character to look at.
        if (::stat(s.given.c_str(), &status) != 0)
            return "cannot read SOURCE " + s.given + ": " + error_text(errno);
        if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode))
            return "SOURCE " + s.given + " is neither a folder nor a regular file";
        s.is_file = S_ISREG(status.st_mode);
        s.absolute = tidied(s.given.front() == '/' ? s.given : joined(current_folder, s.given));
        const std::optional<std::string> real = real_path(s.given);
        if (!real)
            return "cannot read SOURCE " + s.given + ": " + error_text(errno);
        // A SOURCE given as "." takes its name from its real path: in /data/songs it becomes
        // songs.
        s.name = last_component(s.given);
        if (s.name.empty() || s.name == "." || s.name == "..")
            s.name = last_component(*real);
        if (s.name.empty())
            return "SOURCE " + s.given + " has no name to give its folder in " + output;
        if (s.name == records_folder_name || s.name == report_name)
            return "SOURCE " + s.given + " would go to " + joined(output, s.name) + ", which is the batch's own";
        reals.push_back(*real);
    }
    // `reals` runs parallel to `sources`. Comparing real paths also finds one folder given twice
    // under different names through a link, as lies_in holds for equal paths.
    for (std::size_t a = 0; a < sources.size(); ++a) {
        for (std::size_t b = a + 1; b < sources.size(); ++b) {
            if (sources[a].name == sources[b].name)
                return "SOURCEs " + sources[a].given + " and " + sources[b].given + " would both go to " +
                       joined(output, sources[a].name);
            if (lies_in(reals[b], reals[a]) || lies_in(reals[a], reals[b])) {
                const bool b_inside = lies_in(reals[b], reals[a]);
                return "SOURCE " + sources[b_inside ? b : a].given + " lies inside SOURCE " +
                       sources[b_inside ? a : b].given;
            }
        }
    }
    const std::optional<std::string> real_output =
        real_path(tidied(output.front() == '/' ? output : joined(current_folder, output)));
    if (!real_output)
        return "cannot make the output folder " + output + ": " + error_text(errno);
    // Tested both ways round: neither may hold the other, and an output folder that is the SOURCE
    // itself is caught by the first test.
    for (std::size_t s = 0; s < sources.size(); ++s) {
        if (lies_in(*real_output, reals[s]))
            return "the output folder " + output + " lies inside SOURCE " + sources[s].given;
        if (lies_in(reals[s], *real_output))
            return "SOURCE " + sources[s].given + " lies inside the output folder " + output;
    }
    return {};
}

void find_modules(source_tree& source, std::size_t index, bool all_files, std::vector<module_entry>& modules)
{
    if (source.is_file) {
        // A module given by itself: DIR/song.mod/song.mod.dis.
        add_module(index, source, "", modules);
        // Replaces the key add_module made from an empty `below`, so that the module gets a folder
        // named after itself. A file given by itself is taken whatever its name.
        modules.back().key = joined(source.name, source.name);
        return;
    }
    walk_folder(source, index, "", all_files, modules);
}

} // namespace batch
