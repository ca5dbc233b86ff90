// brindle-batch --catalog: the database of an archive with duplicates,
// re-titled copies, shared samples, repairs, several tunes and a broken
// file answers the archivist's queries; it resumes as the listings do; it
// refuses what is not a regular file at its path; and a batch stopped or
// killed half-way leaves only whole modules in it.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "modkit/mod_builder.h"
#include "support/batch_run.h"
#include "support/run_binary.h"

namespace {

namespace fs = std::filesystem;
using modtest::temp_dir;

// The rows of a query, each as its columns joined by "|", NULL as "NULL".
std::vector<std::string> rows_of(const std::string& database, const std::string& sql)
{
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        ADD_FAILURE() << "cannot open " << database;
        return rows;
    }
    // A batch just killed leaves its catalogue's process to the kernel for
    // a moment, with the database still locked: wait for it as a next batch
    // does.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
    } else {
        while (sqlite3_step(s) == SQLITE_ROW) {
            std::string row;
            for (int k = 0; k < sqlite3_column_count(s); ++k) {
                const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, k));
                if (k > 0)
                    row += '|';
                row += t == nullptr ? "NULL" : t;
            }
            rows.push_back(row);
        }
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rows;
}

std::vector<std::uint8_t> ramp(std::size_t bytes, int step)
{
    std::vector<std::uint8_t> data(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<std::uint8_t>(static_cast<int>(i) * step);
    return data;
}

// A tune: `lead` as its first instrument's bytes, and its own second
// instrument; one note of each.
modbuild::mod_builder tune(const std::string& title, const std::vector<std::uint8_t>& lead, int own)
{
    modbuild::mod_builder b;
    b.song_name(title).sample(0, "lead", 32).sample_data(0, lead).sample(1, "own " + title, 16);
    b.sample_data(1, ramp(32, own));
    b.note(0, 0, 0, 1, 428).note(0, 8, 1, 2, 214, 0xC, 40);
    return b;
}

// The archive: a.mod; copy/a.mod the same bytes; retitled.mod a with
// other names; shares.mod another tune with a's lead; loud.mod with a
// volume of 80, which the reader repairs; two-tunes.mod, whose position 1
// no sequence from 0 reaches; broken.mod, no module at all.
void build_archive(const std::string& music)
{
    fs::create_directories(music + "/copy");
    const std::vector<std::uint8_t> lead = ramp(64, 3);
    ASSERT_TRUE(tune("alpha", lead, 5).write(music + "/a.mod"));
    fs::copy_file(music + "/a.mod", music + "/copy/a.mod");
    modbuild::mod_builder retitled = tune("alpha", lead, 5);
    retitled.song_name("beta").sample(0, "melody", 32).sample(1, "own alpha!", 16);
    ASSERT_TRUE(retitled.write(music + "/retitled.mod"));
    modbuild::mod_builder shares = tune("gamma", lead, 7);
    shares.note(0, 16, 2, 1, 320, 0xF, 3);
    ASSERT_TRUE(shares.write(music + "/shares.mod"));
    modbuild::mod_builder loud = tune("delta", ramp(64, 11), 9);
    loud.sample(1, "own delta", 16, 0, 80);
    ASSERT_TRUE(loud.write(music + "/loud.mod"));
    modbuild::mod_builder two = tune("epsilon", ramp(64, 13), 2);
    two.patterns(2).song({0, 1});
    two.note(0, 0, 0, 1, 428, 0xB, 0);  // back to position 0: position 1 is a tune of its own
    two.note(1, 0, 0, 2, 214, 0xF, 2);
    ASSERT_TRUE(two.write(music + "/two-tunes.mod"));
    ASSERT_TRUE(modtest::write_file(music + "/broken.mod", "not a module\n"));
}

struct catalogued_archive {
    temp_dir t;
    std::string db = t / "cat.sqlite";
    modtest::run_result batch;

    explicit catalogued_archive(const std::vector<std::string>& more = {})
    {
        build_archive(t / "music");
        std::vector<std::string> args{"--no-progress", "--catalog", db, "-o", t / "out", "music"};
        args.insert(args.begin(), more.begin(), more.end());
        modtest::run_options opts;
        opts.cwd = t.path();
        batch = modtest::run_batch(args, opts);
    }
};

struct query_case {
    const char* label;
    const char* sql;
    std::vector<std::string> rows;
};
std::ostream& operator<<(std::ostream& os, const query_case& c) { return os << c.label; }

class ArchivistQuery : public ::testing::TestWithParam<query_case> {};

TEST_P(ArchivistQuery, GivesTheExpectedRows)
{
    const catalogued_archive archive;
    ASSERT_EQ(archive.batch.status, 1) << archive.batch.err;  // broken.mod fails its listing
    EXPECT_EQ(rows_of(archive.db, GetParam().sql), GetParam().rows);
}

const query_case query_cases[] = {
    {"DuplicatesByContent",
     "SELECT path FROM modules WHERE sha256 IN (SELECT sha256 FROM modules GROUP BY sha256 HAVING count(*) > 1) "
     "ORDER BY sha256, path",
     {"music/a.mod", "music/copy/a.mod"}},
    {"RetitledCopies",
     "SELECT a.path, b.path FROM modules a JOIN modules b ON a.sha256_without_names = b.sha256_without_names "
     "AND a.sha256 <> b.sha256 AND a.path < b.path ORDER BY 1, 2",
     {"music/a.mod|music/retitled.mod", "music/copy/a.mod|music/retitled.mod"}},
    {"EveryModuleUsingASample",
     "SELECT m.path, i.instrument, i.name FROM instruments i JOIN modules m ON m.id = i.module WHERE i.sha256 = "
     "(SELECT i2.sha256 FROM instruments i2 JOIN modules m2 ON m2.id = i2.module WHERE m2.path = 'music/a.mod' "
     "AND i2.instrument = 0) ORDER BY m.path",
     {"music/a.mod|0|lead", "music/copy/a.mod|0|lead", "music/retitled.mod|0|melody", "music/shares.mod|0|lead"}},
    {"CountsByTagAndChannels",
     "SELECT tag, channels, count(*) FROM modules WHERE refusal IS NULL GROUP BY tag, channels",
     {"M.K.|4|6"}},
    {"RepairedAndRefusedModules",
     "SELECT m.path, r.kind, r.instrument FROM repairs r JOIN modules m ON m.id = r.module "
     "UNION ALL SELECT path, 'refused', refusal FROM modules WHERE refusal IS NOT NULL ORDER BY 1",
     {"music/broken.mod|refused|Badly formed MOD file: cant read tag", "music/loud.mod|volume|1"}},
    {"LongestSongs",
     "SELECT path, duration_ms FROM modules WHERE duration_ms IS NOT NULL ORDER BY duration_ms DESC, path LIMIT 2",
     {"music/a.mod|7680", "music/copy/a.mod|7680"}},
    {"ModulesWithSeveralTunes",
     "SELECT m.path, s.number, s.start_position, s.duration_ms, s.loops_to FROM sequences s JOIN modules m "
     "ON m.id = s.module WHERE m.sequence_count > 1 ORDER BY m.path, s.number",
     {"music/two-tunes.mod|0|0|120|0", "music/two-tunes.mod|1|1|2560|NULL"}},
    {"InstrumentsWithDataOnly",
     "SELECT count(*), sum(length) FROM instruments", {"12|576"}},
};
INSTANTIATE_TEST_SUITE_P(Catalogue, ArchivistQuery, ::testing::ValuesIn(query_cases),
                         [](const auto& c) { return std::string(c.param.label); });

TEST(Catalogue, ReportAndListingsAreThoseOfABatchWithoutIt)
{
    const catalogued_archive with;
    modtest::run_options opts;
    opts.cwd = with.t.path();
    const std::string plain = with.t / "plain";
    const modtest::run_result without = modtest::run_batch({"--no-progress", "-o", plain, "music"}, opts);
    EXPECT_EQ(modtest::read_file(with.t / "out/report.tsv"), modtest::read_file(plain + "/report.tsv"));
    for (const std::string listing : {"a.mod.dis", "loud.mod.dis", "two-tunes.mod.dis"})
        EXPECT_EQ(modtest::read_file(with.t / ("out/music/" + listing)), modtest::read_file(plain + "/music/" + listing));
    EXPECT_EQ(with.batch.status, without.status);
    // The batch's own lines, then the catalogue's.
    std::string expected = without.err;
    expected.replace(expected.find(plain), plain.size(), with.t / "out");
    EXPECT_EQ(with.batch.err, expected + "brindle-batch: catalogue " + with.db +
                                  ": 7 modules read (1 refused), 0 kept, 0 marked stale\n");
}

TEST(Catalogue, ResumeKeepsUnchangedRowsReplacesChangedOnesAndMarksRemovedStale)
{
    const catalogued_archive archive;
    const std::string ids = "SELECT path, id, stale FROM modules ORDER BY path";
    const std::vector<std::string> before = rows_of(archive.db, ids);
    const std::string music = archive.t / "music";
    fs::remove(music + "/shares.mod");
    ASSERT_TRUE(tune("changed", ramp(64, 17), 1).write(music + "/loud.mod"));
    modtest::run_options opts;
    opts.cwd = archive.t.path();
    const std::vector<std::string> args{"--no-progress", "--catalog", archive.db, "-o", archive.t / "out", "music"};
    const modtest::run_result again = modtest::run_batch(args, opts);
    EXPECT_NE(again.err.find(": catalogue " + archive.db + ": 1 modules read (0 refused), 5 kept, 1 marked stale\n"),
              std::string::npos)
        << again.err;
    std::vector<std::string> after = rows_of(archive.db, ids);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t k = 0; k < after.size(); ++k) {
        if (after[k].rfind("music/loud.mod|", 0) == 0)
            EXPECT_NE(after[k], before[k]);  // a new row
        else if (after[k].rfind("music/shares.mod|", 0) == 0)
            EXPECT_EQ(after[k], before[k].substr(0, before[k].size() - 1) + "1");  // the same row, stale
        else
            EXPECT_EQ(after[k], before[k]);
    }
    EXPECT_EQ(rows_of(archive.db, "SELECT count(*) FROM repairs"), std::vector<std::string>{"0"});
    EXPECT_EQ(rows_of(archive.db, "SELECT name FROM instruments i JOIN modules m ON m.id = i.module "
                                  "WHERE m.path = 'music/loud.mod' ORDER BY instrument"),
              (std::vector<std::string>{"lead", "own changed"}));

    // The module back: read again, no longer stale; a third batch keeps all.
    ASSERT_TRUE(tune("gamma", ramp(64, 3), 7).write(music + "/shares.mod"));
    EXPECT_NE(modtest::run_batch(args, opts).err.find(": 1 modules read (0 refused), 6 kept, 0 marked stale\n"),
              std::string::npos);
    EXPECT_EQ(rows_of(archive.db, "SELECT count(*) FROM modules WHERE stale"), std::vector<std::string>{"0"});
    EXPECT_NE(modtest::run_batch(args, opts).err.find(": 0 modules read (0 refused), 7 kept, 0 marked stale\n"),
              std::string::npos);
    // --force reads every module again.
    std::vector<std::string> forced = args;
    forced.insert(forced.begin(), "--force");
    EXPECT_NE(modtest::run_batch(forced, opts).err.find(": 7 modules read (1 refused), 0 kept, 0 marked stale\n"),
              std::string::npos);
}

TEST(Catalogue, WithoutListingsOnlyTheCatalogueIsMade)
{
    const catalogued_archive archive({"--no-listings"});
    EXPECT_EQ(archive.batch.status, 1);  // brindle refuses broken.mod
    EXPECT_EQ(archive.batch.err, "brindle-batch: catalogue " + archive.db +
                                     ": 7 modules read (1 refused), 0 kept, 0 marked stale\n");
    EXPECT_FALSE(fs::exists(archive.t / "out/report.tsv"));
    EXPECT_FALSE(fs::exists(archive.t / "out/music"));
    EXPECT_EQ(rows_of(archive.db, "SELECT count(*) FROM modules"), std::vector<std::string>{"7"});
}

TEST(Catalogue, NoListingsAloneIsRefused)
{
    temp_dir t;
    const modtest::run_result r = modtest::run_batch({"--no-listings", "-o", t / "out", t.path()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
              "brindle-batch: --no-listings needs --catalog FILE: without listings the batch makes only the catalogue");
}

struct planted_case {
    const char* label;
    const char* at;         // the catalogue's name, or its journal's
    const char* what;       // as the message names it
    const char* found;
    std::function<void(const std::string& path, const std::string& elsewhere)> plant;
};
std::ostream& operator<<(std::ostream& os, const planted_case& c) { return os << c.label; }

class PlantedAtTheCatalogue : public ::testing::TestWithParam<planted_case> {};

TEST_P(PlantedAtTheCatalogue, IsRefusedBeforeAnythingIsListed)
{
    const planted_case& c = GetParam();
    temp_dir t;
    build_archive(t / "music");
    fs::create_directories(t / "out");
    const std::string elsewhere = t / "elsewhere.sqlite";
    ASSERT_TRUE(modtest::write_file(elsewhere, "kept"));
    c.plant(t / ("out/" + std::string(c.at)), elsewhere);
    modtest::run_options opts;
    opts.cwd = t.path();
    const modtest::run_result r =
        modtest::run_batch({"--no-progress", "--catalog", t / "out/cat.sqlite", "-o", t / "out", "music"}, opts);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "brindle-batch: refused " + std::string(c.what) + " " + t / ("out/" + std::string(c.at)) +
                         ": it is " + c.found + "\n");
    EXPECT_FALSE(fs::exists(t / "out/music"));
    EXPECT_EQ(modtest::read_file(elsewhere), "kept");
}

const planted_case planted_cases[] = {
    {"LinkToAFile", "cat.sqlite", "the catalogue", "a symbolic link",
     [](const std::string& path, const std::string& elsewhere) { fs::create_symlink(elsewhere, path); }},
    {"DanglingLink", "cat.sqlite", "the catalogue", "a symbolic link",
     [](const std::string& path, const std::string& elsewhere) { fs::create_symlink(elsewhere + ".none", path); }},
    {"Folder", "cat.sqlite", "the catalogue", "a folder",
     [](const std::string& path, const std::string&) { fs::create_directory(path); }},
    {"Fifo", "cat.sqlite", "the catalogue", "a FIFO",
     [](const std::string& path, const std::string&) { ::mkfifo(path.c_str(), 0644); }},
    {"LinkAtTheJournal", "cat.sqlite-journal", "the catalogue's journal", "a symbolic link",
     [](const std::string& path, const std::string& elsewhere) { fs::create_symlink(elsewhere, path); }},
};
INSTANTIATE_TEST_SUITE_P(Catalogue, PlantedAtTheCatalogue, ::testing::ValuesIn(planted_cases),
                         [](const auto& c) { return std::string(c.param.label); });

TEST(Catalogue, AFileThatIsNoDatabaseIsRefusedAndKept)
{
    temp_dir t;
    build_archive(t / "music");
    ASSERT_TRUE(modtest::write_file(t / "notes.sqlite", std::string(4096, 'x')));
    modtest::run_options opts;
    opts.cwd = t.path();
    const modtest::run_result r = modtest::run_batch(
        {"--no-progress", "--no-listings", "--catalog", t / "notes.sqlite", "-o", t / "out", "music"}, opts);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "brindle-batch: cannot use the catalogue " + t / "notes.sqlite" + ": file is not a database\n");
    EXPECT_EQ(modtest::read_file(t / "notes.sqlite"), std::string(4096, 'x'));
}

// Many modules, so that a signal comes in the middle of the catalogue.
void build_many(const std::string& music, int count)
{
    fs::create_directories(music);
    for (int k = 0; k < count; ++k)
        ASSERT_TRUE(tune("tune " + std::to_string(k), ramp(64, k), k + 1).write(music + "/" + std::to_string(k) +
                                                                                  ".mod"));
}

struct stop_case {
    int sig;
    bool listings;  // the catalogue beside the listings, or alone
};
std::ostream& operator<<(std::ostream& os, const stop_case& c)
{
    return os << sigabbrev_np(c.sig) << (c.listings ? " with listings" : "");
}

class StoppedCatalogue : public ::testing::TestWithParam<stop_case> {};

TEST_P(StoppedCatalogue, HoldsWholeModulesAndTheNextBatchCompletesIt)
{
    temp_dir t;
    constexpr int count = 1500;
    build_many(t / "music", count);
    const std::string db = t / "cat.sqlite";
    std::vector<std::string> args{"--no-progress", "-j", "2", "--catalog", db, "-o", t / "out", t / "music"};
    if (!GetParam().listings)
        args.insert(args.begin(), "--no-listings");
    const modtest::started_batch b = modtest::start_batch(BRINDLE_BATCH_BINARY, args, t.path());
    // Once the first modules are committed, or about to be.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline &&
           !(fs::exists(db) && fs::file_size(db) > 256 * 1024))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ::kill(b.pid, GetParam().sig);
    const modtest::run_result stopped = modtest::wait_batch(b);
    EXPECT_EQ(stopped.status, 128 + GetParam().sig) << stopped.err;
    // Opening the database rolls back what a killed batch left half-done.
    EXPECT_EQ(rows_of(db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    const std::vector<std::string> whole =
        rows_of(db, "SELECT count(*), coalesce(sum((SELECT count(*) FROM instruments i WHERE i.module = m.id) = 2 AND "
                    "(SELECT count(*) FROM sequences s WHERE s.module = m.id) = 1), 0) FROM modules m");
    ASSERT_EQ(whole.size(), 1u);
    const std::string modules = whole[0].substr(0, whole[0].find('|'));
    EXPECT_EQ(whole[0], modules + "|" + modules);
    EXPECT_LT(std::stoi(modules), count);
    const modtest::run_result next = modtest::run_batch(args);
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(rows_of(db, "SELECT count(*) FROM modules"), std::vector<std::string>{std::to_string(count)});
}
INSTANTIATE_TEST_SUITE_P(Catalogue, StoppedCatalogue,
                         ::testing::Values(stop_case{SIGINT, false}, stop_case{SIGTERM, false},
                                           stop_case{SIGKILL, false}, stop_case{SIGINT, true},
                                           stop_case{SIGKILL, true}),
                         [](const auto& c) {
                             return std::string(sigabbrev_np(c.param.sig)) + (c.param.listings ? "WithListings" : "");
                         });

} // namespace

namespace {

// The reader's options after -- are the catalogue's too: with -c and -i
// the layout is theirs and no tag is read, and a module is read again when
// they change.
// music/six.mod: a 6CHN module of one instrument, whose layout -c can give.
bool write_six_channel_module(const temp_dir& t)
{
    fs::create_directories(t / "music");
    modbuild::mod_builder six(31, 6, "6CHN");
    six.sample(0, "one", 16).note(0, 0, 5, 1, 428);
    return six.write(t / "music/six.mod");
}

TEST(Catalogue, ReadsWithTheLayoutOfMinusCAndReadsAgainWhenItChanges)
{
    temp_dir t;
    ASSERT_TRUE(write_six_channel_module(t));
    modtest::run_options opts;
    opts.cwd = t.path();
    const std::string db = t / "cat.sqlite";
    const std::string query = "SELECT tag, channels, reader_options FROM modules";
    std::vector<std::string> args{"--no-progress", "--no-listings", "--catalog", db, "-o", t / "out", "music"};
    EXPECT_EQ(modtest::run_batch(args, opts).status, 0);
    // The batch gives brindle -t, and the catalogue reads with it.
    EXPECT_EQ(rows_of(db, query), std::vector<std::string>{"6CHN|6|-t"});
    for (const char* more : {"--", "-c", "6", "-i", "31"})
        args.push_back(more);
    const modtest::run_result with_c = modtest::run_batch(args, opts);
    EXPECT_EQ(with_c.status, 0) << with_c.err;
    EXPECT_NE(with_c.err.find(": 1 modules read (0 refused), 0 kept, 0 marked stale\n"), std::string::npos);
    EXPECT_EQ(rows_of(db, query), std::vector<std::string>{"NULL|6|-c 6 -i 31"});
    EXPECT_NE(modtest::run_batch(args, opts).err.find(": 0 modules read (0 refused), 1 kept, 0 marked stale\n"),
              std::string::npos);
}

// -c and -i after -- are read as brindle reads them, so that the catalogue
// reads each module with the layout its listing has. (Counts that brindle
// refuses end the batch before any run, at its probe of brindle.)
TEST(Catalogue, ReadsMinusCAndMinusIAsBrindleDoes)
{
    const struct {
        std::vector<std::string> counts;
        int status;
        std::string row;
    } cases[] = {
        {{"-c", "+6", "-i", " 31"}, 0, "6|-c 6 -i 31|NULL"},
        {{"-c", "6 channels", "-i", "31st"}, 0, "6|-c 6 -i 31|NULL"},
        {{"-c", "6", "-i", "31", "-c", "many"}, 0, "6|-c 6 -i 31|NULL"},  // no count: the one before holds
        {{"-i", "99"}, 0, "6|-t|NULL"},                                    // -i alone: detection decides
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        temp_dir t;
        ASSERT_TRUE(write_six_channel_module(t));
        modtest::run_options opts;
        opts.cwd = t.path();
        const std::string db = t / "cat.sqlite";
        std::vector<std::string> args{"--no-progress", "--no-listings", "--catalog", db, "-o", t / "out", "music", "--"};
        args.insert(args.end(), c.counts.begin(), c.counts.end());
        const modtest::run_result r = modtest::run_batch(args, opts);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(rows_of(db, "SELECT channels, reader_options, refusal FROM modules"), std::vector<std::string>{c.row});
    }
}

} // namespace

namespace {

// Many files that brindle refuses among the modules: each refusal ends a
// reader while the batch may still send it paths; those modules go to the
// next reader, and the catalogue goes on to the end.
class ManyRefusals : public ::testing::TestWithParam<bool> {};

TEST_P(ManyRefusals, EachGetsItsRowAndTheCatalogueGoesOn)
{
    temp_dir t;
    const std::string music = t / "music";
    fs::create_directories(music);
    for (int k = 0; k < 60; ++k) {
        const std::string name = music + "/" + std::to_string(k);
        ASSERT_TRUE(tune("tune " + std::to_string(k), ramp(64, k), k + 1).write(name + ".mod"));
        ASSERT_TRUE(modtest::write_file(name + "x.mod", "no module " + std::to_string(k)));
    }
    const std::string db = t / "cat.sqlite";
    std::vector<std::string> args{"--no-progress", "-j", "2", "--catalog", db, "-o", t / "out", music};
    if (!GetParam())
        args.insert(args.begin(), "--no-listings");
    const modtest::run_result r = modtest::run_batch(args);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string line = "brindle-batch: catalogue " + db + ": 120 modules read (60 refused), 0 kept, 0 marked stale\n";
    ASSERT_GE(r.err.size(), line.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - line.size()), line);
    EXPECT_EQ(rows_of(db, "SELECT count(*), count(refusal), count(DISTINCT sha256) FROM modules"),
              std::vector<std::string>{"120|60|120"});
}
INSTANTIATE_TEST_SUITE_P(Catalogue, ManyRefusals, ::testing::Bool(),
                         [](const auto& c) { return c.param ? std::string("WithListings") : std::string("Alone"); });

} // namespace

namespace {

// A database of another program is refused and left as it was: its tables
// get no catalogue's beside them, and its version stays.
struct foreign_case {
    const char* label;
    const char* sql;     // makes the database
    const char* reason;  // after "cannot use the catalogue FILE: "
};
std::ostream& operator<<(std::ostream& os, const foreign_case& c) { return os << c.label; }

class ForeignDatabase : public ::testing::TestWithParam<foreign_case> {};

TEST_P(ForeignDatabase, IsRefusedAndLeftAsItWas)
{
    temp_dir t;
    build_archive(t / "music");
    const std::string db = t / "notes.sqlite";
    sqlite3* made = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &made), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(made, GetParam().sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(made);
    sqlite3_close(made);
    const std::string layout = "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_schema ORDER BY name)";
    const std::vector<std::string> before = rows_of(db, layout);
    const std::vector<std::string> version = rows_of(db, "PRAGMA user_version");
    modtest::run_options opts;
    opts.cwd = t.path();
    const modtest::run_result r =
        modtest::run_batch({"--no-progress", "--no-listings", "--catalog", db, "-o", t / "out", "music"}, opts);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "brindle-batch: cannot use the catalogue " + db + ": " + GetParam().reason + "\n");
    EXPECT_EQ(rows_of(db, layout), before);
    EXPECT_EQ(rows_of(db, "PRAGMA user_version"), version);
}
const foreign_case foreign_cases[] = {
    {"TablesWithoutAVersion", "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('mine');",
     "it holds tables that are not a catalogue's"},
    {"AnotherVersion", "CREATE TABLE notes (text TEXT); PRAGMA user_version = 7;",
     "its schema is version 7, not 1 as this brindle-batch's"},
};
INSTANTIATE_TEST_SUITE_P(Catalogue, ForeignDatabase, ::testing::ValuesIn(foreign_cases),
                         [](const auto& c) { return std::string(c.param.label); });

} // namespace

namespace {

// Two batches on one catalogue, each with sources of their own: the one
// that comes while the other writes waits for it, and both keep their rows.
TEST(Catalogue, ABatchWaitsForAnotherThatIsWritingIt)
{
    temp_dir t;
    build_archive(t / "music");
    fs::create_directories(t / "more");
    ASSERT_TRUE(tune("zeta", ramp(64, 17), 4).write(t / "more/z.mod"));
    const std::string db = t / "cat.sqlite";
    modtest::run_options opts;
    opts.cwd = t.path();
    ASSERT_EQ(modtest::run_batch({"--no-progress", "--no-listings", "--catalog", db, "-o", t / "out", "music"}, opts)
                  .status,
              1);
    // The other batch, in the middle of a transaction.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const modtest::started_batch b = modtest::start_batch(
        BRINDLE_BATCH_BINARY, {"--no-progress", "--no-listings", "--catalog", db, "-o", t / "out2", t / "more"},
        t.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    const modtest::run_result r = modtest::wait_batch(b);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "brindle-batch: catalogue " + db + ": 1 modules read (0 refused), 0 kept, 0 marked stale\n");
    EXPECT_EQ(rows_of(db, "SELECT count(*), sum(stale) FROM modules"), std::vector<std::string>{"8|0"});
}

} // namespace

namespace {

// A catalogue among the batch's own outputs in DIR would be replaced or
// cleared by the batch: it is refused before anything is listed. Beside
// them, in DIR, it is taken.
struct place_case {
    const char* label;
    const char* catalogue;  // below the test's folder
    bool refused;
};
std::ostream& operator<<(std::ostream& os, const place_case& c) { return os << c.label; }

class CataloguePlace : public ::testing::TestWithParam<place_case> {};

TEST_P(CataloguePlace, AmongTheBatchsOwnOutputsIsRefused)
{
    temp_dir t;
    build_archive(t / "music");
    modtest::run_options opts;
    opts.cwd = t.path();
    const std::string db = GetParam().catalogue;
    const modtest::run_result r = modtest::run_batch({"--no-progress", "--catalog", db, "-o", "out", "music"}, opts);
    if (GetParam().refused) {
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "brindle-batch: refused the catalogue " + db + ": it would be among the batch's own outputs in out\n");
        EXPECT_FALSE(fs::exists(t / "out/report.tsv"));
        EXPECT_FALSE(fs::exists(t / "out/music"));
    } else {
        EXPECT_EQ(r.status, 1) << r.err;  // broken.mod
        EXPECT_EQ(rows_of(t / db, "SELECT count(*) FROM modules"), std::vector<std::string>{"7"});
        EXPECT_TRUE(fs::exists(t / "out/report.tsv"));
    }
}
const place_case place_cases[] = {
    {"TheReport", "out/report.tsv", true},
    {"InTheFolderOfListings", "out/music/cat.sqlite", true},
    {"ThroughDotDot", "out/music/../report.tsv", true},
    {"InTheRecords", "out/.brindle-batch/cat.sqlite", true},
    {"BesideThem", "out/cat.sqlite", false},
};
INSTANTIATE_TEST_SUITE_P(Catalogue, CataloguePlace, ::testing::ValuesIn(place_cases),
                         [](const auto& c) { return std::string(c.param.label); });

} // namespace
