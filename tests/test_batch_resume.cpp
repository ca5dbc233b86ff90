// brindle-batch's rerun against damage inside the outputs of a finished
// batch: one table, each row a change made by hand to one module's
// listing, sample folder or log (or to the records), the report line the
// next batch gives that module, and its outputs whole again afterwards;
// and the stale line of a module whose record is an earlier batch's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "modkit/mod_builder.h"
#include "support/batch_run.h"
#include "support/run_binary.h"

namespace {

namespace fs = std::filesystem;
using modtest::read_file;
using modtest::temp_dir;

// The archive: a.mod with two instruments (a sample folder of two files),
// w.mod with one, whose 15 instruments and missing tag give warnings (a
// log), and b.mod, which no row touches.
void build_music(const std::string& music)
{
    fs::create_directories(music);
    for (const std::string name : {"a", "b"}) {
        modbuild::mod_builder b;
        b.song_name("tune " + name).sample(0, "lead", 40).sample(1, "bass", 24);
        b.note(0, 0, 0, 1, 428, 12, 40).note(0, 4, 1, 2, 214);
        ASSERT_TRUE(b.write(music + "/" + name + ".mod"));
    }
    modbuild::mod_builder old15(15, 4, "");
    old15.song_name("fifteen").sample(0, "one", 30);
    ASSERT_TRUE(old15.write(music + "/w.mod"));
}

// Every output of the archive's modules, by path below OUT/music: the bytes
// of each regular file, and what else is there under an output's name.
std::map<std::string, std::string> outputs_of(const std::string& folder)
{
    std::map<std::string, std::string> out;
    for (const std::string module : {"a.mod", "b.mod", "w.mod"}) {
        for (const std::string suffix : {".dis", ".samples", ".log"}) {
            const std::string name = module + suffix;
            const fs::file_status status = fs::symlink_status(folder + "/" + name);
            if (status.type() == fs::file_type::not_found)
                continue;
            if (status.type() == fs::file_type::directory && suffix == std::string(".samples")) {
                for (const std::string& entry : modtest::tree_below(folder + "/" + name))
                    out[name + "/" + entry] = fs::is_regular_file(fs::symlink_status(folder + "/" + name + "/" + entry))
                                                  ? read_file(folder + "/" + name + "/" + entry)
                                                  : "(not a regular file)";
            } else {
                out[name] = status.type() == fs::file_type::regular ? read_file(folder + "/" + name)
                                                                      : "(not a regular file)";
            }
        }
    }
    return out;
}

struct timespec modified(const std::string& path)
{
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mtim;
}

ino_t inode_of(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

bool same_time(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Waits until the file system's clock has gone past the time of `path`, so
// that a change made now moves the time of the folder it is made in (a
// change within the same tick of that clock moves no time).
void wait_past(const std::string& path, const std::string& probe)
{
    const struct timespec written = modified(path);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(modtest::write_file(probe, "tick"));
        const struct timespec now = modified(probe);
        if (!same_time(now, written))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "the clock did not move";
}

// Sets the modification time of `path` (a link itself, not followed).
void set_time(const std::string& path, time_t seconds, long nanoseconds)
{
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Writes `bytes` over the start of the file, in place: same inode, same size.
void write_over(const std::string& path, const std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// Cuts each record back to what a batch from before the outputs' sizes and
// times were recorded wrote: the fields up to the log's inode.
void make_records_earlier(const std::string& records)
{
    const std::string text = read_file(records);
    std::string earlier = "brindle-batch records 1\n";
    std::size_t at = text.find('\n') + 1;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        std::size_t cut = at;
        for (int field = 0; field < 19; ++field)
            cut = text.find('\t', cut) + 1;
        earlier += text.substr(at, cut - 1 - at) + "\n";
        at = end + 1;
    }
    ASSERT_TRUE(modtest::write_file(records, earlier));
}

struct damage_row {
    const char* label;
    // Changes what the first batch left below OUT/music (or in OUT).
    std::function<void(const std::string& outputs, const std::string& out)> damage;
    std::map<std::string, std::string> words;  // the report's word of each module after it
};

void PrintTo(const damage_row& row, std::ostream* out)
{
    *out << row.label;
}

std::vector<damage_row> damage_rows()
{
    const std::map<std::string, std::string> a_again{{"a.mod", "listed"}, {"b.mod", "skipped"}, {"w.mod", "skipped"}};
    const std::map<std::string, std::string> w_again{{"a.mod", "skipped"}, {"b.mod", "skipped"}, {"w.mod", "listed"}};
    const std::map<std::string, std::string> none_again{{"a.mod", "skipped"}, {"b.mod", "skipped"}, {"w.mod", "skipped"}};
    return {
        {"Unchanged", [](const std::string&, const std::string&) {}, none_again},
        {"SampleFileRemoved", [](const std::string& o, const std::string&) { fs::remove(o + "/a.mod.samples/1.txt"); },
         a_again},
        {"SampleFileAdded",
         [](const std::string& o, const std::string&) {
             ASSERT_TRUE(modtest::write_file(o + "/a.mod.samples/2.txt", "1\n"));
         },
         a_again},
        {"SampleFileReplacedByALongerOne",
         [](const std::string& o, const std::string&) {
             ASSERT_TRUE(modtest::write_file(o + "/a.mod.samples/new", read_file(o + "/a.mod.samples/0.txt") + "0\n"));
             fs::rename(o + "/a.mod.samples/new", o + "/a.mod.samples/0.txt");
         },
         a_again},
        // The folder's time moved, its entries did not: they are read, and
        // found as they were.
        {"SampleFolderTimeAlone",
         [](const std::string& o, const std::string&) { set_time(o + "/a.mod.samples", 1000000000, 5); }, none_again},
        {"SampleFolderReplaced",
         [](const std::string& o, const std::string&) {
             fs::rename(o + "/a.mod.samples", o + "/old.samples");
             fs::copy(o + "/old.samples", o + "/a.mod.samples");
         },
         a_again},
        {"SampleFolderAFile",
         [](const std::string& o, const std::string&) {
             fs::remove_all(o + "/a.mod.samples");
             ASSERT_TRUE(modtest::write_file(o + "/a.mod.samples", "not a folder\n"));
         },
         a_again},
        {"ListingWrittenOverInPlace",
         [](const std::string& o, const std::string&) {
             write_over(o + "/a.mod.dis", "#");
             set_time(o + "/a.mod.dis", 1000000000, 5);
         },
         a_again},
        {"ListingReplaced",
         [](const std::string& o, const std::string&) {
             ASSERT_TRUE(modtest::write_file(o + "/new.dis", read_file(o + "/a.mod.dis")));
             fs::rename(o + "/new.dis", o + "/a.mod.dis");
         },
         a_again},
        {"LogRemoved", [](const std::string& o, const std::string&) { fs::remove(o + "/w.mod.log"); }, w_again},
        {"LogWrittenOverInPlace",
         [](const std::string& o, const std::string&) {
             write_over(o + "/w.mod.log", "#");
             set_time(o + "/w.mod.log", 1000000000, 5);
         },
         w_again},
        // Records of a batch from before: every module is listed once more.
        {"RecordsOfAnEarlierBatch",
         [](const std::string&, const std::string& out) { make_records_earlier(out + "/.brindle-batch/records"); },
         {{"a.mod", "listed"}, {"b.mod", "listed"}, {"w.mod", "listed"}}},
    };
}

class Damage : public ::testing::TestWithParam<damage_row> {};

TEST_P(Damage, TheNextBatchRedoesWhatChangedAndSkipsTheRest)
{
    const damage_row& row = GetParam();
    temp_dir dir;
    build_music(dir / "music");
    modtest::run_options opts;
    opts.cwd = dir.path();
    const std::vector<std::string> args{"-o", "out", "music", "--", "-f", "a"};
    ASSERT_EQ(modtest::run_batch(args, opts).status, 0);
    const std::string outputs = dir / "out/music";
    const std::map<std::string, std::string> first = outputs_of(outputs);
    ASSERT_EQ(first.count("w.mod.log"), 1u);
    ASSERT_EQ(first.count("a.mod.samples/1.txt"), 1u);
    const ino_t b_listing = inode_of(outputs + "/b.mod.dis");
    wait_past(outputs + "/a.mod.samples", dir / "probe");

    row.damage(outputs, dir / "out");
    const modtest::run_result again = modtest::run_batch(args, opts);
    EXPECT_EQ(again.status, 0) << again.err;
    const std::map<std::string, std::string> lines = modtest::report_lines(dir / "out/report.tsv");
    std::size_t listed = 0;
    for (const auto& [module, word] : row.words) {
        listed += word == "listed" ? 1u : 0u;
        EXPECT_EQ(lines.at("music/" + module), "music/" + module + "\t" + word + (word == "listed" ? "\t0\t\t" : "\t\t\t"));
    }
    EXPECT_EQ(again.err, "3 modules: " + std::to_string(listed) + " listed, 0 failed, " + std::to_string(3 - listed) +
                             " skipped; report in out/report.tsv\n");
    // Whole again, as the first batch wrote them; what was skipped was not
    // written again.
    EXPECT_EQ(outputs_of(outputs), first);
    if (row.words.at("b.mod") == "skipped") {
        EXPECT_EQ(inode_of(outputs + "/b.mod.dis"), b_listing);
    }
    EXPECT_EQ(modtest::leftovers_below(dir / "out"), std::vector<std::string>{});

    // And the batch after skips everything.
    const modtest::run_result next = modtest::run_batch(args, opts);
    EXPECT_EQ(next.err, "3 modules: 0 listed, 0 failed, 3 skipped; report in out/report.tsv\n");
    EXPECT_EQ(outputs_of(outputs), first);
}

INSTANTIATE_TEST_SUITE_P(Table, Damage, ::testing::ValuesIn(damage_rows()),
                         [](const ::testing::TestParamInfo<damage_row>& row) { return std::string(row.param.label); });

// A link put at a finished output's name: the next batch acts on nothing
// through it, says so in the module's line, and leaves the link and what it
// names as they were.
struct link_row {
    const char* label;
    const char* output;  // the name below out/music that becomes a link
    const char* module;
    const char* what;    // as the report line names it
};

class LinkAtAnOutput : public ::testing::TestWithParam<link_row> {};

TEST_P(LinkAtAnOutput, IsRefusedAndNothingIsDoneThroughIt)
{
    const link_row& row = GetParam();
    temp_dir dir;
    build_music(dir / "music");
    modtest::run_options opts;
    opts.cwd = dir.path();
    const std::vector<std::string> args{"-o", "out", "music", "--", "-f", "a"};
    ASSERT_EQ(modtest::run_batch(args, opts).status, 0);
    const std::string outputs = dir / "out/music";
    const std::string name = outputs + "/" + row.output;
    fs::rename(name, outputs + "/kept");
    fs::create_symlink("kept", name);
    auto kept = [&] {
        const std::string at = outputs + "/kept";
        std::string all;
        if (!fs::is_directory(fs::symlink_status(at)))
            return read_file(at);
        for (const std::string& entry : modtest::tree_below(at))
            all += entry + "=" + read_file(at + "/" + entry) + ";";
        return all;
    };
    const std::string before = kept();

    const modtest::run_result again = modtest::run_batch(args, opts);
    EXPECT_EQ(again.status, 1) << again.err;
    const std::map<std::string, std::string> lines = modtest::report_lines(dir / "out/report.tsv");
    EXPECT_EQ(lines.at(std::string("music/") + row.module), std::string("music/") + row.module +
                                                                "\tfailed\t\toutput\trefused " + row.what + " out/music/" +
                                                                row.output + ": it is a symbolic link");
    EXPECT_TRUE(fs::is_symlink(name));
    EXPECT_EQ(kept(), before);
}

INSTANTIATE_TEST_SUITE_P(Table, LinkAtAnOutput,
                         ::testing::Values(link_row{"SampleFolder", "a.mod.samples", "a.mod", "the sample folder"},
                                           link_row{"Listing", "a.mod.dis", "a.mod", "the listing"},
                                           link_row{"Log", "w.mod.log", "w.mod", "the log"}),
                         [](const ::testing::TestParamInfo<link_row>& row) { return std::string(row.param.label); });

// A record of an earlier batch still knows its module's listing: a module
// gone from its source keeps its stale line, batch after batch, while the
// others are listed once more.
TEST(EarlierRecords, AModuleGoneFromItsSourceStaysStale)
{
    temp_dir dir;
    build_music(dir / "music");
    modtest::run_options opts;
    opts.cwd = dir.path();
    const std::vector<std::string> args{"-o", "out", "music", "--", "-f", "a"};
    ASSERT_EQ(modtest::run_batch(args, opts).status, 0);
    make_records_earlier(dir / "out/.brindle-batch/records");
    fs::remove(dir / "music/b.mod");
    // The stale line counts as skipped.
    for (const std::string summary : {"2 listed, 0 failed, 1 skipped", "0 listed, 0 failed, 3 skipped"}) {
        const modtest::run_result r = modtest::run_batch(args, opts);
        EXPECT_EQ(r.err, "3 modules: " + summary + "; report in out/report.tsv\n");
        EXPECT_EQ(modtest::report_lines(dir / "out/report.tsv").at("music/b.mod"), "music/b.mod\tstale\t\t\t");
    }
    EXPECT_TRUE(modtest::file_exists(dir / "out/music/b.mod.dis"));
}

} // namespace
