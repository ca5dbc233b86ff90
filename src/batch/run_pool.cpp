// The threads that start brindle and wait for it.
#include "batch/run_pool.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "misc/message_causes.h"

namespace batch {

namespace {

// What a run's process needs between its start and the exec of brindle,
// all made beforehand.
struct child_plan {
    const char* program;
    char* const* argv;
    int input, listing, log;
    int folder;
    pid_t batch;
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

} // namespace

run_pool::run_pool(run_pool_setup setup) : setup_(std::move(setup))
{
    try {
        for (unsigned i = 0; i < setup_.threads; ++i)
            threads_.emplace_back([this] { work(); });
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
            ::kill(pid, sig);
    }
    more_outcomes_.notify_all();
}

void run_pool::signal_runs(int sig)
{
    const std::lock_guard<std::mutex> hold(lock_);
    for (const auto& [job, pid] : running_)
        ::kill(pid, sig);
}

void run_pool::work()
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
        run_outcome outcome = perform(request);
        {
            const std::lock_guard<std::mutex> hold(lock_);
            outcomes_.push_back(std::move(outcome));
        }
        more_outcomes_.notify_all();
    }
}

// Starts the run unless the pool is stopping; the process id, or -1 with
// errno set (0 when it was stopped first).
pid_t run_pool::start(const run_request& request, int folder_fd, int listing_fd, int log_fd)
{
    std::vector<std::string> args = request.args;
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string cannot_run = "brindle-batch: cannot run " + setup_.program + ": ";
    const child_plan plan{setup_.program.c_str(), argv.data(), setup_.input, listing_fd, log_fd, folder_fd,
                          setup_.batch, &setup_.pipe_action, &setup_.mask, cannot_run.c_str()};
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
        ::kill(pid, stop_signal_);
    return pid;
}

run_outcome run_pool::perform(const run_request& request)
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
        if (!own_folder || ::mkdirat(own_folder.get(), (files.name + ".samples").c_str(), 0777) != 0) {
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
    const pid_t pid = start(request, folder_fd, listing_fd, log_pipe[1]);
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
    read_to_end(log_pipe[0], log);
    ::close(log_pipe[0]);
    // Waited for without reaping first, so that its process id cannot be
    // taken by another process while a stop may still signal it.
    siginfo_t info {};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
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
