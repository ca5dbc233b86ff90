// The stamps of a module's outputs in its records: each looked at in the
// folder that holds it, through that folder's descriptor, a link never
// followed; and what a sample folder's entries add up to.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>

#include "batch/batch.h"

namespace batch {

namespace {

// Turns the status of a folder's entries into stamps and later checks entries against them. Both
// directions go through status_of_kind, so a missing entry, a failed call and an entry of the
// wrong kind give the same answer. For a sample folder the folder's own stamp comes first, and its
// identity is handed to the count of the entries, which ties the two to one folder.
struct folder_closer {
    void operator()(DIR* folder) const { ::closedir(folder); }
};

// The entry `name` in the folder, a link not followed, when it is of the
// kind (S_IFREG, S_IFDIR).
bool status_of_kind(int folder_fd, const std::string& name, mode_t kind, struct stat& status)
{
    return ::fstatat(folder_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && (status.st_mode & S_IFMT) == kind;
}

output_stamp stamp_from(const struct stat& status)
{
    return output_stamp{{status.st_dev, status.st_ino}, static_cast<long long>(status.st_size), time_text(status.st_mtim)};
}

bool same_identity(const struct stat& status, const output_stamp& recorded)
{
    return file_identity{status.st_dev, status.st_ino} == recorded.id;
}

bool same_size_and_time(const struct stat& status, const output_stamp& recorded)
{
    return static_cast<long long>(status.st_size) == recorded.size && time_is(status.st_mtim, recorded.modified);
}

std::optional<output_stamp> stamp_of_kind(int folder_fd, const std::string& name, mode_t kind)
{
    struct stat status {};
    if (!status_of_kind(folder_fd, name, kind, status))
        return std::nullopt;
    return stamp_from(status);
}

} // namespace

std::optional<output_stamp> stamp_entry(int folder_fd, const std::string& name)
{
    return stamp_of_kind(folder_fd, name, S_IFREG);
}

std::optional<output_stamp> stamp_folder_entry(int folder_fd, const std::string& name)
{
    return stamp_of_kind(folder_fd, name, S_IFDIR);
}

std::optional<folder_summary> sample_folder_summary(int folder_fd, const std::string& name, const file_identity& id)
{
    unique_fd fd(::openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    // The name is looked up a second time here, so the opened folder must have the identity the
    // caller saw: another folder put in its place meanwhile gives no summary.
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !(file_identity{status.st_dev, status.st_ino} == id))
        return std::nullopt;
    const std::unique_ptr<DIR, folder_closer> folder(::fdopendir(fd.get()));
    if (!folder)
        return std::nullopt;
    // fdopendir takes the descriptor over only when it succeeds, so until the null check has
    // passed, unique_fd must still close it.
    static_cast<void>(fd.release());  // the folder stream owns it now
    folder_summary summary;
    for (;;) {
        // readdir returns null both at the end and on an error; only an errno cleared before the
        // call tells them apart after the loop.
        errno = 0;
        const dirent* entry = ::readdir(folder.get());
        if (entry == nullptr)
            break;
        const std::string_view entry_name = entry->d_name;
        if (entry_name == "." || entry_name == "..")
            continue;
        struct stat entry_status {};
        // One entry that cannot be counted voids the whole summary. Files of 10 and 20 bytes give
        // 2 entries and 30 bytes; a subfolder adds its own st_size, not what it holds.
        if (::fstatat(::dirfd(folder.get()), entry->d_name, &entry_status, AT_SYMLINK_NOFOLLOW) != 0 ||
            entry_status.st_size < 0 ||
            __builtin_add_overflow(summary.bytes, static_cast<unsigned long long>(entry_status.st_size),
                                   &summary.bytes) ||
            __builtin_add_overflow(summary.entries, 1ull, &summary.entries))
            return std::nullopt;
    }
    if (errno != 0)
        return std::nullopt;
    return summary;
}

std::optional<sample_folder_stamp> stamp_sample_folder(int folder_fd, const std::string& name)
{
    const std::optional<output_stamp> folder = stamp_folder_entry(folder_fd, name);
    if (!folder)
        return std::nullopt;
    const std::optional<folder_summary> summary = sample_folder_summary(folder_fd, name, folder->id);
    if (!summary)
        return std::nullopt;
    return sample_folder_stamp{*folder, *summary};
}

bool entry_as_recorded(int folder_fd, const std::string& name, const output_stamp& recorded)
{
    struct stat status {};
    return status_of_kind(folder_fd, name, S_IFREG, status) && same_identity(status, recorded) &&
           same_size_and_time(status, recorded);
}

bool sample_folder_as_recorded(int folder_fd, const std::string& name, sample_folder_stamp& recorded)
{
    struct stat status {};
    if (!status_of_kind(folder_fd, name, S_IFDIR, status) || !same_identity(status, recorded.folder))
        return false;
    if (same_size_and_time(status, recorded.folder))
        return true;
    // A failed count is an empty optional, which differs from every recorded summary and so
    // answers false too.
    if (sample_folder_summary(folder_fd, name, recorded.folder.id) != recorded.summary)
        return false;
    // Same contents under a new size or time: the refreshed stamp spares the next check the count.
    // The status dates from before the count.
    recorded.folder = stamp_from(status);
    return true;
}

} // namespace batch
