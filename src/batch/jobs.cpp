// The runs: N of brindle at a time, each in a staging folder of its own
// beside its final place, started directly (no shell), ended with the batch
// even by kill -9 (the parent-death signal). The batch waits for its
// children and for the signals that stop it in one place (sigtimedwait),
// places what a run made only after it ended with status 0, and draws the
// progress line at most ten times a second.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "batch/batch.h"
#include "misc/message_causes.h"

namespace batch {

namespace {

// The signals that stop a batch, as they would stop most programs.
constexpr int stop_signals[] = {SIGHUP, SIGINT, SIGTERM};

// How long stopped runs get to end by themselves before they are killed.
constexpr double stop_grace_seconds = 5.0;
// The progress line is drawn at most this often.
constexpr double redraw_seconds = 0.1;
// The end of a log that is read for its last line.
constexpr std::size_t log_tail_bytes = 64 * 1024;

// The names of a module's outputs, after its path in DIR.
constexpr std::string_view listing_suffix = ".dis";
constexpr std::string_view samples_suffix = ".samples";
constexpr std::string_view log_suffix = ".log";
constexpr std::string_view output_suffixes[] = {listing_suffix, samples_suffix, log_suffix};
// Where the sample folder that a new one replaces waits, in the staging
// folder, to be removed with it.
constexpr std::string_view replaced_name = ".replaced";

double seconds_now()
{
    struct timespec t {};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct running_job {
    pid_t pid = 0;
    std::size_t module = 0;
    std::string staging;     // the staging folder
    std::string name;        // the module's file name
    std::string final_base;  // its outputs' path without the suffix
    bool sample_folder = false;
    int log_fd = -1;
    file_stamp stamp;        // the module as it was before the run
};

struct progress_state {
    bool enabled = false;
    double first_run = 0;   // when the first run started; 0 = none yet
    double last_draw = -1;
    std::size_t drawn = 0;  // the length of the line on the screen
    std::string shown;      // and its text
};

class batch_run {
public:
    batch_run(const batch_setup& setup, std::vector<module_entry>& modules, record_table& records)
        : setup_(setup), modules_(modules), records_(records), options_(options_field(setup.line.brindle_options))
    {
        progress_.enabled = setup.progress;
    }

    int run();

private:
    void block_signals();
    bool wait_signal(double timeout);
    void plan();
    bool kept(std::size_t index, const module_record& record);
    void dispatch(std::size_t index);
    bool start(std::size_t index, running_job& job, std::string& trouble);
    void reap();
    void finish(running_job& job, int wait_status);
    std::string place(const running_job& job, bool has_log, module_record& record);
    std::string clear_outputs(const running_job& job, bool has_log);
    std::optional<std::size_t> owner_of_outputs(std::size_t index, const std::string& final_base);
    void stop_all();
    void discard(running_job& job);
    void conclude(std::size_t index, module_result result, std::string status, std::string cause, std::string error);
    void note_staging_folder(const std::string& folder);
    void draw_progress(bool now);
    void erase_progress();
    std::string report_path(std::size_t index) const;

    const batch_setup& setup_;
    std::vector<module_entry>& modules_;
    record_table& records_;
    const std::string options_;

    sigset_t waited_{};     // SIGCHLD and the stop signals the batch answers
    sigset_t start_mask_{};  // the mask the batch started with, for its runs
    struct sigaction start_pipe_ {};
    int null_fd_ = -1;
    int journal_fd_ = -1;
    int staging_list_fd_ = -1;
    pid_t parent_ = 0;

    std::vector<running_job> running_;
    std::vector<file_stamp> stamps_;  // each module's, taken when the batch planned it
    std::vector<bool> stamped_;
    std::unordered_map<file_identity, std::size_t, file_identity_hash> owners_;
    std::unordered_set<std::string> made_folders_;
    std::unordered_set<std::string> staging_folders_;
    unsigned long long sequence_ = 0;
    std::size_t done_ = 0;
    std::size_t failed_ = 0;
    std::size_t runs_done_ = 0;
    std::size_t to_do_ = 0;
    int stopped_by_ = 0;
    progress_state progress_;
};

std::string batch_run::report_path(std::size_t index) const
{
    const module_entry& m = modules_[index];
    return joined(setup_.sources[m.source].given, m.below);
}

void batch_run::block_signals()
{
    sigemptyset(&waited_);
    sigaddset(&waited_, SIGCHLD);
    for (const int sig : stop_signals) {
        // A signal ignored from the start (under nohup) stays ignored, for
        // the batch and its runs.
        struct sigaction before {};
        if (::sigaction(sig, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            sigaddset(&waited_, sig);
    }
    ::sigprocmask(SIG_BLOCK, &waited_, &start_mask_);
    // The runs must be waited for: an ignored SIGCHLD would reap them unseen.
    struct sigaction child {};
    child.sa_handler = SIG_DFL;
    sigemptyset(&child.sa_mask);
    ::sigaction(SIGCHLD, &child, nullptr);
    // A standard error that goes away (a closed pipe) must not end the
    // batch half-way; the runs get the disposition the batch started with.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &start_pipe_);
}

// Waits up to `timeout` seconds (forever when negative) for a run to end
// or a stop signal; returns whether one of them came.
bool batch_run::wait_signal(double timeout)
{
    siginfo_t info {};
    int sig = 0;
    if (timeout < 0) {
        sig = ::sigwaitinfo(&waited_, &info);
    } else {
        const auto whole = static_cast<time_t>(timeout);
        struct timespec wait {whole, static_cast<long>((timeout - static_cast<double>(whole)) * 1e9)};
        sig = ::sigtimedwait(&waited_, &info, &wait);
    }
    if (sig > 0 && sig != SIGCHLD && stopped_by_ == 0)
        stopped_by_ = sig;
    return sig > 0;
}

void batch_run::conclude(std::size_t index, module_result result, std::string status, std::string cause,
                         std::string error)
{
    module_entry& m = modules_[index];
    m.done = true;
    m.result = result;
    m.status = std::move(status);
    m.cause = std::move(cause);
    m.error = std::move(error);
    ++done_;
    if (result == module_result::failed || result == module_result::collision)
        ++failed_;
}

// A module whose record still holds it, the options and the program, and
// whose listing (and sample folder) are the ones the record names.
bool batch_run::kept(std::size_t index, const module_record& record)
{
    if (!(record.module == stamps_[index]) || record.options != options_ || !(record.brindle == setup_.brindle_stamp))
        return false;
    const std::string final_base = joined(setup_.output, modules_[index].key);
    struct stat listing {};
    if (::lstat((final_base + std::string(listing_suffix)).c_str(), &listing) != 0 || !S_ISREG(listing.st_mode) ||
        !(file_identity{listing.st_dev, listing.st_ino} == record.listing) || listing.st_size != record.listing_size)
        return false;
    const std::optional<file_identity> samples = entry_identity(final_base + std::string(samples_suffix));
    if (record.samples && samples != record.samples)
        return false;
    owners_[record.listing] = index;
    if (record.samples)
        owners_[*record.samples] = index;
    const std::optional<file_identity> log = entry_identity(final_base + std::string(log_suffix));
    if (record.log && log == record.log)
        owners_[*record.log] = index;
    return true;
}

// Before any run: which modules are unchanged since the last batch. Their
// outputs are known as theirs from the start, so that no run can take their
// names on a file system that folds case.
void batch_run::plan()
{
    stamps_.resize(modules_.size());
    stamped_.assign(modules_.size(), false);
    for (std::size_t i = 0; i < modules_.size(); ++i) {
        module_entry& m = modules_[i];
        if (m.done) {
            ++done_;
            ++failed_;
            continue;
        }
        const source_tree& source = setup_.sources[m.source];
        if (std::optional<file_stamp> stamp = stamp_of(joined(source.absolute, m.below))) {
            stamps_[i] = std::move(*stamp);
            stamped_[i] = true;
        }
        if (!setup_.line.force && stamped_[i]) {
            const auto record = records_.find(escaped(m.key));
            if (record != records_.end() && kept(i, record->second)) {
                conclude(i, module_result::skipped, {}, {}, {});
                continue;
            }
        }
        ++to_do_;
    }
}

// The module whose outputs one of this module's output names already is
// (on a file system that takes two names for one), if any.
std::optional<std::size_t> batch_run::owner_of_outputs(std::size_t index, const std::string& final_base)
{
    for (const std::string_view suffix : output_suffixes) {
        const std::optional<file_identity> id = entry_identity(final_base + std::string(suffix));
        if (!id)
            continue;
        const auto owner = owners_.find(*id);
        if (owner != owners_.end() && owner->second != index)
            return owner->second;
    }
    return std::nullopt;
}

void batch_run::note_staging_folder(const std::string& folder)
{
    if (staging_list_fd_ < 0 || !staging_folders_.insert(folder).second)
        return;
    // Written before the staging folder is made, so that the next batch
    // knows where to look if this one is killed.
    const std::string below = folder.size() > setup_.output.size() ? folder.substr(setup_.output.size() + 1) : "";
    write_all(staging_list_fd_, escaped(below) + "\n");
}

bool batch_run::start(std::size_t index, running_job& job, std::string& trouble)
{
    const module_entry& m = modules_[index];
    const source_tree& source = setup_.sources[m.source];
    const std::string module_path = joined(source.absolute, m.below);
    job.module = index;
    job.name = m.below.empty() ? source.name : last_component(m.below);
    job.final_base = joined(setup_.output, m.key);
    job.stamp = stamps_[index];
    const std::string folder = folder_part(job.final_base);
    if (made_folders_.count(folder) == 0) {
        trouble = make_folders(folder);
        if (!trouble.empty())
            return false;
        made_folders_.insert(folder);
    }
    note_staging_folder(folder);
    job.staging = joined(folder, std::string(staging_prefix) + setup_.id + "." + decimal(sequence_++));
    if (::mkdir(job.staging.c_str(), 0700) != 0) {
        trouble = "cannot make the staging folder " + job.staging + ": " + error_text(errno);
        job.staging.clear();
        return false;
    }
    const std::string listing = joined(job.staging, job.name + std::string(listing_suffix));
    const int listing_fd = ::open(listing.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (listing_fd < 0) {
        trouble = "cannot create " + listing + ": " + error_text(errno);
        return false;
    }
    const std::string log = joined(job.staging, job.name + std::string(log_suffix));
    job.log_fd = ::open(log.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (job.log_fd < 0) {
        trouble = "cannot create " + log + ": " + error_text(errno);
        ::close(listing_fd);
        return false;
    }
    const std::string samples_prefix = job.name + std::string(samples_suffix) + "/";
    if (setup_.scan.sample_files && !setup_.scan.skip_samples) {
        const std::string samples = joined(job.staging, job.name + std::string(samples_suffix));
        if (::mkdir(samples.c_str(), 0777) != 0) {
            trouble = "cannot make folder " + samples + ": " + error_text(errno);
            ::close(listing_fd);
            return false;
        }
        job.sample_folder = true;
    }

    // Everything the child needs is made before it exists.
    std::vector<std::string> args{"brindle"};
    args.insert(args.end(), setup_.line.brindle_options.begin(), setup_.line.brindle_options.end());
    if (setup_.scan.sample_files) {
        args.emplace_back("-p");
        args.push_back(samples_prefix);
    }
    args.push_back(module_path);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string cannot_run = "brindle-batch: cannot run " + setup_.brindle + ": ";

    const pid_t pid = ::fork();
    if (pid < 0) {
        trouble = "cannot start a run: " + error_text(errno);
        ::close(listing_fd);
        return false;
    }
    if (pid == 0) {
        // The run ends with the batch, even when the batch is killed.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent_)
            ::_exit(127);
        ::dup2(null_fd_, STDIN_FILENO);
        ::dup2(listing_fd, STDOUT_FILENO);
        ::dup2(job.log_fd, STDERR_FILENO);
        ::sigaction(SIGPIPE, &start_pipe_, nullptr);
        ::sigprocmask(SIG_SETMASK, &start_mask_, nullptr);
        if (::chdir(job.staging.c_str()) == 0)
            ::execv(setup_.brindle.c_str(), argv.data());
        const char* reason = std::strerror(errno);
        write_all(STDERR_FILENO, cannot_run);
        write_all(STDERR_FILENO, reason);
        write_all(STDERR_FILENO, "\n");
        ::_exit(127);
    }
    ::close(listing_fd);
    job.pid = pid;
    if (progress_.first_run == 0)
        progress_.first_run = seconds_now();
    return true;
}

void batch_run::dispatch(std::size_t index)
{
    if (modules_[index].done)
        return;
    const std::string final_base = joined(setup_.output, modules_[index].key);
    if (const std::optional<std::size_t> owner = owner_of_outputs(index, final_base)) {
        conclude(index, module_result::collision, {}, "output",
                 "its outputs would be those of " + report_path(*owner));
        return;
    }
    running_job job;
    std::string trouble;
    if (!start(index, job, trouble)) {
        if (job.log_fd >= 0)
            ::close(job.log_fd);
        if (!job.staging.empty())
            remove_tree(job.staging);
        conclude(index, module_result::failed, {}, "output", trouble);
        return;
    }
    running_.push_back(std::move(job));
}

void batch_run::discard(running_job& job)
{
    if (job.log_fd >= 0)
        ::close(job.log_fd);
    job.log_fd = -1;
    remove_tree(job.staging);
}

// Makes the outputs of a failed run absent, its log aside.
std::string batch_run::clear_outputs(const running_job& job, bool has_log)
{
    const std::string listing = job.final_base + std::string(listing_suffix);
    if (::unlink(listing.c_str()) != 0 && errno != ENOENT)
        return "cannot remove the earlier listing " + listing + ": " + error_text(errno);
    const std::string samples = job.final_base + std::string(samples_suffix);
    if (!remove_tree(samples))
        return "cannot remove the earlier sample folder " + samples;
    const std::string log = job.final_base + std::string(log_suffix);
    const std::string staged_log = joined(job.staging, job.name + std::string(log_suffix));
    if (has_log ? ::rename(staged_log.c_str(), log.c_str()) != 0 : ::unlink(log.c_str()) != 0 && errno != ENOENT)
        return "cannot place the log " + log + ": " + error_text(errno);
    return {};
}

// Gives a finished run's outputs their names: the sample folder, the log,
// and last the listing, each replacing what was there.
std::string batch_run::place(const running_job& job, bool has_log, module_record& record)
{
    const std::string listing = job.final_base + std::string(listing_suffix);
    const std::string samples = job.final_base + std::string(samples_suffix);
    const std::string log = job.final_base + std::string(log_suffix);
    const std::string replaced = joined(job.staging, replaced_name);
    bool is_folder = false;
    if (entry_identity(samples, &is_folder)) {
        const bool moved = is_folder ? ::rename(samples.c_str(), replaced.c_str()) == 0 : ::unlink(samples.c_str()) == 0;
        if (!moved)
            return "cannot replace the earlier sample folder " + samples + ": " + error_text(errno);
    }
    if (job.sample_folder) {
        const std::string staged = joined(job.staging, job.name + std::string(samples_suffix));
        if (::rename(staged.c_str(), samples.c_str()) != 0)
            return "cannot place the sample folder " + samples + ": " + error_text(errno);
    }
    const std::string staged_log = joined(job.staging, job.name + std::string(log_suffix));
    if (has_log ? ::rename(staged_log.c_str(), log.c_str()) != 0 : ::unlink(log.c_str()) != 0 && errno != ENOENT)
        return "cannot place the log " + log + ": " + error_text(errno);
    const std::string staged_listing = joined(job.staging, job.name + std::string(listing_suffix));
    if (::rename(staged_listing.c_str(), listing.c_str()) != 0) {
        const std::string trouble = "cannot place the listing " + listing + ": " + error_text(errno);
        // Neither is there after a failure.
        remove_tree(samples);
        return trouble;
    }
    struct stat placed {};
    if (::lstat(listing.c_str(), &placed) != 0)
        return "cannot look at the listing " + listing + ": " + error_text(errno);
    record.listing = {placed.st_dev, placed.st_ino};
    record.listing_size = static_cast<long long>(placed.st_size);
    record.samples = job.sample_folder ? entry_identity(samples) : std::nullopt;
    record.log = has_log ? entry_identity(log) : std::nullopt;
    return {};
}

namespace {

std::string status_text(int wait_status)
{
    if (WIFSIGNALED(wait_status))
        return "signal " + decimal(static_cast<long long>(WTERMSIG(wait_status)));
    return decimal(static_cast<long long>(WEXITSTATUS(wait_status)));
}

// The last line of a log that holds anything, read from its end.
std::string last_error(int fd, long long size)
{
    const long long start = size > static_cast<long long>(log_tail_bytes) ? size - static_cast<long long>(log_tail_bytes) : 0;
    std::string tail(static_cast<std::size_t>(size - start), '\0');
    const ssize_t n = ::pread(fd, tail.data(), tail.size(), static_cast<off_t>(start));
    tail.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return std::string(last_nonempty_line(tail));
}

} // namespace

void batch_run::finish(running_job& job, int wait_status)
{
    const std::size_t index = job.module;
    if (stopped_by_ != 0) {
        // Stopped: what it had made goes, and the module is left to the
        // next batch.
        discard(job);
        return;
    }
    ++runs_done_;
    struct stat log_status {};
    const long long log_size = ::fstat(job.log_fd, &log_status) == 0 ? static_cast<long long>(log_status.st_size) : 0;
    const std::string error = log_size > 0 ? last_error(job.log_fd, log_size) : std::string();
    ::close(job.log_fd);
    job.log_fd = -1;
    const std::string status = status_text(wait_status);
    const bool exited = WIFEXITED(wait_status);
    const std::string cause =
        exited && WEXITSTATUS(wait_status) == 1 ? std::string(message_cause_name(cause_of_error(error))) : std::string();

    if (const std::optional<std::size_t> owner = owner_of_outputs(index, job.final_base)) {
        conclude(index, module_result::collision, status, "output",
                 "its outputs would be those of " + report_path(*owner));
        remove_tree(job.staging);
        return;
    }
    if (exited && WEXITSTATUS(wait_status) == 0) {
        module_record record;
        const std::string trouble = place(job, log_size > 0, record);
        remove_tree(job.staging);
        if (!trouble.empty()) {
            conclude(index, module_result::failed, status, "output", trouble);
            return;
        }
        record.module = job.stamp;
        record.options = options_;
        record.brindle = setup_.brindle_stamp;
        owners_[record.listing] = index;
        if (record.samples)
            owners_[*record.samples] = index;
        if (record.log)
            owners_[*record.log] = index;
        // A module that could not be looked at before its run gets no
        // record: it is listed again next time.
        const std::string key = escaped(modules_[index].key);
        if (stamped_[index]) {
            if (journal_fd_ >= 0)
                write_all(journal_fd_, record_line(key, record));
            records_[key] = std::move(record);
        }
        conclude(index, module_result::listed, status, {}, {});
        return;
    }
    records_.erase(escaped(modules_[index].key));
    const std::string trouble = clear_outputs(job, log_size > 0);
    remove_tree(job.staging);
    conclude(index, module_result::failed, status, trouble.empty() ? cause : "output",
             trouble.empty() ? error : trouble);
}

void batch_run::reap()
{
    for (;;) {
        int wait_status = 0;
        const pid_t pid = ::waitpid(-1, &wait_status, WNOHANG);
        if (pid <= 0)
            return;
        for (std::size_t i = 0; i < running_.size(); ++i) {
            if (running_[i].pid != pid)
                continue;
            finish(running_[i], wait_status);
            running_[i] = std::move(running_.back());
            running_.pop_back();
            break;
        }
    }
}

// Stops every run and waits for it, then removes what it had made.
void batch_run::stop_all()
{
    for (const running_job& job : running_)
        ::kill(job.pid, SIGTERM);
    const double deadline = seconds_now() + stop_grace_seconds;
    bool killed = false;
    while (!running_.empty()) {
        reap();
        if (running_.empty())
            break;
        const double left = deadline - seconds_now();
        if (left <= 0 && !killed) {
            for (const running_job& job : running_)
                ::kill(job.pid, SIGKILL);
            killed = true;
        }
        wait_signal(left > 0 ? std::min(left, redraw_seconds) : redraw_seconds);
    }
}

void batch_run::draw_progress(bool now)
{
    if (!progress_.enabled)
        return;
    const double t = seconds_now();
    if (!now && t - progress_.last_draw < redraw_seconds)
        return;
    progress_.last_draw = t;
    std::string line = progress_line(done_, modules_.size(), failed_, runs_done_,
                                     progress_.first_run == 0 ? 0 : t - progress_.first_run);
    struct winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 && line.size() >= size.ws_col)
        line.resize(size.ws_col - 1u);
    if (line == progress_.shown)
        return;
    progress_.shown = line;
    const std::size_t length = line.size();
    if (length < progress_.drawn)
        line.append(progress_.drawn - length, ' ');
    std::string text(1, '\r');
    text += line;
    write_all(STDERR_FILENO, text);
    progress_.drawn = length;
}

void batch_run::erase_progress()
{
    if (!progress_.enabled || progress_.last_draw < 0)
        return;
    std::string blank(1, '\r');
    blank.append(progress_.drawn, ' ');
    blank += '\r';
    write_all(STDERR_FILENO, blank);
    progress_.drawn = 0;
}

int batch_run::run()
{
    parent_ = ::getpid();
    block_signals();
    null_fd_ = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    journal_fd_ = ::open(joined(setup_.records, "journal-" + setup_.id).c_str(),
                         O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    const std::string staging_list = joined(setup_.records, "staging-" + setup_.id);
    staging_list_fd_ = ::open(staging_list.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);

    plan();
    draw_progress(true);
    std::size_t next = 0;
    while (stopped_by_ == 0) {
        while (stopped_by_ == 0 && running_.size() < setup_.jobs && next < modules_.size()) {
            dispatch(next++);
            if (next % 64 == 0) {
                wait_signal(0);
                reap();
                draw_progress(false);
            }
        }
        if (running_.empty() && next >= modules_.size())
            break;
        if (stopped_by_ != 0)
            break;
        wait_signal(progress_.enabled ? redraw_seconds : -1);
        reap();
        draw_progress(false);
    }
    if (stopped_by_ != 0)
        stop_all();
    erase_progress();

    if (journal_fd_ >= 0)
        ::close(journal_fd_);
    if (staging_list_fd_ >= 0)
        ::close(staging_list_fd_);
    // Every staging folder is gone by now.
    ::unlink(staging_list.c_str());
    if (null_fd_ >= 0)
        ::close(null_fd_);
    return stopped_by_;
}

} // namespace

int run_modules(const batch_setup& setup, std::vector<module_entry>& modules, record_table& records)
{
    batch_run batch(setup, modules, records);
    return batch.run();
}

} // namespace batch
