// brindle-batch: every module under a few folders listed by brindle, N runs
// at a time, into an output folder that mirrors them. Each run works in a
// hidden staging folder beside its final place; its listing, sample folder
// and log take their names only when it ended well. A record of each listed
// module lets the next batch into the same folder skip what is unchanged,
// and DIR/report.tsv accounts for every module.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace batch {

inline constexpr std::string_view program_name = "brindle-batch";
// The batch's own folder in DIR (lock, records, journals), and the report.
inline constexpr std::string_view records_folder_name = ".brindle-batch";
inline constexpr std::string_view report_name = "report.tsv";
// The staging folder of a batch, in each output folder it writes into, is
// this and the batch's own id.
inline constexpr std::string_view staging_prefix = ".brindle-batch-";

// Exit statuses of the batch itself.
inline constexpr int status_all_listed = 0;
inline constexpr int status_some_failed = 1;
inline constexpr int status_set_up = 2;

// ---------------------------------------------------------------------------
// The command line.

enum class progress_choice { automatic, on, off };

struct command_line {
    std::string output;                  // -o DIR, as given
    std::vector<std::string> sources;    // as given
    unsigned jobs = 0;                   // -j N; 0 = one a processor
    bool all_files = false;
    bool force = false;
    progress_choice progress = progress_choice::automatic;
    std::optional<std::string> brindle;  // --brindle PATH
    std::vector<std::string> brindle_options;  // after --
    std::optional<std::string> catalogue;  // --catalog FILE
    bool no_listings = false;
    bool strict = false;  // --strict: brindle runs without -t
    bool help = false;
    bool version = false;
};

// What the command line asks, or why it is refused (the message, without
// the program name or a line end).
struct parsed_command_line {
    command_line line;
    std::string refusal;
};
parsed_command_line parse_command_line(int argc, const char* const* argv);

// The synopsis and a pointer to --help, for a refused command line; the
// whole help text for --help.
std::string usage_text();
std::string help_text();

// What the options for brindle mean to the batch, read as brindle reads
// them: only an option's second character counts (and the third for -n),
// and the value of -c, -i, -f, -p and -s is the next argument, whatever it
// holds.
struct brindle_options_scan {
    std::string refusal;          // why the batch refuses them, or ""
    bool sample_files = false;    // the last -f chose raw, text or WAVE files
    bool skip_samples = false;    // -ns
    bool other_tags = false;      // -t: detection takes other trackers' tags
};
brindle_options_scan scan_brindle_options(const std::vector<std::string>& options);

// ---------------------------------------------------------------------------
// Texts.

// A name or message as one field of a line: "\" as "\\", tab, line feed
// and carriage return as "\t", "\n", "\r", every other control byte and DEL
// as "\xhh"; other bytes, UTF-8 included, as they are.
std::string escaped(std::string_view text);
// The text that `escaped` made this field from; nullopt for a field it
// cannot have made.
std::optional<std::string> unescaped(std::string_view field);

std::string decimal(long long value);
std::string decimal(unsigned long long value);

// Path texts, worked on as text alone: no link is looked at.
// `folder` and `name` joined by one "/".
std::string joined(std::string_view folder, std::string_view name);
// The sample folder of the module named `module_name`: NAME.samples, with
// each line feed of the name written \n (a backslash and an n), since
// brindle writes the folder's name into the listing's sample_filename
// lines, which end at a line feed. A module whose name is that escaped
// form already gets the same folder: a collision, as any other.
std::string sample_folder_name(std::string_view module_name);
// The path without "." components, repeated or trailing slashes; ".." is
// kept, since a link before it decides what it means.
std::string tidied(std::string_view path);
// The last component of a path ("" for "/" and ""), trailing slashes aside.
std::string last_component(std::string_view path);
// Everything before the last "/" of a tidied path ("" when there is none).
std::string folder_part(std::string_view path);

// ---------------------------------------------------------------------------
// Files.

// What a record holds of a file, and what identifies it: its device and
// inode. Times are kept as "seconds.nanoseconds" texts, so that no time
// needs any arithmetic and none is compared with another.
struct file_stamp {
    dev_t device = 0;
    ino_t inode = 0;
    long long size = 0;
    std::string modified;
    std::string changed;
};
bool operator==(const file_stamp& a, const file_stamp& b);

struct file_identity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const file_identity&, const file_identity&) = default;
};
struct file_identity_hash {
    std::size_t operator()(const file_identity& id) const
    {
        return std::hash<unsigned long long>()(static_cast<unsigned long long>(id.inode)) ^
               (std::hash<unsigned long long>()(static_cast<unsigned long long>(id.device)) << 1);
    }
};

// A time as a record keeps it: "seconds.nanoseconds", nine digits after
// the point.
std::string time_text(const struct timespec& t);
// Whether `text` is the time's text.
bool time_is(const struct timespec& t, std::string_view text);

// The stamp of what `path` names, links followed; nullopt when it cannot be
// looked at.
std::optional<file_stamp> stamp_of(const std::string& path);

// What a record holds of one of a module's outputs, to notice it removed,
// replaced or written again: its identity, its size and its modification
// time (as "seconds.nanoseconds", compared only with its own record).
struct output_stamp {
    file_identity id;
    long long size = 0;
    std::string modified;
    friend bool operator==(const output_stamp&, const output_stamp&) = default;
};
// What a sample folder's entries add up to ("." and ".." aside; links and
// folders among them by their own sizes).
struct folder_summary {
    unsigned long long entries = 0;
    unsigned long long bytes = 0;
    friend bool operator==(const folder_summary&, const folder_summary&) = default;
};
// A sample folder's own stamp, and its summary. Taking an entry out or
// putting one in moves the folder's time; only then are its entries read
// again.
struct sample_folder_stamp {
    output_stamp folder;
    folder_summary summary;
};

// The stamp of the regular file `name` in the folder, a link not followed;
// nullopt when there is nothing there or anything but a regular file.
std::optional<output_stamp> stamp_entry(int folder_fd, const std::string& name);
// The stamp of the folder `name` in the folder, a link not followed;
// nullopt when there is nothing there or anything but a folder.
std::optional<output_stamp> stamp_folder_entry(int folder_fd, const std::string& name);
// The summary of the folder `name` in the folder, opened without following
// a link and read only when it is the folder `id`; nullopt when it is not,
// or cannot be read, or the sum would not fit.
std::optional<folder_summary> sample_folder_summary(int folder_fd, const std::string& name, const file_identity& id);
// The whole stamp of the sample folder `name`; nullopt as for the two above.
std::optional<sample_folder_stamp> stamp_sample_folder(int folder_fd, const std::string& name);
// Whether the entry `name` in the folder is the regular file of the record,
// a link not followed, with the recorded size and time.
bool entry_as_recorded(int folder_fd, const std::string& name, const output_stamp& recorded);
// Whether the sample folder `name` is the one of the record: the same
// folder, and either its size and time as recorded or, when they moved,
// its entries adding up as recorded; then `recorded` takes its new size
// and time, so that its entries are not read again next time.
bool sample_folder_as_recorded(int folder_fd, const std::string& name, sample_folder_stamp& recorded);

// The system's text for an error number.
std::string error_text(int error);

// Writes the whole text to the descriptor; false with errno set when a
// write fails.
bool write_all(int fd, std::string_view text);
// Appends what the descriptor gives until its end; false when a read fails.
bool read_to_end(int fd, std::string& text);


// ---------------------------------------------------------------------------
// Files inside DIR. Every one is reached through descriptors of folders that
// the batch opened itself, from DIR down, one name at a time and never
// through a link, so that nothing outside the tree under DIR is created,
// replaced or removed, whatever another user who may write in DIR puts
// there or swaps in at any moment.

// A descriptor that closes itself.
class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    ~unique_fd() { reset(); }
    unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
    unique_fd& operator=(unique_fd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// A name in an opened folder, with its path for messages.
struct entry_at {
    int folder = -1;
    std::string name;
    std::string path;
};

// Whether a name is one entry of a folder: not empty, ".", "..", and
// without a "/".
bool is_plain_name(std::string_view name);
// What a file's type is, as a message names it: "a symbolic link", "a
// FIFO", "a device", "a socket", "a folder", "a regular file".
std::string_view kind_name(mode_t mode);
// Whether the batch refuses to act on an entry of this type where it
// expects one of its files or folders: links, FIFOs, devices, sockets.
bool is_unexpected_kind(mode_t mode);
// "refused WHAT PATH: it is FOUND", the message for anything unexpected at
// a name of the batch's.
std::string refusal_text(std::string_view what, const std::string& path, std::string_view found);

// The identity of the entry `name` of the folder (a link is not followed);
// `mode` gets its type.
std::optional<file_identity> identity_at(int folder, const std::string& name, mode_t* mode = nullptr);
std::optional<file_identity> identity_of(int fd);

// DIR itself, opened once, and every missing folder of its path made
// (mode 0777 less the umask) on the way: walk_to_folder (misc/folder_walk.h)
// walks its path one name at a time without following a link, follows a
// link by walking its target, and refuses a link, at any name of the path,
// that lies in a sticky folder that everyone may write and belongs to
// another user than the one running the batch and the folder's owner
// (which fs.protected_symlinks refuses too). Sets `trouble` otherwise.
unique_fd open_output_folder(const std::string& path, std::string& trouble);
// Opens the folder `name` of `parent` without following a link, making it
// first (mode 0777 less the umask) when `make` and it is missing; the
// folder opened must be the one looked at. Sets `trouble` ("cannot make
// folder PATH: reason", or a refusal) otherwise.
unique_fd open_folder_at(const entry_at& folder, bool make, std::string& trouble);
// The same for each name of `below` (names joined by "/", "" for `top`
// itself) in turn, from `top` on.
unique_fd open_folder_below(int top, const std::string& top_path, std::string_view below, bool make,
                            std::string& trouble);
// The identity of the entry at the path `below` of `top`, its folders
// opened as above; nullopt when there is none or a folder on the way cannot
// be opened so.
std::optional<file_identity> identity_below(int top, std::string_view below, mode_t* mode = nullptr);

// Removes the entry, a folder with everything in it, through descriptors:
// links are removed, never followed, and a folder is emptied only when the
// one opened is the one looked at; with `expected`, only that entry is
// removed. For the batch's own staging folders and what it put there.
// Returns whether nothing is left.
bool remove_made_entry(const entry_at& entry, const std::optional<file_identity>& expected = std::nullopt);
// The names in an opened folder, "." and ".." aside.
std::vector<std::string> names_in(int folder);

// The largest records file, journal or staging list that the batch reads.
inline constexpr long long largest_own_file = 256LL << 20;
// Reads the whole of a file of the batch's own, which must be a regular
// file: returns "" with `text` empty when it cannot be opened (it is then
// taken as absent), the text when it is one, or, for a link, a FIFO, a
// device, a socket, a folder or a file larger than `largest_own_file`, the
// refusal (`what` names it).
std::string read_own_file(const entry_at& file, std::string_view what, std::optional<std::string>& text);
// Refuses anything but a regular file at the name (absent is fine); "" or
// the refusal.
std::string check_regular(const entry_at& file, std::string_view what);
// Writes `text` as the new file `temporary`, which takes the name of
// `file` only once it is complete; the name must be absent or a regular
// file (`what` names it). Returns "" or what failed.
std::string write_whole_file(const entry_at& file, const entry_at& temporary, std::string_view what,
                             std::string_view text);

// ---------------------------------------------------------------------------
// Sources and the modules in them.

struct source_tree {
    std::string given;     // as on the command line
    std::string absolute;  // tidied, from the current folder
    std::string name;      // its folder in DIR
    bool is_file = false;
    // Folders below it that could not be read: no record below one of them
    // is stale, since what they hold is not known.
    std::vector<std::string> unread_folders;
};

enum class module_result { listed, failed, skipped, stale, collision };
std::string_view result_name(module_result result);

struct module_entry {
    std::size_t source = 0;  // in the batch's sources
    std::string below;       // the path below the source; "" for a file source
    std::string key;         // the outputs' path in DIR, without the suffix
    bool is_folder = false;  // a folder that could not be read, not a module
    // The outcome, once there is one.
    bool done = false;
    module_result result = module_result::failed;
    std::string status;      // exit status, "signal N", or "" without a run
    std::string cause;       // a cause group, or ""
    std::string error;       // the last non-empty line of standard error
};

// Checks the sources and the output folder against each other (each source
// is there, names a folder of its own in DIR, and none lies inside another
// or the output folder, nor it inside one of them). Returns "" or why the
// batch refuses them.
std::string check_sources(const std::string& output, const std::string& current_folder,
                          std::vector<source_tree>& sources);
// Every module of the source (and each folder that cannot be read), in
// order of name within each folder.
void find_modules(source_tree& source, std::size_t index, bool all_files, std::vector<module_entry>& modules);
// Whether a file of this name is a module: it ends in ".mod" or begins with
// "mod.", in any case.
bool has_module_name(std::string_view name);

// ---------------------------------------------------------------------------
// Records of listed modules.

struct module_record {
    file_stamp module;
    std::string options;  // the options for brindle, as one field
    file_stamp brindle;
    output_stamp listing;
    std::optional<sample_folder_stamp> samples;
    std::optional<output_stamp> log;
    // A record of a batch from before records held the outputs' sizes and
    // times and the sample folder's entries: it has only their identities
    // (and the listing's size), and its module is listed again.
    bool identities_only = false;
};

// Records by key, as escaped in the records file.
using record_table = std::unordered_map<std::string, module_record>;

std::string record_line(const std::string& escaped_key, const module_record& record);
// Reads the records file and, after it, journals of batches that ended
// before they could fold them in. Lines that are not records are passed
// over: a module without a record is listed again, which is always safe.
void read_records(const std::string& text, record_table& records);
std::string records_text(const record_table& records);
// The options for brindle as one field of a record.
std::string options_field(const std::vector<std::string>& options);

// ---------------------------------------------------------------------------
// The run of a whole batch.

struct batch_setup {
    command_line line;
    brindle_options_scan scan;
    std::string brindle;      // the program that is run
    file_stamp brindle_stamp;
    std::string output;       // DIR, as given, trailing slashes taken off
    std::string records;      // DIR's folder of the batch's own
    int output_fd = -1;       // DIR, opened once
    int records_fd = -1;      // and its folder of the batch's own
    std::string id;           // unique to this batch
    unsigned jobs = 1;
    bool progress = false;
    std::vector<source_tree> sources;
};


struct batch_counts {
    std::size_t modules = 0;
    std::size_t listed = 0;
    std::size_t failed = 0;
    std::size_t skipped = 0;
};

// ---------------------------------------------------------------------------
// Setting up.

// The brindle to run: --brindle PATH (looked up on PATH without a "/"), or
// the one installed beside brindle-batch, else brindle on PATH; always an
// absolute path, since the runs start in their staging folders. Sets
// `trouble` when there is none to run.
std::string find_brindle(const command_line& line, const std::string& current_folder, std::string& trouble);

// What brindle says to the options, given a name that can never be a file:
// a refusal ends with a message of the command-line group.
struct probe_answer {
    bool refused = false;
    std::string messages;  // its standard error
    std::string trouble;   // it did not answer as brindle does, or ""
};
probe_answer probe_brindle(const std::string& brindle, const std::vector<std::string>& options);

unsigned processor_count();
std::string new_batch_id();
// Locks the output folder for this batch: the lock in the batch's own
// folder (a regular file), and DIR's own descriptor `output_fd` with flock,
// which no file replaced inside DIR gets round; "" or why it cannot.
std::string lock_output(int output_fd, int records_fd, const std::string& records);
// Reads the records, folds in the journals of batches that were killed, and
// removes their staging folders and temporary files; "" or what failed.
std::string clear_leftovers(const batch_setup& setup, record_table& records);

// ---------------------------------------------------------------------------
// The report.

struct stale_module {
    std::string key;   // escaped, as in the records
    std::string path;  // as the report shows it, not yet escaped
};
// The modules of the records that are gone from the sources of this batch
// while their listing is still there. Records of modules whose listing is
// gone as well are dropped.
// Whether the path `below` (names joined by "/") is `folder` or lies inside
// it; every path lies inside "".
bool lies_below(std::string_view below, const std::string& folder);
std::vector<stale_module> find_stale_modules(const batch_setup& setup, const std::vector<module_entry>& modules,
                                             record_table& records);
batch_counts count_results(const std::vector<module_entry>& modules, const std::vector<stale_module>& stale);
std::string report_text(const batch_setup& setup, const std::vector<module_entry>& modules,
                        const std::vector<stale_module>& stale);

// The line that ends every batch that started.
std::string summary_line(const batch_counts& counts, const std::string& output);

// The progress line: modules done of all, failed, modules a second, time
// left; `seconds` since the first run started, `runs` finished since.
std::string progress_line(std::size_t done, std::size_t total, std::size_t failed, std::size_t runs, double seconds);

// The signals that stop a batch: those that brindle answers by removing its
// unfinished file (every signal whose default action ends the process but
// SIGKILL and those of a crash), but SIGPIPE, which the batch ignores; and
// SIGQUIT, after which the batch ends with its core dump. run_modules
// blocks them, and they stay blocked: a stop signal that comes later is
// pending until the batch takes it.
sigset_t stop_signal_set();
// A stop signal that is pending, taken; or 0.
int take_stop_signal();

// Runs the modules, places what each run made, and fills in every module's
// outcome; returns the signal that interrupted the batch, or 0. Sets
// `trouble` when the runs could not start at all (then none ran).
int run_modules(const batch_setup& setup, std::vector<module_entry>& modules, record_table& records,
                std::string& trouble);

} // namespace batch
