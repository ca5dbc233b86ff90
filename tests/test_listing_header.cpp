// The first blocks of the listing: song header, instrument blocks and the
// pattern order, checked through the real program. Every expected text here
// is written out by hand from the listing's rules; the tests of other blocks
// take the header block from support/listing_text.h.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/format_facts.h"
#include "support/listing_text.h"
#include "modkit/mod_builder.h"
#include "support/run_binary.h"

namespace {

using modbuild::mod_builder;
using modtest::header_block;
using modtest::run_brindle;

// Couples the folder with the module file inside it, so that the folder object lives as long as
// the path is in use. The path is empty until write_module fills it.
struct written_module {
    modtest::temp_dir dir;
    std::string path;
};

// Writes the built module to song.mod in the folder of w and leaves the path in w. The result goes
// back through the reference because ASSERT_TRUE returns without a value and so compiles only in a
// void function. A failed write ends this helper and marks the test as failed, while the calling
// test carries on.
void write_module(const mod_builder& m, written_module& w)
{
    w.path = w.dir / "song.mod";
    ASSERT_TRUE(m.write(w.path));
}

} // namespace

// The default builder gives a module with tag M.K., 31 instruments and 4 channels that plays
// pattern 0 alone. Its instruments are empty and unnamed, so no instrument block may stand between
// the header and the order.
TEST(ListingHeader, TaggedModuleAtVerboseZeroHasFiveHeaderLines)
{
    written_module w;
    mod_builder m;
    m.song_name("First Song");
    write_module(m, w);
    const auto r = run_brindle({"-np", "-ns", w.path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "mod_filename " + w.path +
                         "\n"
                         "mod_name First Song\n"
                         "mod_tag M.K.\n"
                         "format mod\n"
                         "instruments 31  channels 4\n"
                         "pattern = {\t0 }\n");
}

// At verbose 1 each header line gets a comment line before it, and a blank line sets off the
// order. The summary of tag, instruments and channels goes to stderr and stays out of the listing.
TEST(ListingHeader, VerboseOneAddsEveryComment)
{
    written_module w;
    mod_builder m;
    m.song_name("First Song");
    write_module(m, w);
    const auto r = run_brindle({"-v", "-np", "-ns", w.path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Tag: M.K.  Instruments: 31  Channels: 4\n");
    EXPECT_EQ(r.out, "// Name of File\n"
                     "mod_filename " +
                         w.path +
                         "\n"
                         "// Name of Song\n"
                         "mod_name First Song\n"
                         "// Tag\n"
                         "mod_tag M.K.\n"
                         "// Format\n"
                         "format mod\n"
                         "// Number of instruments (samples), and channels (voices, tracks)\n"
                         "instruments 31  channels 4\n"
                         "\n"
                         "// Pattern sequence for song\n"
                         "pattern = {\t0 }\n");
}

TEST(ListingHeader, UnknownTagLeavesOutTheTagLine)
{
    // 15 instruments and no tag: detection falls back and tag_length is 0.
    written_module w;
    // The builder gets the same counts that the fallback assumes, 15 instruments and 4 channels,
    // so the order is found in its place although the format is unknown.
    mod_builder m(15, 4, "");
    m.song_name("old");
    write_module(m, w);

    const auto quiet = run_brindle({"-np", "-ns", w.path});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "Unknown mod format - assuming -c 4 -i 15\n");
    EXPECT_EQ(quiet.out, "mod_filename " + w.path +
                             "\n"
                             "mod_name old\n"
                             "format mod\n"
                             "instruments 15  channels 4\n"
                             "pattern = {\t0 }\n");

    const auto loud = run_brindle({"-v", "-np", "-ns", w.path});
    EXPECT_EQ(loud.status, 0);
    EXPECT_EQ(loud.out, "// Name of File\n"
                        "mod_filename " +
                            w.path +
                            "\n"
                            "// Name of Song\n"
                            "mod_name old\n"
                            "// Format\n"
                            "format mod\n"
                            "// Number of instruments (samples), and channels (voices, tracks)\n"
                            "instruments 15  channels 4\n"
                            "\n"
                            "// Pattern sequence for song\n"
                            "pattern = {\t0 }\n");
}

TEST(ListingHeader, ChannelOptionGivesAnEmptyTagLine)
{
    // With -c the tag is never read, yet it still takes its four bytes. With
    // -c alone the file is read as a module without instrument records: the
    // song table follows the song name at offset 20.
    struct row {
        std::vector<std::string> options;
        int instruments;
    };
    const std::vector<row> rows = {
        {{"-c", "4", "-i", "31"}, 31},
        {{"-c", "4"}, 0},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.instruments);
        written_module w;
        // The stored tag is a known one in the first case and XXXX in the second, yet both expect
        // the same empty mod_tag line and no message about an unknown format.
        mod_builder m(c.instruments, 4, c.instruments == 0 ? "XXXX" : "M.K.");
        m.song_name("given");
        write_module(m, w);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-np", "-ns", w.path});
        const auto r = run_brindle(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "mod_filename " + w.path + "\nmod_name given\nmod_tag \nformat mod\ninstruments " +
                             std::to_string(c.instruments) + "  channels 4\npattern = {\t0 }\n");

        args = c.options;
        args.insert(args.end(), {"-v", w.path});
        const auto loud = run_brindle(args);
        EXPECT_EQ(loud.status, 0) << loud.err;
        // Three spaces stand after the colon because the empty tag is written between the one
        // space that follows it and the two that separate the fields.
        EXPECT_EQ(loud.err, "Tag:   Instruments: " + std::to_string(c.instruments) + "  Channels: 4\n");
        EXPECT_EQ(loud.out, "// Name of File\n"
                            "mod_filename " + w.path + "\n"
                            "// Name of Song\n"
                            "mod_name given\n"
                            "// Tag\n"
                            "mod_tag \n"
                            "// Format\n"
                            "format mod\n"
                            "// Number of instruments (samples), and channels (voices, tracks)\n"
                            "instruments " + std::to_string(c.instruments) + "  channels 4\n"
                            "\n// Pattern sequence for song\n"
                            "pattern = {\t0 }\n"
                            "\n// Pattern 0, note format [line]=sample:tune:effect\n"
                            "assume pattern 0\n");
    }
}

TEST(ListingHeader, SongNameEndsAtItsFirstNul)
{
    written_module w;
    mod_builder m;
    // All 20 bytes of the name field are given, with x and y behind the first NUL at index 5. A
    // reader that took the whole field, or only trimmed zeros from its end, would list them. The
    // space inside the name stays.
    m.song_name_bytes({'t', 'w', 'o', ' ', 'w', 0, 'x', 'y', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    write_module(m, w);
    const auto r = run_brindle({"-np", "-ns", w.path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, header_block(w.path, "two w") + "pattern = {\t0 }\n");
}

TEST(ListingHeader, HigherVerbosityAddsNothingToTheListing)
{
    written_module w;
    mod_builder m;
    // One sample with data and settings, one with only a name, and a note with an effect give the
    // instrument and pattern sections something that a higher level could add to.
    m.song_name("levels").sample(0, "a", 10, 0x02, 30, 1, 4).sample(1, "b", 0).note(0, 1, 1, 1, 428, 15, 6);
    write_module(m, w);
    const auto one = run_brindle({"-v", w.path});
    const auto three = run_brindle({"-v", "-v", "-v", w.path});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(three.status, 0);
    EXPECT_EQ(three.out, one.out);
}

TEST(ListingHeader, PathIsListedAsGiven)
{
    // The path as it stands on the command line, not made absolute or
    // cleaned up: the file's own name may hold a space.
    struct row {
        std::string file;  // made in the folder
        std::string given;
    };
    // The second path has a doubled slash as well as a leading ./, both of which normalising would
    // remove. Its file is made as sub/x y.mod, which names the same place.
    const std::vector<row> rows = {
        {"song.mod", "./song.mod"},
        {"sub/x y.mod", "./sub//x y.mod"},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.given);
        modtest::temp_dir dir;
        ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
        mod_builder m;
        m.song_name("p");
        ASSERT_TRUE(m.write(dir / c.file));
        modtest::run_options in_dir;
        in_dir.cwd = dir.path();
        const auto r = run_brindle({c.given}, in_dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, header_block(c.given, "p") + "pattern = {\t0 }\nassume pattern 0\n");
    }
}

// One instrument at index 3 of an otherwise empty module; its block at
// verbose 0 and the comment that verbose 1 puts before it. The values of
// single fields, finetune, volume and repeat, are tested with the header's
// repairs (test_header.cpp); here their lines, alone and together.
struct instrument_case {
    const char* what;
    // In order: name, length in words of two bytes, finetune, volume, repeat offset and repeat
    // length, the last two in words as well.
    modbuild::record inst;
    std::string block;    // verbose 0
    std::string comment;  // added before it at verbose 1
};

TEST(ListingHeader, InstrumentBlocks)
{
    // Sizes in bytes are twice the stored words, less 2 for the sample and for the repeat length:
    // 2000 words give 3998 and a repeat length of 600 gives 1198, while a repeat offset of 1000
    // gives 2000. A length of 0 or 1 lists as 0 bytes; then only a name earns a block, and
    // finetune, volume and repeat are dropped. Finetune is a signed nibble, so 0x0E is 14 - 16 =
    // -2. Finetune 0, volume 64 and a repeat of 0, 0 are defaults and get no line.
    const std::vector<instrument_case> cases = {
        {"empty and unnamed: no block", {"", 0, 0, 64, 0, 0}, "", ""},
        {"empty with a name", {"just a name", 0, 0x0F, 10, 3, 4}, "assume sample_number 3\n sample_name just a name\n",
         "\n// Sample # 3, bytes: 0\n"},
        {"stored length 1 lists as empty", {"one word", 1, 0x01, 20, 0, 0},
         "assume sample_number 3\n sample_name one word\n", "\n// Sample # 3, bytes: 0\n"},
        {"stored length 1, unnamed: no block", {"", 1, 0, 64, 0, 0}, "", ""},
        {"defaults only", {"plain", 2, 0, 64, 0, 0}, "assume sample_number 3\n sample_name plain\n",
         "\n// Sample # 3, bytes: 2\n"},
        {"data but no name", {"", 10, 0, 64, 0, 0}, "assume sample_number 3\n sample_name \n",
         "\n// Sample # 3, bytes: 18\n"},
        {"full 22-character name", {"abcdefghijklmnopqrstuv", 10, 0, 64, 0, 0},
         "assume sample_number 3\n sample_name abcdefghijklmnopqrstuv\n", "\n// Sample # 3, bytes: 18\n"},
        {"everything, in order", {"all", 2000, 0x0E, 48, 1000, 600},
         "assume sample_number 3\n sample_name all\n sample_finetune -2\n sample_volume 48\n"
         " repeat_offset 2000 repeat_length 1198\n",
         "\n// Sample # 3, bytes: 3998\n"},
        {"longest sample", {"big", 65535, 0, 64, 0, 0}, "assume sample_number 3\n sample_name big\n",
         "\n// Sample # 3, bytes: 131068\n"},
        {"repeat values beyond 16 bits in bytes", {"big loop", 65535, 0, 64, 30000, 35535},
         "assume sample_number 3\n sample_name big loop\n repeat_offset 60000 repeat_length 71068\n",
         "\n// Sample # 3, bytes: 131068\n"},
        {"name up to its first NUL", {std::string("ab\0cd", 5), 2, 0, 64, 0, 0},
         "assume sample_number 3\n sample_name ab\n", "\n// Sample # 3, bytes: 2\n"},
        {"name bytes above 0x7E as stored", {"caf\xE9 \x01", 2, 0, 64, 0, 0},
         "assume sample_number 3\n sample_name caf\xE9 \x01\n", "\n// Sample # 3, bytes: 2\n"},
    };
    for (const instrument_case& c : cases) {
        SCOPED_TRACE(c.what);
        written_module w;
        mod_builder m;
        m.sample(3, c.inst);
        write_module(m, w);

        const auto quiet = run_brindle({"-np", "-ns", w.path});
        EXPECT_EQ(quiet.status, 0) << quiet.err;
        EXPECT_EQ(quiet.out, header_block(w.path, "") + c.block + "pattern = {\t0 }\n");

        const auto loud = run_brindle({"-v", "-np", "-ns", w.path});
        EXPECT_EQ(loud.status, 0) << loud.err;
        // An instrument that gets no block gets no comment either, so the verbose listing goes
        // straight on to the order.
        const std::string expected_block = c.block.empty() ? "" : c.comment + c.block;
        EXPECT_EQ(loud.out, header_block(w.path, "", true) + expected_block +
                                "\n// Pattern sequence for song\npattern = {\t0 }\n");
    }
}

TEST(ListingHeader, SeveralInstrumentsInIndexOrder)
{
    written_module w;
    mod_builder m;
    // Instrument 1 has neither name nor data and is passed over without renumbering the ones after
    // it; instrument 2 is listed for its name alone. 30 is the last index of 31 instruments, and
    // its volume 63 lies just below the default 64, so it is written.
    m.sample(0, "first", 4)
        .sample(1, "", 0)
        .sample(2, "named gap", 0)
        .sample(30, "last", 3, 0x01, 63);
    write_module(m, w);
    const auto r = run_brindle({"-np", "-ns", w.path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, header_block(w.path, "") +
                         "assume sample_number 0\n sample_name first\n"
                         "assume sample_number 2\n sample_name named gap\n"
                         "assume sample_number 30\n sample_name last\n sample_finetune 1\n sample_volume 63\n"
                         "pattern = {\t0 }\n");
}

TEST(ListingHeader, FileFormatsNameTheirFiles)
{
    // With -ns the files are named in the listing but never written; the
    // internal format names none.
    for (const modtest::format_fact& f : modtest::format_facts) {
        SCOPED_TRACE(f.option);
        // The expected lines for the file of sample 3, named inst3 with the suffix of the format;
        // empty for a format that writes no files.
        const std::string lines = f.writes_files() ? modtest::sample_file_lines(f, std::string("inst3") + f.suffix) : std::string();
        written_module w;
        mod_builder m;
        // Instrument 4 has a name but no data, so no file lines follow its block whatever the
        // format. The comma in its name is listed as it stands.
        m.sample(3, "drum", 10, 0x01, 40, 2, 5).sample(4, "named, empty", 0);
        write_module(m, w);
        modtest::run_options in_dir;
        in_dir.cwd = w.dir.path();
        const auto r = run_brindle({"-f", f.option, "-np", "-ns", "song.mod"}, in_dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, header_block("song.mod", "") +
                             "assume sample_number 3\n sample_name drum\n sample_finetune 1\n sample_volume 40\n"
                             " repeat_offset 4 repeat_length 8\n" +
                             lines + "assume sample_number 4\n sample_name named, empty\n" + "pattern = {\t0 }\n");
    }
}

// The order block for songs of several lengths. The entries differ from
// their positions so that a wrong index shows.
TEST(ListingHeader, PatternOrderRows)
{
    struct row {
        int song_length;
        std::string block;
    };
    // Ten entries go on a line. The comma after the tenth stays at the line's end, and the next
    // line starts with a tab. A song of at most 10 positions closes on the same line, a longer one
    // on a line of its own. Lengths 10 and 20 fill their last line exactly and must not open an
    // empty one; 11 and 21 carry a single entry over.
    const std::vector<row> rows = {
        {1, "pattern = {\t0 }\n"},
        {3, "pattern = {\t0, 7, 14 }\n"},
        {10, "pattern = {\t0, 7, 14, 1, 8, 15, 2, 9, 16, 3 }\n"},
        {11, "pattern = {\t0, 7, 14, 1, 8, 15, 2, 9, 16, 3,\n\t10\n }\n"},
        {12, "pattern = {\t0, 7, 14, 1, 8, 15, 2, 9, 16, 3,\n\t10, 17\n }\n"},
        {20, "pattern = {\t0, 7, 14, 1, 8, 15, 2, 9, 16, 3,\n\t10, 17, 4, 11, 18, 5, 12, 19, 6, 13\n }\n"},
        {21, "pattern = {\t0, 7, 14, 1, 8, 15, 2, 9, 16, 3,\n\t10, 17, 4, 11, 18, 5, 12, 19, 6, 13,\n\t0\n }\n"},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.song_length);
        written_module w;
        mod_builder m;
        m.patterns(20);
        std::vector<int> order;
        // Steps of 7 modulo 20 visit all twenty stored patterns before repeating, since 7 and 20
        // share no factor: position 3 gives 21 % 20 = 1, and position 20 starts over with 0.
        for (int i = 0; i < c.song_length; ++i)
            order.push_back(i * 7 % 20);
        m.song(order);
        write_module(m, w);
        const auto r = run_brindle({"-np", "-ns", w.path});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, header_block(w.path, "") + c.block);

        const auto loud = run_brindle({"-v", "-np", "-ns", w.path});
        EXPECT_EQ(loud.status, 0) << loud.err;
        const std::string tail = "\n// Pattern sequence for song\n" + c.block;
        // Guards the subtraction below: the sizes are unsigned, so output shorter than the tail
        // would wrap round to a huge offset and make substr throw.
        ASSERT_GE(loud.out.size(), tail.size());
        EXPECT_EQ(loud.out.substr(loud.out.size() - tail.size()), tail);
    }
}
