// The batch's main thread: which modules to run, N of brindle at a time (the
// run pool starts them, directly, no shell), each run staged in a hidden
// folder beside its final place; what a run made gets its final names only
// after it ended with status 0, here, one run after the other, so that two
// runs can never take one name. The stop signals are taken here, and the
// progress line is drawn at most ten times a second.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "batch/batch.h"
#include "batch/run_pool.h"
#include "misc/fatal.h"
#include "misc/message_causes.h"

namespace batch {

namespace {

// The signals that stop a batch: those that brindle answers by removing its
// unfinished file (every signal whose default action ends the process but
// SIGKILL and those of a crash), but SIGPIPE, which the batch ignores; and
// SIGQUIT, after which the batch ends with its core dump.
sigset_t stop_signal_set()
{
    sigset_t set = unfinished_file_signal_set();
    sigdelset(&set, SIGPIPE);
    sigaddset(&set, SIGQUIT);
    return set;
}

// How long stopped runs get to end by themselves before they are killed.
constexpr double stop_grace_seconds = 5.0;
// The progress line is drawn at most this often.
constexpr double redraw_seconds = 0.1;
// How long the main thread waits for a run to end before it looks at the
// signals again.
constexpr double poll_seconds = 0.05;

// The names of a module's outputs, after its path in DIR.
constexpr std::string_view listing_suffix = ".dis";
constexpr std::string_view samples_suffix = ".samples";
constexpr std::string_view log_suffix = ".log";

double seconds_now()
{
    struct timespec t {};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A module's final names, and what is there under them now.
struct final_names {
    std::string base;  // its path in DIR, without the suffix
    std::string listing() const { return base + std::string(listing_suffix); }
    std::string samples() const { return base + std::string(samples_suffix); }
    std::string log() const { return base + std::string(log_suffix); }
};

struct present_outputs {
    std::optional<file_identity> listing, samples, log;
    bool samples_is_folder = false;
};

present_outputs look_at(const final_names& names)
{
    present_outputs p;
    p.listing = entry_identity(names.listing());
    p.samples = entry_identity(names.samples(), &p.samples_is_folder);
    p.log = entry_identity(names.log());
    return p;
}

struct running_job {
    std::size_t module = 0;
    staged_run files;
    final_names names;
    file_stamp stamp;  // the module as it was before the run
};

struct progress_state {
    bool enabled = false;
    double first_run = 0;   // when the first run started; 0 = none yet
    double last_draw = -1;
    std::size_t drawn = 0;  // the length of the line on the screen
    std::string shown;      // and its text
};

std::string status_text(int wait_status)
{
    if (WIFSIGNALED(wait_status))
        return "signal " + decimal(static_cast<long long>(WTERMSIG(wait_status)));
    return decimal(static_cast<long long>(WEXITSTATUS(wait_status)));
}

class batch_run {
public:
    batch_run(const batch_setup& setup, std::vector<module_entry>& modules, record_table& records)
        : setup_(setup), modules_(modules), records_(records), options_(options_field(setup.line.brindle_options))
    {
        progress_.enabled = setup.progress;
    }

    int run(std::string& trouble);

private:
    void block_signals();
    void check_signals();
    void plan();
    bool kept(std::size_t index, const module_record& record);
    bool dispatch(std::size_t index, run_pool& pool);
    std::string stage_for(const std::string& folder);
    void finish(const run_outcome& outcome);
    std::string place(const running_job& job, const run_outcome& outcome, const present_outputs& present,
                      module_record& record);
    std::string clear_outputs(const running_job& job, const run_outcome& outcome, const present_outputs& present);
    void remove_staged(const running_job& job);
    std::optional<std::string> collision_of(std::size_t index, const present_outputs& present) const;
    std::optional<std::size_t> folder_owner(std::size_t index);
    void stop_all(run_pool& pool, std::size_t in_flight);
    void conclude(std::size_t index, module_result result, std::string status, std::string cause, std::string error);
    void draw_progress(bool now);
    void erase_progress();
    std::string report_path(std::size_t index) const;

    const batch_setup& setup_;
    std::vector<module_entry>& modules_;
    record_table& records_;
    const std::string options_;

    sigset_t waited_{};      // the stop signals the batch answers
    sigset_t start_mask_{};  // the mask the batch started with, for its runs
    struct sigaction start_pipe_ {};
    int null_fd_ = -1;
    int journal_fd_ = -1;
    int staging_list_fd_ = -1;

    std::unordered_map<std::size_t, running_job> running_;  // by module
    std::vector<file_stamp> stamps_;  // each module's, taken when the batch planned it
    std::vector<bool> stamped_;
    std::unordered_map<file_identity, std::size_t, file_identity_hash> owners_;
    // The folders of DIR that modules' outputs go into, by identity, with
    // their paths as the report shows them; and by path, the module whose
    // output the folder was found to be, if any.
    std::unordered_map<file_identity, std::string, file_identity_hash> module_folders_;
    std::unordered_map<std::string, std::optional<std::size_t>> folder_owners_;
    std::unordered_set<std::string> made_folders_;
    std::unordered_map<std::string, std::string> stages_;  // by output folder
    // The same by the folder's identity: on a file system that folds case,
    // "Sub" and "sub" are one folder, with one staging folder.
    std::unordered_map<file_identity, std::string, file_identity_hash> stages_by_identity_;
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
    const sigset_t stop_signals = stop_signal_set();
    for (int sig = 1; sig <= highest_unfinished_file_signal(); ++sig) {
        // A signal ignored from the start (under nohup) stays ignored, for
        // the batch and its runs.
        struct sigaction before {};
        if (sigismember(&stop_signals, sig) == 1 && ::sigaction(sig, nullptr, &before) == 0 &&
            before.sa_handler != SIG_IGN)
            sigaddset(&waited_, sig);
    }
    // Blocked before the run pool's threads exist, so that they inherit it:
    // a stop signal stays pending until the main thread takes it.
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

// Takes a pending stop signal, if any.
void batch_run::check_signals()
{
    siginfo_t info {};
    const struct timespec none {0, 0};
    const int sig = ::sigtimedwait(&waited_, &info, &none);
    if (sig > 0 && stopped_by_ == 0)
        stopped_by_ = sig;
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
    const final_names names{joined(setup_.output, modules_[index].key)};
    struct stat listing {};
    if (::lstat(names.listing().c_str(), &listing) != 0 || !S_ISREG(listing.st_mode) ||
        !(file_identity{listing.st_dev, listing.st_ino} == record.listing) || listing.st_size != record.listing_size)
        return false;
    if (record.samples && entry_identity(names.samples()) != record.samples)
        return false;
    owners_[record.listing] = index;
    if (record.samples)
        owners_[*record.samples] = index;
    if (record.log && entry_identity(names.log()) == record.log)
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
            if (record != records_.end() && !folder_owner(i) && kept(i, record->second)) {
                conclude(i, module_result::skipped, {}, {}, {});
                continue;
            }
        }
        ++to_do_;
    }
}

// The module whose outputs one of this module's output names already is
// (on a file system that takes two names for one), or the folder of
// modules it is (a folder song.mod.samples of the source beside song.mod):
// its path as the report shows it, if any.
std::optional<std::string> batch_run::collision_of(std::size_t index, const present_outputs& present) const
{
    for (const std::optional<file_identity>& id : {present.listing, present.samples, present.log}) {
        if (!id)
            continue;
        const auto owner = owners_.find(*id);
        if (owner != owners_.end() && owner->second != index)
            return report_path(owner->second);
        const auto folder = module_folders_.find(*id);
        if (folder != module_folders_.end())
            return folder->second;
    }
    return std::nullopt;
}

// The module whose output is one of the folders, from the source's own on,
// that this module's outputs go into (the sample folder song.mod.samples of
// song.mod, for a folder of that name in the source), if any. The folders
// that are no module's are noted as folders of modules, which no output of
// a module may take the name of.
std::optional<std::size_t> batch_run::folder_owner(std::size_t index)
{
    const module_entry& m = modules_[index];
    const source_tree& source = setup_.sources[m.source];
    const std::string inner = folder_part(m.below);
    std::string folder = joined(setup_.output, source.name);
    std::string below;
    std::size_t at = 0;
    for (;;) {
        const auto known = folder_owners_.find(folder);
        if (known != folder_owners_.end()) {
            if (known->second)
                return known->second;
        } else if (const std::optional<file_identity> id = entry_identity(folder)) {
            const auto owner = owners_.find(*id);
            const std::optional<std::size_t> found =
                owner != owners_.end() && owner->second != index ? std::optional<std::size_t>(owner->second)
                                                                 : std::nullopt;
            if (!found)
                module_folders_.emplace(*id, joined(source.given, below));
            folder_owners_.emplace(folder, found);
            if (found)
                return found;
        }
        if (at >= inner.size())
            return std::nullopt;
        const std::size_t slash = std::min(inner.find('/', at), inner.size());
        const std::string_view part = std::string_view(inner).substr(at, slash - at);
        folder = joined(folder, part);
        below = joined(below, part);
        at = slash + 1;
    }
}

// The batch's staging folder in `folder`, made on first use; "" (with
// errno set) when it cannot be made.
std::string batch_run::stage_for(const std::string& folder)
{
    const auto known = stages_.find(folder);
    if (known != stages_.end())
        return known->second;
    const std::optional<file_identity> identity = entry_identity(folder);
    if (identity) {
        const auto same = stages_by_identity_.find(*identity);
        if (same != stages_by_identity_.end()) {
            stages_.emplace(folder, same->second);
            return same->second;
        }
    }
    // Noted before the staging folder is made, so that the next batch knows
    // where to look if this one is killed.
    if (staging_list_fd_ >= 0) {
        const std::string below = folder.size() > setup_.output.size() ? folder.substr(setup_.output.size() + 1) : "";
        write_all(staging_list_fd_, escaped(below) + "\n");
    }
    const std::string stage = joined(folder, std::string(staging_prefix) + setup_.id);
    if (::mkdir(stage.c_str(), 0700) != 0)
        return {};
    stages_.emplace(folder, stage);
    if (identity)
        stages_by_identity_.emplace(*identity, stage);
    return stage;
}

// Hands the module to the run pool, or concludes it at once; returns
// whether a run is under way.
bool batch_run::dispatch(std::size_t index, run_pool& pool)
{
    const module_entry& m = modules_[index];
    if (m.done)
        return false;
    const source_tree& source = setup_.sources[m.source];
    running_job job;
    job.module = index;
    job.names.base = joined(setup_.output, m.key);
    job.stamp = stamps_[index];
    if (const std::optional<std::string> other = collision_of(index, look_at(job.names))) {
        conclude(index, module_result::collision, {}, "output", "its outputs would be those of " + *other);
        return false;
    }
    const std::string folder = folder_part(job.names.base);
    if (made_folders_.count(folder) == 0) {
        const std::string trouble = make_folders(folder);
        if (!trouble.empty()) {
            conclude(index, module_result::failed, {}, "output", trouble);
            return false;
        }
        made_folders_.insert(folder);
    }
    if (const std::optional<std::size_t> owner = folder_owner(index)) {
        conclude(index, module_result::collision, {}, "output", "its outputs would be those of " + report_path(*owner));
        return false;
    }
    job.files.stage = stage_for(folder);
    if (job.files.stage.empty()) {
        const std::string reason = error_text(errno);
        conclude(index, module_result::failed, {}, "output",
                 "cannot make the staging folder " + joined(folder, std::string(staging_prefix) + setup_.id) + ": " +
                     reason);
        return false;
    }
    job.files.number = decimal(sequence_++);
    job.files.name = m.below.empty() ? source.name : last_component(m.below);
    job.files.sample_folder = setup_.scan.sample_files && !setup_.scan.skip_samples;

    run_request request;
    request.job = index;
    request.files = job.files;
    request.args.emplace_back("brindle");
    request.args.insert(request.args.end(), setup_.line.brindle_options.begin(), setup_.line.brindle_options.end());
    if (setup_.scan.sample_files) {
        request.args.emplace_back("-p");
        request.args.push_back(job.files.name + std::string(samples_suffix) + "/");
    }
    request.args.push_back(joined(source.absolute, m.below));
    running_.emplace(index, std::move(job));
    pool.submit(std::move(request));
    if (progress_.first_run == 0)
        progress_.first_run = seconds_now();
    return true;
}

// Removes what a run left in the staging folder.
void batch_run::remove_staged(const running_job& job)
{
    ::unlink(job.files.listing().c_str());
    ::unlink(job.files.log().c_str());
    if (job.files.sample_folder)
        remove_tree(job.files.folder());
}

// Makes the outputs of a failed run absent, its log aside: each one that it
// can, and says what it could not.
std::string batch_run::clear_outputs(const running_job& job, const run_outcome& outcome, const present_outputs& present)
{
    std::string trouble;
    if (present.listing && ::unlink(job.names.listing().c_str()) != 0 && errno != ENOENT)
        trouble = "cannot remove the earlier listing " + job.names.listing() + ": " + error_text(errno);
    if (present.samples && !remove_tree(job.names.samples()) && trouble.empty())
        trouble = "cannot remove the earlier sample folder " + job.names.samples();
    if ((outcome.log_size > 0 ? ::rename(job.files.log().c_str(), job.names.log().c_str()) != 0
                              : present.log && ::unlink(job.names.log().c_str()) != 0 && errno != ENOENT) &&
        trouble.empty())
        trouble = "cannot place the log " + job.names.log() + ": " + error_text(errno);
    return trouble;
}

// Gives a finished run's outputs their names: the sample folder, the log,
// and last the listing, each replacing what was there. After a failure here
// the caller clears whatever of them is in place.
std::string batch_run::place(const running_job& job, const run_outcome& outcome, const present_outputs& present,
                             module_record& record)
{
    const final_names& names = job.names;
    if (present.samples) {
        // The earlier sample folder goes: into the run's own folder, to be
        // removed with it, when there is one.
        const bool gone = job.files.sample_folder && present.samples_is_folder
                              ? ::rename(names.samples().c_str(), joined(job.files.folder(), ".replaced").c_str()) == 0
                              : remove_tree(names.samples());
        if (!gone)
            return "cannot replace the earlier sample folder " + names.samples() + ": " + error_text(errno);
    }
    if (job.files.sample_folder && ::rename(job.files.samples().c_str(), names.samples().c_str()) != 0)
        return "cannot place the sample folder " + names.samples() + ": " + error_text(errno);
    const bool has_log = outcome.log_size > 0;
    if (has_log ? ::rename(job.files.log().c_str(), names.log().c_str()) != 0
                : present.log && ::unlink(names.log().c_str()) != 0 && errno != ENOENT)
        return "cannot place the log " + names.log() + ": " + error_text(errno);
    if (::rename(job.files.listing().c_str(), names.listing().c_str()) != 0)
        return "cannot place the listing " + names.listing() + ": " + error_text(errno);
    record.listing = outcome.listing;
    record.listing_size = outcome.listing_size;
    record.samples = job.files.sample_folder ? entry_identity(names.samples()) : std::nullopt;
    record.log = has_log ? entry_identity(names.log()) : std::nullopt;
    return {};
}

void batch_run::finish(const run_outcome& outcome)
{
    const auto found = running_.find(outcome.job);
    if (found == running_.end())
        return;
    const running_job job = std::move(found->second);
    running_.erase(found);
    const std::size_t index = job.module;
    if (stopped_by_ != 0) {
        // Stopped: what it had made goes, and the module is left to the
        // next batch.
        remove_staged(job);
        return;
    }
    if (!outcome.ran) {
        remove_staged(job);
        conclude(index, module_result::failed, {}, "output", outcome.trouble);
        return;
    }
    ++runs_done_;
    const int wait_status = outcome.wait_status;
    const std::string status = status_text(wait_status);
    const bool exited = WIFEXITED(wait_status);
    const std::string cause = exited && WEXITSTATUS(wait_status) == 1
                                  ? std::string(message_cause_name(cause_of_error(outcome.error)))
                                  : std::string();
    const present_outputs present = look_at(job.names);
    if (const std::optional<std::string> other = collision_of(index, present)) {
        remove_staged(job);
        conclude(index, module_result::collision, status, "output", "its outputs would be those of " + *other);
        return;
    }
    // A run whose log could not be written, or whose outputs could not all
    // be placed, has failed: none of its outputs stays, nor an earlier one.
    run_outcome without_log = outcome;
    without_log.log_size = 0;
    if (!outcome.trouble.empty()) {
        clear_outputs(job, without_log, present);
        remove_staged(job);
        records_.erase(escaped(modules_[index].key));
        conclude(index, module_result::failed, status, "output", outcome.trouble);
        return;
    }
    if (exited && WEXITSTATUS(wait_status) == 0) {
        module_record record;
        const std::string trouble = place(job, outcome, present, record);
        if (!trouble.empty()) {
            clear_outputs(job, without_log, look_at(job.names));
            remove_staged(job);
            records_.erase(escaped(modules_[index].key));
            conclude(index, module_result::failed, status, "output", trouble);
            return;
        }
        remove_staged(job);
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
    const std::optional<file_identity> staged_log = entry_identity(job.files.log());
    const std::string trouble = clear_outputs(job, outcome, present);
    // The log it placed is this module's, as a listing would be: another
    // module whose log is another name for that file (on a file system
    // that folds case) collides with it.
    if (staged_log && entry_identity(job.names.log()) == staged_log)
        owners_[*staged_log] = index;
    remove_staged(job);
    conclude(index, module_result::failed, status, trouble.empty() ? cause : "output",
             trouble.empty() ? outcome.error : trouble);
}

// Stops every run and waits for it; what each had made goes.
void batch_run::stop_all(run_pool& pool, std::size_t in_flight)
{
    pool.stop(SIGTERM);
    const double deadline = seconds_now() + stop_grace_seconds;
    bool killed = false;
    while (in_flight > 0) {
        for (const run_outcome& outcome : pool.collect(redraw_seconds)) {
            finish(outcome);
            --in_flight;
        }
        if (!killed && seconds_now() > deadline) {
            pool.signal_runs(SIGKILL);
            killed = true;
        }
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

int batch_run::run(std::string& trouble)
{
    block_signals();
    null_fd_ = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    journal_fd_ = ::open(joined(setup_.records, "journal-" + setup_.id).c_str(),
                         O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    const std::string staging_list = joined(setup_.records, "staging-" + setup_.id);
    staging_list_fd_ = ::open(staging_list.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);

    plan();
    draw_progress(true);
    {
        run_pool_setup pool_setup;
        pool_setup.program = setup_.brindle;
        pool_setup.input = null_fd_;
        pool_setup.batch = ::getpid();
        pool_setup.mask = start_mask_;
        pool_setup.pipe_action = start_pipe_;
        pool_setup.threads = static_cast<unsigned>(std::min<std::size_t>(setup_.jobs, std::max<std::size_t>(to_do_, 1)));
        run_pool pool(pool_setup);
        if (pool.start_error() != 0)
            trouble = "cannot start " + decimal(static_cast<unsigned long long>(pool_setup.threads)) +
                      " runs at a time: " + error_text(pool.start_error());
        std::size_t next = 0;
        std::size_t in_flight = 0;
        while (stopped_by_ == 0 && trouble.empty()) {
            while (stopped_by_ == 0 && in_flight < setup_.jobs && next < modules_.size()) {
                in_flight += dispatch(next++, pool) ? 1u : 0u;
                if (next % 64 == 0)
                    check_signals();
            }
            if (in_flight == 0 && next >= modules_.size())
                break;
            const std::vector<run_outcome> outcomes = pool.collect(poll_seconds);
            // A signal can reach the runs with the batch (each run is a
            // process group of its own, but one can be signalled all the
            // same): a run that signal ended was stopped, not failed, so the
            // signal is taken before the outcomes are: it is pending by the
            // time a run it ended has been waited for.
            check_signals();
            for (const run_outcome& outcome : outcomes) {
                finish(outcome);
                --in_flight;
            }
            draw_progress(false);
        }
        if (stopped_by_ != 0)
            stop_all(pool, in_flight);
    }
    erase_progress();

    // Every run has ended: the staging folders go, and with them the note
    // of where they were.
    for (const auto& [folder, stage] : stages_)
        if (::rmdir(stage.c_str()) != 0)
            remove_tree(stage);
    if (staging_list_fd_ >= 0)
        ::close(staging_list_fd_);
    ::unlink(staging_list.c_str());
    if (journal_fd_ >= 0)
        ::close(journal_fd_);
    if (null_fd_ >= 0)
        ::close(null_fd_);
    return stopped_by_;
}

} // namespace

int run_modules(const batch_setup& setup, std::vector<module_entry>& modules, record_table& records,
                std::string& trouble)
{
    batch_run batch(setup, modules, records);
    return batch.run(trouble);
}

} // namespace batch
