// Before the first run: the brindle program found and asked whether it
// takes the options, the output folder made and locked, and what a batch
// that was killed left behind cleared away.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "batch/run_pool.h"
#include "misc/message_causes.h"

namespace batch {

namespace {

bool is_program(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Programs need an absolute path because a run changes to its staging folder before the exec,
// where a relative one would point elsewhere.
std::string absolute(const std::string& path, const std::string& current_folder)
{
    return tidied(!path.empty() && path.front() == '/' ? path : joined(current_folder, path));
}

// The program of that name on PATH, as the shell finds it.
std::string on_path(const std::string& name, const std::string& current_folder)
{
    // Only an unset PATH gets the default folders. An empty element means the current folder:
    // "/a::/b" is searched as "/a", "." and "/b", and a PATH set to nothing as "." alone.
    const char* path = std::getenv("PATH");
    const std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t at = 0;
    for (;;) {
        const std::size_t colon = folders.find(':', at);
        const std::string folder = folders.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        const std::string candidate = joined(folder.empty() ? "." : folder, name);
        if (is_program(candidate))
            return absolute(candidate, current_folder);
        if (colon == std::string::npos)
            return {};
        at = colon + 1;
    }
}

// The folder of the running program itself.
std::string own_folder()
{
    std::string exe(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
    // readlink adds no null byte and cuts a long path without an error, so a result that fills the
    // buffer may be incomplete and counts as not found.
    if (n <= 0 || static_cast<std::size_t>(n) >= exe.size())
        return {};
    exe.resize(static_cast<std::size_t>(n));
    return folder_part(exe);
}

} // namespace

// A given name with a slash is a path, one without is looked up on PATH. With none given, the
// brindle beside this program comes before any on PATH. The caller must test `trouble`, not the
// result: a given path that is no program is still returned.
std::string find_brindle(const command_line& line, const std::string& current_folder, std::string& trouble)
{
    if (line.brindle) {
        const std::string& given = *line.brindle;
        const std::string found =
            given.find('/') != std::string::npos ? absolute(given, current_folder) : on_path(given, current_folder);
        if (found.empty() || !is_program(found))
            trouble = "cannot run brindle " + given + ": " +
                      (found.empty() ? std::string("not found on PATH") : error_text(errno == 0 ? EACCES : errno));
        return found;
    }
    const std::string folder = own_folder();
    if (!folder.empty() && is_program(joined(folder, "brindle")))
        return joined(folder, "brindle");
    const std::string found = on_path("brindle", current_folder);
    if (found.empty())
        trouble = "no brindle to run: none beside brindle-batch and none on PATH (give one with --brindle PATH)";
    return found;
}

probe_answer probe_brindle(const std::string& brindle, const std::vector<std::string>& options)
{
    probe_answer answer;
    // Both ends, like every descriptor of the batch, close at the exec:
    // the probe gets its standard ones and nothing else.
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        answer.trouble = "cannot ask brindle about the options: " + error_text(errno);
        return answer;
    }
    // A name that can never be a file: brindle reads all its options, then
    // fails to find its input.
    std::vector<std::string> args{"brindle"};
    args.insert(args.end(), options.begin(), options.end());
    args.emplace_back("/dev/null/brindle-batch-probe.mod");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A group of its own, as a run's, which ends with it; and it ends
        // with the batch.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(pipe_fds[1], STDERR_FILENO);
        ::close(pipe_fds[0]);
        ::execv(brindle.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    if (pid < 0) {
        ::close(pipe_fds[0]);
        answer.trouble = "cannot run brindle " + brindle + ": " + error_text(errno);
        return answer;
    }
    read_until_exit(pipe_fds[0], pid, answer.messages);
    ::close(pipe_fds[0]);
    end_group_of(pid);
    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    const std::string_view error = last_nonempty_line(answer.messages);
    if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 1) {
        answer.refused = cause_of_error(error) == message_cause::command_line;
        return answer;
    }
    answer.trouble = "cannot run brindle " + brindle + ": " +
                     (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 127
                          ? std::string("it does not start")
                          : "it answered a probe with " +
                                (WIFSIGNALED(wait_status) ? "signal " + decimal(static_cast<long long>(WTERMSIG(wait_status)))
                                                          : "status " + decimal(static_cast<long long>(WEXITSTATUS(wait_status)))));
    return answer;
}

unsigned processor_count()
{
#ifdef CPU_COUNT
    // The affinity mask counts the processors this process may use: bound to 2 of 8, it gives 2.
    // The count of those online is only the fallback, and 1 the last resort.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1;
}

std::string new_batch_id()
{
    struct timespec t {};
    ::clock_gettime(CLOCK_REALTIME, &t);
    // Lower-case hex digits only: the id must read the same on every file
    // system.
    const auto hex = [](unsigned long long v) {
        std::string out;
        // The body runs at least once, so that 0 gives "0" and not an empty string. Digits come
        // lowest first and go in at the front: 26 gives "a", then "1a".
        do {
            out.insert(out.begin(), "0123456789abcdef"[v % 16]);
            v /= 16;
        } while (v != 0);
        return out;
    };
    return hex(static_cast<unsigned long long>(::getpid())) + "-" + hex(static_cast<unsigned long long>(t.tv_sec)) +
           hex(static_cast<unsigned long long>(t.tv_nsec));
}

std::string lock_output(int output_fd, int records_fd, const std::string& records)
{
    const entry_at lock{records_fd, "lock", joined(records, "lock")};
    std::string trouble = check_regular(lock, "the lock");
    if (!trouble.empty())
        return trouble;
    // Kept open, and so locked, until the batch ends, however it ends. A
    // link is not followed, and nothing but a regular file is a lock.
    const int fd = ::openat(records_fd, lock.name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                            0666);
    if (fd < 0)
        return errno == ELOOP ? refusal_text("the lock", lock.path, kind_name(S_IFLNK))
                              : "cannot make the lock " + lock.path + ": " + error_text(errno);
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return refusal_text("the lock", lock.path, kind_name(status.st_mode));
    }
    const std::string& path = lock.path;
    struct flock hold {};
    hold.l_type = F_WRLCK;
    hold.l_whence = SEEK_SET;
    // The lock file can be replaced while a batch holds it; DIR itself
    // cannot, while it is open.
    int error = 0;
    if (::fcntl(fd, F_SETLK, &hold) != 0)
        error = errno;
    else if (::flock(output_fd, LOCK_EX | LOCK_NB) == 0)
        return {};
    else
        error = errno == EWOULDBLOCK ? EAGAIN : errno;
    if (error != EACCES && error != EAGAIN) {
        ::close(fd);
        return "cannot lock " + path + ": " + error_text(error);
    }
    struct flock holder {};
    holder.l_type = F_WRLCK;
    holder.l_whence = SEEK_SET;
    std::string who = "another brindle-batch";
    if (::fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK)
        who += " (pid " + decimal(static_cast<long long>(holder.l_pid)) + ")";
    ::close(fd);
    return who + " is working on this output folder: " + path + " is locked";
}

namespace {

// Whether a line of a staging list names a folder below DIR as the batch
// writes them: "" for DIR itself, else plain names joined by "/".
bool is_folder_below(std::string_view below)
{
    if (below.empty())
        return true;
    for (;;) {
        const std::size_t slash = below.find('/');
        if (!is_plain_name(below.substr(0, slash)))
            return false;
        if (slash == std::string_view::npos)
            return true;
        below.remove_prefix(slash + 1);
    }
}

// Removes the staging folders of batch `id` in the folders its list names.
void remove_staging_folders(const batch_setup& setup, const std::string& id, const std::string& list)
{
    const std::string stage = std::string(staging_prefix) + id;
    std::size_t at = 0;
    while (at < list.size()) {
        const std::size_t end = std::min(list.find('\n', at), list.size());
        const std::optional<std::string> below = unescaped(std::string_view(list).substr(at, end - at));
        at = end + 1;
        // A line that the batch never writes (a hand-made "../x", "/x")
        // leads nowhere.
        if (!below || !is_folder_below(*below))
            continue;
        std::string trouble;
        const unique_fd folder = open_folder_below(setup.output_fd, setup.output, *below, false, trouble);
        mode_t mode = 0;
        if (folder && identity_at(folder.get(), stage, &mode) && S_ISDIR(mode))
            remove_made_entry({folder.get(), stage, joined(joined(setup.output, *below), stage)});
    }
}

// Whether the text is an id that `new_batch_id` makes: hexadecimal digits,
// "-", hexadecimal digits.
bool is_batch_id(std::string_view id)
{
    const std::size_t dash = id.find('-');
    const auto hex = [](std::string_view part) {
        return !part.empty() && part.find_first_not_of("0123456789abcdef") == std::string_view::npos;
    };
    return dash != std::string_view::npos && hex(id.substr(0, dash)) && hex(id.substr(dash + 1));
}

// The batch id of a name of the batch's own folder that begins with
// `prefix` ("staging-", "records-"), or "" when it is no such name.
std::string_view id_after(std::string_view name, std::string_view prefix)
{
    if (name.substr(0, prefix.size()) != prefix || !is_batch_id(name.substr(prefix.size())))
        return {};
    return name.substr(prefix.size());
}

} // namespace

std::string clear_leftovers(const batch_setup& setup, record_table& records)
{
    const entry_at records_file{setup.records_fd, "records", joined(setup.records, "records")};
    std::optional<std::string> text;
    std::string trouble = read_own_file(records_file, "the records", text);
    if (!trouble.empty())
        return trouble;
    if (text)
        read_records(*text, records);
    std::vector<std::string> journals;
    for (const std::string& name : names_in(setup.records_fd)) {
        const entry_at file{setup.records_fd, name, joined(setup.records, name)};
        if (name == "lock" || name == "records")
            continue;
        if (!id_after(name, "journal-").empty()) {
            // Folded in, and then removed, only when it was read.
            trouble = read_own_file(file, "the journal", text);
            if (!trouble.empty())
                return trouble;
            if (text) {
                read_records(*text, records);
                journals.push_back(name);
            }
        } else if (const std::string_view id = id_after(name, "staging-"); !id.empty()) {
            // Each line names a folder of DIR where that batch made its
            // staging folders.
            trouble = read_own_file(file, "the staging list", text);
            if (!trouble.empty())
                return trouble;
            remove_staging_folders(setup, std::string(id), text.value_or(""));
            ::unlinkat(setup.records_fd, name.c_str(), 0);
        } else if (!id_after(name, "records-").empty() || !id_after(name, "report-").empty()) {
            // A temporary file of a batch that did not finish writing it;
            // anything else here is no file of the batch's, and stays.
            mode_t mode = 0;
            if (identity_at(setup.records_fd, name, &mode) && S_ISREG(mode))
                ::unlinkat(setup.records_fd, name.c_str(), 0);
        }
    }
    if (journals.empty())
        return {};
    // Folded into the records, the journals go.
    const std::string temporary = "records-" + setup.id;
    trouble = write_whole_file(records_file, {setup.records_fd, temporary, joined(setup.records, temporary)},
                               "the records", records_text(records));
    if (!trouble.empty())
        return trouble;
    for (const std::string& journal : journals)
        ::unlinkat(setup.records_fd, journal.c_str(), 0);
    return {};
}

} // namespace batch
