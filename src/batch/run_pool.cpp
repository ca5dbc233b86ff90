// The threads that start brindle and wait for it.
#include "batch/run_pool.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <charconv>
#include <cstring>
#include <optional>
#include <system_error>

#include "misc/fatal.h"
#include "misc/message_causes.h"

namespace batch {

namespace {

// How long a reader of a run's standard error waits on it before it looks
// whether the run has ended without closing it (a background child of the
// run's may still hold it).
constexpr int exit_check_milliseconds = 20;

// The guard: a process of its own that outlives a batch killed with
// kill -9 just long enough to end every process group of a run that was
// still under way. Each thread of the pool has a slot in memory that the
// guard shares: the run's process writes its group there before its program
// starts, and the thread clears it once it has ended the group, before the
// run is reaped (so that the number cannot be another group's yet). The
// guard sleeps on a pipe whose other end only the batch holds; when that
// end closes, however the batch ended, it kills the groups of the slots
// still set. In the child of a fork: system calls only.
[[noreturn]] void become_guard(int batch_end, const pid_t* slots, std::size_t count)
{
    // Neither a signal to the batch's process group (Ctrl-C) nor one to the
    // guard itself may end it before the batch.
    ::setpgid(0, 0);
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    // Nothing of the batch's held open: not its standard error, which
    // someone may read to its end, nor its files.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd <= 2; ++fd)
        ::dup2(null, fd);
    if (batch_end > 3)
        ::close_range(3, static_cast<unsigned>(batch_end) - 1, 0);
    ::close_range(static_cast<unsigned>(batch_end) + 1, ~0u, 0);
    char byte = 0;
    while (::read(batch_end, &byte, 1) != 0 && errno == EINTR) {
    }
    for (std::size_t i = 0; i < count; ++i) {
        const pid_t group = std::atomic_ref<const pid_t>(slots[i]).load();
        if (group > 0)
            ::kill(-group, SIGKILL);
    }
    ::_exit(0);
}

// What a run's process needs between its start and the exec of brindle,
// all made beforehand.
struct child_plan {
    const char* program;
    char* const* argv;
    int input, listing, log;
    int folder;
    pid_t batch;
    pid_t* guard_slot;
    const struct sigaction* pipe_action;
    const sigset_t* mask;
    const char* cannot_run;
};

// In the child, which shares the batch's memory until it execs: system
// calls only, and nothing written but its own stack.
[[noreturn]] void become_run(const child_plan& plan)
{
    // The run ends with the batch, even when the batch is killed: the
    // signal comes when the thread that started it ends, and the threads
    // end only after their runs, or with the batch.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != plan.batch)
        ::_exit(127);
    // A process group of its own, which the batch ends when the run's
    // process has ended, with whatever it left running; the guard knows of
    // it before the program starts.
    ::setpgid(0, 0);
    std::atomic_ref<pid_t>(*plan.guard_slot).store(::getpid());
    ::dup2(plan.input, STDIN_FILENO);
    ::dup2(plan.listing, STDOUT_FILENO);
    ::dup2(plan.log, STDERR_FILENO);
    ::sigaction(SIGPIPE, plan.pipe_action, nullptr);
    ::sigprocmask(SIG_SETMASK, plan.mask, nullptr);
    if (::fchdir(plan.folder) == 0)
        ::execv(plan.program, plan.argv);
    const char* reason = std::strerror(errno);
    write_all(STDERR_FILENO, plan.cannot_run);
    write_all(STDERR_FILENO, reason);
    write_all(STDERR_FILENO, "\n");
    ::_exit(127);
}

// vfork, not fork: the batch's memory is neither copied nor made
// copy-on-write, which with a few thousand modules in it would cost more than
// a small module's whole run; and only the calling thread waits.
pid_t spawn_run(const child_plan& plan)
{
    const pid_t pid = ::vfork();
    if (pid == 0)
        become_run(plan);
    return pid;
}

// The descriptors open in the batch now, counted in /proc/self/fd (the
// folder's own left out), or by asking each number below the limit.
rlim_t open_descriptors(rlim_t limit)
{
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        rlim_t count = 0;
        while (const dirent* entry = ::readdir(folder))
            if (entry->d_name[0] != '.')
                ++count;
        ::closedir(folder);
        return count > 0 ? count - 1 : 0;
    }
    rlim_t count = 0;
    for (rlim_t fd = 0; fd < std::min<rlim_t>(limit, 1u << 16); ++fd)
        if (::fcntl(static_cast<int>(fd), F_GETFD) != -1)
            ++count;
    return count;
}

// The processes and threads of the user `uid` (the limit of ulimit -u counts
// both, by real user), as /proc shows them now; 0 when it cannot be read.
rlim_t tasks_of(uid_t uid)
{
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return 0;
    rlim_t count = 0;
    const std::string uid_line = "\nUid:\t" + decimal(static_cast<unsigned long long>(uid)) + "\t";
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        // /proc is the system's own: read by its path.
        const std::string path = "/proc/" + std::string(entry->d_name) + "/status";
        const unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        std::optional<std::string> status = std::string();
        if (!fd || !read_to_end(fd.get(), *status))
            status.reset();
        if (!status || status->find(uid_line) == std::string::npos)
            continue;
        const std::size_t threads = status->find("\nThreads:\t");
        unsigned long long n = 1;
        if (threads != std::string::npos) {
            const char* at = status->data() + threads + 10;
            std::from_chars(at, status->data() + status->size(), n);
        }
        count += static_cast<rlim_t>(n);
    }
    ::closedir(proc);
    return count;
}

// Sends the signal to the run's process group, or to its process should it
// have none of its own.
void signal_run(pid_t pid, int sig)
{
    if (::kill(-pid, sig) != 0)
        ::kill(pid, sig);
}

} // namespace

bool read_until_exit(int fd, pid_t pid, std::string& text)
{
    char buffer[65536];
    for (unsigned reads = 1;; ++reads) {
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, exit_check_milliseconds);
        if (polled < 0 && errno != EINTR)
            return false;
        // A quiet pipe, or now and then one that something fills without
        // a pause: whether the program itself has ended.
        if (polled == 0 || reads % 64 == 0) {
            siginfo_t info {};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
                break;
        }
        if (polled <= 0)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;  // at the end when every writer has closed it
        text.append(buffer, static_cast<std::size_t>(n));
    }
    // The program has ended, and all it wrote is in the pipe.
    if (::fcntl(fd, F_SETFL, O_NONBLOCK) != 0)
        return false;
    return read_to_end(fd, text) || errno == EAGAIN;
}

void end_group_of(pid_t pid)
{
    siginfo_t info {};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    ::kill(-pid, SIGKILL);
}

int room_for_runs(unsigned runs)
{
    const rlim_t n = runs;
    struct rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        const rlim_t needed = descriptors_of_the_batch + descriptors_a_run * n;
        const rlim_t open = open_descriptors(files.rlim_cur);
        if (open >= files.rlim_cur || files.rlim_cur - open < needed)
            return EMFILE;
    }
    // Root is not held to the limit.
    struct rlimit tasks {};
    if (::getuid() != 0 && ::geteuid() != 0 && ::getrlimit(RLIMIT_NPROC, &tasks) == 0 &&
        tasks.rlim_cur != RLIM_INFINITY) {
        const rlim_t needed = tasks_of_the_batch + tasks_a_run * n;
        const rlim_t running = tasks_of(::getuid());
        if (running >= tasks.rlim_cur || tasks.rlim_cur - running < needed)
            return EAGAIN;
    }
    return 0;
}

run_pool::run_pool(run_pool_setup setup) : setup_(std::move(setup))
{
    start_error_ = room_for_runs(setup_.threads);
    if (start_error_ == 0)
        start_error_ = start_guard();
    if (start_error_ != 0)
        return;
    try {
        for (unsigned i = 0; i < setup_.threads; ++i)
            threads_.emplace_back([this, i] { work(guard_slots_ + i); });
    } catch (const std::system_error& e) {
        // Too few threads or processes allowed (ulimit -u): the ones made
        // end again, before any run.
        start_error_ = e.code().value();
        close();
    }
}

run_pool::~run_pool()
{
    close();
    // Every slot clear, the guard ends with the pipe, in its own time: the
    // batch does not wait for it.
    if (guard_ >= 0)
        ::close(guard_);
    if (guard_slots_ != nullptr)
        ::munmap(guard_slots_, guard_slots_size_);
}

// Made before the threads, while the batch is one thread: its child may then
// do more than an exec.
int run_pool::start_guard()
{
    guard_slots_size_ = sizeof(pid_t) * std::max(setup_.threads, 1u);
    void* shared = ::mmap(nullptr, guard_slots_size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        return errno;
    guard_slots_ = static_cast<pid_t*>(shared);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return errno;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[1]);
        become_guard(ends[0], guard_slots_, setup_.threads);
    }
    const int error = errno;
    ::close(ends[0]);
    if (pid < 0) {
        ::close(ends[1]);
        return error;
    }
    guard_ = ends[1];
    return 0;
}

void run_pool::close()
{
    {
        const std::lock_guard<std::mutex> hold(lock_);
        closing_ = true;
    }
    more_work_.notify_all();
    for (std::thread& t : threads_)
        if (t.joinable())
            t.join();
}

void run_pool::submit(run_request request)
{
    {
        const std::lock_guard<std::mutex> hold(lock_);
        queue_.push_back(std::move(request));
    }
    more_work_.notify_one();
}

std::vector<run_outcome> run_pool::collect(double seconds)
{
    std::unique_lock<std::mutex> hold(lock_);
    if (outcomes_.empty() && seconds > 0)
        more_outcomes_.wait_for(hold, std::chrono::duration<double>(seconds), [this] { return !outcomes_.empty(); });
    std::vector<run_outcome> out;
    out.swap(outcomes_);
    return out;
}

void run_pool::stop(int sig)
{
    {
        const std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
        stop_signal_ = sig;
        for (const run_request& r : queue_) {
            run_outcome o;
            o.job = r.job;
            outcomes_.push_back(std::move(o));
        }
        queue_.clear();
        for (const auto& [job, pid] : running_)
            signal_run(pid, sig);
    }
    more_outcomes_.notify_all();
}

void run_pool::signal_runs(int sig)
{
    const std::lock_guard<std::mutex> hold(lock_);
    for (const auto& [job, pid] : running_)
        signal_run(pid, sig);
}

void run_pool::work(pid_t* guard_slot)
{
    for (;;) {
        run_request request;
        {
            std::unique_lock<std::mutex> hold(lock_);
            more_work_.wait(hold, [this] { return closing_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            request = std::move(queue_.front());
            queue_.pop_front();
        }
        run_outcome outcome = perform(request, guard_slot);
        {
            const std::lock_guard<std::mutex> hold(lock_);
            outcomes_.push_back(std::move(outcome));
        }
        more_outcomes_.notify_all();
    }
}

// Starts the run unless the pool is stopping; the process id, or -1 with
// errno set (0 when it was stopped first).
pid_t run_pool::start(const run_request& request, int folder_fd, int listing_fd, int log_fd, pid_t* guard_slot)
{
    std::vector<std::string> args = request.args;
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string cannot_run = "brindle-batch: cannot run " + setup_.program + ": ";
    const child_plan plan{setup_.program.c_str(), argv.data(), setup_.input, listing_fd, log_fd, folder_fd,
                          setup_.batch, guard_slot, &setup_.pipe_action, &setup_.mask, cannot_run.c_str()};
    {
        const std::lock_guard<std::mutex> hold(lock_);
        if (stopping_) {
            errno = 0;
            return -1;
        }
    }
    const pid_t pid = spawn_run(plan);
    if (pid < 0)
        return pid;
    // Known from now on to a stop; one that came while it started reaches
    // it here.
    const std::lock_guard<std::mutex> hold(lock_);
    running_[request.job] = pid;
    if (stopping_)
        signal_run(pid, stop_signal_);
    return pid;
}

run_outcome run_pool::perform(const run_request& request, pid_t* guard_slot)
{
    const staged_run& files = request.files;
    run_outcome outcome;
    outcome.job = request.job;
    // The run's own folder, where it has one, is made and entered through
    // the staging folder's descriptor, never by its path.
    unique_fd own_folder;
    if (files.sample_folder) {
        if (::mkdirat(files.stage_fd, files.number.c_str(), 0777) != 0) {
            outcome.trouble = "cannot make folder " + files.folder() + ": " + error_text(errno);
            return outcome;
        }
        own_folder.reset(::openat(files.stage_fd, files.number.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!own_folder || ::mkdirat(own_folder.get(), sample_folder_name(files.name).c_str(), 0777) != 0) {
            outcome.trouble = "cannot make folder " + (own_folder ? files.samples() : files.folder()) + ": " + error_text(errno);
            return outcome;
        }
    }
    const int folder_fd = own_folder ? own_folder.get() : files.stage_fd;
    const std::string listing = files.listing();
    const int listing_fd = ::openat(files.stage_fd, (files.number + ".dis").c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (listing_fd < 0) {
        outcome.trouble = "cannot create " + listing + ": " + error_text(errno);
        return outcome;
    }
    // Standard error comes through a pipe: most runs have nothing to say,
    // and then no log is made at all.
    int log_pipe[2];
    if (::pipe2(log_pipe, O_CLOEXEC) != 0) {
        outcome.trouble = "cannot start a run: " + error_text(errno);
        ::close(listing_fd);
        return outcome;
    }
    const pid_t pid = start(request, folder_fd, listing_fd, log_pipe[1], guard_slot);
    const int start_error = errno;
    ::close(log_pipe[1]);
    if (pid < 0) {
        ::close(log_pipe[0]);
        ::close(listing_fd);
        if (start_error != 0)
            outcome.trouble = "cannot start a run: " + error_text(start_error);
        return outcome;
    }
    // A read that fails leaves the log as far as it came.
    std::string log;
    read_until_exit(log_pipe[0], pid, log);
    ::close(log_pipe[0]);
    // Waited for without reaping first, so that its process id, and with it
    // its process group, cannot be taken by another process while a stop may
    // still signal it. What the run left running in its group ends with it.
    end_group_of(pid);
    std::atomic_ref<pid_t>(*guard_slot).store(0);
    {
        const std::lock_guard<std::mutex> hold(lock_);
        running_.erase(request.job);
        while (::waitpid(pid, &outcome.wait_status, 0) < 0 && errno == EINTR) {
        }
    }
    outcome.ran = true;
    struct stat status {};
    if (::fstat(listing_fd, &status) == 0) {
        outcome.listing = {status.st_dev, status.st_ino};
        outcome.listing_size = static_cast<long long>(status.st_size);
    }
    ::close(listing_fd);
    outcome.log_size = static_cast<long long>(log.size());
    outcome.error = std::string(last_nonempty_line(log));
    if (!log.empty()) {
        const int fd = ::openat(files.stage_fd, (files.number + ".log").c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        const bool written = fd >= 0 && write_all(fd, log);
        const int error = errno;
        if (fd < 0 || ::close(fd) != 0 || !written)
            outcome.trouble = "cannot write the log " + files.log() + ": " + error_text(fd < 0 || !written ? error : errno);
    }
    return outcome;
}

} // namespace batch
