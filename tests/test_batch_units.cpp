// The pieces of brindle-batch that a run through the real program shows
// only in part: the escapes of the report's fields, the reading of the
// options for brindle, the command line, paths as text, the records and the
// stamps of the outputs, the progress line, module names, and the table that sorts brindle's errors by
// cause, checked against the manual page's groups of messages.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "misc/message_causes.h"
#include "support/doc_examples.h"
#include "support/format_facts.h"
#include "support/manual_messages.h"
#include "support/run_binary.h"

namespace {

// One pair of raw text and report field. Both directions are checked against the same pair, so a
// row must hold for escaping and for reading back; a field that is merely readable but never
// written belongs in the refusal test.
struct escape_case {
    std::string text;
    std::string field;
};

TEST(Escapes, EveryByteThatCouldBreakALineOrReachATerminal)
{
    // The NUL row gives its length, 8, because a string built from the bare literal would stop at
    // the NUL and hold just "nul". The "\x41" row starts from text that already looks like an
    // escape: its backslash is doubled, so reading it back yields those four characters and not
    // the letter A.
    const std::vector<escape_case> cases{
        {"plain name.mod", "plain name.mod"},
        {"back\\slash", "back\\\\slash"},
        {"tab\there", "tab\\there"},
        {"line\nfeed", "line\\nfeed"},
        {"carriage\rreturn", "carriage\\rreturn"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"\x01\x1f", "\\x01\\x1f"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
        {"del\x7f", "del\\x7f"},
        {"caf\xc3\xa9.mod", "caf\xc3\xa9.mod"},  // UTF-8 stays readable
        {"\xe9t\xe9", "\xe9t\xe9"},              // so do Latin-1 bytes
        {"\\x41", "\\\\x41"},
        {"", ""},
    };
    for (const escape_case& c : cases) {
        EXPECT_EQ(batch::escaped(c.text), c.field) << c.field;
        // The result is an optional, and an empty one equals no string, so a refused field fails
        // here instead of being dereferenced.
        EXPECT_EQ(batch::unescaped(c.field), c.text) << c.field;
    }
}

// Reading back accepts nothing but the exact form that escaping writes, so a text has one field
// and a field one text. That is why well-formed hex is refused too: "\x41" stands for a printable
// letter that is written plainly, and "\x0a" and "\x09" have the short forms "\n" and "\t".
TEST(Escapes, FieldsThatNoEscapeMakesAreRefused)
{
    for (const std::string field : {"\\", "a\\", "\\q", "\\x4", "\\x4g", "\\x41", "\\x0a", "\\x09", "raw\ttab",
                                    "raw\nline", "\\X1b"})
        EXPECT_FALSE(batch::unescaped(field).has_value()) << field;
}

// One argument list for brindle and what the scan should make of it. The refusal is compared by
// its beginning, so a row can leave out the rest of the sentence; the two flags are compared when
// the scan took the options, and mean nothing in a refused row.
struct scan_case {
    std::vector<std::string> options;
    std::string refusal_start;  // "" = taken
    bool sample_files;
    bool skip_samples;
};

TEST(BrindleOptions, ReadByBrindlesOwnScanRules)
{
    // Later options override earlier ones: "-f w -f i" ends without sample files, "-f i -f s" ends
    // with them. The scan has to know which options take a value, or it would misjudge the
    // argument after them: in "-c -s" the "-s" is the value of -c and passes, while in "-v -s" it
    // is an option and is refused.
    std::vector<scan_case> cases{
        {{}, "", false, false},
        {{"-v", "-v", "-u", "-np"}, "", false, false},
        {{"-f", "wav"}, "", true, false},
        {{"-f", "w", "-f", "i"}, "", false, false},
        {{"-f", "i", "-f", "s"}, "", true, false},
        {{"-format", "w"}, "", true, false},       // the second character decides
        {{"-ns", "-f", "a"}, "", true, true},
        {{"-NS"}, "", false, true},
        {{"-nP"}, "", false, false},
        // A value is the next argument, whatever it holds.
        {{"-c", "-s"}, "", false, false},
        {{"-i", "-p"}, "", false, false},
        {{"-c", "4", "-i", "song.mod"}, "", false, false},
        {{"-f", "-p"}, "", false, false},          // brindle refuses "-p" as a format
        {{"-f"}, "", false, false},                // and a missing value
        {{"-y"}, "", false, false},                // brindle's to refuse
        {{"-m", "-f", "w"}, "", true, false},       // -m takes no value
        {{"-m"}, "", false, false},
        {{"-f", "8", "-m"}, "", true, false},
        {{"-p", "x/"}, "-p after -- is the batch's own", false, false},
        {{"-pfoo"}, "-pfoo (read as -p) after -- is the batch's own", false, false},
        {{"-prefix", "a"}, "-prefix (read as -p)", false, false},
        {{"-s", ".raw"}, "-s after -- is the batch's own", false, false},
        {{"-v", "-s"}, "-s after --", false, false},
        {{"song.mod"}, "'song.mod' after -- is no option", false, false},
        {{"-v", "other.mod"}, "'other.mod' after -- is no option", false, false},
        {{"-c", "4", "4"}, "'4' after -- is no option", false, false},
        {{""}, "'' after -- is no option", false, false},
    };
    // Each format alone, and its low-rate value (-f w1): files, or none for
    // the internal format.
    for (const modtest::format_fact& f : modtest::format_facts) {
        // These rows come from the shared format table, so a format added there is covered without
        // a new row here.
        cases.push_back({{"-f", f.option}, "", f.writes_files(), false});
        // A null low_rate marks a format without a low-rate value; building a string from it would
        // be undefined, hence the check first.
        if (f.low_rate != nullptr)
            cases.push_back({{"-f", f.low_rate}, "", true, false});
    }
    for (const scan_case& c : cases) {
        // Brackets around each option keep an empty one visible in a failure: {""} shows as "[]",
        // while no options at all show as nothing.
        std::string shown;
        for (const std::string& o : c.options)
            shown += "[" + o + "]";
        const batch::brindle_options_scan scan = batch::scan_brindle_options(c.options);
        if (c.refusal_start.empty()) {
            EXPECT_EQ(scan.refusal, "") << shown;
        } else {
            // substr cuts a refusal shorter than the expected start to what there is, so a
            // mismatch or an empty refusal fails the comparison and does not throw.
            EXPECT_EQ(scan.refusal.substr(0, c.refusal_start.size()), c.refusal_start) << shown << ": " << scan.refusal;
            EXPECT_TRUE(docs::names_message(docs::batch_manual_patterns(), scan.refusal))
                << "the manual page's DIAGNOSTICS does not name: " << scan.refusal;
        }
        // This asks what the scan really answered, not what the row expected: an unexpected
        // refusal is reported by the check above and does not fail the two flags as well.
        if (scan.refusal.empty()) {
            EXPECT_EQ(scan.sample_files, c.sample_files) << shown;
            EXPECT_EQ(scan.skip_samples, c.skip_samples) << shown;
        }
    }
}

// Runs the parser on an argument list as main would hand it over. The list is taken by value
// because the program's name is put in front.
batch::parsed_command_line parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "brindle-batch");
    // The pointers reach into the strings of args, so they are collected after the insertion,
    // which moves the strings, and args stays unchanged until the parser returns. No null pointer
    // follows the last argument: the count alone tells the end.
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    return batch::parse_command_line(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLine, GnuStyleOptionsAnywhereBeforeTheDoubleDash)
{
    // Options and sources are mixed on purpose, with values both attached (--jobs=3) and separate
    // (-o out). The second --force stands behind the double dash and must reach brindle's options
    // as plain text, as must "c", which would be a source before it.
    const batch::parsed_command_line p =
        parse({"a", "--jobs=3", "-o", "out", "b", "--all-files", "--force", "--no-progress", "--brindle", "x/brindle",
               "--", "-v", "--force", "c"});
    ASSERT_EQ(p.refusal, "");
    EXPECT_EQ(p.line.sources, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(p.line.output, "out");
    EXPECT_EQ(p.line.jobs, 3u);
    EXPECT_TRUE(p.line.all_files);
    EXPECT_TRUE(p.line.force);
    EXPECT_EQ(p.line.progress, batch::progress_choice::off);
    EXPECT_EQ(p.line.brindle, "x/brindle");
    EXPECT_EQ(p.line.brindle_options, (std::vector<std::string>{"-v", "--force", "c"}));

    // The output folder is given twice, as -oout and as --output=other, and the later one wins. A
    // lone "-" counts as a source, not as an option, and a double dash with nothing after it
    // leaves brindle's options empty.
    const batch::parsed_command_line q = parse({"-oout", "-j2", "--output=other", "--progress", "-", "--"});
    ASSERT_EQ(q.refusal, "");
    EXPECT_EQ(q.line.output, "other");
    EXPECT_EQ(q.line.jobs, 2u);
    EXPECT_EQ(q.line.progress, batch::progress_choice::on);
    EXPECT_EQ(q.line.sources, (std::vector<std::string>{"-"}));
    EXPECT_TRUE(q.line.brindle_options.empty());

    EXPECT_TRUE(parse({"--help"}).line.help);
    EXPECT_TRUE(parse({"--version"}).line.version);
    // Help needs neither an output folder nor a source, so the checks for missing ones must not
    // turn it into a refusal.
    EXPECT_EQ(parse({"--help"}).refusal, "");
}

TEST(CommandLine, MalformedOnesAreRefusedWithTheReason)
{
    // The messages repeat the option as it was typed, -j or --jobs. The value of -j is taken even
    // when it begins with a dash, so "-1" is a bad number and not an unknown option. 4097 is one
    // past the limit, and the 23-digit number does not fit in 64 bits: it must be refused, not
    // wrapped into the range. "--forc" shows that shortened long options are not completed.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"a"}, "no output folder: give one with -o DIR"},
        {{"-o", "out"}, "no SOURCE: give the folders or modules to list"},
        {{"-o", "out", "--", "a"}, "no SOURCE: give the folders or modules to list"},
        {{"-o"}, "option -o needs a value"},
        {{"a", "--output"}, "option --output needs a value"},
        {{"-o", "", "a"}, "the output folder given to -o is empty"},
        {{"--output=", "a"}, "the output folder given to --output is empty"},
        {{"-o", "out", "-j", "0", "a"}, "-j needs a number of jobs from 1 to 4096, not '0'"},
        {{"-o", "out", "-j", "4097", "a"}, "-j needs a number of jobs from 1 to 4096, not '4097'"},
        {{"-o", "out", "--jobs=two", "a"}, "--jobs needs a number of jobs from 1 to 4096, not 'two'"},
        {{"-o", "out", "-j", "-1", "a"}, "-j needs a number of jobs from 1 to 4096, not '-1'"},
        {{"-o", "out", "-j", "99999999999999999999999", "a"}, "-j needs a number of jobs from 1 to 4096, not '99999999999999999999999'"},
        {{"-o", "out", "--force=yes", "a"}, "option --force takes no value"},
        {{"-o", "out", "--forc", "a"}, "unknown option --forc"},
        {{"-o", "out", "-x", "a"}, "unknown option -x"},
        {{"-o", "out", "-v", "a"}, "unknown option -v"},
        {{"-o", "out", "--brindle=", "a"}, "the program given to --brindle is empty"},
        {{"-o", "out", ""}, "a SOURCE is an empty name"},
    };
    for (const auto& [args, refusal] : cases) {
        std::string shown;
        for (const std::string& a : args)
            shown += "[" + a + "]";
        EXPECT_EQ(parse(args).refusal, refusal) << shown;
        EXPECT_TRUE(docs::names_message(docs::batch_manual_patterns(), refusal))
            << "the manual page's DIAGNOSTICS does not name: " << refusal;
    }
    // Guards the lookups above and in the options test: a manual page read badly would give few
    // patterns or none.
    EXPECT_GT(docs::batch_manual_patterns().size(), 30u);
}

TEST(Paths, WorkedOnAsTextAlone)
{
    // A ".." is kept, never folded with the name before it: if /x is a symbolic link, /x/../y need
    // not be /y, and text alone cannot tell. An empty path becomes ".", the current folder, and
    // spaces belong to the name.
    const std::vector<std::pair<std::string, std::string>> tidy{
        {"a/b", "a/b"},     {"a//b/", "a/b"},    {"./a/./b/.", "a/b"}, {"/x/../y", "/x/../y"},
        {"/", "/"},         {"//", "/"},         {".", "."},           {"", "."},
        {"a/ b /", "a/ b "},
    };
    for (const auto& [path, result] : tidy)
        EXPECT_EQ(batch::tidied(path), result) << path;
    // The root has no last component, so the answer is empty and a caller has to be ready for
    // that.
    const std::vector<std::pair<std::string, std::string>> last{
        {"music", "music"}, {"a/music/", "music"}, {"/srv/mods//", "mods"}, {"/", ""}, {".", "."}, {"a/..", ".."},
    };
    for (const auto& [path, result] : last)
        EXPECT_EQ(batch::last_component(path), result) << path;
    // Joining adds a slash where none is there yet, and an empty second part adds nothing, not
    // even a slash at the end. The folder part of "/b" stays "/", since an empty answer, as for
    // "b", means that the path names no folder.
    EXPECT_EQ(batch::joined("out", "report.tsv"), "out/report.tsv");
    EXPECT_EQ(batch::joined("out/", "a"), "out/a");
    EXPECT_EQ(batch::joined("/", "a"), "/a");
    EXPECT_EQ(batch::joined("a", ""), "a");
    EXPECT_EQ(batch::folder_part("out/a/b.dis"), "out/a");
    EXPECT_EQ(batch::folder_part("/b"), "/");
    EXPECT_EQ(batch::folder_part("b"), "");
}

TEST(ModuleNames, EndInDotModOrBeginWithModDotInAnyCase)
{
    // Nothing has to stand beside the dot: ".mod" and "Mod." both count.
    for (const std::string name : {"song.mod", "SONG.MOD", "a.Mod", ".mod", "mod.song", "MOD.Title", "Mod.", "x.y.mod"})
        EXPECT_TRUE(batch::has_module_name(name)) << name;
    // The dot is required and the place matters: "amod.x" holds "mod." but does not begin with it,
    // and "song.mod.bak" holds ".mod" but does not end with it.
    for (const std::string name : {"song.mod.bak", "song.mo", "mod", "modsong", "song_mod", "song.xm", "amod.x", "mod_a"})
        EXPECT_FALSE(batch::has_module_name(name)) << name;
}

// A record with a sample folder and without a log. The times are text, seconds and nine digits of
// nanoseconds, because a double could not keep all 19 digits of such a value.
batch::module_record some_record()
{
    batch::module_record r;
    r.module = {2049, 1234567, 8772, "1798148619.800594523", "1798148620.000000001"};
    r.options = batch::options_field({"-f", "w", "-v"});
    // The negative time stands for a file dated before 1970, whose minus sign must survive writing
    // and reading.
    r.brindle = {2049, 42, 149264, "-5.000000000", "1798147973.339750142"};
    r.listing = {{2049, 7654321}, 6712, "1798148621.000000002"};
    // The folder's own identity, size and time come first, then the sum of what it holds: 5
    // entries of 4426 bytes together.
    r.samples = batch::sample_folder_stamp{{{2049, 7654322}, 4096, "1798148621.000000003"}, {5, 4426}};
    return r;
}

void expect_same_record(const batch::module_record& r, const batch::module_record& record)
{
    EXPECT_TRUE(r.module == record.module);
    EXPECT_EQ(r.options, record.options);
    EXPECT_TRUE(r.brindle == record.brindle);
    EXPECT_EQ(r.listing, record.listing);
    // Stops this helper when one record has a sample folder and the other has none, so that the
    // block below never reads an empty optional. The calling test itself runs on.
    ASSERT_EQ(r.samples.has_value(), record.samples.has_value());
    if (r.samples) {
        EXPECT_EQ(r.samples->folder, record.samples->folder);
        EXPECT_EQ(r.samples->summary, record.samples->summary);
    }
    EXPECT_EQ(r.log, record.log);
    EXPECT_EQ(r.identities_only, record.identities_only);
}

TEST(Records, ReadBackAsWritten)
{
    batch::record_table written;
    // Table keys are module paths already escaped. A raw tab in a name would split the record's
    // line into one field too many.
    written[batch::escaped("music/tab\there.mod")] = some_record();
    // The counterpart of the first record: no options, no sample folder, but a log. Between them
    // the two cover both optional parts, present and absent.
    batch::module_record plain = some_record();
    plain.options = batch::options_field({});
    plain.samples.reset();
    plain.log = batch::output_stamp{{2049, 99}, 61, "1798148622.999999999"};
    written[batch::escaped("music/plain.mod")] = plain;

    batch::record_table read;
    batch::read_records(batch::records_text(written), read);
    ASSERT_EQ(read.size(), 2u);
    for (const auto& [key, record] : written) {
        // Checked before read[key] below, which would insert an empty record for a missing key.
        ASSERT_EQ(read.count(key), 1u) << key;
        expect_same_record(read[key], record);
    }
    // No options and one empty option are not the same.
    EXPECT_NE(batch::options_field({}), batch::options_field({""}));
}

// A record of a batch from before the outputs' sizes and times were kept
// ends after the log's inode: it is read with the identities alone, and
// written back as it was.
TEST(Records, AnEarlierBatchsRecordHasTheIdentitiesOnly)
{
    // This line has 19 fields: the key, five for the module, the options, five for brindle, three
    // for the listing, and two each for the sample folder and the log. In the options field a NUL,
    // escaped as \x00, stands before each option.
    const std::string earlier =
        "brindle-batch records 1\n"
        "music/a.mod\t2049\t1234567\t8772\t1798148619.800594523\t1798148620.000000001\t\\x00-f\\x00w\t"
        "2049\t42\t149264\t-5.000000000\t1798147973.339750142\t2049\t7654321\t6712\t2049\t7654322\t2049\t99\n";
    batch::record_table read;
    batch::read_records(earlier, read);
    ASSERT_EQ(read.count("music/a.mod"), 1u);
    const batch::module_record& r = read["music/a.mod"];
    EXPECT_TRUE(r.identities_only);
    EXPECT_EQ(r.listing.id, (batch::file_identity{2049, 7654321}));
    EXPECT_EQ(r.listing.size, 6712);
    ASSERT_TRUE(r.samples && r.log);
    EXPECT_EQ(r.samples->folder.id, (batch::file_identity{2049, 7654322}));
    EXPECT_EQ(r.log->id, (batch::file_identity{2049, 99}));
    // The first line moves to format 2 while the record keeps its 19 fields, so a file headed 2
    // can hold short and full records side by side.
    EXPECT_EQ(batch::records_text(read), "brindle-batch records 2\n" + earlier.substr(earlier.find('\n') + 1));
}

TEST(Records, WhatIsNoRecordIsPassedOver)
{
    const std::string good = batch::record_line(batch::escaped("music/a.mod"), some_record());
    // What pop_back removes is the line end alone: all fields are still there, yet the line must
    // not count. Without its end nobody can tell a finished last field from one cut short, such as
    // 61 from 6112.
    std::string cut = batch::record_line(batch::escaped("music/b.mod"), some_record());
    cut.pop_back();  // a kill in the middle of a journal line
    // Makes a copy of the good line with one field replaced, counting from 0 for the key. It steps
    // over as many tabs as the field's number and replaces up to the next tab or, for the last
    // field, the line end. The number must be that of an existing field: past the last one, find
    // gives npos, and npos + 1 starts again at 0.
    const auto with_field = [&](std::size_t field, const std::string& text) {
        std::size_t at = 0;
        for (std::size_t i = 0; i < field; ++i)
            at = good.find('\t', at) + 1;
        return std::string(good).replace(at, good.find_first_of("\t\n", at) - at, text);
    };
    // Fields 19 to 25 follow those of the earlier format: the listing's time, the folder's size
    // and time, its count and bytes, then the log's size and time. Parts that belong together must
    // be all there or all absent.
    const std::vector<std::string> bad{
        "not a record\n",
        "music/c.mod\t1\t2\n",
        with_field(1, "x049"),                                      // a device that is no number
        "raw\tkey" + good.substr(good.find('\t')),                 // one field too many
        with_field(19, "-"),                                        // a listing without its time
        with_field(21, "-"),                                        // a sample folder without its time
        with_field(22, "-1"),                                       // a count below none
        with_field(24, "61"),                                       // the size of a log that is not there
    };
    for (const std::string& line : bad) {
        batch::record_table read;
        // The bad line stands between a good and a cut one, so the reader has to pass over it and
        // go on. No header line comes first, and the good record is taken all the same.
        batch::read_records(good + line + cut, read);
        EXPECT_EQ(read.size(), 1u) << line;
        EXPECT_EQ(read.count("music/a.mod"), 1u) << line;
    }
}

// A sample folder's entries, each by its own size (a link's is the length
// of what it names), and only the folder the stamp names.
TEST(OutputStamps, ASampleFolderAddsUpItsEntries)
{
    const modtest::temp_dir dir;
    const std::string samples = dir / "song.mod.samples";
    std::filesystem::create_directory(samples);
    ASSERT_TRUE(modtest::write_file(samples + "/0.wav", std::string(100, 'a')));
    ASSERT_TRUE(modtest::write_file(samples + "/1.wav", std::string(28, 'b')));
    // The link's own size is 5, the length of "0.wav"; following it would count the 100 bytes of
    // that file twice.
    std::filesystem::create_symlink("0.wav", samples + "/link");
    ASSERT_TRUE(modtest::write_file(dir / "song.mod.dis", "listing\n"));
    std::filesystem::create_symlink("song.mod.samples", dir / "link.samples");
    // The stamps look names up relative to this open folder, not by full path.
    const batch::unique_fd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_GE(folder.get(), 0);

    const std::optional<batch::sample_folder_stamp> stamp = batch::stamp_sample_folder(folder.get(), "song.mod.samples");
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->summary, (batch::folder_summary{3, 100 + 28 + 5}));
    // A link to a sample folder is not one, even though it leads to a real folder; nor is a file,
    // nor a missing name. The plain stamp in turn refuses a folder.
    EXPECT_FALSE(batch::stamp_sample_folder(folder.get(), "link.samples"));
    EXPECT_FALSE(batch::stamp_sample_folder(folder.get(), "song.mod.dis"));
    EXPECT_FALSE(batch::stamp_sample_folder(folder.get(), "missing"));
    EXPECT_FALSE(batch::stamp_entry(folder.get(), "song.mod.samples"));
    EXPECT_EQ(batch::stamp_entry(folder.get(), "song.mod.dis")->size, 8);
    // The caller names the folder it stamped by device and inode. With another inode, here 1,
    // there is no summary, so a folder put in its place is not added up as if it were the first.
    EXPECT_FALSE(batch::sample_folder_summary(folder.get(), "song.mod.samples", {stamp->folder.id.device, 1}));

    // Its time moved alone: the entries are read, found the same, and the
    // stamp takes the new time. Another entry is another summary.
    batch::sample_folder_stamp recorded = *stamp;
    const struct timespec times[2] = {{1000000000, 5}, {1000000000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, samples.c_str(), times, 0), 0);
    EXPECT_TRUE(batch::sample_folder_as_recorded(folder.get(), "song.mod.samples", recorded));
    EXPECT_EQ(recorded.folder.modified, "1000000000.000000005");
    // Adding the file moves the folder's time, and the next line sets it back to the recorded one.
    // With equal times the entries are not read, so the new file goes unnoticed and the answer is
    // still yes.
    ASSERT_TRUE(modtest::write_file(samples + "/2.wav", ""));
    ASSERT_EQ(::utimensat(AT_FDCWD, samples.c_str(), times, 0), 0);
    EXPECT_TRUE(batch::sample_folder_as_recorded(folder.get(), "song.mod.samples", recorded)) << "its time as recorded";
    // A time that differs from the record makes the entries count again: now 4 of 133 bytes
    // against 3 of 133. The new file is empty, so the count alone gives it away. The record keeps
    // its old time, since the new one is taken over just when the summary agrees.
    const struct timespec later[2] = {{1000000001, 0}, {1000000001, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, samples.c_str(), later, 0), 0);
    EXPECT_FALSE(batch::sample_folder_as_recorded(folder.get(), "song.mod.samples", recorded));
    EXPECT_EQ(recorded.folder.modified, "1000000000.000000005");
}

TEST(Progress, DoneOfAllFailedRateAndTimeLeft)
{
    // With no time passed there is no rate to divide by, so rate and time left are dropped, even
    // with 20 modules done.
    EXPECT_EQ(batch::progress_line(0, 5000, 0, 0, 0), "0 of 5000 modules, 0 failed");
    EXPECT_EQ(batch::progress_line(20, 5000, 1, 0, 0), "20 of 5000 modules, 1 failed");
    // 1000 modules in 0.5 s make 2000 a second, and the 4000 left take 2 s. In the next row 99990
    // modules at 1 a second give 27:46:30; hours appear when there are some.
    EXPECT_EQ(batch::progress_line(1000, 5000, 12, 1000, 0.5), "1000 of 5000 modules, 12 failed, 2000 modules/s, 0:02 left");
    EXPECT_EQ(batch::progress_line(10, 100000, 0, 10, 10), "10 of 100000 modules, 0 failed, 1 modules/s, 27:46:30 left");
    EXPECT_EQ(batch::progress_line(5000, 5000, 0, 5000, 2.5), "5000 of 5000 modules, 0 failed, 2000 modules/s, 0:00 left");
    // All modules, then listed, failed and skipped: 2700 + 257 + 43 = 3000. Unlike the progress
    // line, the summary ends with a line end.
    const batch::batch_counts counts{3000, 2700, 257, 43};
    EXPECT_EQ(batch::summary_line(counts, "out"), "3000 modules: 2700 listed, 257 failed, 43 skipped; report in out/report.tsv\n");
}

// The groups of the manual page's DIAGNOSTICS, and the messages named after
// each .TP or .TQ there; each must fall into its group by the table the
// batch sorts runs with.
std::map<std::string, message_cause> diagnostics_groups()
{
    // The keys must match the text of the page's .SS headings exactly, because messages under a
    // heading not found here are passed over.
    return {{"Command line", message_cause::command_line},
            {"The input: missing, unreadable, not a module, or damaged", message_cause::input},
            {"Resources", message_cause::memory},
            {"The output: a failed write", message_cause::output}};
}

// The text of a tag line: the arguments of its font macro, quotes taken off.
std::string tag_text(const std::string& line)
{
    const docs::macro_line m = docs::macro_arguments(line);
    std::string text;
    // A two-letter macro such as BR switches fonts between its arguments and sets them without a
    // space, while a one-letter one such as B sets spaces between them. Joining them otherwise
    // would give a message that brindle never prints.
    for (const std::string& arg : m.args)
        text += (text.empty() || m.macro.size() == 2 ? "" : " ") + arg;
    return docs::roff_unescape(text);
}

TEST(MessageCauses, TheManualPagesGroupsOfMessages)
{
    const std::map<std::string, message_cause> groups = diagnostics_groups();
    const std::vector<std::string> lines =
        docs::lines_of(modtest::read_file(std::string(BRINDLE_SOURCE_DIR) + "/docs/brindle.1"));
    std::string group;
    int checked = 0;
    // Stops one line early, since the text of a tag stands on the line after its macro.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].rfind(".SS ", 0) == 0 || lines[i].rfind(".SH ", 0) == 0) {
            // A new .SH section clears the group, so tags after the last subsection are not
            // counted into it.
            group = lines[i].rfind(".SS ", 0) == 0 ? lines[i].substr(4) : "";
            continue;
        }
        if (groups.count(group) == 0 || (lines[i] != ".TP" && lines[i] != ".TQ"))
            continue;
        std::string message = tag_text(lines[i + 1]);
        // The usage screen ends with the error that counts.
        if (message.rfind("Usage: ", 0) == 0)
            message = "Operation Aborted.";
        // Internal checks that no run meets.
        if (message.rfind("No filename specified", 0) == 0 || message.rfind("Block transfer with element size", 0) == 0)
            continue;
        // The names are compared, not the enum values, so a failure shows the causes in words. The
        // line number is i + 2: the tag is one line further on, and i counts from 0.
        EXPECT_EQ(message_cause_name(cause_of_error(message)), message_cause_name(groups.at(group)))
            << "docs/brindle.1 line " << i + 2 << ": " << message;
        ++checked;
    }
    // Without this the test would pass when the page could not be read or its headings had
    // changed.
    EXPECT_GT(checked, 30);
    EXPECT_EQ(message_cause_name(message_cause::command_line), "command line");
}

// The last line with text decides a run's cause, so warnings before it and blank lines after it
// must not matter. A carriage return is taken off along with the line feed, a missing line end is
// no obstacle, and output without any text gives an empty string.
TEST(MessageCauses, TheLastLineThatHoldsAnything)
{
    EXPECT_EQ(last_nonempty_line("Warning: x\nError: Can't open file a for writing\n\n"), "Error: Can't open file a for writing");
    EXPECT_EQ(last_nonempty_line("one\r\ntwo\r\n"), "two");
    EXPECT_EQ(last_nonempty_line("no line end"), "no line end");
    EXPECT_EQ(last_nonempty_line("\n\n"), "");
    EXPECT_EQ(last_nonempty_line(""), "");
}

} // namespace
