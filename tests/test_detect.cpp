// Format detection through the real program: the tag at 1080 (31
// instruments), then at 600 (15 instruments), then the fallback of 15
// instruments, 4 channels and no tag.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/listing_text.h"
#include "modkit/mod_builder.h"
#include "support/run_binary.h"
#include "support/tag_facts.h"

namespace {

modtest::run_result run_bytes(const std::vector<std::uint8_t>& image, std::vector<std::string> args)
{
    return modtest::run_image(image, std::move(args));
}

modtest::run_result run_on(const modbuild::mod_builder& m, std::vector<std::string> args)
{
    return run_bytes(m.bytes(), std::move(args));
}

using modtest::tag_fact;
using modtest::tag_facts;

// One note of instrument 16 only (bytes 10 00 00 00): listed as "[row]=16::".
constexpr std::uint8_t marker_note[4] = {0x10, 0, 0, 0};

const std::string unknown_format = "Unknown mod format - assuming -c 4 -i 15\n";

// The header block of a module of that layout; no tag: the tag line is left
// out.
std::string header(const std::string& song, std::optional<std::string> tag, int instruments, int channels,
                   bool verbose = false)
{
    modtest::listing_head head;
    head.song = song;
    head.tag = std::move(tag);
    head.instruments = instruments;
    head.channels = channels;
    head.verbose = verbose;
    return modtest::header_block(head);
}

} // namespace

// A module whose one note is the marker at [row] of `track`: its listing,
// and at verbose 1 (with `verbose`) the tag line of the layout detected.
void expect_detected(const modbuild::mod_builder& m, const std::string& song, const tag_fact& tag, int instruments,
                     int row, int track, const std::vector<std::string>& verbose)
{
    const modtest::run_result r = run_on(m, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, header(song, tag.text, instruments, tag.channels) +
                         "pattern = {\t0 }\n"
                         "assume pattern 0\n"
                         " track " + std::to_string(track) + " = {[" + std::to_string(row) + "]=16:: }\n");

    const modtest::run_result v = run_on(m, verbose);
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.err, "Tag: " + std::string(tag.text) + "  Instruments: " + std::to_string(instruments) +
                         "  Channels: " + std::to_string(tag.channels) + "\n");
}

TEST(Detect, EachKnownTagAt1080GivesThirtyOneInstruments)
{
    for (const tag_fact& tag : tag_facts) {
        SCOPED_TRACE(tag.text);
        modbuild::mod_builder m(31, tag.channels, tag.text);
        m.song_name("t").raw_note(0, 1, tag.channels - 1, marker_note);
        expect_detected(m, "t", tag, 31, 1, tag.channels - 1, {"-v"});
    }
}

TEST(Detect, EachKnownTagAt600GivesFifteenInstruments)
{
    // The tag sits between the order table and the first pattern, so the
    // patterns begin at 604. The four bytes at 1080 (pattern 0, byte 476:
    // note 119) hold a note, which is no tag; where the listing shows it
    // proves where the patterns begin.
    for (const tag_fact& tag : tag_facts) {
        SCOPED_TRACE(tag.text);
        const int row = 119 / tag.channels;
        const int track = 119 % tag.channels;
        modbuild::mod_builder m(15, tag.channels, tag.text);
        m.song_name("fifteen").raw_note(0, row, track, marker_note);
        ASSERT_EQ(m.header_size() + 476, 1080u);
        expect_detected(m, "fifteen", tag, 15, row, track, {"-v", "-np"});
    }
}

TEST(Detect, TagAt1080IsTriedFirst)
{
    // A 31-instrument module whose instrument 19 name holds "6CHN" at file
    // offset 600 (20 + 30 x 19 + 10).
    modbuild::mod_builder m;
    m.sample(19, "01234567896CHN", 0);
    const modtest::run_result r = run_on(m, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, header("", "M.K.", 31, 4) +
                     "assume sample_number 19\n"
                     " sample_name 01234567896CHN\n"
                     "pattern = {\t0 }\n"
                     "assume pattern 0\n");
}

TEST(Detect, NearMissTagsFallBackToFifteenInstrumentsWithoutTag)
{
    // An untagged 15-instrument module: its pattern data begins at 600, and
    // the bytes at 1080 are its note 120. Both hold the bytes under test.
    struct unknown_case {
        std::vector<std::uint8_t> at_1080;
        std::vector<std::uint8_t> at_600;
        std::string warning;  // at -v
    };
    const std::vector<unknown_case> cases = {
        {{'m', '.', 'k', '.'}, {'a', 'b', 'c', 'd'}, "Warning: Unknown tag 31=m.k. 15=abcd\n"},
        {{0, 0, 0, 0}, {'m', '.', 'k', '.'}, "Warning: Unknown tag 31= 15=m.k.\n"},
        {{'M', '.', 'k', '.'}, {'f', 'l', 't', '4'}, "Warning: Unknown tag 31=M.k. 15=flt4\n"},
        {{'8', 'c', 'h', 'n'}, {'o', 'c', 't', 'a'}, "Warning: Unknown tag 31=8chn 15=octa\n"},
        {{'M', '.', 'K', ' '}, {'5', 'C', 'H', 'N'}, "Warning: Unknown tag 31=M.K  15=5CHN\n"},
        {{'F', 'L', 'T', '8'}, {'C', 'H', 'N', '4'}, "Warning: Unknown tag 31=FLT8 15=CHN4\n"},
        {{'M', 'K', '.', '.'}, {'M', '&', 'K', '.'}, "Warning: Unknown tag 31=MK.. 15=M&K.\n"},
        // The texts end at their first NUL.
        {{'M', '.', 0, '.'}, {'6', 0, 'H', 'N'}, "Warning: Unknown tag 31=M. 15=6\n"},
    };
    for (const unknown_case& c : cases) {
        SCOPED_TRACE(c.warning);
        modbuild::mod_builder m(15, 4, "");
        m.raw_note(0, 0, 0, {c.at_600[0], c.at_600[1], c.at_600[2], c.at_600[3]});
        m.raw_note(0, 30, 0, {c.at_1080[0], c.at_1080[1], c.at_1080[2], c.at_1080[3]});
        const std::vector<std::uint8_t> image = m.bytes();
        ASSERT_EQ(std::vector<std::uint8_t>(image.begin() + 1080, image.begin() + 1084), c.at_1080);
        ASSERT_EQ(std::vector<std::uint8_t>(image.begin() + 600, image.begin() + 604), c.at_600);

        const modtest::run_result r0 = run_bytes(image, {"-np"});
        EXPECT_EQ(r0.status, 0);
        EXPECT_EQ(r0.err, unknown_format);
        EXPECT_EQ(r0.out, header("", std::nullopt, 15, 4) + "pattern = {\t0 }\n");

        const std::string verbose_listing = header("", std::nullopt, 15, 4, true) +
                                            "\n// Pattern sequence for song\n"
                                            "pattern = {\t0 }\n";
        for (const std::vector<std::string>& level : {std::vector<std::string>{"-v"}, {"-v", "-v"}}) {
            std::vector<std::string> args = level;
            args.push_back("-np");
            const modtest::run_result rv = run_bytes(image, args);
            EXPECT_EQ(rv.status, 0);
            EXPECT_EQ(rv.err, c.warning + unknown_format + "Tag:   Instruments: 15  Channels: 4\n");
            EXPECT_EQ(rv.out, verbose_listing);
        }
    }
}

TEST(Detect, FallbackReadsThePatternsFrom600)
{
    // No tag: the first note of pattern 0 is the four bytes at 600.
    modbuild::mod_builder m(15, 4, "");
    m.song_name("old").sample(2, "s", 2).raw_note(0, 0, 0, marker_note);
    ASSERT_EQ(m.header_size(), 600u);
    const modtest::run_result r = run_on(m, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, unknown_format);
    // Instrument 2's ramp bytes are 34, 37, 40, 43; the first word is not
    // emitted.
    EXPECT_EQ(r.out, header("old", std::nullopt, 15, 4) +
                     "assume sample_number 2\n"
                     " sample_name s\n"
                     "pattern = {\t0 }\n"
                     "assume pattern 0\n"
                     " track 0 = {[0]=16:: }\n"
                     "assume sample 2\n"
                     " sample_data = {\n"
                     " 40, 43,\n"
                     " }\n");
}

TEST(Detect, FileTooShortForTheTagAt1080)
{
    // The read at 1080 comes first, whatever the layout: a 15-instrument
    // module with its tag at 600 but fewer than 1084 bytes is refused too.
    std::vector<std::uint8_t> tagged_at_600(1083, 0);
    const std::uint8_t mk[4] = {'M', '.', 'K', '.'};
    std::copy(mk, mk + 4, tagged_at_600.begin() + 600);
    std::copy(mk, mk + 3, tagged_at_600.begin() + 1080);
    tagged_at_600[470] = 1;  // song length

    const std::vector<std::vector<std::uint8_t>> images = {
        {},
        {0},
        std::vector<std::uint8_t>(600, 0),
        std::vector<std::uint8_t>(1080, 0),
        std::vector<std::uint8_t>(1083, 0),
        tagged_at_600,
    };
    for (const std::vector<std::uint8_t>& image : images) {
        SCOPED_TRACE(image.size());
        for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-v"}}) {
            const modtest::run_result r = run_bytes(image, args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "Badly formed MOD file: cant read tag\n");
        }
    }

    // 1084 bytes are enough for the tag; this module then holds no pattern.
    modbuild::mod_builder exact;
    exact.patterns(0);
    ASSERT_EQ(exact.bytes().size(), 1084u);
    const modtest::run_result r = run_on(exact, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Badly formed MOD file: num_patterns==0\n");
}

TEST(Detect, NeverRunsWhenTheChannelCountIsGiven)
{
    // 410 bytes: far too short for the tag at 1080, but -c skips detection.
    // The tag keeps its 4 bytes in the layout and is listed empty.
    modbuild::mod_builder m(0, 1, "ABCD");
    m.song_name("one").raw_note(0, 2, 0, marker_note);
    const modtest::run_result r = run_on(m, {"-c", "1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, header("one", "", 0, 1) +
                     "pattern = {\t0 }\n"
                     "assume pattern 0\n"
                     " track 0 = {[2]=16:: }\n");

    // An unknown tag with -c: no fallback message, no warning.
    modbuild::mod_builder plain(15, 4, "");
    const modtest::run_result p = run_on(plain, {"-v", "-c", "4", "-i", "15", "-np"});
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.err, "Tag:   Instruments: 15  Channels: 4\n"
                     "Badly formed MOD file: num_patterns==0\n");
}
