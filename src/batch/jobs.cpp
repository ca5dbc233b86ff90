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
#include <vector>

#include "batch/batch.h"
#include "batch/run_pool.h"
#include "misc/fatal.h"
#include "misc/message_causes.h"

namespace batch {

sigset_t stop_signal_set()
{
    sigset_t set = unfinished_file_signal_set();
    sigdelset(&set, SIGPIPE);
    sigaddset(&set, SIGQUIT);
    return set;
}

// Any stop signal that is pending, taken; or 0.
int take_stop_signal()
{
    sigset_t pending;
    if (::sigpending(&pending) != 0)
        return 0;
    const sigset_t stop = stop_signal_set();
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&stop, sig) == 1 && sigismember(&pending, sig) == 1) {
            sigset_t only;
            sigemptyset(&only);
            sigaddset(&only, sig);
            siginfo_t info{};
            const struct timespec none {0, 0};
            ::sigtimedwait(&only, &info, &none);
            return sig;
        }
    }
    return 0;
}

namespace {

// How long stopped runs get to end by themselves before they are killed.
constexpr double stop_grace_seconds = 5.0;
// The progress line is drawn at most this often.
constexpr double redraw_seconds = 0.1;
// How long the main thread waits for a run to end before it looks at the
// signals again.
constexpr double poll_seconds = 0.05;

// The names of a module's outputs, after its path in DIR.
constexpr std::string_view listing_suffix = ".dis";
constexpr std::string_view log_suffix = ".log";

double seconds_now()
{
    struct timespec t {};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A module's final names, and what is there under them now.
struct final_names {
    std::string base;    // its path in DIR, without the suffix, as messages show it
    std::string folder;  // the folder they go into, below DIR
    std::string leaf;    // their name in it, without the suffix
    std::string listing() const { return base + std::string(listing_suffix); }
    std::string samples() const { return base.substr(0, base.size() - leaf.size()) + samples_name(); }
    std::string log() const { return base + std::string(log_suffix); }
    std::string listing_name() const { return leaf + std::string(listing_suffix); }
    std::string samples_name() const { return sample_folder_name(leaf); }
    std::string log_name() const { return leaf + std::string(log_suffix); }
};

final_names names_of(const std::string& output, const std::string& key)
{
    return {joined(output, key), folder_part(key), last_component(key)};
}

struct present_outputs {
    std::optional<file_identity> listing, samples, log;
    bool samples_is_folder = false;
    // A link, FIFO, device or socket at one of the names: the batch does
    // not act on it.
    std::string refusal;
};

// What is at the module's output names in their folder, links not followed.
present_outputs look_at(int folder, const final_names& names)
{
    present_outputs p;
    mode_t listing = 0;
    mode_t samples = 0;
    mode_t log = 0;
    p.listing = identity_at(folder, names.listing_name(), &listing);
    p.samples = identity_at(folder, names.samples_name(), &samples);
    p.log = identity_at(folder, names.log_name(), &log);
    p.samples_is_folder = p.samples && S_ISDIR(samples);
    if (p.listing && is_unexpected_kind(listing))
        p.refusal = refusal_text("the listing", names.listing(), kind_name(listing));
    else if (p.samples && is_unexpected_kind(samples))
        p.refusal = refusal_text("the sample folder", names.samples(), kind_name(samples));
    else if (p.log && is_unexpected_kind(log))
        p.refusal = refusal_text("the log", names.log(), kind_name(log));
    return p;
}

// The earlier sample folder and the new one change places in one step,
// where the file system can: at no moment is the listing without a whole
// sample folder. False (with errno) where it cannot.
bool exchange(int from_folder, const std::string& from, int to_folder, const std::string& to)
{
#ifdef RENAME_EXCHANGE
    return ::renameat2(from_folder, from.c_str(), to_folder, to.c_str(), RENAME_EXCHANGE) == 0;
#else
    errno = ENOSYS;
    return false;
#endif
}

// A staging folder the batch made: the folder it is in, below DIR, and the
// identities of both.
struct made_stage {
    std::string below;
    file_identity folder;
    file_identity stage;
};

// Whether a module's outputs in the folder are the ones its record names,
// as they were written: one look at each of the listing, the sample folder
// and the log, and at the sample folder's entries only when its size or
// time moved. A link, or anything but a regular file (a folder for the
// sample folder) under one of those names, is not what the record names.
bool outputs_as_recorded(int folder_fd, const std::string& base_name, module_record& record)
{
    std::string name = base_name;
    name += listing_suffix;
    if (!entry_as_recorded(folder_fd, name, record.listing))
        return false;
    if (record.samples && !sample_folder_as_recorded(folder_fd, sample_folder_name(base_name), *record.samples))
        return false;
    name.resize(base_name.size());
    name += log_suffix;
    return !record.log || entry_as_recorded(folder_fd, name, *record.log);
}

// The record of a module's outputs just placed in the folder: the stamps of
// its listing, sample folder and log as they are now, each checked against
// what the run made as far as it is known; nullopt when one of them is
// missing or is not the run's.
std::optional<module_record> placed_record(int folder_fd, const final_names& names, bool sample_folder,
                                           const run_outcome& outcome)
{
    module_record record;
    const std::optional<output_stamp> listing = stamp_entry(folder_fd, last_component(names.listing()));
    if (!listing || !(listing->id == outcome.listing) || listing->size != outcome.listing_size)
        return std::nullopt;
    record.listing = *listing;
    if (sample_folder) {
        record.samples = stamp_sample_folder(folder_fd, last_component(names.samples()));
        if (!record.samples)
            return std::nullopt;
    }
    if (outcome.log_size > 0) {
        record.log = stamp_entry(folder_fd, last_component(names.log()));
        if (!record.log || record.log->size != outcome.log_size)
            return std::nullopt;
    }
    return record;
}

// A folder's descriptor that the runs of one folder share, closed when the
// last of them lets it go.
class shared_fd {
public:
    shared_fd() = default;
    explicit shared_fd(unique_fd fd) : fd_(std::make_shared<unique_fd>(std::move(fd))) {}
    int get() const { return fd_ ? fd_->get() : -1; }
    explicit operator bool() const { return fd_ && *fd_; }
    void reset() { fd_.reset(); }

private:
    std::shared_ptr<unique_fd> fd_;
};

struct running_job {
    std::size_t module = 0;
    staged_run files;
    final_names names;
    // The folder of its outputs and its staging folder, opened from DIR
    // down; every output is placed and removed through them.
    shared_fd folder;
    file_identity folder_identity;
    shared_fd stage;
    file_identity stage_identity;
    // An earlier sample folder went into the staging folder, to be removed.
    mutable bool replaced_samples = false;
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
    bool kept(std::size_t index, module_record& record);
    bool dispatch(std::size_t index, run_pool& pool);
    bool inside_running_outputs(std::size_t index) const;
    unique_fd stage_for(const final_names& names, int folder, std::string& trouble);
    int looked_folder(const std::string& below);
    std::string moved_away(const running_job& job) const;
    bool discard_samples(const running_job& job);
    void finish(const run_outcome& outcome);
    std::string place(const running_job& job, const run_outcome& outcome, const present_outputs& present);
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
    std::vector<made_stage> stages_;
    // Their places in stages_ by the folder's identity: on a file system
    // that folds case, "Sub" and "sub" are one folder, with one staging
    // folder.
    std::unordered_map<file_identity, std::size_t, file_identity_hash> stages_by_identity_;
    // The folder below DIR of the module dispatched last, and its staging
    // folder, held for the modules that follow it in the same folder.
    std::string dispatched_below_;
    shared_fd dispatched_folder_;
    file_identity dispatched_identity_;
    shared_fd dispatched_stage_;
    file_identity dispatched_stage_identity_;
    // The folder below DIR that the last look at a module's outputs opened.
    std::string looked_below_;
    unique_fd looked_fd_;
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
// whose outputs are the ones the record names, as they were written. A
// record of an earlier batch, with the outputs' identities alone, never
// keeps its module.
bool batch_run::kept(std::size_t index, module_record& record)
{
    if (record.identities_only || !(record.module == stamps_[index]) || record.options != options_ ||
        !(record.brindle == setup_.brindle_stamp))
        return false;
    const final_names names = names_of(setup_.output, modules_[index].key);
    const int folder = looked_folder(names.folder);
    if (folder < 0 || !outputs_as_recorded(folder, names.leaf, record))
        return false;
    owners_[record.listing.id] = index;
    if (record.samples)
        owners_[record.samples->folder.id] = index;
    if (record.log)
        owners_[record.log->id] = index;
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
    std::string in_output = source.name;
    std::string below;
    std::size_t at = 0;
    for (;;) {
        const auto known = folder_owners_.find(folder);
        if (known != folder_owners_.end()) {
            if (known->second)
                return known->second;
        } else if (const std::optional<file_identity> id = identity_below(setup_.output_fd, in_output)) {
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
        in_output = joined(in_output, part);
        below = joined(below, part);
        at = slash + 1;
    }
}

// The folder below DIR, opened without following links, for a look at a
// module's outputs before any run; -1 when it cannot be opened so.
int batch_run::looked_folder(const std::string& below)
{
    if (!looked_fd_ || looked_below_ != below) {
        std::string ignored;
        looked_fd_ = open_folder_below(setup_.output_fd, setup_.output, below, false, ignored);
        looked_below_ = below;
    }
    return looked_fd_.get();
}

// The batch's staging folder in the output folder `folder` (opened), made
// on first use; an invalid descriptor with `trouble` set when it cannot be
// made, or what is at its name is not the folder made.
unique_fd batch_run::stage_for(const final_names& names, int folder, std::string& trouble)
{
    const std::string name = std::string(staging_prefix) + setup_.id;
    const std::string path = joined(folder_part(names.base), name);
    const std::optional<file_identity> identity = identity_of(folder);
    auto known = identity ? stages_by_identity_.find(*identity) : stages_by_identity_.end();
    if (identity && known == stages_by_identity_.end()) {
        // Noted before the staging folder is made, so that the next batch
        // knows where to look if this one is killed.
        if (staging_list_fd_ >= 0)
            write_all(staging_list_fd_, escaped(names.folder) + "\n");
        // The identity is taken from the folder opened, never by its name
        // alone, and only a folder of the user's that no one else may enter
        // is the one made: another in its place in between is refused.
        std::optional<file_identity> made;
        unique_fd fresh;
        if (::mkdirat(folder, name.c_str(), 0700) == 0) {
            fresh.reset(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat status {};
            if (!fresh || ::fstat(fresh.get(), &status) != 0 || status.st_uid != ::geteuid() ||
                (status.st_mode & 077) != 0) {
                mode_t mode = S_IFDIR;
                identity_at(folder, name, &mode);
                trouble = refusal_text("the staging folder", path,
                                       S_ISDIR(mode) ? std::string_view("no longer the folder it was") : kind_name(mode));
                return {};
            }
            made = file_identity{status.st_dev, status.st_ino};
        }
        if (!made) {
            trouble = "cannot make the staging folder " + path + ": " + error_text(errno);
            return {};
        }
        known = stages_by_identity_.emplace(*identity, stages_.size()).first;
        stages_.push_back({names.folder, *identity, *made});
        return fresh;
    }
    if (!identity) {
        trouble = "cannot make the staging folder " + path + ": " + error_text(errno);
        return {};
    }
    unique_fd stage(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!stage || identity_of(stage.get()) != stages_[known->second].stage) {
        mode_t mode = S_IFDIR;
        identity_at(folder, name, &mode);
        trouble = refusal_text("the staging folder", path,
                               S_ISDIR(mode) ? std::string_view("no longer the folder it was") : kind_name(mode));
        return {};
    }
    return stage;
}

// Whether the text begins with the prefix, letters A to Z taken for a to z.
bool starts_folded(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(text[i]) != lower(prefix[i]))
            return false;
    }
    return true;
}

// Whether one of the module's outputs could be one of a running module's,
// or go into a folder that is one of them (song.mod.samples/inner.mod below
// song.mod), on a file system that folds case too: it waits for that run to
// end, so that which of the two keeps the name follows the order of their
// paths, as with one run at a time, never the order in which runs end. A
// module's path comes before those below its output names, so the one that
// waits is always the later.
bool batch_run::inside_running_outputs(std::size_t index) const
{
    if (running_.empty() || modules_[index].done)
        return false;
    const final_names names = names_of(setup_.output, modules_[index].key);
    const std::string folder = names.folder + "/";
    const std::string own[] = {joined(names.folder, names.listing_name()) + "/",
                               joined(names.folder, names.samples_name()) + "/",
                               joined(names.folder, names.log_name()) + "/"};
    for (const auto& [module, job] : running_) {
        for (const std::string& name : {job.names.listing_name(), job.names.samples_name(), job.names.log_name()}) {
            const std::string output = joined(job.names.folder, name) + "/";
            if (starts_folded(folder, output))
                return true;
            for (const std::string& mine : own)
                if (mine.size() == output.size() && starts_folded(mine, output))
                    return true;
        }
    }
    return false;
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
    job.names = names_of(setup_.output, m.key);
    job.stamp = stamps_[index];
    // Its folder, and every one above it, made where missing and opened
    // one name at a time from DIR, never through a link: once for the
    // modules of one folder, which come one after the other. Whether the
    // folder is still the one below DIR is looked at again before its
    // outputs are placed.
    std::string trouble;
    if (!dispatched_folder_ || dispatched_below_ != job.names.folder) {
        dispatched_stage_.reset();
        dispatched_folder_ = shared_fd(open_folder_below(setup_.output_fd, setup_.output, job.names.folder, true, trouble));
        if (!dispatched_folder_) {
            conclude(index, module_result::failed, {}, "output", trouble);
            return false;
        }
        dispatched_below_ = job.names.folder;
        dispatched_identity_ = identity_of(dispatched_folder_.get()).value_or(file_identity{});
    }
    job.folder = dispatched_folder_;
    job.folder_identity = dispatched_identity_;
    const present_outputs present = look_at(job.folder.get(), job.names);
    if (const std::optional<std::string> other = collision_of(index, present)) {
        conclude(index, module_result::collision, {}, "output", "its outputs would be those of " + *other);
        return false;
    }
    if (!present.refusal.empty()) {
        conclude(index, module_result::failed, {}, "output", present.refusal);
        return false;
    }
    if (const std::optional<std::size_t> owner = folder_owner(index)) {
        conclude(index, module_result::collision, {}, "output", "its outputs would be those of " + report_path(*owner));
        return false;
    }
    if (!dispatched_stage_) {
        unique_fd stage = stage_for(job.names, job.folder.get(), trouble);
        if (!stage) {
            conclude(index, module_result::failed, {}, "output", trouble);
            return false;
        }
        dispatched_stage_identity_ = identity_of(stage.get()).value_or(file_identity{});
        dispatched_stage_ = shared_fd(std::move(stage));
    }
    job.stage = dispatched_stage_;
    job.stage_identity = dispatched_stage_identity_;
    job.files.stage = joined(folder_part(job.names.base), std::string(staging_prefix) + setup_.id);
    job.files.stage_fd = job.stage.get();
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
        request.args.push_back(sample_folder_name(job.files.name) + "/");
    }
    request.args.push_back(joined(source.absolute, m.below));
    running_.emplace(index, std::move(job));
    pool.submit(std::move(request));
    if (progress_.first_run == 0)
        progress_.first_run = seconds_now();
    return true;
}

// Removes what a run left in the staging folder, through its descriptor.
void batch_run::remove_staged(const running_job& job)
{
    const int stage = job.stage.get();
    ::unlinkat(stage, (job.files.number + std::string(listing_suffix)).c_str(), 0);
    ::unlinkat(stage, (job.files.number + std::string(log_suffix)).c_str(), 0);
    if (job.files.sample_folder)
        remove_made_entry({stage, job.files.number, job.files.folder()});
    if (job.replaced_samples)
        remove_made_entry({stage, job.files.number + ".replaced", {}});
}

// Where the folder of the module's outputs, or its staging folder, no
// longer is the one its run began with, at its place from DIR down: the
// refusal, else "".
std::string batch_run::moved_away(const running_job& job) const
{
    std::string trouble;
    const unique_fd now = open_folder_below(setup_.output_fd, setup_.output, job.names.folder, false, trouble);
    if (!now)
        return trouble;
    if (identity_of(now.get()) != job.folder_identity)
        return refusal_text("the folder", folder_part(job.names.base), "no longer the folder it was");
    mode_t mode = S_IFDIR;
    const std::optional<file_identity> stage = identity_at(now.get(), std::string(staging_prefix) + setup_.id, &mode);
    if (stage != job.stage_identity)
        return refusal_text("the staging folder", job.files.stage,
                            S_ISDIR(mode) ? std::string_view("no longer the folder it was") : kind_name(mode));
    return {};
}

// The module's earlier sample folder goes: into the staging folder, and
// from there through descriptors; false (with errno) when it stays.
bool batch_run::discard_samples(const running_job& job)
{
    const std::string name = job.names.samples_name();
    const std::string away = job.files.number + ".replaced";
    if (::renameat(job.folder.get(), name.c_str(), job.stage.get(), away.c_str()) == 0) {
        job.replaced_samples = true;
        remove_made_entry({job.stage.get(), away, {}});
        return true;
    }
    const int error = errno;
    if (remove_made_entry({job.folder.get(), name, job.names.samples()}))
        return true;
    errno = error;
    return false;
}

// Makes the outputs of a failed run absent, its log aside: each one that it
// can, and says what it could not.
std::string batch_run::clear_outputs(const running_job& job, const run_outcome& outcome, const present_outputs& present)
{
    const int folder = job.folder.get();
    const std::string staged_log = job.files.number + std::string(log_suffix);
    std::string trouble;
    if (present.listing && ::unlinkat(folder, job.names.listing_name().c_str(), 0) != 0 && errno != ENOENT)
        trouble = "cannot remove the earlier listing " + job.names.listing() + ": " + error_text(errno);
    if (present.samples && !discard_samples(job) && trouble.empty())
        trouble = "cannot remove the earlier sample folder " + job.names.samples();
    if ((outcome.log_size > 0
             ? ::renameat(job.stage.get(), staged_log.c_str(), folder, job.names.log_name().c_str()) != 0
             : present.log && ::unlinkat(folder, job.names.log_name().c_str(), 0) != 0 && errno != ENOENT) &&
        trouble.empty())
        trouble = "cannot place the log " + job.names.log() + ": " + error_text(errno);
    return trouble;
}

// Gives a finished run's outputs their names: the sample folder, the log,
// and last the listing, each replacing what was there. After a failure here
// the caller clears whatever of them is in place.
std::string batch_run::place(const running_job& job, const run_outcome& outcome, const present_outputs& present)
{
    const final_names& names = job.names;
    const int folder = job.folder.get();
    const int stage = job.stage.get();
    unique_fd run_folder;
    if (job.files.sample_folder) {
        run_folder.reset(::openat(stage, job.files.number.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!run_folder)
            return "cannot place the sample folder " + names.samples() + ": " + error_text(errno);
    }
    const std::string staged_samples = sample_folder_name(job.files.name);
    bool samples_placed = false;
    if (present.samples) {
        // The earlier sample folder changes places with the new one, and is
        // removed with the run's folder; where the file system cannot, it
        // goes first.
        samples_placed = run_folder && exchange(run_folder.get(), staged_samples, folder, names.samples_name());
        if (!samples_placed && !discard_samples(job))
            return "cannot replace the earlier sample folder " + names.samples() + ": " + error_text(errno);
    }
    if (run_folder && !samples_placed &&
        ::renameat(run_folder.get(), staged_samples.c_str(), folder, names.samples_name().c_str()) != 0)
        return "cannot place the sample folder " + names.samples() + ": " + error_text(errno);
    const bool has_log = outcome.log_size > 0;
    const std::string staged_log = job.files.number + std::string(log_suffix);
    if (has_log ? ::renameat(stage, staged_log.c_str(), folder, names.log_name().c_str()) != 0
                : present.log && ::unlinkat(folder, names.log_name().c_str(), 0) != 0 && errno != ENOENT)
        return "cannot place the log " + names.log() + ": " + error_text(errno);
    const std::string staged_listing = job.files.number + std::string(listing_suffix);
    if (::renameat(stage, staged_listing.c_str(), folder, names.listing_name().c_str()) != 0)
        return "cannot place the listing " + names.listing() + ": " + error_text(errno);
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
    // What was planted or swapped in at its folder, or at one of its
    // names, during the run is refused, not acted on.
    const std::string moved = moved_away(job);
    if (!moved.empty()) {
        remove_staged(job);
        records_.erase(escaped(modules_[index].key));
        conclude(index, module_result::failed, status, "output", moved);
        return;
    }
    const present_outputs present = look_at(job.folder.get(), job.names);
    if (const std::optional<std::string> other = collision_of(index, present)) {
        remove_staged(job);
        conclude(index, module_result::collision, status, "output", "its outputs would be those of " + *other);
        return;
    }
    if (!present.refusal.empty()) {
        remove_staged(job);
        records_.erase(escaped(modules_[index].key));
        conclude(index, module_result::failed, status, "output", present.refusal);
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
        const std::string trouble = place(job, outcome, present);
        if (!trouble.empty()) {
            clear_outputs(job, without_log, look_at(job.folder.get(), job.names));
            remove_staged(job);
            records_.erase(escaped(modules_[index].key));
            conclude(index, module_result::failed, status, "output", trouble);
            return;
        }
        remove_staged(job);
        owners_[outcome.listing] = index;
        std::optional<module_record> record = placed_record(job.folder.get(), job.names, job.files.sample_folder, outcome);
        if (record) {
            record->module = job.stamp;
            record->options = options_;
            record->brindle = setup_.brindle_stamp;
            if (record->samples)
                owners_[record->samples->folder.id] = index;
            if (record->log)
                owners_[record->log->id] = index;
        }
        // A module that could not be looked at before its run, or whose
        // outputs could not be after it, gets no record: it is listed again
        // next time.
        const std::string key = escaped(modules_[index].key);
        if (stamped_[index] && record) {
            if (journal_fd_ >= 0)
                write_all(journal_fd_, record_line(key, *record));
            records_[key] = std::move(*record);
        }
        conclude(index, module_result::listed, status, {}, {});
        return;
    }
    records_.erase(escaped(modules_[index].key));
    const std::optional<file_identity> staged_log =
        identity_at(job.stage.get(), job.files.number + std::string(log_suffix));
    const std::string trouble = clear_outputs(job, outcome, present);
    // The log it placed is this module's, as a listing would be: another
    // module whose log is another name for that file (on a file system
    // that folds case) collides with it.
    if (staged_log && identity_at(job.folder.get(), job.names.log_name()) == staged_log)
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
    plan();
    // New files of this batch's own, in the folder opened for them, made
    // only when a module is to run: without the journal a stopped batch
    // would lose the records of its runs, without the staging list the
    // next batch would not find the staging folders it left.
    constexpr int own_file = O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
    // (Too few descriptors for them is told as too few for the runs.)
    const std::string journal = "journal-" + setup_.id;
    const std::string staging_list = "staging-" + setup_.id;
    std::string own_trouble;
    if (to_do_ > 0) {
        journal_fd_ = ::openat(setup_.records_fd, journal.c_str(), own_file, 0666);
        if (journal_fd_ < 0)
            own_trouble = "cannot make " + joined(setup_.records, journal) + ": " + error_text(errno);
    }
    if (to_do_ > 0 && own_trouble.empty()) {
        staging_list_fd_ = ::openat(setup_.records_fd, staging_list.c_str(), own_file, 0666);
        if (staging_list_fd_ < 0)
            own_trouble = "cannot make " + joined(setup_.records, staging_list) + ": " + error_text(errno);
    }

    draw_progress(true);
    // Nothing to run, nothing started (nor counted against the limits).
    if (to_do_ > 0) {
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
        else
            trouble = own_trouble;
        std::size_t next = 0;
        std::size_t in_flight = 0;
        while (stopped_by_ == 0 && trouble.empty()) {
            while (stopped_by_ == 0 && in_flight < setup_.jobs && next < modules_.size() &&
                   !inside_running_outputs(next)) {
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

    // Every run has ended: the staging folders go, each where it was made
    // and only when it is the one made, and with them the note of where
    // they were; a staging folder that stays keeps the note for the next
    // batch.
    looked_fd_.reset();
    const std::string stage_name = std::string(staging_prefix) + setup_.id;
    bool all_gone = true;
    for (const made_stage& stage : stages_) {
        std::string ignored;
        const unique_fd folder = open_folder_below(setup_.output_fd, setup_.output, stage.below, false, ignored);
        if (!folder || identity_of(folder.get()) != stage.folder ||
            !remove_made_entry({folder.get(), stage_name, {}}, stage.stage))
            all_gone = false;
    }
    if (staging_list_fd_ >= 0) {
        ::close(staging_list_fd_);
        if (all_gone)
            ::unlinkat(setup_.records_fd, staging_list.c_str(), 0);
    }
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
