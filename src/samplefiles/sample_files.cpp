#include "samplefiles/sample_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "misc/binio.h"
#include "misc/byte_text.h"
#include "misc/fatal.h"
#include "misc/stream_buffer.h"

namespace {

struct file_identity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
};

file_identity input_file;
file_identity listing_file;
file_identity log_file;
file_identity listing_stream;
file_identity log_stream;
std::vector<file_identity> source_files;

// The sample file in progress: its name, its message, and, while it is
// written into a temporary file, that file's name in its folder and the
// folder as it was found when the file was begun. The temporary file is
// created, renamed and removed through that descriptor, so that a folder
// renamed in the meantime keeps no temporary file.
struct sample_output {
    std::string name;
    open_message message = open_message::sample_file;
    std::string temp;
    int folder = -1;
    file_identity folder_identity;
};

sample_output current;

// The folder part of each sample file name finished in this run, with the
// folder it led to when its first file was begun: the listing names the
// files through these paths.
struct written_folder {
    std::string name;
    file_identity identity;
};

std::vector<written_folder> written_folders;

bool same_file(const file_identity& known, const struct stat& status)
{
    return known.known && status.st_dev == known.device && status.st_ino == known.inode;
}

file_identity identity_of(const struct stat& status)
{
    return {true, status.st_dev, status.st_ino};
}

// Closes the descriptor of the sample file's folder, if one is open.
void close_folder()
{
    if (current.folder >= 0)
        ::close(current.folder);
    current.folder = -1;
}

} // namespace

void make_sample_filenames(const std::optional<std::string>& prefix, const std::optional<std::string>& suffix)
{
    for (int i = 0; i < mod.instruments; ++i) {
        sample_info& s = mod.samples[i];
        if (s.length == 0)
            continue;
        s.filename = prefix.value_or("inst") + std::to_string(i) + suffix.value_or("");
    }
}

bool written_as_stream(const struct stat& status)
{
    return S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode);
}

void remember_input_file(dev_t device, ino_t inode)
{
    input_file = {true, device, inode};
}

void remember_listing_file(dev_t device, ino_t inode)
{
    listing_file = {true, device, inode};
}

void remember_log_file(dev_t device, ino_t inode)
{
    log_file = {true, device, inode};
}

void remember_listing_stream(dev_t device, ino_t inode)
{
    listing_stream = {true, device, inode};
}

void remember_log_stream(dev_t device, ino_t inode)
{
    log_stream = {true, device, inode};
}

void remember_source_file(dev_t device, ino_t inode)
{
    source_files.push_back({true, device, inode});
}

void forget_source_files()
{
    source_files.clear();
}

namespace {

[[noreturn]] void cannot_open(open_message message, const std::string& name)
{
    if (message == open_message::wave_file || message == open_message::module_file)
        fatal("Cant create %s", name.c_str());
    fatal("Error: Can't open file %s for writing\n", name.c_str());
}

// `status` is that of the file the name leads to, links followed; `here`
// that of the name itself.
void refuse_protected_file(const std::string& name, const struct stat& status, const struct stat& here,
                           open_message message)
{
    // Writing the file would replace the module while it is being read, the
    // listing written so far, or the messages of the run; the assembler's
    // output, the listing it reads or one of its sample files. A FIFO or a
    // device at the name is written directly: the listing's or the log's
    // would carry the sample's bytes amid their text. A link to one is
    // replaced, not written through.
    const char* what = message == open_message::module_file ? "output file" : "sample file";
    if (same_file(input_file, status))
        fatal("Error: %s %s is the input file; not overwriting it", what, name.c_str());
    if (same_file(listing_file, status) || same_file(listing_stream, here))
        fatal("Error: %s %s is the listing; not overwriting it", what, name.c_str());
    if (same_file(log_file, status) || same_file(log_stream, here))
        fatal("Error: %s %s is standard error's file; not overwriting it", what, name.c_str());
    for (const file_identity& source : source_files) {
        if (same_file(source, status))
            fatal("Error: %s %s is a sample file that the listing names; not overwriting it", what, name.c_str());
    }
}

// The signals that remove the temporary file are held back while it is
// created and while it is renamed, so that it is always either known to the
// handlers or not there.
class signals_held {
public:
    signals_held()
    {
        const sigset_t held = unfinished_file_signal_set();
        sigprocmask(SIG_BLOCK, &held, &before_);
    }
    ~signals_held() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;

private:
    sigset_t before_{};
};

bool same_file_and_type(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT);
}

// Opens the existing file `leaf` of the folder that the look at it found
// (`looked_at`, links not followed), never through a link and never
// emptying it: another user who may create names in the folder can put
// something else there between the look and the open. Returns -1 unless the
// file opened is the one looked at.
int open_looked_at(int folder, const char* leaf, const struct stat& looked_at, int flags)
{
    const int fd = ::openat(folder, leaf, flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || !same_file_and_type(opened, looked_at)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Takes back the non-blocking mode of an open; false when it cannot.
bool blocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// The stream of an opened sample file, with the sample files' buffer.
std::FILE* sample_stream(int fd, open_message message, const std::string& name)
{
    std::FILE* out = fdopen(fd, "wb");
    if (out == nullptr) {
        ::close(fd);
        cannot_open(message, name);
    }
    use_stream_buffer(out, stream_role::sample_file);
    return out;
}

// Six letters or digits for the temporary file's name; O_EXCL makes sure it
// is new, so they need only differ between tries and between processes:
// from the clock's nanoseconds, the process id and a count of tries, mixed
// without any product that could wrap.
void fill_unique_letters(char* at)
{
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr std::uint64_t base = sizeof letters - 1;
    static std::uint64_t tries = 0;
    static const auto process = static_cast<std::uint64_t>(getpid()) % 1000000u;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tries = (tries + 1) % 1000000u;
    std::uint64_t bits = static_cast<std::uint64_t>(now.tv_nsec) % 1000000000u + 1000000000u * process + 7919u * tries;
    for (int i = 0; i < 6; ++i) {
        at[i] = letters[bits % base];
        bits /= base;
    }
}

// The folder part of a file name, "" for a name in the current folder.
std::string folder_of(const std::string& name)
{
    const std::size_t slash = name.rfind('/');
    return name.substr(0, slash == std::string::npos ? 0 : slash + 1);
}

// Opens the folder that the path `folder` ("" for the current one) leads to.
int open_folder(const std::string& folder)
{
    return ::open(folder.empty() ? "." : folder.c_str(), folder_open_flags);
}

// Whether the path `folder` ("" for the current one) still leads to the
// folder `identity`: a folder renamed, or replaced by another one, does not.
bool leads_to(const std::string& folder, const file_identity& identity)
{
    struct stat now {};
    return stat(folder.empty() ? "." : folder.c_str(), &now) == 0 && same_file(identity, now);
}

// Whether the folder part of the sample file's name still leads to the
// folder it was begun in, and each folder part of the files finished before
// it to theirs.
bool folders_still_there()
{
    if (!leads_to(folder_of(current.name), current.folder_identity))
        return false;
    return std::all_of(written_folders.begin(), written_folders.end(),
                       [](const written_folder& f) { return leads_to(f.name, f.identity); });
}

// Keeps the folder of the sample file just finished, the first time its
// folder part comes.
void remember_written_folder()
{
    std::string folder = folder_of(current.name);
    const bool known = std::any_of(written_folders.begin(), written_folders.end(),
                                   [&](const written_folder& f) { return f.name == folder; });
    if (!known)
        written_folders.push_back({std::move(folder), current.folder_identity});
}

// Gives the temporary file that replaces a regular file the replaced file's
// permission bits (not its set-id bits: its owner is now whoever runs the
// program), also those the umask took away at the creation, and its group:
// a folder with the set-group-ID bit gives a new file the folder's group,
// and otherwise it gets the user's, either of which may hold people who
// could not read the replaced file. Where the user may not give the file
// that group, it gets none of the group bits. The file was created without
// them, so it is never open to a group that could not read the replaced one.
void carry_over_permissions(int fd, const struct stat& replaced)
{
    struct stat made {};
    if (fstat(fd, &made) != 0)
        return;
    mode_t bits = replaced.st_mode & 0777;
    if (made.st_gid != replaced.st_gid && fchown(fd, static_cast<uid_t>(-1), replaced.st_gid) != 0)
        bits &= ~static_cast<mode_t>(S_IRWXG);
    if ((made.st_mode & 0777) != bits) {
        [[maybe_unused]] const int rc = fchmod(fd, bits);
    }
}

// In a folder with the sticky bit (/tmp, a shared team folder) only the
// owner of a file or of the folder may rename another file over it. Such a
// file, writable by this user, is written in place, as it always was.
bool sticky_folder_keeps(const struct stat& folder, const struct stat& file)
{
    if ((folder.st_mode & S_ISVTX) == 0)
        return false;
    const uid_t user = geteuid();
    return user != 0 && file.st_uid != user && folder.st_uid != user;
}

// The system's setting fs.`name` (protected_regular, protected_fifos), 0
// where there is none.
int protected_level(const char* name)
{
    const std::string path = std::string("/proc/sys/fs/") + name;
    std::FILE* setting = std::fopen(path.c_str(), "re");
    if (setting == nullptr)
        return 0;
    int level = 0;
    if (std::fscanf(setting, "%d", &level) != 1)
        level = 0;
    std::fclose(setting);
    return level;
}

// A FIFO that anyone may have put at the name, in a folder that everyone
// may write with the sticky bit (/tmp), and also in one that its group may
// write where fs.protected_fifos is 2: refused, as the kernel refuses an
// open that could create a file there, and on systems where the setting is
// off as well.
bool planted_fifo(const struct stat& folder, const struct stat& fifo)
{
    return planted_file_refused(folder.st_mode, folder.st_uid, fifo.st_uid, geteuid(),
                                std::max(1, protected_level("protected_fifos")));
}

// Creates a new file ".brindle-XXXXXX" in the folder with the permission bits
// `mode`, less the umask and as any default ACL allows, as a file created
// under the sample file's own name would get them. Returns its descriptor,
// or -1 with errno set when the folder takes no new file; `temp` is then
// empty.
int create_temp_file(int folder, mode_t mode, std::string& temp)
{
    temp = ".brindle-XXXXXX";
    char* const letters = temp.data() + temp.size() - 6;
    const signals_held held;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fill_unique_letters(letters);
        const int fd = ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            if (mark_unfinished_file(folder, temp.c_str()))
                return fd;
            ::close(fd);
            ::unlinkat(folder, temp.c_str(), 0);
            errno = ENAMETOOLONG;
            break;
        }
        if (errno != EEXIST)
            break;
    }
    const int error = errno;
    temp.clear();
    errno = error;
    return -1;
}

} // namespace

std::FILE* open_sample_output(const std::string& name, open_message message)
{
    const std::string folder_name = folder_of(name);
    return open_sample_output_in(name.size() > folder_name.size() ? open_folder(folder_name) : -1, name, message);
}

std::FILE* open_sample_output_in(int opened_folder, const std::string& name, open_message message)
{
    close_folder();
    current = sample_output{name, message, {}, -1, {}};
    // The look at the name, the permission check, the temporary file and
    // its rename all go through the folder as it is found now. A name that
    // ends in a slash names no file of a folder.
    const std::string folder_name = folder_of(name);
    const std::string leaf_name = name.substr(folder_name.size());
    const char* const leaf = leaf_name.c_str();
    struct stat folder {};
    current.folder = opened_folder;
    if (leaf_name.empty())
        close_folder();
    if (current.folder < 0 || fstat(current.folder, &folder) != 0)
        cannot_open(message, name);
    current.folder_identity = identity_of(folder);

    struct stat here {};
    const bool exists = fstatat(current.folder, leaf, &here, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists) {
        struct stat target = here;
        if (!S_ISLNK(here.st_mode) || fstatat(current.folder, leaf, &target, 0) == 0)
            refuse_protected_file(name, target, here, message);
    }

    // A FIFO or a device: the user asked for a stream, which has no whole
    // file to keep. The open waits for a FIFO's reader.
    if (exists && written_as_stream(here)) {
        if (S_ISFIFO(here.st_mode) && planted_fifo(folder, here))
            cannot_open(message, name);
        const int fd = open_looked_at(current.folder, leaf, here, O_WRONLY | O_NOCTTY);
        close_folder();
        if (fd < 0)
            cannot_open(message, name);
        return sample_stream(fd, message, name);
    }
    const bool regular = exists && S_ISREG(here.st_mode);
    if (exists && !regular && !S_ISLNK(here.st_mode))
        cannot_open(message, name);
    // Renaming over a file needs no right to write it; the run still may not
    // replace one that it could not have written.
    if (regular && faccessat(current.folder, leaf, W_OK, AT_EACCESS) != 0)
        cannot_open(message, name);

    int fd = -1;
    bool in_place = regular && sticky_folder_keeps(folder, here);
    if (!in_place) {
        // Never more open than the file it replaces, not even until the
        // bits and the group are carried over below: another user may open
        // it at once.
        fd = create_temp_file(current.folder, regular ? here.st_mode & 0707 : 0666, current.temp);
        // A folder that may not be written takes no new file. Any other
        // failure (no space, no inode left) would fail the file in place
        // too, after its previous content was gone.
        in_place = fd < 0 && regular && (errno == EACCES || errno == EPERM);
    }
    if (fd >= 0) {
        if (regular)
            carry_over_permissions(fd, here);
    } else if (in_place && planted_file_refused(folder.st_mode, folder.st_uid, here.st_uid, geteuid(),
                                                protected_level("protected_regular"))) {
        close_folder();
    } else if (in_place) {
        // The existing file is written in place, as it always was, without
        // the whole-file promise; emptied only once it is known to be the
        // file looked at. Whatever took its place in between (a FIFO that
        // would block the open among them) is refused.
        fd = open_looked_at(current.folder, leaf, here, O_WRONLY | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0 && (!blocking(fd) || ftruncate(fd, 0) != 0)) {
            ::close(fd);
            fd = -1;
        }
        close_folder();
    }
    if (fd < 0)
        cannot_open(message, name);
    return sample_stream(fd, message, name);
}

std::FILE* open_sample_file(const sample_info& record)
{
    return open_sample_output(record.filename, open_message::sample_file);
}

void write_raw_samples(std::FILE* out, const unsigned char* bytes, std::uint32_t count)
{
    write_block(bytes, 1, count, out);
}

void write_text_samples(std::FILE* out, const unsigned char* bytes, std::uint32_t count)
{
    // A line is at most 5 characters ("-128" and its line end).
    constexpr std::uint32_t lines_per_write = 4096;
    char text[lines_per_write * 5];
    std::uint32_t done = 0;
    while (done < count) {
        const std::uint32_t n = std::min(count - done, lines_per_write);
        const auto size =
            static_cast<std::size_t>(put_byte_texts(text, text_file_byte_texts, bytes + done, n) - text);
        if (std::fwrite(text, 1, size, out) != size)
            fatal("Error: unable to write to sample file");
        done += n;
    }
}

void close_sample_file(std::FILE* out)
{
    const bool failed_before = std::ferror(out) != 0;
    if (std::fclose(out) != 0 || failed_before)
        fatal("%s", write_failed);
    // Where the folder has moved, or another one has taken its path, the
    // name would not lead to the file: the temporary file is removed through
    // the descriptor (by the fatal end) and the run fails, so that no
    // listing of a complete run names a file that is not there.
    if (!current.temp.empty()) {
        if (!folders_still_there())
            cannot_open(current.message, current.name);
        const std::string leaf = current.name.substr(folder_of(current.name).size());
        bool renamed = false;
        {
            const signals_held held;
            renamed = renameat(current.folder, current.temp.c_str(), current.folder, leaf.c_str()) == 0;
            if (renamed)
                clear_unfinished_file();
        }
        if (!renamed)
            cannot_open(current.message, current.name);
        current.temp.clear();
    }
    close_folder();
    // Once more with the file in place, for the sample files that a listing
    // names: a folder moved just before the rename took the file with it,
    // and the listing would name a file that is not there. The file stays
    // whole where it went. The assembler's module is named by no listing:
    // once it is renamed, its run has done its work.
    if (current.message == open_message::module_file)
        return;
    remember_written_folder();
    if (!folders_still_there())
        cannot_open(current.message, current.name);
}

void discard_sample_file()
{
    remove_unfinished_file();
    close_folder();
    current = sample_output{};
    written_folders.clear();
}
