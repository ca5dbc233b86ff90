#include "as/output_folder.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "wholefile/whole_file.h"

namespace {

bool same_entry(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_uid == b.st_uid &&
           (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT);
}

// Puts the names of `path` on the stack of names still to walk, so that its
// first name is taken first; "" and "." are left out.
void push_names(const std::string& path, std::vector<std::string>& names)
{
    std::size_t end = path.size();
    while (end > 0) {
        const std::size_t slash = path.rfind('/', end - 1);
        const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
        const std::string part = path.substr(begin, end - begin);
        if (!part.empty() && part != ".")
            names.push_back(part);
        if (slash == std::string::npos)
            break;
        end = slash;
    }
}

// The folder to start from: the root for a path that begins with a slash.
int start_of(const std::string& path)
{
    return ::open(!path.empty() && path[0] == '/' ? "/" : ".", folder_open_flags);
}

// The target of the link `name` of the folder `at`, which the look at it
// found as `looked_at`: "" when it cannot be read, is too long, or the name
// no longer is that link.
std::string link_target(int at, const char* name, const struct stat& looked_at)
{
    char target[PATH_MAX];
    const ssize_t n = ::readlinkat(at, name, target, sizeof target);
    struct stat again {};
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target ||
        fstatat(at, name, &again, AT_SYMLINK_NOFOLLOW) != 0 || !same_entry(again, looked_at))
        return {};
    return std::string(target, static_cast<std::size_t>(n));
}

} // namespace

int open_output_folder(const std::string& name)
{
    const std::size_t slash = name.rfind('/');
    const std::string folder = name.substr(0, slash == std::string::npos ? 0 : slash + 1);
    std::vector<std::string> names;
    push_names(folder, names);
    int at = start_of(folder);
    int links = 0;
    while (at >= 0 && !names.empty()) {
        const std::string part = names.back();
        names.pop_back();
        struct stat here {};
        struct stat parent {};
        int next = -1;
        if (fstatat(at, part.c_str(), &here, AT_SYMLINK_NOFOLLOW) != 0 || fstat(at, &parent) != 0) {
            // Nothing to walk to.
        } else if (S_ISDIR(here.st_mode)) {
            // Opened only if it is still the folder looked at.
            next = ::openat(at, part.c_str(), folder_open_flags | O_NOFOLLOW);
            struct stat opened {};
            if (next >= 0 && (fstat(next, &opened) != 0 || !same_entry(opened, here))) {
                ::close(next);
                next = -1;
            }
        } else if (S_ISLNK(here.st_mode) && ++links <= max_output_folder_links &&
                   !planted_file_refused(parent.st_mode, parent.st_uid, here.st_uid, geteuid(), 1)) {
            // Its target is walked on from this folder, or from the root.
            const std::string target = link_target(at, part.c_str(), here);
            if (!target.empty()) {
                push_names(target, names);
                if (target[0] != '/')
                    continue;
                next = start_of(target);
            }
        }
        ::close(at);
        at = next;
    }
    return at;
}
