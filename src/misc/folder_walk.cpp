#include "misc/folder_walk.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "misc/files.h"

namespace {

// A name still to walk, with the path that leads to it as given, and the
// name of the path's own link that its walk goes through ("" for none).
struct walk_name {
    std::string name;
    std::string shown;
    std::string through;
};

bool same_entry(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_uid == b.st_uid &&
           (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT);
}

// Puts the names of `path` on the stack of names still to walk, so that its
// first name is taken first; "" and "." are left out. Each is shown as
// `base` followed by `path` up to that name.
void push_names(const std::string& path, const std::string& base, const std::string& through,
                std::vector<walk_name>& names)
{
    std::size_t end = path.size();
    while (end > 0) {
        const std::size_t slash = path.rfind('/', end - 1);
        const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
        std::string part = path.substr(begin, end - begin);
        if (!part.empty() && part != ".") {
            std::string shown = base;
            shown.append(path, 0, end);
            names.push_back({std::move(part), std::move(shown), through});
        }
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

// The folder part of a shown path, with its slash: where a link's relative
// target starts.
std::string base_of(const std::string& shown)
{
    const std::size_t slash = shown.rfind('/');
    return slash == std::string::npos ? std::string() : shown.substr(0, slash + 1);
}

} // namespace

folder_walk walk_to_folder(const std::string& path, bool make)
{
    folder_walk walk;
    std::vector<walk_name> names;
    push_names(path, {}, {}, names);
    int at = start_of(path);
    if (at < 0) {
        walk.error = errno;
        walk.where.assign(1, !path.empty() && path[0] == '/' ? '/' : '.');
        return walk;
    }
    int links = 0;
    const auto fail = [&walk, &at](const walk_name& name, int error) {
        walk.error = name.through.empty() ? error : ENOTDIR;
        walk.where = name.through.empty() ? name.shown : name.through;
        ::close(at);
        at = -1;
    };
    while (at >= 0 && !names.empty()) {
        const walk_name part = names.back();
        names.pop_back();
        const char* const name = part.name.c_str();
        struct stat here {};
        struct stat parent {};
        if (fstat(at, &parent) != 0) {
            fail(part, errno);
            break;
        }
        if (fstatat(at, name, &here, AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            if (error != ENOENT || !make || !part.through.empty() ||
                (::mkdirat(at, name, 0777) != 0 && errno != EEXIST) ||
                fstatat(at, name, &here, AT_SYMLINK_NOFOLLOW) != 0) {
                fail(part, error == ENOENT && make && part.through.empty() ? errno : error);
                break;
            }
        }
        int next = -1;
        if (S_ISDIR(here.st_mode)) {
            // Opened only if it is still the folder looked at.
            next = ::openat(at, name, folder_open_flags | O_NOFOLLOW);
            struct stat opened {};
            if (next < 0 || fstat(next, &opened) != 0 || !same_entry(opened, here)) {
                const int error = next < 0 ? errno : ENOTDIR;
                if (next >= 0)
                    ::close(next);
                fail(part, error);
                break;
            }
        } else if (S_ISLNK(here.st_mode)) {
            const std::string through = part.through.empty() ? part.shown : part.through;
            if (planted_file_refused(parent.st_mode, parent.st_uid, here.st_uid, geteuid(), 1)) {
                walk.refused = true;
                walk.where = part.shown;
                ::close(at);
                at = -1;
                break;
            }
            // Its target is walked on from this folder, or from the root.
            const std::string target = ++links <= max_folder_walk_links ? link_target(at, name, here) : std::string();
            if (target.empty()) {
                fail({part.name, part.shown, through}, links > max_folder_walk_links ? ELOOP : ENOENT);
                break;
            }
            push_names(target, target[0] == '/' ? std::string() : base_of(part.shown), through, names);
            if (target[0] != '/')
                continue;
            next = start_of(target);
            if (next < 0) {
                fail({part.name, part.shown, through}, errno);
                break;
            }
        } else {
            fail(part, ENOTDIR);
            break;
        }
        ::close(at);
        at = next;
    }
    walk.fd = at;
    return walk;
}
