// The batch's file work: stamps and identities, whole writes, and the
// folders inside DIR, opened, made and removed through descriptors without
// following a link.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "misc/folder_walk.h"

namespace batch {

namespace {

// The characters of a time's text, made without the heap: a rerun compares
// two of them for every module it skips.
struct time_characters {
    // Room to spare: a 64-bit count of seconds takes at most 20 characters, then come the point
    // and nine digits, 30 in all.
    char text[64];
    std::size_t size = 0;
    std::string_view view() const { return {text, size}; }
};

// Writes seconds, a point and the nanoseconds padded to nine digits. 1700000000 s and 5000000 ns
// have seven digits after the point, so two zeros go first: "1700000000.005000000". Without them 5
// ns and 500000000 ns would be hard to tell from other fractions.
time_characters characters_of(const struct timespec& t)
{
    time_characters out;
    char* at = std::to_chars(out.text, out.text + 24, static_cast<long long>(t.tv_sec)).ptr;
    *at++ = '.';
    char nanoseconds[24];
    const char* end = std::to_chars(nanoseconds, nanoseconds + sizeof nanoseconds, static_cast<long long>(t.tv_nsec)).ptr;
    const std::size_t digits = static_cast<std::size_t>(end - nanoseconds);
    for (std::size_t i = digits; i < 9; ++i)
        *at++ = '0';
    at = std::copy(nanoseconds, nanoseconds + digits, at);
    out.size = static_cast<std::size_t>(at - out.text);
    return out;
}

} // namespace

std::string time_text(const struct timespec& t)
{
    return std::string(characters_of(t).view());
}

// Compares characters, not numbers, so the text must have the exact form time_text writes: "5.5"
// does not equal "5.500000000".
bool time_is(const struct timespec& t, std::string_view text)
{
    return characters_of(t).view() == text;
}

// All five parts must agree. The inode shows a file replaced by another of equal size and time,
// and the change time shows one whose modification time was set back after a write.
bool operator==(const file_stamp& a, const file_stamp& b)
{
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified == b.modified &&
           a.changed == b.changed;
}

// stat follows links, so the stamp is that of the file a link leads to. Any failure gives nullopt,
// not just a missing file.
std::optional<file_stamp> stamp_of(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return file_stamp{status.st_dev, status.st_ino, static_cast<long long>(status.st_size), time_text(status.st_mtim),
                      time_text(status.st_ctim)};
}

std::string error_text(int error)
{
    return std::strerror(error);
}

// A write may take only part of the text; the rest is tried again, so after 4 of 10 bytes the loop
// continues with 6. On false, errno holds the reason and part of the text may already be written.
bool write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, and the callers report errno, so a stale one
            // would give the wrong reason.
            if (n == 0)
                errno = EIO;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Appends to the text without clearing it. On false, what was read before the error stays in it.
bool read_to_end(int fd, std::string& text)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// Takes ownership of the new descriptor. It must not be the one already held, as that is closed
// first.
void unique_fd::reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

namespace {

// How the batch opens a folder inside DIR: never through a link, and never
// waiting (a FIFO at the name is no folder).
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// A removal opens one descriptor a level; the staging folders are two
// levels deep, and a sample folder holds files only.
constexpr int deepest_removal = 16;

// An inode number is unique only within its device, so the two are compared as a pair.
file_identity identity(const struct stat& status)
{
    return {status.st_dev, status.st_ino};
}

// True means that nothing is left at the name, which includes an entry already gone. With an
// expected identity, whatever else has taken the name is left alone.
bool remove_entry(int folder, const std::string& name, const std::optional<file_identity>& expected, int depth)
{
    struct stat seen {};
    if (::fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (expected && !(identity(seen) == *expected))
        return false;
    // A symbolic link ends here too: neither the look nor unlinkat follows it, so the link goes
    // and its target stays.
    if (!S_ISDIR(seen.st_mode))
        return ::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT;
    // An empty folder goes without being opened. Any failure here leads on to emptying it first.
    if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0)
        return true;
    if (depth >= deepest_removal)
        return false;
    const unique_fd inner(::openat(folder, name.c_str(), folder_flags));
    // Between the look and the open another folder may have taken the name. Its contents would be
    // deleted if the two identities were not compared.
    if (!inner || identity_of(inner.get()) != identity(seen))
        return false;
    // The results are ignored on purpose: an entry that stays makes the last unlinkat fail, and
    // that gives the answer. The names are all collected before the first removal, so the folder
    // is not changed while it is being listed.
    for (const std::string& entry : names_in(inner.get()))
        remove_entry(inner.get(), entry, std::nullopt, depth + 1);
    return ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

} // namespace

// Keeps a name to one step inside its folder: a slash or ".." would lead elsewhere, and a NUL
// would cut the name short once it is passed as a C string.
bool is_plain_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::string_view kind_name(mode_t mode)
{
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISDIR(mode))
        return "a folder";
    return "a regular file";
}

// Folders and regular files are left out; a caller that wants one and finds the other must say so
// itself.
bool is_unexpected_kind(mode_t mode)
{
    return S_ISLNK(mode) || S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode) || S_ISSOCK(mode);
}

std::string refusal_text(std::string_view what, const std::string& path, std::string_view found)
{
    std::string text = "refused ";
    text += what;
    text += ' ';
    text += path;
    text += ": it is ";
    text += found;
    return text;
}

// Looks at the name itself, not through a link. The mode is written only on success, so a caller
// that reads it must test the result or set it beforehand.
std::optional<file_identity> identity_at(int folder, const std::string& name, mode_t* mode)
{
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    if (mode != nullptr)
        *mode = status.st_mode;
    return identity(status);
}

std::optional<file_identity> identity_of(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return std::nullopt;
    return identity(status);
}

// An invalid result always comes with its reason in trouble. The walk's descriptor goes to a
// unique_fd, which closes it once the folder has been opened again.
unique_fd open_output_folder(const std::string& path, std::string& trouble)
{
    const folder_walk walk = walk_to_folder(path, true);
    if (walk.refused) {
        trouble = "refused the output folder " + walk.where +
                  ": it is a symbolic link of another user in a sticky folder that everyone may write";
        return {};
    }
    if (walk.fd < 0) {
        trouble = "cannot make folder " + walk.where + ": " + error_text(walk.error);
        return {};
    }
    // Reached without a link that anyone may have put there; opened again,
    // as that folder, to read its names.
    const unique_fd reached(walk.fd);
    unique_fd fd(::openat(reached.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        trouble = "cannot make the output folder " + path + ": " + error_text(errno);
    return fd;
}

// Looks at the name, makes the folder if asked, opens it, and then checks that what was opened is
// what was seen. A missing folder is a failure when make is false.
unique_fd open_folder_at(const entry_at& folder, bool make, std::string& trouble)
{
    const char* const name = folder.name.c_str();
    struct stat seen {};
    if (::fstatat(folder.folder, name, &seen, AT_SYMLINK_NOFOLLOW) != 0) {
        // EEXIST is no failure: another process may have made the folder since the first look. The
        // second look then decides what is really there.
        if (errno != ENOENT || !make || (::mkdirat(folder.folder, name, 0777) != 0 && errno != EEXIST) ||
            ::fstatat(folder.folder, name, &seen, AT_SYMLINK_NOFOLLOW) != 0) {
            trouble = "cannot make folder " + folder.path + ": " + error_text(errno);
            return {};
        }
    }
    if (!S_ISDIR(seen.st_mode)) {
        trouble = is_unexpected_kind(seen.st_mode) ? refusal_text("the folder", folder.path, kind_name(seen.st_mode))
                                                   : "cannot make folder " + folder.path + ": " + error_text(ENOTDIR);
        return {};
    }
    unique_fd fd(::openat(folder.folder, name, folder_flags));
    if (!fd) {
        // The look saw a folder, so either of these errors means that something else has taken its
        // name since.
        trouble = errno == ELOOP || errno == ENOTDIR
                      ? refusal_text("the folder", folder.path, "no longer the folder it was")
                      : "cannot make folder " + folder.path + ": " + error_text(errno);
        return {};
    }
    // A different folder moved to the same name would open without an error; only the identity
    // shows it. A failed fstat gives nullopt, which is unequal too.
    if (identity_of(fd.get()) != identity(seen)) {
        trouble = refusal_text("the folder", folder.path, "no longer the folder it was");
        return {};
    }
    return fd;
}

namespace {

// The folder below `top` in one call where the kernel has openat2: only
// when every name on the way is a folder, none a link, and the path stays
// below `top`, which is what the walk one name at a time would find too.
// Invalid where it cannot say so (then the walk decides, and says why).
unique_fd open_folder_beneath(int top, std::string_view below)
{
#ifdef SYS_openat2
    // Zeroed because openat2 refuses a mode other than zero when no file is to be created, and
    // unknown bits elsewhere.
    struct open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const std::string path(below);
    // A kernel without the call returns -1, as for any other failure, and the result is then
    // simply invalid.
    return unique_fd(static_cast<int>(::syscall(SYS_openat2, top, path.c_str(), &how, sizeof how)));
#else
    (void)top;
    (void)below;
    return {};
#endif
}

// Whether every name of `below` is a plain one.
bool plain_names(std::string_view below)
{
    // The two min calls stop at the end of the last name, where find returns npos. "a//b" has an
    // empty name in the middle and is not plain, while "a/" leaves nothing after its slash and is.
    while (!below.empty()) {
        const std::size_t slash = std::min(below.find('/'), below.size());
        if (!is_plain_name(below.substr(0, slash)))
            return false;
        below.remove_prefix(std::min(slash + 1, below.size()));
    }
    return true;
}

} // namespace

// Tries the single call first and walks name by name when that fails, which is also how missing
// folders get made. An empty path gives a descriptor of the top folder itself.
unique_fd open_folder_below(int top, const std::string& top_path, std::string_view below, bool make,
                            std::string& trouble)
{
    // RESOLVE_BENEATH would accept "a/../b", since it stays below the top, but the walk refuses
    // it. Checking the names first makes both ways give the same answer.
    if (!below.empty() && plain_names(below)) {
        unique_fd found = open_folder_beneath(top, below);
        if (found)
            return found;
    }
    // A duplicate, so that the walk can replace and close its descriptor at each step while the
    // caller keeps its own.
    unique_fd current(::fcntl(top, F_DUPFD_CLOEXEC, 0));
    if (!current) {
        trouble = "cannot make folder " + top_path + ": " + error_text(errno);
        return {};
    }
    std::string path = top_path;
    while (!below.empty()) {
        const std::size_t slash = std::min(below.find('/'), below.size());
        const std::string name(below.substr(0, slash));
        below.remove_prefix(std::min(slash + 1, below.size()));
        path = joined(path, name);
        if (!is_plain_name(name)) {
            trouble = refusal_text("the folder", path, "no plain name");
            return {};
        }
        // Each name is opened relative to the folder just reached, so a folder renamed higher up
        // does not divert the walk. The joined path serves messages only.
        unique_fd next = open_folder_at({current.get(), name, path}, make, trouble);
        if (!next)
            return {};
        current = std::move(next);
    }
    return current;
}

// Splits at the last slash: "a/b/c" looks for "c" in "a/b", and a path without a slash is looked
// up in the top folder. Nothing is made, and the reason for a failure is dropped, so a missing
// folder and a missing entry both give nullopt.
std::optional<file_identity> identity_below(int top, std::string_view below, mode_t* mode)
{
    const std::size_t slash = below.rfind('/');
    const std::string_view above = slash == std::string_view::npos ? std::string_view() : below.substr(0, slash);
    const std::string name(slash == std::string_view::npos ? below : below.substr(slash + 1));
    std::string trouble;
    const unique_fd folder = open_folder_below(top, {}, above, false, trouble);
    if (!folder)
        return std::nullopt;
    return identity_at(folder.get(), name, mode);
}

bool remove_made_entry(const entry_at& entry, const std::optional<file_identity>& expected)
{
    return remove_entry(entry.folder, entry.name, expected, 0);
}

std::vector<std::string> names_in(int folder)
{
    std::vector<std::string> names;
    // closedir closes the descriptor it was given, so the listing gets a duplicate. Duplicates
    // share one read position, hence the rewind before reading.
    const int own = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return names;
    DIR* listing = ::fdopendir(own);
    if (listing == nullptr) {
        ::close(own);
        return names;
    }
    ::rewinddir(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(listing);
    return names;
}

// Only something present and not regular is refused; an absent file passes, since callers may be
// about to create it.
std::string check_regular(const entry_at& file, std::string_view what)
{
    mode_t mode = 0;
    if (identity_at(file.folder, file.name, &mode) && !S_ISREG(mode))
        return refusal_text(what, file.path, kind_name(mode));
    return {};
}

// Three outcomes: a refusal; "" with no text, when the file is absent or cannot be read; and ""
// with the whole content.
std::string read_own_file(const entry_at& file, std::string_view what, std::optional<std::string>& text)
{
    text.reset();
    std::string refusal = check_regular(file, what);
    if (!refusal.empty())
        return refusal;
    // The name may have changed hands since the check. O_NONBLOCK keeps a FIFO from hanging the
    // open, and the kind is then checked again on the descriptor, which can no longer change.
    const unique_fd fd(::openat(file.folder, file.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return errno == ELOOP ? refusal_text(what, file.path, kind_name(S_IFLNK)) : std::string();
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        return {};
    if (!S_ISREG(status.st_mode))
        return refusal_text(what, file.path, kind_name(status.st_mode));
    const std::string too_large = "larger than " + decimal(largest_own_file) + " bytes";
    if (status.st_size > largest_own_file)
        return refusal_text(what, file.path, too_large);
    std::string read;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {};
        if (n == 0)
            break;
        // The file may grow after its size was checked, so the limit is kept while reading as
        // well. With a limit of 100 and 90 bytes read, 10 more pass, since 90 is not above 90, and
        // 20 more are refused, since 90 is above 80.
        if (static_cast<long long>(read.size()) > largest_own_file - n)
            return refusal_text(what, file.path, too_large);
        read.append(buffer, static_cast<std::size_t>(n));
    }
    // Set only after the end was reached, so a file read in part is not taken for a whole one.
    text = std::move(read);
    return {};
}

// Writes the temporary in full and then renames it over the file, so a reader finds the old
// content or the new, never a part. Both names must be on one file system, or the rename fails.
std::string write_whole_file(const entry_at& file, const entry_at& temporary, std::string_view what,
                             std::string_view text)
{
    std::string refusal = check_regular(file, what);
    if (!refusal.empty())
        return refusal;
    // O_EXCL refuses a temporary that already exists, be it a leftover or a link, instead of
    // writing into it.
    const int fd = ::openat(temporary.folder, temporary.name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return "cannot create " + temporary.path + ": " + error_text(errno);
    const bool written = write_all(fd, text);
    // Saved at once, because close may overwrite errno. When both fail, the error of the write is
    // the one reported.
    const int write_error = errno;
    const bool closed = ::close(fd) == 0;
    const int close_error = errno;
    if (!written || !closed) {
        ::unlinkat(temporary.folder, temporary.name.c_str(), 0);
        return "cannot write " + file.path + ": " + error_text(written ? close_error : write_error);
    }
    // Looked at again just before: what took the name in between is
    // refused, not replaced.
    refusal = check_regular(file, what);
    if (!refusal.empty() ||
        ::renameat(temporary.folder, temporary.name.c_str(), file.folder, file.name.c_str()) != 0) {
        // Taken before the unlinkat below can change it. A refusal skips the rename altogether,
        // and then this value is not used.
        const int error = errno;
        ::unlinkat(temporary.folder, temporary.name.c_str(), 0);
        return !refusal.empty() ? refusal : "cannot write " + file.path + ": " + error_text(error);
    }
    return {};
}

} // namespace batch
