// The pattern section: note items with their effect texts (unit-tested on
// append_note), and the pattern and track blocks through the real program.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "listing/listing.h"
#include "notation/note_text.h"
#include "support/listing_text.h"
#include "modkit/mod_builder.h"
#include "support/run_binary.h"

namespace {

using modbuild::mod_builder;
using modtest::header_block;
using modtest::run_brindle;

// One stored note and what append_note must make of it. The fields may take the full range of the
// stored format: sample and parameter up to 255, period up to 4095, effect up to 15. in_song
// defaults to true, so a row gives it only for a PositionJump that lies past the song.
struct note_case {
    int sample;
    int period;
    int effect;
    int parameter;
    std::string item;           // the whole item for row 7 in a song of 10 positions
    bool in_song = true;        // false: a PositionJump past the song
};

// The four stored bytes of a note, laid out as the format has them.
std::vector<unsigned char> note_bytes(int sample, int period, int effect, int parameter)
{
    // The sample number is split, its high nibble in the first byte and its low nibble in the
    // third; the period has its top four bits in the first byte and the rest in the second. Sample
    // 18 (0x12), period 428 (0x1AC), effect 12 and parameter 64 give 0x11, 0xAC, 0x2C, 0x40. The
    // masks keep a value beyond its range from spilling into its neighbour.
    return {
        static_cast<unsigned char>((sample & 0xF0) | ((period >> 8) & 0x0F)),
        static_cast<unsigned char>(period & 0xFF),
        static_cast<unsigned char>(((sample & 0x0F) << 4) | (effect & 0x0F)),
        static_cast<unsigned char>(parameter & 0xFF),
    };
}

} // namespace

TEST(AppendNote, EffectTexts)
{
    // The texts follow from the nibbles x and y of the parameter. PatternBreak reads them as
    // decimal digits even above 9: 0x3F gives 3 x 10 + 15 = 45 and 0xFF gives 165. Extended
    // effects take the name from x and the argument from y: 0x5E is x 5, y 14, so SetFinetune(14).
    // Extended effect 6 has two names, SetLoop for y 0 and JumptoLoop(3) for y 3. Both colons are
    // written even when every field is left out, as in [7]=::.
    const std::vector<note_case> cases = {
        // 0: nothing for a zero parameter, else both nibbles
        {1, 428, 0, 0x00, "[7]=1:428:"},
        {1, 428, 0, 0x37, "[7]=1:428:Arpeggio(3,7)"},
        {1, 428, 0, 0x30, "[7]=1:428:Arpeggio(3,0)"},
        {1, 428, 0, 0x05, "[7]=1:428:Arpeggio(0,5)"},
        // 1, 2, 9: the whole parameter, also when it is zero
        {1, 428, 1, 0x00, "[7]=1:428:SlideUp(0)"},
        {1, 428, 1, 0xFF, "[7]=1:428:SlideUp(255)"},
        {1, 428, 2, 0x00, "[7]=1:428:SlideDown(0)"},
        {1, 428, 2, 0x10, "[7]=1:428:SlideDown(16)"},
        {1, 428, 9, 0x00, "[7]=1:428:SetSampleOffset(0)"},
        {1, 428, 9, 0x80, "[7]=1:428:SetSampleOffset(128)"},
        // 3: the name alone for a zero parameter
        {1, 428, 3, 0x00, "[7]=1:428:TonePortamento"},
        {1, 428, 3, 0x05, "[7]=1:428:TonePortamento(5)"},
        {1, 428, 3, 0xFF, "[7]=1:428:TonePortamento(255)"},
        // 4, 7: the name alone when either nibble is zero
        {1, 428, 4, 0x00, "[7]=1:428:Vibrato"},
        {1, 428, 4, 0x30, "[7]=1:428:Vibrato"},
        {1, 428, 4, 0x04, "[7]=1:428:Vibrato"},
        {1, 428, 4, 0x34, "[7]=1:428:Vibrato(3,4)"},
        {1, 428, 7, 0x50, "[7]=1:428:Tremolo"},
        {1, 428, 7, 0x0F, "[7]=1:428:Tremolo"},
        {1, 428, 7, 0xAB, "[7]=1:428:Tremolo(10,11)"},
        // 5, 6, 10: nothing when both nibbles are set
        {1, 428, 5, 0x00, "[7]=1:428:TonePortamentoVolumeSlide(0,0)"},
        {1, 428, 5, 0x30, "[7]=1:428:TonePortamentoVolumeSlide(3,0)"},
        {1, 428, 5, 0x03, "[7]=1:428:TonePortamentoVolumeSlide(0,3)"},
        {1, 428, 5, 0x33, "[7]=1:428:"},
        {1, 428, 6, 0x00, "[7]=1:428:VibratoVolumeSlide(0,0)"},
        {1, 428, 6, 0x40, "[7]=1:428:VibratoVolumeSlide(4,0)"},
        {1, 428, 6, 0x04, "[7]=1:428:VibratoVolumeSlide(0,4)"},
        {1, 428, 6, 0x44, "[7]=1:428:"},
        {1, 428, 10, 0x00, "[7]=1:428:VolumeSlide(0,0)"},
        {1, 428, 10, 0x10, "[7]=1:428:VolumeSlide(1,0)"},
        {1, 428, 10, 0x0F, "[7]=1:428:VolumeSlide(0,15)"},
        {1, 428, 10, 0x11, "[7]=1:428:"},
        // 8: never written
        {1, 428, 8, 0x00, "[7]=1:428:"},
        {1, 428, 8, 0x12, "[7]=1:428:"},
        // 11: within the song of 10 positions, or nothing
        {1, 428, 11, 0, "[7]=1:428:PositionJump(0)"},
        {1, 428, 11, 9, "[7]=1:428:PositionJump(9)"},
        {1, 428, 11, 10, "[7]=1:428:", false},
        {1, 428, 11, 0xFF, "[7]=1:428:", false},
        // 12: at most 64
        {1, 428, 12, 0, "[7]=1:428:SetVolume(0)"},
        {1, 428, 12, 63, "[7]=1:428:SetVolume(63)"},
        {1, 428, 12, 64, "[7]=1:428:SetVolume(64)"},
        {1, 428, 12, 65, "[7]=1:428:SetVolume(64)"},
        {1, 428, 12, 80, "[7]=1:428:SetVolume(64)"},
        {1, 428, 12, 0xFF, "[7]=1:428:SetVolume(64)"},
        // 13: two decimal digits, one per nibble
        {1, 428, 13, 0x00, "[7]=1:428:PatternBreak(0)"},
        {1, 428, 13, 0x21, "[7]=1:428:PatternBreak(21)"},
        {1, 428, 13, 0x3F, "[7]=1:428:PatternBreak(45)"},
        {1, 428, 13, 0xFF, "[7]=1:428:PatternBreak(165)"},
        // 14: named by x, argument y
        {1, 428, 14, 0x00, "[7]=1:428:SetFilter(0)"},
        {1, 428, 14, 0x01, "[7]=1:428:SetFilter(1)"},
        {1, 428, 14, 0x1F, "[7]=1:428:FineSlideUp(15)"},
        {1, 428, 14, 0x22, "[7]=1:428:FineSlideDown(2)"},
        {1, 428, 14, 0x31, "[7]=1:428:GlissandoControl(1)"},
        {1, 428, 14, 0x42, "[7]=1:428:SetVibratoWaveform(2)"},
        {1, 428, 14, 0x5E, "[7]=1:428:SetFinetune(14)"},
        {1, 428, 14, 0x60, "[7]=1:428:SetLoop"},
        {1, 428, 14, 0x63, "[7]=1:428:JumptoLoop(3)"},
        {1, 428, 14, 0x72, "[7]=1:428:SetTremoloWaveform(2)"},
        {1, 428, 14, 0x80, "[7]=1:428:Extended"},
        {1, 428, 14, 0x8A, "[7]=1:428:Extended"},
        {1, 428, 14, 0x93, "[7]=1:428:RetrigNote(3)"},
        {1, 428, 14, 0xA4, "[7]=1:428:FineVolumeSlideUp(4)"},
        {1, 428, 14, 0xB5, "[7]=1:428:FineVolumeSlideDown(5)"},
        {1, 428, 14, 0xC2, "[7]=1:428:NoteCut(2)"},
        {1, 428, 14, 0xD1, "[7]=1:428:NoteDelay(1)"},
        {1, 428, 14, 0xE6, "[7]=1:428:PatternDelay(6)"},
        {1, 428, 14, 0xF0, "[7]=1:428:InvertLoop(0)"},
        // 15: nothing for zero
        {1, 428, 15, 0, "[7]=1:428:"},
        {1, 428, 15, 6, "[7]=1:428:SetSpeed(6)"},
        {1, 428, 15, 31, "[7]=1:428:SetSpeed(31)"},
        {1, 428, 15, 125, "[7]=1:428:SetSpeed(125)"},
        {1, 428, 15, 255, "[7]=1:428:SetSpeed(255)"},
        // instrument and period each left out when zero
        {5, 0, 0, 0, "[7]=5::"},
        {0, 428, 0, 0, "[7]=:428:"},
        {0, 0, 15, 6, "[7]=::SetSpeed(6)"},
        {0, 0, 12, 0, "[7]=::SetVolume(0)"},
        {0, 0, 8, 1, "[7]=::"},
        // instrument numbers above 15 take their high nibble from the first byte
        {16, 0, 0, 0, "[7]=16::"},
        {0x12, 0, 0, 0, "[7]=18::"},
        {31, 113, 0, 0, "[7]=31:113:"},
        {0x80, 0, 0, 0, "[7]=128::"},
        {255, 4095, 15, 255, "[7]=255:4095:SetSpeed(255)"},
        // periods above 255 take their high nibble from the first byte
        {0, 256, 0, 0, "[7]=:256:"},
        {0, 856, 0, 0, "[7]=:856:"},
        {0, 0x123, 0, 0, "[7]=:291:"},
        {0, 4095, 0, 0, "[7]=:4095:"},
    };
    for (const note_case& c : cases) {
        SCOPED_TRACE(c.item);
        const std::vector<unsigned char> note = note_bytes(c.sample, c.period, c.effect, c.parameter);
        std::string out = "before ";
        // Row 7 and 10 song positions are fixed here, as the expected items assume. The result is
        // false only where a PositionJump was dropped; the item itself is still appended, without
        // its effect.
        const bool in_song = append_note(out, note.data(), 7, 10);
        EXPECT_EQ(out, "before " + c.item);
        EXPECT_EQ(in_song, c.in_song);
    }
    // The cases reach every effect and every extended effect of the tables,
    // and every name that the listing shows (effect 8 shows nothing, and
    // NOTUSED2 is never written), so a name added to a table needs its case.
    const auto shown = [&](std::string_view name) {
        for (const note_case& c : cases) {
            // The effect text is what follows the last colon, since neither names nor arguments
            // contain one: [7]=1:428:Vibrato(3,4) gives Vibrato(3,4).
            const std::size_t at = c.item.rfind(':') + 1;
            // The part is cut from a view and not with the string's own substr, which would return
            // a temporary and leave text dangling.
            const std::string_view text = std::string_view(c.item).substr(at);
            // The name has to stop at the end of the text or at a bracket. A plain prefix test
            // would let VibratoVolumeSlide(0,0) count as a case of Vibrato.
            if (text.substr(0, name.size()) == name && (text.size() == name.size() || text[name.size()] == '('))
                return true;
        }
        return false;
    };
    // The table's size sets the range, so an effect added to it without a case fails here.
    // Reaching the number and showing the name are checked apart, because a case can reach an
    // effect and list no text for it, as 5 with 0x33 does.
    for (int effect = 0; effect < static_cast<int>(std::size(effect_table)); ++effect) {
        bool reached = false;
        for (const note_case& c : cases)
            reached = reached || c.effect == effect;
        EXPECT_TRUE(reached) << "no case of effect " << effect;
        if (effect != not_used) {
            EXPECT_TRUE(shown(effect_table[effect].name)) << effect_table[effect].name;
        }
    }
    for (int x = 0; x < static_cast<int>(std::size(extended_table)); ++x) {
        // The high nibble of the parameter picks the extended effect, so 0x93 counts for 0x93 >> 4
        // = 9, but only in a case of the extended effect itself: SlideUp with 0xFF does not count
        // for 15.
        bool reached = false;
        for (const note_case& c : cases)
            reached = reached || (c.effect == extended && c.parameter >> 4 == x);
        EXPECT_TRUE(reached) << "no case of extended effect " << x;
        // Extended effect 8 is listed as Extended, as the cases 0x80 and 0x8A show, and not by its
        // entry in the table.
        if (x != 8) {
            EXPECT_TRUE(shown(extended_table[x])) << extended_table[x];
        }
    }
    EXPECT_TRUE(shown(set_loop_name));
}

TEST(AppendNote, RowNumbers)
{
    // Only the sample is set, so the text after the row number stays the same. Rows 0, 9 and 63
    // show one and two digits, written without padding.
    const std::vector<unsigned char> note = note_bytes(2, 0, 0, 0);
    const std::vector<std::pair<int, std::string>> rows = {{0, "[0]=2::"}, {9, "[9]=2::"}, {63, "[63]=2::"}};
    for (const auto& [row, item] : rows) {
        std::string out;
        append_note(out, note.data(), row, 1);
        EXPECT_EQ(out, item);
    }
}

TEST(AppendNote, EmptyOnlyWhenAllFourBytesAreZero)
{
    // The first note is the empty one. The others have a single byte set, in each of the four
    // places; 0x80 in the first and the last byte sets only the top bit, which a test of the lower
    // bits would miss.
    const std::vector<std::vector<unsigned char>> notes = {
        {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {0x80, 0, 0, 0}, {0, 0, 0, 0x80}};
    for (std::size_t i = 0; i < notes.size(); ++i)
        EXPECT_EQ(note_is_empty(notes[i].data()), i == 0) << i;
}

// One pattern, through the real program: tracks of several sizes on
// channels 0, 1 and 3 of a 4-channel module, channel 2 left empty.
TEST(Patterns, TrackLayouts)
{
    modtest::temp_dir dir;
    mod_builder m;
    const std::string path = dir / "song.mod";
    // Channel 0: 4 notes on one line.
    m.note(0, 0, 0, 1, 428).note(0, 5, 0, 2, 0).note(0, 17, 0, 0, 0, 15, 6).note(0, 63, 0, 3, 856, 12, 80);
    // Channel 1: 5 notes.
    for (int k = 0; k < 5; ++k)
        m.note(0, 10 + k, 1, 4, 300 + k);
    // Channel 3: a single note.
    m.note(0, 32, 3, 0, 0, 13, 0x21);
    ASSERT_TRUE(m.write(path));

    // Channel 0 has 4 notes and stays on one line; channel 1 has 5 and takes the long form, with
    // four to a line, no comma at a line's end and the bracket on its own line. Channel 2 gets no
    // block, and track 3 keeps its number. Two parameters change on the way: volume 80 is capped
    // to 64, and break 0x21 reads as 21.
    const std::string tracks = " track 0 = {[0]=1:428:,\t[5]=2::,\t[17]=::SetSpeed(6),\t[63]=3:856:SetVolume(64) }\n"
                               " track 1 = {\n"
                               "\t[10]=4:300:,\t[11]=4:301:,\t[12]=4:302:,\t[13]=4:303:\n"
                               "\t[14]=4:304:\n"
                               "\t}\n"
                               " track 3 = {[32]=::PatternBreak(21) }\n";
    const auto quiet = run_brindle({"-ns", path});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, header_block(path) + "pattern = {\t0 }\nassume pattern 0\n" + tracks);

    const std::string commented_tracks = " // Pattern 0 Track 0\n"
                                         " track 0 = {[0]=1:428:,\t[5]=2::,\t[17]=::SetSpeed(6),\t[63]=3:856:SetVolume(64) }\n"
                                         " // Pattern 0 Track 1\n"
                                         " track 1 = {\n"
                                         "\t[10]=4:300:,\t[11]=4:301:,\t[12]=4:302:,\t[13]=4:303:\n"
                                         "\t[14]=4:304:\n"
                                         "\t}\n"
                                         " // Pattern 0 Track 3\n"
                                         " track 3 = {[32]=::PatternBreak(21) }\n";
    const auto loud = run_brindle({"-v", "-ns", path});
    EXPECT_EQ(loud.status, 0) << loud.err;
    EXPECT_EQ(loud.out, header_block(path, "", true) +
                            "\n// Pattern sequence for song\npattern = {\t0 }\n"
                            "\n// Pattern 0, note format [line]=sample:tune:effect\nassume pattern 0\n" +
                            commented_tracks);
}

TEST(Patterns, LongTracksWrapEveryFourNotes)
{
    struct row {
        int notes;
        std::string track;
    };
    // Counts at a line's end and just past it: 8 notes fill two lines and must not open a third,
    // while 9 put a single note on the third.
    const std::vector<row> rows = {
        {1, " track 2 = {[0]=9:100: }\n"},
        {2, " track 2 = {[0]=9:100:,\t[2]=9:101: }\n"},
        {8, " track 2 = {\n"
            "\t[0]=9:100:,\t[2]=9:101:,\t[4]=9:102:,\t[6]=9:103:\n"
            "\t[8]=9:104:,\t[10]=9:105:,\t[12]=9:106:,\t[14]=9:107:\n"
            "\t}\n"},
        {9, " track 2 = {\n"
            "\t[0]=9:100:,\t[2]=9:101:,\t[4]=9:102:,\t[6]=9:103:\n"
            "\t[8]=9:104:,\t[10]=9:105:,\t[12]=9:106:,\t[14]=9:107:\n"
            "\t[16]=9:108:\n"
            "\t}\n"},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.notes);
        modtest::temp_dir dir;
        const std::string path = dir / "song.mod";
        mod_builder m;
        for (int k = 0; k < c.notes; ++k)
            m.note(0, 2 * k, 2, 9, 100 + k);
        ASSERT_TRUE(m.write(path));
        const auto r = run_brindle({"-ns", path});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, header_block(path) + "pattern = {\t0 }\nassume pattern 0\n" + c.track);
    }
}

TEST(Patterns, AllSixtyFourRowsOfAnEightChannelPattern)
{
    // Notes on the first and last channel, first and last row: the note of
    // row r, channel t lies at 4 x (8 r + t).
    modtest::temp_dir dir;
    const std::string path = dir / "song.mod";
    mod_builder m(31, 8, "8CHN");
    // By the formula above the notes lie at 28, 2016, 2044 and 32. 28 and 32 are neighbours across
    // the end of row 0, and 2044 is the last note of the 2048 bytes, so a wrong row width would
    // move them. They are set in another order than that of the listing, which goes by track and
    // then by row.
    m.note(0, 0, 7, 1, 200).note(0, 63, 0, 2, 300).note(0, 63, 7, 3, 400).note(0, 1, 0, 4, 500);
    ASSERT_TRUE(m.write(path));
    const auto r = run_brindle({"-ns", path});
    EXPECT_EQ(r.status, 0) << r.err;
    modtest::listing_head head;
    head.path = path;
    head.tag = "8CHN";
    head.channels = 8;
    EXPECT_EQ(r.out, header_block(head) +
                         "pattern = {\t0 }\nassume pattern 0\n"
                         " track 0 = {[1]=4:500:,\t[63]=2:300: }\n"
                         " track 7 = {[0]=1:200:,\t[63]=3:400: }\n");
}

TEST(Patterns, EmptyPatternHasOnlyItsAssumeLine)
{
    modtest::temp_dir dir;
    const std::string path = dir / "song.mod";
    mod_builder m;
    // The only note is in pattern 0; pattern 1 is empty but played. The song plays 1 first, so the
    // expected listing also shows that the blocks follow the stored order and not the playing
    // order.
    m.patterns(2).song({1, 0}).note(0, 3, 1, 1, 0);
    ASSERT_TRUE(m.write(path));

    const auto quiet = run_brindle({"-ns", path});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, header_block(path) + "pattern = {\t1, 0 }\nassume pattern 0\n track 1 = {[3]=1:: }\n"
                                           "assume pattern 1\n");

    const auto loud = run_brindle({"-v", "-ns", path});
    EXPECT_EQ(loud.status, 0) << loud.err;
    const std::string tail = "\n// Pattern sequence for song\npattern = {\t1, 0 }\n"
                             "\n// Pattern 0, note format [line]=sample:tune:effect\nassume pattern 0\n"
                             " // Pattern 0 Track 1\n track 1 = {[3]=1:: }\n"
                             "\n// Pattern 1, note format [line]=sample:tune:effect\nassume pattern 1\n";
    ASSERT_GE(loud.out.size(), tail.size());
    EXPECT_EQ(loud.out.substr(loud.out.size() - tail.size()), tail);
}

TEST(Patterns, UnusedPatternsSkippedOrListed)
{
    // Three stored patterns; the song plays 2 and 0, in that order. The
    // listing follows the stored order.
    modtest::temp_dir dir;
    const std::string path = dir / "song.mod";
    mod_builder m;
    // Pattern p holds one note, at row p and channel p with sample p + 1, so that a block taken
    // from the wrong pattern cannot match.
    m.patterns(3).song({2, 0}).note(0, 0, 0, 1, 0).note(1, 1, 1, 2, 0).note(2, 2, 2, 3, 0);
    ASSERT_TRUE(m.write(path));
    const std::string order = "pattern = {\t2, 0 }\n";
    const std::string p0 = "assume pattern 0\n track 0 = {[0]=1:: }\n";
    const std::string p1 = "assume pattern 1\n track 1 = {[1]=2:: }\n";
    const std::string p2 = "assume pattern 2\n track 2 = {[2]=3:: }\n";

    const auto quiet = run_brindle({"-ns", path});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, header_block(path) + order + p0 + p2);

    const auto loud = run_brindle({"-v", "-ns", path});
    EXPECT_EQ(loud.status, 0);
    EXPECT_EQ(loud.err, "Tag: M.K.  Instruments: 31  Channels: 4\nSkipping unused pattern 1\n");
    EXPECT_EQ(loud.out.find("assume pattern 1"), std::string::npos);

    const auto all = run_brindle({"-u", "-ns", path});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.err, "");
    EXPECT_EQ(all.out, header_block(path) + order + p0 + p1 + p2);

    // With -u nothing is skipped, so the message about pattern 1 has to go too.
    const auto all_loud = run_brindle({"-u", "-v", "-ns", path});
    EXPECT_EQ(all_loud.status, 0);
    EXPECT_EQ(all_loud.err, "Tag: M.K.  Instruments: 31  Channels: 4\n");
}

TEST(Patterns, OrderEntriesPastTheSongDoNotMakeAPatternPlayed)
{
    // Pattern 1 stands at position 1 of the order table, but the song has
    // one position only.
    modtest::temp_dir dir;
    const std::string path = dir / "song.mod";
    mod_builder m;
    // The note gives pattern 1 a track, so reading the order table past the song length would show
    // as a whole extra block. The pattern is stored in the file, and only the song length keeps it
    // out.
    m.patterns(2).song({0}).order_entry(1, 1).note(1, 0, 0, 1, 0);
    ASSERT_TRUE(m.write(path));
    const auto r = run_brindle({"-ns", path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, header_block(path) + "pattern = {\t0 }\nassume pattern 0\n");
}

TEST(Patterns, PositionJumpInAndOutOfRange)
{
    // A song of 3 positions: jumps to 0 to 2 are listed, 3 and above are not.
    modtest::temp_dir dir;
    const std::string path = dir / "song.mod";
    mod_builder m;
    // With 3 positions the largest valid target is 2. A jump to 3 or 200 loses its effect text,
    // but its note is still an item, since its stored bytes are not all zero: row 1 lists as
    // [1]=:: and the note with sample 1 as [4]=1::.
    m.patterns(3).song({0, 1, 2}).note(0, 0, 0, 0, 0, 11, 2).note(0, 1, 0, 0, 0, 11, 3).note(1, 4, 3, 1, 0, 11, 200);
    ASSERT_TRUE(m.write(path));
    const std::string listing = header_block(path) + "pattern = {\t0, 1, 2 }\n"
                                                  "assume pattern 0\n track 0 = {[0]=::PositionJump(2),\t[1]=:: }\n"
                                                  "assume pattern 1\n track 3 = {[4]=1:: }\n"
                                                  "assume pattern 2\n";

    const auto quiet = run_brindle({"-ns", path});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, listing);

    // The dropped jumps pass silently at verbose 0 and are reported at verbose 1, in the order of
    // the listing, each with its target and the largest allowed position, 3 - 1 = 2.
    const auto loud = run_brindle({"-v", "-ns", path});
    EXPECT_EQ(loud.status, 0);
    EXPECT_EQ(loud.err, "Tag: M.K.  Instruments: 31  Channels: 4\n"
                        "PositionJump out of range 3 (max 2)\n"
                        "PositionJump out of range 200 (max 2)\n");
}

TEST(Patterns, EffectsThroughTheProgram)
{
    // A few rows of the effect table end to end, on one track of 6 notes.
    modtest::temp_dir dir;
    const std::string path = dir / "song.mod";
    mod_builder m;
    // Effect 15 with 0 has no text, yet the byte that holds the effect is 0x0F, so the note is not
    // empty and row 3 lists as [3]=::. Extended 0x8A lists without its argument, and effect 10
    // with 0x11 has both nibbles set, so nothing is written for it. Sample 0x1F and period 0x358
    // come back as 31 and 856, each joined from two bytes.
    m.note(0, 0, 1, 1, 428, 12, 80)
        .note(0, 1, 1, 0, 0, 14, 0x60)
        .note(0, 2, 1, 0, 0, 14, 0x8A)
        .note(0, 3, 1, 0, 0, 15, 0)
        .note(0, 4, 1, 0, 0, 4, 0x34)
        .note(0, 5, 1, 0x1F, 0x358, 10, 0x11);
    ASSERT_TRUE(m.write(path));
    const auto r = run_brindle({"-ns", path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, header_block(path) + "pattern = {\t0 }\nassume pattern 0\n"
                                       " track 1 = {\n"
                                       "\t[0]=1:428:SetVolume(64),\t[1]=::SetLoop,\t[2]=::Extended,\t[3]=::\n"
                                       "\t[4]=::Vibrato(3,4),\t[5]=31:856:\n"
                                       "\t}\n");
}

TEST(Patterns, ChannelCountGivenOnTheCommandLine)
{
    // Three channels: the note of row r, channel t lies at 4 x (3 r + t),
    // and each pattern takes 768 bytes.
    modtest::temp_dir dir;
    const std::string path = dir / "song.mod";
    // The tag stands for 4 channels while the patterns are laid out for 3, so the listing comes
    // out right only if -c is followed and the tag ignored.
    mod_builder m(31, 3, "M.K.");
    // Within pattern 1 the notes lie at 8, 12 and 764, the last being the final 4 of its 768
    // bytes. The song plays pattern 1 alone, so pattern 0 has to be passed over by exactly 768
    // bytes; a step of 1024, as for 4 channels, would miss the notes.
    m.patterns(2).song({1}).note(1, 0, 2, 1, 100).note(1, 1, 0, 2, 200).note(1, 63, 2, 3, 300);
    ASSERT_TRUE(m.write(path));
    const auto r = run_brindle({"-c", "3", "-i", "31", "-ns", path});
    EXPECT_EQ(r.status, 0) << r.err;
    modtest::listing_head head;
    head.path = path;
    head.tag = "";  // -c: the tag is never read
    head.channels = 3;
    EXPECT_EQ(r.out, header_block(head) +
                         "pattern = {\t1 }\nassume pattern 1\n"
                         " track 0 = {[1]=2:200: }\n"
                         " track 2 = {[0]=1:100:,\t[63]=3:300: }\n");
}

TEST(PrintNote, WritesTheItemsThatThePatternPassLists)
{
    // print_note writes one note item on its own; the pattern pass composes
    // the same items in memory. A one-line track holds them joined by ",\t".
    struct row_note {
        int row, sample, period, effect, parameter;
    };
    // Four notes are the most that a one-line track holds; a fifth would switch to the wrapped
    // form, and the joined items below would no longer match. The third has a sample and a period
    // that are each split over two bytes, and the last has nothing but an effect.
    const std::vector<row_note> notes = {
        {0, 1, 428, 12, 80},       // a volume above 64, capped
        {3, 0, 0, 11, 5},          // a PositionJump past the song's end, its effect left out
        {9, 0x1F, 0x358, 14, 0x8A},
        {63, 0, 0, 0, 0x37},
    };
    modtest::temp_dir dir;
    const std::string path = dir / "song.mod";
    mod_builder m;
    for (const row_note& n : notes)
        m.note(0, n.row, 0, n.sample, n.period, n.effect, n.parameter);
    ASSERT_TRUE(m.write(path));
    const auto r = run_brindle({"-ns", path});
    ASSERT_EQ(r.status, 0) << r.err;

    // print_note takes no song length as append_note does, so the length is set in the global mod.
    // With 1 position the jump to 5 is left out, as in the program's own run.
    mod.num_patterns_in_song = 1;  // the built module's song plays one position
    mod.verbose = 0;
    std::string items;
    for (const row_note& n : notes) {
        const std::vector<unsigned char> bytes = note_bytes(n.sample, n.period, n.effect, n.parameter);
        // The capture covers the single call: googletest allows one capture of stdout at a time,
        // and GetCapturedStdout below ends it before the next note begins.
        testing::internal::CaptureStdout();
        print_note(bytes.data(), n.row);
        items += (items.empty() ? "" : ",\t") + testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(r.out, header_block(path) + "pattern = {\t0 }\nassume pattern 0\n track 0 = {" + items + " }\n");
}
