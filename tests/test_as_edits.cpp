// Edited listings: each edit changes the bytes of the module that it must
// change and no other, with the exact warnings for a form that brindle
// would list otherwise; and each refusal has its exact message and line,
// status 1 and no module.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "modkit/mod_builder.h"
#include "support/assembly.h"
#include "support/run_binary.h"

namespace {

using modtest::bytes;
using modtest::edited;
using modtest::line_of;
using modtest::patched;

using modbuild::mod_builder;

// The module the edits start from: 31 instruments, "M.K.", two patterns in
// a song of three positions that loops back to the second.
mod_builder base_module()
{
    // Sample lengths and loops are given in words, while the listing shows bytes. The bass's 16
    // words are 32 bytes, but the listing shows only 30 values, since it leaves out a sample's
    // first word; that is why the first listed value, 6, lies at samples_at + 2.
    mod_builder m;
    m.song_name("edit me").patterns(2).song({0, 1, 0}).restart(1);
    m.sample(0, "bass", 16);
    // Finetune 3, volume 40, and a loop from word 2 of 4 words. The listing gives the loop as
    // 'repeat_offset 4 repeat_length 6': the offset is doubled, and the length is doubled and then
    // lessened by 2.
    m.sample(1, "lead", 8, 3, 40, 2, 4);
    // The arguments are pattern, row, channel, instrument, period, effect and parameter. Effect 12
    // with 0x20 is listed as SetVolume(32) and effect 10 with 0x04 as VolumeSlide(0,4); the tables
    // below search for these texts, so a change here must be made there too.
    m.note(0, 0, 0, 1, 428, 12, 0x20).note(0, 4, 0, 2, 214).note(0, 8, 1, 0, 0, 10, 0x04);
    m.note(1, 16, 3, 1, 320, 4, 0x34);
    return m;
}

// Offsets in the base module.
constexpr std::size_t record_1 = 20 + 30;
// The song name takes 20 bytes and the 31 instrument records 30 each: 20 + 31 * 30 = 950. The
// restart position is the next byte, the order starts at 952, and the four bytes of the tag at
// 1080 end where the patterns begin.
constexpr std::size_t song_length_at = 950;
constexpr std::size_t patterns_at = 1084;
// Holds only while the module has two patterns. A case that adds patterns inserts them at this
// offset, which moves the sample data back.
constexpr std::size_t samples_at = patterns_at + 2 * 1024;
// A note takes 4 bytes, a row 4 notes and a pattern 64 rows, hence 1024 bytes. The note in pattern
// 1, row 16, channel 3 is at 1084 + 1024 + 4 * (4 * 16 + 3) = 2376. Adding 2 gives its effect
// byte, whose high half belongs to the instrument, and adding 3 its parameter.
constexpr std::size_t note(int pattern, int row, int channel)
{
    return patterns_at + static_cast<std::size_t>(1024 * pattern + 4 * (4 * row + channel));
}

// Both halves come from one run, so the text that a case edits and the bytes it is measured
// against belong together.
struct listing_and_module {
    std::string listing;
    std::string module;
};

// The base module's listing and the module that the assembler makes of it.
const listing_and_module& base()
{
    // Built once, at the first call, and shared by the tests, which must therefore edit copies.
    // The module is the assembler's result for the unedited listing, so that a difference from it
    // is due to the edit alone. It is read into a string while the temporary directory is still in
    // scope.
    static const listing_and_module b = [] {
        const modtest::run_result listed = modtest::run_image(base_module().bytes(), {});
        modtest::temp_dir dir;
        modtest::assemble_listing(dir, listed.out);
        return listing_and_module{listed.out, modtest::read_file(dir / "b.mod")};
    }();
    return b;
}

// "@" in a message stands for the line where the edit's new text begins.
std::string with_line(std::string text, int line)
{
    // Replaces every '@', as one edit can give two warnings for the same line. The search can go
    // on from the same place because the digits put there hold no '@'. Text without the sign comes
    // back as it was.
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at))
        text.replace(at, 1, std::to_string(line));
    return text;
}

// One edit of the base listing and all that must follow from it. To add a case, only a row in the
// table is needed, as long as `from` stands in the listing exactly, with its tabs and spaces.
struct edit_case {
    // Becomes the last part of the test's name, so it must be unique in its table and made of
    // letters and digits, as GoogleTest requires.
    const char* name;
    std::string from;
    // May be empty, which deletes `from`.
    std::string to;
    // The module expected from the base one.
    std::function<std::string(const std::string&)> module;
    // Compared with the whole of standard error, so an empty string demands that the assembler
    // says nothing.
    std::string warnings;  // the assembler's standard error; "@" is the edit's line plus `offset`
    // Needed where `to` starts with a line that is only there to place the edit. In
    // LoopEndingAWordEarly `to` begins at the sample_name line, and the warning is for the repeat
    // line, 1 below.
    int offset = 0;
};

// GoogleTest finds this by the parameter's type, so it must stay in the same namespace as the
// struct. Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const edit_case& c, std::ostream* os) { *os << c.name; }

// For edits that change how the listing is written but not what it says.
auto unchanged = [](const std::string& m) { return m; };

// A note packs its instrument into two places: the high half of byte 0 and the high half of byte
// 2. The period takes the low half of byte 0 and byte 1, the effect the low half of byte 2, and
// the parameter byte 3. Instrument 17 (0x11) with period 214 (0x0D6) is thus 10 D6 10 00. For
// effect 14 the high half of the parameter picks the effect, so NoteDelay(3) is 0E D3, and
// PatternBreak writes decimal digits, so 37 becomes 0x37.
const std::vector<edit_case> edit_cases = {
    {"NotePeriod", "[0]=1:428:SetVolume(32)", "[0]=1:214:SetVolume(32)",
     [](const std::string& m) { return patched(m, note(0, 0, 0), bytes({0x00, 0xD6})); }, ""},
    {"NoteInstrument", "[4]=2:214:", "[4]=17:214:",
     [](const std::string& m) { return patched(m, note(0, 4, 0), bytes({0x10, 0xD6, 0x10, 0x00})); }, ""},
    {"NoteEffect", "SetVolume(32)", "SetSpeed(6)",
     [](const std::string& m) { return patched(m, note(0, 0, 0) + 2, bytes({0x1F, 0x06})); }, ""},
    {"NoteEffectExtended", "VolumeSlide(0,4)", "NoteDelay(3)",
     [](const std::string& m) { return patched(m, note(0, 8, 1) + 2, bytes({0x0E, 0xD3})); }, ""},
    {"NoteEffectSetLoop", "VolumeSlide(0,4)", "SetLoop",
     [](const std::string& m) { return patched(m, note(0, 8, 1) + 2, bytes({0x0E, 0x60})); }, ""},
    {"NoteEffectPatternBreak", "VolumeSlide(0,4)", "PatternBreak(37)",
     [](const std::string& m) { return patched(m, note(0, 8, 1) + 2, bytes({0x0D, 0x37})); }, ""},
    {"NoteEffectRemoved", "[0]=1:428:SetVolume(32)", "[0]=1:428:",
     [](const std::string& m) { return patched(m, note(0, 0, 0) + 2, bytes({0x10, 0x00})); }, ""},
    // Neither instrument nor period nor effect: a note that shows nothing.
    {"NoteEmptied", "[8]=::VolumeSlide(0,4)", "[8]=::",
     [](const std::string& m) { return patched(m, note(0, 8, 1) + 2, bytes({0x08, 0x00})); }, ""},
    {"NoteAdded", "[4]=2:214: }", "[4]=2:214:,\t[5]=::SlideUp(1) }",
     [](const std::string& m) { return patched(m, note(0, 5, 0), bytes({0x00, 0x00, 0x01, 0x01})); }, ""},
    {"TrackAdded", "assume pattern 1\n", "assume pattern 1\n track 2 = {[63]=3:856:SetSpeed(125) }\n",
     [](const std::string& m) { return patched(m, note(1, 63, 2), bytes({0x03, 0x58, 0x3F, 125})); }, ""},
    {"TrackRemoved", " track 1 = {[8]=::VolumeSlide(0,4) }\n", "",
     [](const std::string& m) { return patched(m, note(0, 8, 1), bytes({0, 0, 0, 0})); }, ""},
    {"PatternAdded", "pattern = {\t0, 1, 0 }", "pattern = {\t0, 1, 0, 2 }\nassume pattern 2\n track 0 = {[0]=1:428: }",
     [](const std::string& m) {
         // An empty pattern is 1024 zero bytes. Its first note has instrument 1 and period 428
         // (0x1AC), which gives 01 AC 10 00.
         std::string p(1024, '\0');
         p.replace(0, 4, bytes({0x01, 0xAC, 0x10, 0x00}));
         // Six bytes in a row: the song's length, now 4, the restart position, still 1, and the
         // four positions of the order.
         std::string out = patched(m, song_length_at, bytes({4, 1, 0, 1, 0, 2}));
         // The header is patched before the insertion, though either order would do, as the header
         // lies in front of the place where the pattern goes in.
         return out.insert(samples_at, p);
     },
     ""},
    {"PatternAddedPastTheOrder", "end_jump_pos 1\n", "end_jump_pos 1\nassume pattern 3\n track 1 = {[1]=::SetSpeed(3) }\n",
     [](const std::string& m) {
         // Two patterns, although the edit names only pattern 3: patterns are stored by number
         // without gaps, so pattern 2 must be there too, all zero. The header stays as it was,
         // because the order does not name the new patterns.
         std::string p(2048, '\0');
         // Pattern 3 is the second of the two, so its row 1, channel 1 lies at 1024 + 4 * (4 * 1 +
         // 1) = 1044. SetSpeed(3) without instrument or period is 00 00 0F 03.
         p.replace(1024 + 4 * (4 * 1 + 1), 4, bytes({0, 0, 0x0F, 3}));
         return std::string(m).insert(samples_at, p);
     },
     ""},
    {"Volume", " sample_volume 40", " sample_volume 20",
     [](const std::string& m) { return patched(m, record_1 + 25, bytes({20})); }, ""},
    {"Finetune", " sample_finetune 3", " sample_finetune -8",
     [](const std::string& m) { return patched(m, record_1 + 24, bytes({0x08})); }, ""},
    {"FinetuneAdded", " sample_name bass\n", " sample_name bass\n sample_finetune 7\n",
     [](const std::string& m) { return patched(m, 20 + 24, bytes({0x07})); }, ""},
    {"Loop", "repeat_offset 4 repeat_length 6", "repeat_offset 2 repeat_length 8",
     [](const std::string& m) { return patched(m, record_1 + 26, bytes({0, 1, 0, 5})); }, ""},
    {"LoopRemoved", " repeat_offset 4 repeat_length 6\n", "",
     [](const std::string& m) { return patched(m, record_1 + 26, bytes({0, 0, 0, 1})); }, ""},
    {"LoopAddedToTheEnd", " sample_name bass\n", " sample_name bass\n repeat_offset 0 repeat_length 30\n",
     [](const std::string& m) { return patched(m, 20 + 26, bytes({0, 0, 0, 16})); }, ""},
    // The last sample with data, so it is stored a word longer than its data
    // and the file ends a word short (see the grammar document).
    {"LoopEndingAWordEarlyOnTheLastSample", "repeat_offset 4 repeat_length 6", "repeat_offset 4 repeat_length 8",
     [](const std::string& m) {
         // The lead's 8 words are 16 bytes. The loop starts at byte 4 and takes 8 + 2 = 10 bytes,
         // so it ends at 14, one word early. The length field goes from 8 to 9 words while no
         // sample data is added. The bass has another sample's data after it, so the same kind of
         // loop there gives a warning instead.
         const std::string out = patched(m, record_1 + 22, bytes({0, 9}));
         // Patches the result of the line before, not the base module, so that both changes are
         // kept. The loop is stored in words: offset 2, length 5.
         return patched(out, record_1 + 26, bytes({0, 2, 0, 5}));
     },
     ""},
    {"Name", " sample_name bass", " sample_name deep bass",
     [](const std::string& m) { return patched(m, 20, "deep bass"); }, ""},
    {"NameWithTrailingSpaces", " sample_name bass\n", " sample_name bass  \n",
     [](const std::string& m) { return patched(m, 24, "  "); }, ""},
    {"SongName", "mod_name edit me", "mod_name edited!", [](const std::string& m) { return patched(m, 0, "edited!"); },
     ""},
    {"Order", "pattern = {\t0, 1, 0 }", "pattern = {\t1, 1 }",
     [](const std::string& m) { return patched(m, song_length_at, bytes({2, 1, 1, 1, 0})); }, ""},
    {"Restart", "end_jump_pos 1", "end_jump_pos 2",
     [](const std::string& m) { return patched(m, song_length_at + 1, bytes({2})); }, ""},
    {"RestartRemoved", "end_jump_pos 1\n", "",
     [](const std::string& m) { return patched(m, song_length_at + 1, bytes({127})); }, ""},
    {"Tag", "mod_tag M.K.", "mod_tag FLT4", [](const std::string& m) { return patched(m, 1080, "FLT4"); }, ""},
    {"SampleValue", " sample_data = {\n 6,", " sample_data = {\n -128,",
     [](const std::string& m) { return patched(m, samples_at + 2, bytes({0x80})); }, ""},
    {"InstrumentBlocksSwapped", "assume sample_number 0\n sample_name bass\n", "",
     [](const std::string& m) { return m; }, ""},
    {"CommentsAndBlankLinesAdded", "format mod\n", "format mod\n\n// the notes below\n   // indented\n\n", unchanged,
     ""},
    {"RunsOfSpacesAndTabs", "instruments 31  channels 4", "instruments\t31 \t channels\t\t4", unchanged, ""},
    {"TabAfterACommaBetweenSampleValues", " sample_data = {\n 6, ", " sample_data = {\n 6,\t", unchanged, ""},
    {"SpacesAndTabsAfterACommaBetweenSampleValues", " sample_data = {\n 6, ", " sample_data = {\n 6, \t ", unchanged,
     ""},
    {"TrackOnLinesOfItsOwn", "[0]=1:428:SetVolume(32),\t[4]=2:214: }", "\n\t[0]=1:428:SetVolume(32)\n\t[4]=2:214:\n}",
     unchanged, ""},
    {"SetVolumeAboveFull", "SetVolume(32)", "SetVolume(80)",
     [](const std::string& m) { return patched(m, note(0, 0, 0) + 3, bytes({80})); },
     "a.dis:@: warning: the note [0]=1:428:SetVolume(80) is written as given; brindle lists it as "
     "[0]=1:428:SetVolume(64)\n"},
    {"VibratoWithOneHalfZero", "Vibrato(3,4)", "Vibrato(0,3)",
     [](const std::string& m) { return patched(m, note(1, 16, 3) + 3, bytes({0x03})); },
     "a.dis:@: warning: the note [16]=1:320:Vibrato(0,3) is written as given; brindle lists it as "
     "[16]=1:320:Vibrato\n"},
    {"LeadingZeros", "[4]=2:214:", "[4]=02:0214:", unchanged,
     "a.dis:@: warning: the note [4]=02:0214: is written as given; brindle lists it as [4]=2:214:\n"},
    // Nothing shown and an effect of parameter 0: four zero bytes, an empty
    // note, which brindle does not list at all.
    {"NoteOfFourZeroBytes", "[8]=::VolumeSlide(0,4)", "[8]=::Arpeggio(0,0)",
     [](const std::string& m) { return patched(m, note(0, 8, 1), bytes({0, 0, 0, 0})); },
     "a.dis:@: warning: the note [8]=::Arpeggio(0,0) is written as given; its four bytes are all zero, an empty "
     "note, which brindle does not list\n"},
    {"PositionJumpPastTheSong", "SetVolume(32)", "PositionJump(3)",
     [](const std::string& m) { return patched(m, note(0, 0, 0) + 2, bytes({0x1B, 3})); },
     "a.dis:@: warning: the note [0]=1:428:PositionJump(3) is written as given; brindle lists it as [0]=1:428:\n"},
    {"FullVolumeListed", " sample_volume 40", " sample_volume 64",
     [](const std::string& m) { return patched(m, record_1 + 25, bytes({64})); },
     "a.dis:@: warning: brindle lists no sample_volume line for volume 64\n"},
    {"VolumeAboveFull", " sample_volume 40", " sample_volume 99",
     [](const std::string& m) { return patched(m, record_1 + 25, bytes({99})); },
     "a.dis:@: warning: volume 99 is written as given; brindle reads it as 64 and lists no sample_volume line\n"},
    {"FinetuneZeroListed", " sample_finetune 3", " sample_finetune 0",
     [](const std::string& m) { return patched(m, record_1 + 24, bytes({0})); },
     "a.dis:@: warning: brindle lists no sample_finetune line for finetune 0\n"},
    {"OddRepeatValues", "repeat_offset 4 repeat_length 6", "repeat_offset 5 repeat_length 6",
     [](const std::string& m) { return patched(m, record_1 + 26, bytes({0, 2, 0, 4})); },
     "a.dis:@: warning: odd repeat values are written in whole words; brindle lists them as 'repeat_offset 4 "
     "repeat_length 6'\n"},
    {"LoopOfLengthZero", "repeat_offset 4 repeat_length 6", "repeat_offset 4 repeat_length 0",
     [](const std::string& m) { return patched(m, record_1 + 26, bytes({0, 2, 0, 1})); },
     "a.dis:@: warning: a loop of length 0 is written as given; brindle lists no repeat line for it\n"},
    {"LoopEndingAWordEarly", " sample_name bass\n", " sample_name bass\n repeat_offset 0 repeat_length 28\n",
     [](const std::string& m) { return patched(m, 20 + 26, bytes({0, 0, 0, 15})); },
     "a.dis:@: warning: the loop is written as given; brindle reads a loop that ends one word before its sample's "
     "end as running to the end, and lists 'repeat_offset 0 repeat_length 30'\n", 1},
    {"RestartPastTheSong", "end_jump_pos 1", "end_jump_pos 3",
     [](const std::string& m) { return patched(m, song_length_at + 1, bytes({3})); },
     "a.dis:@: warning: end_jump_pos 3 is written as given; brindle lists no end_jump_pos line for a position past "
     "the song's end\n"},
    {"TagOfOtherChannels", "mod_tag M.K.", "mod_tag 8CHN", [](const std::string& m) { return patched(m, 1080, "8CHN"); },
     "a.dis:@: warning: the tag 8CHN is written as given; it stands for 8 channels, the instruments line says 4\n"},
    {"UnknownTag", "mod_tag M.K.", "mod_tag ZZ81", [](const std::string& m) { return patched(m, 1080, "ZZ81"); },
     "a.dis:@: warning: the tag 'ZZ81' is written as given; brindle does not know it and reads the module only with "
     "-c and -i\n"},
    // A tag of another tracker: brindle reads it with -t.
    {"OtherTrackersTag", "mod_tag M.K.", "mod_tag CD81", [](const std::string& m) { return patched(m, 1080, "CD81"); },
     "a.dis:@: warning: the tag 'CD81' is written as given; brindle reads the module with -t or with -c 8 -i 31\n"
     "a.dis:@: warning: the tag CD81 is written as given; it stands for 8 channels, the instruments line says 4\n"},
    {"EmptyTrack", "assume pattern 1\n", "assume pattern 1\n track 0 = { }\n", unchanged,
     "a.dis:@: warning: brindle lists no track without notes\n", 1},
};

// The instantiation below runs these cases as the suite Listings/Edit. The plain tests named Edit
// form a suite of their own, which is why they can do without this fixture.
class Edit : public ::testing::TestWithParam<edit_case> {};

TEST_P(Edit, ChangesTheBytesItMustAndNoOther)
{
    const edit_case& c = GetParam();
    const listing_and_module& b = base();
    // Ends the case here if there is no base module: the offsets would have nothing to patch, and
    // a case that expects no change would have nothing to compare with.
    ASSERT_FALSE(b.module.empty());
    // The table relies on the exact text that brindle lists. If that text changes, the case stops
    // here and shows the string it could not find, rather than failing later on bytes that seem
    // unrelated.
    ASSERT_NE(b.listing.find(c.from), std::string::npos) << c.from;
    std::string listing = edited(b.listing, c.from, c.to);
    // A table row replaces one piece of text, but moving a block takes two edits. The row has
    // removed the lines of instrument 0, and this puts them back just before the order. The case
    // is picked by its name, so renaming it in the table means renaming it here, or the sample's
    // name would simply be lost.
    if (std::string(c.name) == "InstrumentBlocksSwapped")
        listing = edited(listing, "pattern = {", "assume sample_number 0\n sample_name bass\npattern = {");
    // The second edit of this case puts blank lines and a comment before the order as well, so
    // they are tried in two places of the listing.
    if (std::string(c.name) == "CommentsAndBlankLinesAdded")
        listing = edited(listing, "pattern = {", "\n\n// the order\npattern = {");
    // Taken after all edits, so lines added above are counted. With an empty `to` there is no new
    // text to look for; the rows that delete text expect no warnings, so their line does not
    // appear in the expected output.
    const int line = line_of(listing, c.to.empty() ? c.from : c.to);
    modtest::temp_dir dir;
    const modtest::run_result r = modtest::assemble_listing(dir, listing);
    EXPECT_EQ(r.status, 0) << r.err;
    // The whole text must match, so a missing warning fails the case as much as an extra one or a
    // wrong line number.
    EXPECT_EQ(r.err, with_line(c.warnings, line + c.offset));
    // Compares the complete files. This is what proves the "no other" half: a changed byte outside
    // the patch, or a file of another length, fails here.
    EXPECT_EQ(modtest::read_file(dir / "b.mod"), c.module(b.module));
}

// The generator names each test after its row, as in
// Listings/Edit.ChangesTheBytesItMustAndNoOther/NotePeriod, so a single case can be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(Listings, Edit, ::testing::ValuesIn(edit_cases),
                         [](const ::testing::TestParamInfo<edit_case>& p) { return std::string(p.param.name); });

TEST(Edit, CrLfLineEndsChangeNothing)
{
    const listing_and_module& b = base();
    std::string crlf;
    // Turns every line feed into a carriage return and a line feed, including those after names
    // and inside the sample data.
    for (const char ch : b.listing)
        crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    modtest::temp_dir dir;
    const modtest::run_result r = modtest::assemble_listing(dir, crlf);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Names are the sensitive part: trailing spaces in a name are kept, as NameWithTrailingSpaces
    // shows, so a carriage return taken for part of the name would change bytes in the module.
    EXPECT_EQ(modtest::read_file(dir / "b.mod"), b.module);
}

// A sample whose values fill several of the blocks that a listing is read
// in (40000 words, 5000 lines of values), of every width.
const listing_and_module& long_base()
{
    static const listing_and_module b = [] {
        // 40000 words. Without the first word, 79998 values are listed, 16 to a line, which makes
        // 5000 lines.
        std::vector<std::uint8_t> data(80000);
        // A fixed seed gives the same listing in each run, so the lines that lie at block ends
        // stay the same. The unsigned arithmetic wraps at 32 bits by definition.
        std::uint32_t x = 12345;
        for (std::uint8_t& v : data) {
            x = x * 1103515245u + 12345u;
            // Takes bits 16 to 23, because the lowest bits of such a generator repeat after few
            // steps. The bytes are listed as -128 to 127, one to four characters wide, so the
            // lines differ in length.
            v = static_cast<std::uint8_t>(x >> 16);
        }
        mod_builder m;
        m.song_name("long").patterns(1).song({0});
        m.sample(0, "long", 40000).sample_data(0, data);
        const modtest::run_result listed = modtest::run_image(m.bytes(), {});
        modtest::temp_dir dir;
        modtest::assemble_listing(dir, listed.out);
        return listing_and_module{listed.out, modtest::read_file(dir / "b.mod")};
    }();
    return b;
}

// Gives the lines without their line feeds, and no empty line after the last one. joined() adds a
// line feed to each, so the two together give back a listing that ends with one.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + '\n';
    return text;
}

TEST(Edit, EveryLineOfALongSampleIsReadWhereverItLies)
{
    const listing_and_module& b = long_base();
    ASSERT_FALSE(b.module.empty());
    const std::vector<std::string> lines = lines_of(b.listing);
    const auto open = std::find(lines.begin(), lines.end(), " sample_data = {");
    ASSERT_NE(open, lines.end());
    // Index of the first line of values, counted from 0. Messages count from 1, so line k of the
    // vector is line k + 1 of the listing.
    const auto first = static_cast<std::size_t>(open - lines.begin()) + 1;
    const auto close = static_cast<std::size_t>(std::find(open, lines.end(), " }") - lines.begin());
    // Makes sure that the sample really spans several blocks; with a short one the test would pass
    // without reaching a block's end.
    ASSERT_GT(close - first, 4000u);
    // Lines of other forms than brindle's, which read the same.
    const std::function<void(std::vector<std::string>&, std::size_t)> same_forms[] = {
        [](std::vector<std::string>& l, std::size_t k) { l.insert(l.begin() + static_cast<std::ptrdiff_t>(k), "// a comment"); },
        [](std::vector<std::string>& l, std::size_t k) { l[k] += '\r'; },
        [](std::vector<std::string>& l, std::size_t k) { l[k] = '\t' + l[k] + "  "; },
        [](std::vector<std::string>& l, std::size_t k) { l.insert(l.begin() + static_cast<std::ptrdiff_t>(k), ""); },
    };
    // The first lines of values, the last, some between, and those that lie
    // across the ends of the listing's blocks of 64 KiB (each block starts
    // at a line's start, less than a line after the last block's end).
    std::vector<std::size_t> tried = {first, first + 1, close - 1};
    // The byte where line k starts, counted from the start of the listing, as the blocks are;
    // hence the loop also walks over the lines before the sample.
    std::size_t offset = 0;
    for (std::size_t k = 0; k < close; ++k) {
        const std::size_t end = offset + lines[k].size() + 1;
        bool near_block_end = false;
        // As blocks are cut at line starts, the end of block j can drift from 65536 * j by up to a
        // line for each block. A full line has at most 16 * 6 + 1 = 97 bytes, taken here as 100.
        // For j = 3 the window for a line's end is therefore 196608 - 400 to 196608 + 100.
        for (std::size_t j = 1; j <= end / 65536 + 1; ++j)
            near_block_end |= end + 100 * j + 100 >= 65536 * j && end <= 65536 * j + 100;
        // Leaves out the three lines already in the list, so that none is tried twice, and
        // everything outside the sample. Every thousandth line is added as a check far from the
        // block ends.
        if (k > first + 1 && k < close - 1 && (near_block_end || k % 1000 == 0))
            tried.push_back(k);
        offset = end;
    }
    // Guards the choice of lines itself: if the window no longer matched enough lines, the loop
    // below would prove little.
    ASSERT_GT(tried.size(), 20u);
    for (const std::size_t k : tried) {
        // Adds the line's number to each failure inside the loop, which would otherwise look alike
        // for all lines tried.
        SCOPED_TRACE("line " + std::to_string(k + 1));
        modtest::temp_dir dir;
        // The first value of the line out of range.
        std::vector<std::string> spoilt = lines;
        // Replaces the first value and keeps the rest, so ' 6, 7,' becomes ' 128, 7,'. The number
        // of values stays the same, and the range is the only thing to refuse.
        spoilt[k] = " 128," + spoilt[k].substr(spoilt[k].find(',') + 1);
        const modtest::run_result r = modtest::assemble_listing(dir, joined(spoilt));
        // The line number is the real test: it comes out right only if lines are still counted
        // correctly across the blocks read before.
        EXPECT_EQ(r.err, "a.dis:" + std::to_string(k + 1) + ": sample value 128 out of range: -128 to 127\n");
        EXPECT_EQ(r.status, 1);
        for (const auto& form : same_forms) {
            // A fresh copy for each form, so that the forms are tried one at a time and do not add
            // up.
            std::vector<std::string> other = lines;
            form(other, k);
            const modtest::run_result same = modtest::assemble_listing(dir, joined(other));
            EXPECT_EQ(same.status, 0) << same.err;
            EXPECT_EQ(same.err, "");
            EXPECT_EQ(modtest::read_file(dir / "b.mod"), b.module);
        }
    }
}

TEST(Edit, PositionJumpBeforeTheOrderIsCheckedAgainstTheSongsLength)
{
    // The order moved to the end of the listing: when the note is read, the
    // song's length is not known yet.
    const listing_and_module& b = base();
    // Must match the listing to the character, tab included, since it is cut out as one piece and
    // then added at the end.
    const std::string order = "pattern = {\t0, 1, 0 }\nend_jump_pos 1\n";
    std::string listing = edited(b.listing, order, "");
    // Position 2 is the last of the three, the highest target that brindle still lists, so this
    // note must give no warning although the length is read only later.
    listing = edited(listing, "SetVolume(32)", "PositionJump(2)") + order;
    listing = edited(listing, "Vibrato(3,4)", "PositionJump(3)");
    modtest::temp_dir dir;
    const modtest::run_result r = modtest::assemble_listing(dir, listing);
    EXPECT_EQ(r.status, 0) << r.err;
    // A song of three positions: PositionJump(2) shows, PositionJump(3) does not.
    EXPECT_EQ(r.err, "a.dis:" + std::to_string(line_of(listing, "[16]=1:320:PositionJump(3)")) +
                         ": warning: the note [16]=1:320:PositionJump(3) is written as given; brindle lists it as "
                         "[16]=1:320:\n");
    // 0x1B joins the low half of instrument 1 to effect 11. Both notes are written as given, also
    // the one with a warning, and the moved order leaves the header as it was.
    std::string module = patched(b.module, note(0, 0, 0) + 2, bytes({0x1B, 2}));
    EXPECT_EQ(modtest::read_file(dir / "b.mod"), patched(module, note(1, 16, 3) + 2, bytes({0x1B, 3})));
}

// Refusals: the exact message and line, status 1, and no module.
struct refusal_case {
    const char* name;
    // Must stand in the base listing, which assembles without complaint, so that the edit is the
    // only thing to refuse.
    std::string from;
    std::string to;
    // "@" stands for the line where `to` begins plus `offset`, "#" for the
    // line where it begins.
    std::string message;
    // SongLongerThan128 shows the use: the first of its 129 positions is on the line of the
    // opening brace, so the one too many lies 128 lines below.
    int offset = 0;
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

// Many rows use the first value past a limit, so that a limit moved by one is noticed.
// PatternBreak ends at 165 because each half of its byte can hold 15: 15 * 10 + 15. In
// LoopOutsideItsSample, length 12 means 14 bytes, so the loop covers bytes 4 to 17 of a sample of
// 16.
const std::vector<refusal_case> refusal_cases = {
    {"NoteInstrumentAbove255", "[4]=2:214:", "[4]=256:214:",
     "a.dis:@: instrument 256 out of range: a note holds 0 to 255\n"},
    {"PeriodAbove4095", "[4]=2:214:", "[4]=2:4096:", "a.dis:@: period 4096 out of range: a note holds 0 to 4095\n"},
    {"RowAbove63", "[4]=2:214:", "[64]=2:214:", "a.dis:@: row 64 out of range: a pattern has rows 0 to 63\n"},
    {"UnknownEffect", "SetVolume(32)", "SetVolumes(32)", "a.dis:@: unknown effect 'SetVolumes'\n"},
    {"ParameterOutOfItsField", "SetVolume(32)", "SetVolume(256)",
     "a.dis:@: 'SetVolume' takes one argument, 0 to 255\n"},
    {"NibbleOutOfItsField", "Vibrato(3,4)", "Vibrato(16,4)", "a.dis:@: 'Vibrato' takes two arguments, each 0 to 15\n"},
    {"TooFewArguments", "Vibrato(3,4)", "Vibrato(3)", "a.dis:@: 'Vibrato' takes two arguments, each 0 to 15\n"},
    {"PatternBreakPastItsDigits", "SetVolume(32)", "PatternBreak(166)",
     "a.dis:@: 'PatternBreak' takes one argument, 0 to 165\n"},
    {"ExtendedArgumentOutOfItsField", "SetVolume(32)", "NoteCut(16)", "a.dis:@: 'NoteCut' takes one argument, 0 to 15\n"},
    {"SetLoopWithAnArgument", "SetVolume(32)", "SetLoop(1)", "a.dis:@: SetLoop takes no arguments\n"},
    {"SecondNoteInARow", "[4]=2:214:", "[4]=2:214:,\t[4]=1:1:", "a.dis:@: second note for row 4 of track 0\n"},
    {"TrackPastTheChannels", " track 1 = {", " track 4 = {",
     "a.dis:@: track 4 out of range: the instruments line says 4 channels, numbered from 0\n"},
    {"TrackWithoutItsBrace", "[8]=::VolumeSlide(0,4) }", "[8]=::VolumeSlide(0,4)",
     "a.dis:@: expected } to close the track opened on line #\n"},
    {"NameLongerThan22", " sample_name bass", " sample_name twenty-three characters",
     "a.dis:@: instrument 0 name of 23 bytes: a module holds at most 22\n"},
    {"SongNameLongerThan20", "mod_name edit me", "mod_name twenty-one characters",
     "a.dis:@: song name of 21 bytes: a module holds at most 20\n"},
    {"SongNameWithATab", "mod_name edit me", "mod_name edit\tme",
     "a.dis:@: song name holds the byte 0x9, which brindle refuses: only printable ASCII (0x20 to 0x7e)\n"},
    {"SongNameWithALatinLetter", "mod_name edit me", "mod_name caf\xe9",
     "a.dis:@: song name holds the byte 0xe9, which brindle refuses: only printable ASCII (0x20 to 0x7e)\n"},
    {"PatternNumberAbove255InTheOrder", "pattern = {\t0, 1, 0 }", "pattern = {\t0, 256, 0 }",
     "a.dis:@: pattern number 256 out of range: 0 to 255\n"},
    {"PatternBlockAbove255", "assume pattern 1", "assume pattern 300", "a.dis:@: pattern number 300 out of range: 0 to 255\n"},
    {"EmptySong", "pattern = {\t0, 1, 0 }", "pattern = { }",
     "a.dis:@: no pattern in the pattern order: a song has 1 to 128 positions\n"},
    {"SongLongerThan128", "pattern = {\t0, 1, 0 }",
     "pattern = {" + [] {
         // One position to a line, so that the reported line tells which position was refused.
         std::string s;
         for (int i = 0; i < 129; ++i)
             s += "\t0,\n";
         return s;
     }() + " }",
     "a.dis:@: more than 128 positions in the pattern order: a song has 1 to 128\n", 128},
    {"LoopOutsideItsSample", "repeat_offset 4 repeat_length 6", "repeat_offset 4 repeat_length 12",
     "a.dis:@: the loop of instrument 1, bytes 4 to 17, runs past the end of its 16 bytes\n"},
    {"UnknownKeyword", " sample_volume 40", " sample_panning 40", "a.dis:@: unknown keyword 'sample_panning'\n"},
    // Right after a name the line could be the rest of a name that holds a
    // line feed, but a line of the block begins with white space and a word.
    {"UnknownKeywordRightAfterAName", " sample_name bass\n", " sample_name bass\n sample_panning 40\n",
     "a.dis:@: unknown keyword 'sample_panning'\n", 1},
    {"MisspeltKeywordRightAfterAName", " sample_name lead\n", " sample_name lead\n\tsample_volum 40\n",
     "a.dis:@: unknown keyword 'sample_volum'\n", 1},
    {"FinetuneOutOfRange", " sample_finetune 3", " sample_finetune 8", "a.dis:@: finetune 8 out of range: -8 to 7\n"},
    {"VolumeAbove255", " sample_volume 40", " sample_volume 256",
     "a.dis:@: volume 256 out of range: a module holds 0 to 255 (64 is full)\n"},
    {"RestartAbove255", "end_jump_pos 1", "end_jump_pos 256",
     "a.dis:@: end_jump_pos 256 out of range: a module holds 0 to 255\n"},
    {"InstrumentsAbove31", "instruments 31  channels 4", "instruments 32  channels 4",
     "a.dis:@: instruments 32 out of range: a module holds 0 to 31\n"},
    {"NoChannels", "instruments 31  channels 4", "instruments 31  channels 0",
     "a.dis:@: channels 0 out of range: 1 to 127\n"},
    {"AnotherFormat", "format mod", "format xm", "a.dis:@: expected 'format mod': brindle-as writes MOD modules only\n"},
    {"ThreeCharacterTag", "mod_tag M.K.", "mod_tag M.K", "a.dis:@: tag 'M.K' of 3 bytes: a tag is four characters, or none after -c\n"},
    {"InstrumentPastTheCount", "assume sample_number 1", "assume sample_number 31",
     "a.dis:@: instrument 31 out of range: the instruments line says 31, numbered from 0\n"},
    {"SecondVolume", " sample_volume 40\n", " sample_volume 40\n sample_volume 41\n",
     "a.dis:@: second sample_volume line (the first is on line #)\n", 1},
    {"OddNumberOfSampleValues", " sample_data = {\n 6,", " sample_data = {\n 1, 6,",
     "a.dis:@: instrument 0 has an odd number of sample values, 31: an instrument holds whole words\n"},
    {"SampleValueOutOfRange", " sample_data = {\n 6,", " sample_data = {\n 128,",
     "a.dis:@: sample value 128 out of range: -128 to 127\n", 1},
    // 8190 lines of 16 values before the 30 of the instrument: the 131069th
    // value is on the instrument's second line.
    {"MoreSampleValuesThanAnInstrumentHolds", " sample_data = {\n 6,",
     " sample_data = {\n" + [] {
         // 8190 * 16 = 131040 values, so the instrument's own first line holds numbers 131041 to
         // 131056 and its second starts at 131057. That second line is 8192 below the sample_data
         // line. The limit comes from the 16-bit length in words: 65535 * 2 bytes less the first
         // word is 131068.
         std::string s;
         for (int i = 0; i < 8190; ++i)
             s += " 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,\n";
         return s;
     }() + " 6,",
     "a.dis:@: instrument 0 has more than 131068 sample values: an instrument holds at most that many past its first "
     "word\n",
     8192},
    {"SampleValuesWithoutAComma", " sample_data = {\n 6,", " sample_data = {\n 6 7,",
     "a.dis:@: expected a sample value (-128 to 127) and a comma, found '7'\n", 1},
};

class Refusal : public ::testing::TestWithParam<refusal_case> {};

TEST_P(Refusal, SaysWhatAndWhereAndWritesNothing)
{
    const refusal_case& c = GetParam();
    const listing_and_module& b = base();
    // Without the text to replace, the listing would stay valid and the test would fail for the
    // wrong reason.
    ASSERT_NE(b.listing.find(c.from), std::string::npos) << c.from;
    const std::string listing = edited(b.listing, c.from, c.to);
    const int line = line_of(listing, c.to);
    // '@' takes the offset and '#' does not, so one message can name two lines. For SecondVolume
    // the refused line is 1 below the first sample_volume line, which the message also cites.
    std::string expected = with_line(c.message, line + c.offset);
    for (std::size_t at = expected.find('#'); at != std::string::npos; at = expected.find('#', at))
        expected.replace(at, 1, std::to_string(line));
    modtest::temp_dir dir;
    const modtest::run_result r = modtest::assemble_listing(dir, listing);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, expected);
    EXPECT_FALSE(modtest::file_exists(dir / "b.mod"));
    // The listing must be the only entry left, so a partly written module under another name would
    // fail the case too.
    EXPECT_EQ(modtest::folder_entries(dir.path()), (std::set<std::string>{"a.dis"}));
}

INSTANTIATE_TEST_SUITE_P(Listings, Refusal, ::testing::ValuesIn(refusal_cases),
                         [](const ::testing::TestParamInfo<refusal_case>& p) { return std::string(p.param.name); });

} // namespace
