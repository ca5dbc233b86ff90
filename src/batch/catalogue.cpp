#include "batch/catalogue.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <deque>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "batch/catalogue_schema.h"
#include "info/facts_record.h"
#include "info/gather.h"
#include "info/writers.h"
#include "misc/fatal.h"
#include "misc/text_format.h"
#include "run/option_grammar.h"

namespace batch {

namespace {

// The schema's version, as docs/catalogue.sql sets it in user_version.
constexpr int schema_version = 1;
// Modules written in one transaction: few enough that a stopped batch loses
// little, many enough that committing costs little.
constexpr std::size_t modules_a_transaction = 256;

// ---------------------------------------------------------------------------
// The database, through SQLite's C interface.

struct database_closer {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct statement_finaliser {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using database = std::unique_ptr<sqlite3, database_closer>;
using statement = std::unique_ptr<sqlite3_stmt, statement_finaliser>;

// A statement prepared once, its values bound by position from 1 on.
class prepared {
public:
    prepared(sqlite3* db, const char* sql, std::string& trouble) : db_(db)
    {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK && trouble.empty())
            trouble = sqlite3_errmsg(db);
        s_.reset(s);
    }
    prepared& text(std::string_view t)
    {
        // An empty text is "" and not NULL, which a null pointer would bind.
        sqlite3_bind_text64(s_.get(), ++at_, t.empty() ? "" : t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        return *this;
    }
    prepared& number(long long n)
    {
        sqlite3_bind_int64(s_.get(), ++at_, n);
        return *this;
    }
    prepared& none()
    {
        sqlite3_bind_null(s_.get(), ++at_);
        return *this;
    }
    template <typename T> prepared& maybe(const std::optional<T>& value)
    {
        if (!value)
            return none();
        if constexpr (std::is_same_v<T, std::string>)
            return text(*value);
        else
            return number(static_cast<long long>(*value));
    }
    prepared& fingerprint(const std::optional<digest>& d) { return d ? text(digest_text(*d)) : none(); }
    // Runs it through; "" or what failed.
    std::string run()
    {
        const int rc = sqlite3_step(s_.get());
        std::string trouble;
        if (rc != SQLITE_DONE && rc != SQLITE_ROW)
            trouble = sqlite3_errmsg(db_);
        rewind();
        return trouble;
    }
    // One row more, or false at the end.
    bool step() { return sqlite3_step(s_.get()) == SQLITE_ROW; }
    long long column_number(int k) { return sqlite3_column_int64(s_.get(), k); }
    std::string column_text(int k)
    {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s_.get(), k));
        return t == nullptr ? std::string() : std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(s_.get(), k)));
    }
    void rewind()
    {
        sqlite3_reset(s_.get());
        sqlite3_clear_bindings(s_.get());
        at_ = 0;
    }

private:
    sqlite3* db_;
    statement s_;
    int at_ = 0;
};

std::string execute(sqlite3* db, const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return {};
    std::string trouble = message != nullptr ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return trouble;
}

// Opens the database, never through a link, and gives it the schema.
database open_catalogue(const std::string& path, std::string& trouble)
{
    trouble = check_catalogue_path(path);
    if (!trouble.empty())
        return {};
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW |
                                                              SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    database db(raw);
    if (rc != SQLITE_OK) {
        trouble = "cannot open the catalogue " + path + ": " + (raw != nullptr ? sqlite3_errmsg(raw) : "out of memory");
        return {};
    }
    sqlite3_extended_result_codes(db.get(), 1);
    sqlite3_busy_timeout(db.get(), 10000);
    std::string why;
    int version = 0;
    {
        prepared v(db.get(), "PRAGMA user_version", why);
        if (why.empty() && v.step())
            version = static_cast<int>(v.column_number(0));
        else if (why.empty())
            why = sqlite3_errmsg(db.get());
    }
    if (why.empty() && version != 0 && version != schema_version)
        why = "its schema is version " + decimal(static_cast<long long>(version)) + ", not " +
              decimal(static_cast<long long>(schema_version)) + " as this brindle-batch's";
    // A catalogue gets its version with its tables, in one transaction: a
    // database without one that holds anything is another program's, and
    // is left as it is.
    if (why.empty() && version == 0) {
        prepared objects(db.get(), "SELECT count(*) FROM sqlite_schema", why);
        if (why.empty() && !objects.step())
            why = sqlite3_errmsg(db.get());
        else if (why.empty() && objects.column_number(0) != 0)
            why = "it holds tables that are not a catalogue's";
    }
    // The rollback journal (SQLite's default), beside the database.
    if (why.empty())
        why = execute(db.get(), "PRAGMA foreign_keys = ON; PRAGMA journal_mode = DELETE");
    // Taken for writing at once, so that a transaction of another batch on
    // the same catalogue is waited for: a reading transaction that has to
    // write would fail at once instead.
    if (why.empty()) {
        const std::string schema = "BEGIN IMMEDIATE; " + std::string(catalogue_schema) + " COMMIT;";
        why = execute(db.get(), schema.c_str());
    }
    if (!why.empty()) {
        trouble = "cannot use the catalogue " + path + ": " + why;
        return {};
    }
    return db;
}

// ---------------------------------------------------------------------------
// What the catalogue knows of each module already.

struct known_module {
    long long id = 0;
    long long device = 0;
    long long inode = 0;
    std::string modified;
    std::string changed;
    std::string options;
    bool stale = false;
};

// The reader's options among those for brindle: -c, -i and -t, read as brindle
// reads them (a value that gives no count leaves the one before), as one
// text ("" for none), and their values; or brindle's refusal of counts out
// of its range, which every module of the batch then gets.
struct reader_options {
    int channels = 0;
    int instruments = 0;
    bool other_tags = false;  // -t, which detection alone reads
    std::string text;
    std::string refusal;
};

reader_options reader_options_of(const std::vector<std::string>& options)
{
    reader_options r;
    scanned_count channels;
    scanned_count instruments;
    for (std::size_t i = 0; i < options.size(); ++i) {
        const std::string& arg = options[i];
        const char letter = option_letter(arg);
        if (!option_takes_value(arg) || i + 1 >= options.size())
            continue;
        const std::string& value = options[++i];
        if (letter != 'c' && letter != 'i')
            continue;
        scanned_count n = scan_count(value.c_str());
        if (n.scanned)
            (letter == 'c' ? channels : instruments) = std::move(n);
    }
    if (channel_count_refused(channels.value)) {
        r.refusal = text_of(bad_channel_count, channels.text.c_str());
        return r;
    }
    if (instrument_count_refused(channels.value, instruments.value)) {
        r.refusal = text_of(bad_instrument_count, instruments.text.c_str(), max_instruments);
        return r;
    }
    r.channels = static_cast<int>(channels.value);
    r.instruments = channels.value != 0 ? static_cast<int>(instruments.value) : 0;
    if (r.channels != 0)
        r.text = "-c " + decimal(static_cast<long long>(r.channels)) + " -i " +
                 decimal(static_cast<long long>(r.instruments));
    // With -c detection does not run, and -t changes nothing.
    if (r.channels == 0 && scan_brindle_options(options).other_tags) {
        r.other_tags = true;
        r.text = "-t";
    }
    return r;
}

// ---------------------------------------------------------------------------
// Reading modules in child processes: a few readers, each reading module
// after module as the batch sends it their paths, since starting a process
// for each costs more than reading a small module. The reader ends a
// reader's process when it refuses a module (through fatal, with brindle's
// message on standard error): the batch takes the refusal from there and
// starts another reader.

struct module_to_read {
    std::size_t module = 0;  // in the batch's modules
    std::string path;
    file_stamp stamp;
};

struct reader_process {
    pid_t pid = -1;
    unique_fd requests;       // paths to it, each as its length (8 bytes) and its bytes
    unique_fd records;        // facts records from it, framed the same way
    unique_fd messages_fd;    // its standard error
    std::string received;
    std::string messages;
    std::deque<std::size_t> reading;  // sent to it, in the modules to read, in order
};

// Paths a reader holds at a time: a few, so that it need not wait for the
// batch between two modules.
constexpr std::size_t readings_ahead = 4;

constexpr std::size_t frame_header = 8;

std::string framed(std::string_view bytes)
{
    std::string out(frame_header, '\0');
    std::uint64_t n = bytes.size();
    for (std::size_t k = 0; k < frame_header; ++k, n >>= 8)
        out[k] = static_cast<char>(n & 0xFF);
    out.append(bytes);
    return out;
}

// The first whole frame of `buffer`, taken out of it; nullopt while it is
// not all there.
std::optional<std::string> take_frame(std::string& buffer)
{
    if (buffer.size() < frame_header)
        return std::nullopt;
    std::uint64_t n = 0;
    for (std::size_t k = frame_header; k-- > 0;)
        n = (n << 8) | static_cast<unsigned char>(buffer[k]);
    if (n > buffer.size() - frame_header)
        return std::nullopt;
    std::string frame = buffer.substr(frame_header, static_cast<std::size_t>(n));
    buffer.erase(0, frame_header + static_cast<std::size_t>(n));
    return frame;
}

bool read_exactly(int fd, char* into, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::read(fd, into, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        into += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The reader's process: a module's facts for each path that comes, until
// the batch closes the requests or the reader refuses a module.
[[noreturn]] void serve_readings(const reader_options& options, int requests, int records, int err)
{
    // A reader left behind by a batch that was killed ends with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const sigset_t stop = stop_signal_set();
    ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    if (::dup2(err, STDERR_FILENO) < 0)
        ::_exit(2);
    for (;;) {
        char header[frame_header];
        if (!read_exactly(requests, header, frame_header))
            ::_exit(0);
        std::uint64_t n = 0;
        for (std::size_t k = frame_header; k-- > 0;)
            n = (n << 8) | static_cast<unsigned char>(header[k]);
        if (n > 1u << 20)
            ::_exit(2);
        std::string path(static_cast<std::size_t>(n), '\0');
        if (!read_exactly(requests, path.data(), path.size()))
            ::_exit(2);
        // Counts that brindle refuses refuse every module, with brindle's message.
        if (!options.refusal.empty())
            fatal("%s", options.refusal.c_str());
        const module_facts facts =
            gather_facts_with_layout(path.c_str(), options.channels, options.instruments, options.other_tags);
        if (!write_all(records, framed(facts_record(facts))))
            ::_exit(2);
    }
}

// Starts a reader; the descriptors of the other readers are closed in its
// process, so that each pipe ends when its own two ends are closed.
bool start_reader(reader_process& r, const std::vector<reader_process>& readers, const reader_options& options,
                  std::string& trouble)
{
    int requests[2] = {-1, -1};
    int records[2] = {-1, -1};
    int err[2] = {-1, -1};
    const bool piped = ::pipe2(requests, O_CLOEXEC) == 0 && ::pipe2(records, O_CLOEXEC) == 0 &&
                       ::pipe2(err, O_CLOEXEC) == 0;
    unique_fd ends[6] = {unique_fd(requests[0]), unique_fd(requests[1]), unique_fd(records[0]),
                         unique_fd(records[1]),  unique_fd(err[0]),      unique_fd(err[1])};
    if (!piped) {
        trouble = "cannot make a pipe: " + error_text(errno);
        return false;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        trouble = "cannot start a process: " + error_text(errno);
        return false;
    }
    if (pid == 0) {
        for (const reader_process& other : readers)
            for (const unique_fd* fd : {&other.requests, &other.records, &other.messages_fd})
                if (*fd)
                    ::close(fd->get());
        serve_readings(options, ends[0].get(), ends[3].get(), ends[5].get());
    }
    r = reader_process{};
    r.pid = pid;
    r.requests = std::move(ends[1]);
    r.records = std::move(ends[2]);
    r.messages_fd = std::move(ends[4]);
    return true;
}

// Reads what is there on one of a reader's pipes; closes it at its end.
void drain_some(unique_fd& fd, std::string& into)
{
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fd.reset();
        else
            into.append(buffer, static_cast<std::size_t>(n));
        return;
    }
}

// Ends a reader and waits for it; its wait status.
int end_reader(reader_process& r, bool kill_it)
{
    r.requests.reset();
    if (kill_it)
        ::kill(r.pid, SIGKILL);
    int wait_status = 0;
    while (::waitpid(r.pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    r.pid = -1;
    return wait_status;
}

// ---------------------------------------------------------------------------
// Writing a module's rows.

class catalogue_writer {
public:
    catalogue_writer(sqlite3* db, std::string& trouble)
        : db_(db),
          remove_(db, "DELETE FROM modules WHERE key = ?", trouble),
          module_(db,
                  "INSERT INTO modules (path, key, size, sha256, sha256_without_names, tag, channels, "
                  "instrument_count, instruments_with_data, song_length, restart, played_patterns, stored_patterns, "
                  "bytes_after_samples, period_min, period_max, notes_outside_octaves, duration_ms, sequence_count, "
                  "vblank_duration_ms, refusal, stale, file_device, file_inode, file_modified, file_changed, "
                  "reader_options) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?, "
                  "?, ?)",
                  trouble),
          instrument_(db,
                      "INSERT INTO instruments (module, instrument, name, length, finetune, volume, loop_start, "
                      "loop_length, stored_loop_start, stored_loop_length, sha256) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
                      "?, ?, ?)",
                      trouble),
          sequence_(db,
                    "INSERT INTO sequences (module, number, start_position, duration_ms, loops_to) "
                    "VALUES (?, ?, ?, ?, ?)",
                    trouble),
          repair_(db, "INSERT INTO repairs (module, kind, instrument) VALUES (?, ?, ?)", trouble),
          effect_(db, "INSERT INTO effects (module, name, count) VALUES (?, ?, ?)", trouble),
          stale_(db, "UPDATE modules SET stale = 1 WHERE id = ?", trouble)
    {
    }

    // The module's rows in place of those it had; "" or what failed.
    // (The database is used by the batch's main thread alone.)
    std::string write(const module_entry& m, const std::string& path, const file_stamp& stamp,
                      const std::string& options, const module_facts& f, bool had_rows)
    {
        std::string trouble = had_rows ? remove_.text(m.key).run() : std::string();
        if (!trouble.empty())
            return trouble;
        module_.text(path).text(m.key).maybe(f.size).fingerprint(f.sha256).fingerprint(f.sha256_without_names);
        module_.maybe(f.tag);
        const bool read = !f.refusal;
        const auto fact = [&](long long n) -> prepared& { return read ? module_.number(n) : module_.none(); };
        fact(f.channels);
        fact(f.instrument_count);
        fact(f.instruments_with_data);
        fact(f.song_length);
        module_.maybe(f.restart);
        fact(f.played_patterns);
        fact(f.stored_patterns);
        fact(static_cast<long long>(f.bytes_after_samples));
        module_.maybe(f.period_min).maybe(f.period_max);
        fact(static_cast<long long>(f.notes_outside_octaves));
        if (f.sequences.empty())
            module_.none();
        else
            module_.number(static_cast<long long>(f.sequences.front().duration_ms));
        fact(static_cast<long long>(f.sequences.size()));
        module_.maybe(f.vblank_duration_ms).maybe(f.refusal);
        module_.number(static_cast<long long>(stamp.device)).number(static_cast<long long>(stamp.inode));
        module_.text(stamp.modified).text(stamp.changed).text(options);
        trouble = module_.run();
        if (!trouble.empty())
            return trouble;
        const long long id = sqlite3_last_insert_rowid(db_);
        for (const instrument_facts& i : f.instruments) {
            if (!i.sha256)
                continue;
            instrument_.number(id).number(i.index).text(i.name).number(i.length).number(i.finetune).number(i.volume);
            instrument_.number(i.loop_start).number(i.loop_length).number(i.stored_loop_start);
            instrument_.number(i.stored_loop_length).fingerprint(i.sha256);
            if (trouble.empty())
                trouble = instrument_.run();
        }
        long long number = 0;
        for (const sequence_time& s : f.sequences) {
            sequence_.number(id).number(number++).number(s.start_position);
            sequence_.number(static_cast<long long>(s.duration_ms));
            if (s.loops_to < 0)
                sequence_.none();
            else
                sequence_.number(s.loops_to);
            if (trouble.empty())
                trouble = sequence_.run();
        }
        for (const repair_facts& r : f.repairs) {
            repair_.number(id).text(r.kind);
            if (r.instrument < 0)
                repair_.none();
            else
                repair_.number(r.instrument);
            if (trouble.empty())
                trouble = repair_.run();
        }
        for (const effect_count& e : f.effects) {
            effect_.number(id).text(e.name).number(static_cast<long long>(e.count));
            if (trouble.empty())
                trouble = effect_.run();
        }
        return trouble;
    }

    std::string mark_stale(long long id) { return stale_.number(id).run(); }

private:
    sqlite3* db_;
    prepared remove_;
    prepared module_;
    prepared instrument_;
    prepared sequence_;
    prepared repair_;
    prepared effect_;
    prepared stale_;
};

// Whether the catalogue's key names a module that this batch would have
// found, were it still there: one below a source of this batch, and not
// below a folder of it that could not be read.
bool gone_from_sources(const batch_setup& setup, const std::string& key)
{
    const std::size_t slash = key.find('/');
    const std::string top = key.substr(0, slash);
    const std::string below = slash == std::string::npos ? std::string() : key.substr(slash + 1);
    for (const source_tree& s : setup.sources) {
        if (s.name != top)
            continue;
        for (const std::string& folder : s.unread_folders)
            if (lies_below(below, folder))
                return false;
        return true;
    }
    return false;
}

} // namespace

bool catalogue_built() { return true; }

std::string check_catalogue_path(const std::string& path)
{
    for (const std::string& name : {path, path + "-journal"}) {
        struct stat seen {};
        if (::lstat(name.c_str(), &seen) != 0)
            continue;
        if (!S_ISREG(seen.st_mode))
            return refusal_text(name == path ? "the catalogue" : "the catalogue's journal", name,
                                kind_name(seen.st_mode));
    }
    return {};
}

namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The name that the folder `inner` has in the folder `outer`, or "".
std::string name_in(int outer, const struct stat& inner)
{
    const int own = ::dup(outer);
    if (own < 0)
        return {};
    DIR* listing = ::fdopendir(own);
    if (listing == nullptr) {
        ::close(own);
        return {};
    }
    std::string name;
    while (const dirent* entry = ::readdir(listing)) {
        struct stat seen {};
        const std::string_view candidate = entry->d_name;
        if (entry->d_ino != inner.st_ino || candidate == "." || candidate == "..")
            continue;
        if (::fstatat(outer, entry->d_name, &seen, AT_SYMLINK_NOFOLLOW) == 0 && same_file(seen, inner)) {
            name = candidate;
            break;
        }
    }
    ::closedir(listing);
    return name;
}

} // namespace

std::string check_catalogue_place(const std::string& path, int output_fd, const std::string& output,
                                  const std::vector<source_tree>& sources)
{
    struct stat dir {};
    if (::fstat(output_fd, &dir) != 0)
        return {};
    // From the catalogue's folder up to the root, each folder with the name
    // of what below it leads to the catalogue: in DIR, that name must be
    // none of the batch's own.
    // A folder that is not there yet (a folder of listings, before the
    // first listing) stands for the catalogue, from the one above it.
    std::string folder = path;
    std::string name;
    unique_fd at;
    while (!at) {
        const std::size_t slash = folder.rfind('/');
        name = slash == std::string::npos ? folder : folder.substr(slash + 1);
        folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
        at.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!at && (errno != ENOENT || slash == std::string::npos || slash == 0))
            return {};
    }
    while (at && !name.empty()) {
        struct stat here {};
        if (::fstat(at.get(), &here) != 0)
            return {};
        if (same_file(here, dir)) {
            bool own = name == report_name || name == records_folder_name;
            for (const source_tree& s : sources)
                own = own || name == s.name;
            if (!own)
                return {};
            return "refused the catalogue " + path + ": it would be among the batch's own outputs in " + output;
        }
        unique_fd up(::openat(at.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat above {};
        if (!up || ::fstat(up.get(), &above) != 0 || same_file(above, here))
            return {};
        name = name_in(up.get(), here);
        at = std::move(up);
    }
    return {};
}

int update_catalogue(const batch_setup& setup, const std::vector<module_entry>& modules, catalogue_counts& counts,
                     std::string& trouble)
{
    // Stop signals wait until the batch takes them between two modules (a
    // batch that listed has blocked them already).
    const sigset_t stop = stop_signal_set();
    ::sigprocmask(SIG_BLOCK, &stop, nullptr);
    // A reader that refused a module ends with its pipe; writing the next
    // path to it must fail, not end the batch.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    const std::string& path = *setup.line.catalogue;
    database db = open_catalogue(path, trouble);
    if (!db)
        return 0;
    const auto failed = [&](const std::string& why) {
        trouble = "cannot write the catalogue " + path + ": " + why;
        return 0;
    };
    std::string why;
    std::unordered_map<std::string, known_module> known;
    {
        prepared rows(db.get(),
                      "SELECT key, id, file_device, file_inode, file_modified, file_changed, reader_options, stale "
                      "FROM modules",
                      why);
        while (why.empty() && rows.step())
            known[rows.column_text(0)] = {rows.column_number(1), rows.column_number(2), rows.column_number(3),
                                          rows.column_text(4),   rows.column_text(5),   rows.column_text(6),
                                          rows.column_number(7) != 0};
    }
    if (!why.empty())
        return failed(why);
    catalogue_writer writer(db.get(), why);
    if (!why.empty())
        return failed(why);
    const reader_options options = reader_options_of(setup.line.brindle_options);

    // The modules to read: those the catalogue lacks, or holds with another
    // stamp or other options, or marked stale.
    std::vector<module_to_read> to_read;
    std::unordered_set<std::string> seen;
    for (std::size_t i = 0; i < modules.size(); ++i) {
        const module_entry& m = modules[i];
        if (m.is_folder)
            continue;
        seen.insert(m.key);
        module_to_read r;
        r.module = i;
        r.path = joined(setup.sources[m.source].given, m.below);
        const std::optional<file_stamp> stamp = stamp_of(r.path);
        if (stamp)
            r.stamp = *stamp;
        const auto k = known.find(m.key);
        if (!setup.line.force && stamp && k != known.end() && !k->second.stale &&
            k->second.device == static_cast<long long>(stamp->device) &&
            k->second.inode == static_cast<long long>(stamp->inode) && k->second.modified == stamp->modified &&
            k->second.changed == stamp->changed && k->second.options == options.text) {
            ++counts.kept;
            continue;
        }
        to_read.push_back(std::move(r));
    }

    // Each module's rows are written as its facts come, whole modules to a
    // transaction.
    std::size_t in_transaction = 0;
    const auto commit = [&]() {
        if (in_transaction > 0 && why.empty())
            why = execute(db.get(), "COMMIT");
        in_transaction = 0;
    };
    const auto write_module = [&](const module_to_read& r, const module_facts& facts) {
        if (in_transaction == 0 && why.empty())
            why = execute(db.get(), "BEGIN IMMEDIATE");
        if (why.empty())
            why = writer.write(modules[r.module], r.path, r.stamp, options.text, facts,
                               known.count(modules[r.module].key) != 0);
        ++counts.read;
        if (++in_transaction >= modules_a_transaction)
            commit();
    };

    int stopped_by = 0;
    std::size_t next = 0;
    std::size_t done = 0;
    // Modules sent to a reader that ended before it came to them.
    std::vector<std::size_t> again;
    std::vector<reader_process> readers(std::min<std::size_t>(setup.jobs == 0 ? 1 : setup.jobs, to_read.size()));
    while (why.empty() && stopped_by == 0 && done < to_read.size()) {
        // Every reader alive and busy while there is work.
        for (reader_process& r : readers) {
            while (why.empty() && (r.pid < 0 || r.requests) && r.reading.size() < readings_ahead &&
                   (!again.empty() || next < to_read.size())) {
                const std::size_t k = again.empty() ? next : again.back();
                std::string start_trouble;
                if (r.pid < 0 && !start_reader(r, readers, options, start_trouble)) {
                    why = "cannot read " + to_read[k].path + ": " + start_trouble;
                    break;
                }
                // The paths are short: the pipe takes them without waiting.
                // A reader that refused a module has ended, and its pipe
                // with it: the path waits for the next reader, once the
                // refusal is taken. One that ends before its first path is
                // broken.
                if (!write_all(r.requests.get(), framed(to_read[k].path))) {
                    if (r.reading.empty())
                        why = "cannot read " + to_read[k].path + ": the reading process does not answer";
                    r.requests.reset();
                    break;
                }
                r.reading.push_back(k);
                if (again.empty())
                    ++next;
                else
                    again.pop_back();
            }
        }
        std::vector<pollfd> fds;
        for (const reader_process& r : readers) {
            fds.push_back({r.records ? r.records.get() : -1, POLLIN, 0});
            fds.push_back({r.messages_fd ? r.messages_fd.get() : -1, POLLIN, 0});
        }
        if (why.empty() && ::poll(fds.data(), fds.size(), 50) < 0 && errno != EINTR)
            why = "cannot wait for the readings: " + error_text(errno);
        stopped_by = take_stop_signal();
        for (std::size_t j = 0; j < readers.size() && why.empty() && stopped_by == 0; ++j) {
            reader_process& r = readers[j];
            if (r.pid < 0 && r.reading.empty())
                continue;
            if (fds[2 * j].revents != 0 && r.records)
                drain_some(r.records, r.received);
            if (fds[2 * j + 1].revents != 0 && r.messages_fd)
                drain_some(r.messages_fd, r.messages);
            // Only the last line counts, the reader's message when it ends:
            // what came before is let go.
            if (r.messages.size() > (64u << 10))
                r.messages.erase(0, r.messages.size() - (4u << 10));
            while (!r.reading.empty()) {
                const std::optional<std::string> frame = take_frame(r.received);
                if (!frame)
                    break;
                const module_to_read& m = to_read[r.reading.front()];
                std::optional<module_facts> facts = read_facts_record(*frame);
                r.reading.pop_front();
                ++done;
                if (facts) {
                    write_module(m, *facts);
                } else {
                    // Bytes it cannot have written: the reading broke, and
                    // the modules after it go to another reader.
                    end_reader(r, true);
                    std::string broken;
                    write_module(m, unread_module_facts(m.path, 2 << 8, {}, broken));
                    ++counts.broken;
                    again.insert(again.end(), r.reading.rbegin(), r.reading.rend());
                    r = reader_process{};
                    break;
                }
            }
            // A reader that ended: the module it was reading was refused,
            // or its reading broke.
            if (!r.records) {
                while (r.messages_fd)
                    drain_some(r.messages_fd, r.messages);
                const int wait_status = r.pid > 0 ? end_reader(r, false) : 2 << 8;
                if (!r.reading.empty()) {
                    const module_to_read& m = to_read[r.reading.front()];
                    std::string broken;
                    write_module(m, unread_module_facts(m.path, wait_status, r.messages, broken));
                    ++(broken.empty() ? counts.refused : counts.broken);
                    ++done;
                    r.reading.pop_front();
                }
                // The modules after it, to another reader.
                again.insert(again.end(), r.reading.rbegin(), r.reading.rend());
                r = reader_process{};
            }
        }
    }
    // The readers end; when the batch stops or fails, the modules they were
    // reading keep the rows they had.
    for (reader_process& r : readers)
        if (r.pid > 0)
            end_reader(r, true);
    if (why.empty())
        commit();
    else
        execute(db.get(), "ROLLBACK");

    // Rows of modules gone from this batch's sources are marked stale, when
    // the batch found all it had to.
    if (why.empty() && stopped_by == 0) {
        why = execute(db.get(), "BEGIN IMMEDIATE");
        for (const auto& [key, k] : known) {
            if (!why.empty())
                break;
            if (k.stale || seen.count(key) != 0 || !gone_from_sources(setup, key))
                continue;
            why = writer.mark_stale(k.id);
            ++counts.stale;
        }
        if (why.empty())
            why = execute(db.get(), "COMMIT");
        else
            execute(db.get(), "ROLLBACK");
    }
    if (!why.empty())
        failed(why);
    return stopped_by;
}

std::string catalogue_summary_line(const catalogue_counts& counts, const std::string& path)
{
    std::string line = std::string(program_name) + ": catalogue " + path + ": " +
                       decimal(static_cast<unsigned long long>(counts.read)) + " modules read (" +
                       decimal(static_cast<unsigned long long>(counts.refused)) + " refused";
    if (counts.broken > 0)
        line += ", " + decimal(static_cast<unsigned long long>(counts.broken)) + " whose reading failed";
    return line + "), " + decimal(static_cast<unsigned long long>(counts.kept)) + " kept, " +
           decimal(static_cast<unsigned long long>(counts.stale)) + " marked stale\n";
}

} // namespace batch
