// The assembler's bit-level inverses, exhaustively: every stored effect's
// text reads back into bytes that list as that text, and every loop that the
// reader can leave is stored in a form that the reader reads back as that
// loop (but the one form that has none).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "listreader/line_source.h"
#include "notation/note_text.h"
#include "listreader/value_text.h"
#include "modkit/mod_builder.h"
#include "modwriter/mod_writer.h"
#include "reader/mod_state.h"
#include "reader/reader.h"

namespace {

TEST(EffectText, EveryStoredEffectReadsBackAsItsText)
{
    // Notes without instrument and period, with both, and with the widest
    // values; songs of 1 and 40 positions (PositionJump shows below them).
    const int cells[][2] = {{0, 0}, {1, 428}, {255, 4095}};
    int checked = 0;
    for (const int song_length : {1, 40}) {
        for (const auto& cell : cells) {
            for (int effect = 0; effect < 16; ++effect) {
                for (int parameter = 0; parameter < 256; ++parameter) {
                    note_item stored;
                    stored.row = 63;
                    stored.bytes[0] = static_cast<std::uint8_t>((cell[0] & 0xF0) | cell[1] >> 8);
                    stored.bytes[1] = static_cast<std::uint8_t>(cell[1] & 0xFF);
                    stored.bytes[2] = static_cast<std::uint8_t>((cell[0] & 0x0F) << 4 | effect);
                    stored.bytes[3] = static_cast<std::uint8_t>(parameter);
                    if (stored.bytes[0] == 0 && stored.bytes[1] == 0 && stored.bytes[2] == 0 && stored.bytes[3] == 0)
                        continue;  // an empty note is not listed
                    const std::string text = note_text_as_listed(stored, song_length);
                    note_item read;
                    std::size_t at = 0;
                    std::string error;
                    ASSERT_TRUE(parse_note_item(text, at, read, error)) << text << ": " << error;
                    EXPECT_EQ(at, text.size()) << text;
                    EXPECT_EQ(read.row, 63);
                    EXPECT_EQ(note_text_as_listed(read, song_length), text)
                        << "effect " << effect << " parameter " << parameter;
                    // The instrument and the period are kept as they are.
                    EXPECT_EQ(read.bytes[0], stored.bytes[0]);
                    EXPECT_EQ(read.bytes[1], stored.bytes[1]);
                    EXPECT_EQ(read.bytes[2] >> 4, stored.bytes[2] >> 4);
                    ++checked;
                }
            }
        }
    }
    EXPECT_EQ(checked, 2 * (3 * 16 * 256 - 1));
}

TEST(EffectText, WrittenAsListedAgreesWithTheWholeText)
{
    // Each note written as listed and in forms that list otherwise: leading
    // zeros, an instrument or period of 0 written out, an effect text that
    // shows a value it drops or caps; in songs of 1 and 40 positions
    // (PositionJump shows below them).
    const char* const prefixes[] = {"[7]=", "[07]=", "[0]=", "[00]="};
    const char* const middles[] = {"::", "0::", ":0:", "12:428:", "012:428:", "12:0428:", "255:4095:"};
    const char* const effects[] = {"",           "Arpeggio(3,7)", "Arpeggio(03,7)", "Arpeggio(0,0)", "SetVolume(64)",
                                   "SetVolume(65)", "SetLoop",     "JumptoLoop(0)",  "PositionJump(3)",
                                   "PositionJump(39)", "PatternBreak(25)", "VolumeSlide(1,2)", "Vibrato",
                                   "Vibrato(0,3)", "NOTUSED",      "Extended",       "NOTUSED2(3)"};
    effect_texts texts;
    int checked = 0;
    for (const int song_length : {1, 40})
        for (const char* prefix : prefixes)
            for (const char* middle : middles)
                for (const char* effect : effects) {
                    const std::string text = std::string(prefix) + middle + effect;
                    note_item item;
                    std::size_t at = 0;
                    std::string error;
                    if (!parse_note_item(text, at, item, error))
                        continue;
                    EXPECT_EQ(written_as_listed(item, song_length, texts),
                              note_text_as_listed(item, song_length) == text)
                        << text << " in a song of " << song_length;
                    ++checked;
                }
    EXPECT_EQ(checked, 2 * 4 * 7 * 17);
}

struct effect_form {
    const char* text;
    int effect;
    int parameter;
};

TEST(EffectText, FormsThatShowLessGetTheBytesChosenForThem)
{
    // Where several stored forms list alike, the one the assembler picks.
    const effect_form forms[] = {
        {"[0]=1:428:", 0, 0x00},          {"[0]=::", 8, 0x00},           {"[0]=::Vibrato", 4, 0x00},
        {"[0]=::Tremolo", 7, 0x00},       {"[0]=::TonePortamento", 3, 0}, {"[0]=::Extended", 14, 0x80},
        {"[0]=::SetLoop", 14, 0x60},      {"[0]=::PatternBreak(25)", 13, 0x25},
        {"[0]=::PatternBreak(100)", 13, 0xA0}, {"[0]=::PatternBreak(165)", 13, 0xFF},
        {"[0]=::SetVolume(64)", 12, 64},  {"[0]=::Arpeggio(3,7)", 0, 0x37}, {"[0]=::NoteCut(2)", 14, 0xC2},
    };
    for (const effect_form& f : forms) {
        note_item item;
        std::size_t at = 0;
        std::string error;
        ASSERT_TRUE(parse_note_item(f.text, at, item, error)) << f.text << ": " << error;
        EXPECT_EQ(item.bytes[2] & 0x0F, f.effect) << f.text;
        EXPECT_EQ(item.bytes[3], f.parameter) << f.text;
    }
}

// The loop that the reader leaves for a sample of `length` words whose
// record stores these repeat words.
std::pair<int, int> read_loop(std::uint16_t length, stored_repeat stored)
{
    modbuild::mod_builder m;
    m.sample(0, "s", length, 0, 64, stored.offset, stored.length);
    const std::vector<std::uint8_t> image = m.bytes();
    std::FILE* f = std::tmpfile();
    std::fwrite(image.data(), 1, image.size(), f);
    mod = mod_state{};
    mod.channels = 4;
    mod.instruments = 31;
    mod.file_size = image.size();
    read_header(f);
    std::fclose(f);
    return {mod.samples[0].rpt_offset, mod.samples[0].rpt_length};
}

TEST(StoredRepeat, EveryLoopOfTheReaderReadsBack)
{
    for (std::uint16_t n = 2; n <= 40; ++n) {
        sample_info none;
        none.length = none.stored_length = n;
        EXPECT_EQ(read_loop(n, stored_repeat_of(none)), std::make_pair(0, 0)) << "no loop, length " << n;
        for (std::uint16_t o = 0; o < n; ++o) {
            for (std::uint16_t l = 1; o + l < n; ++l) {
                sample_info s = none;
                s.rpt_offset = o;
                s.rpt_length = l;
                const std::pair<int, int> back = read_loop(n, stored_repeat_of(s));
                // A loop that ends one word before the end is read as one
                // that runs to it: the one form the writer cannot store.
                const int expected = o + l + 2 == n ? l + 1 : l;
                EXPECT_EQ(back, std::make_pair(int{o}, expected)) << "length " << n << " loop " << o << " " << l;
            }
        }
    }
}

// Reads a line as the assembler's data lines are read: with room for its
// values and readable bytes past its end.
std::ptrdiff_t read_line_of_values(const std::string& line, std::vector<std::uint8_t>& values)
{
    const std::string padded = line + std::string(8, '9');
    values.assign(line.size() / 3 + 1, 0);
    const std::ptrdiff_t count = read_value_line(padded.data(), line.size(), values.data());
    values.resize(count < 0 ? 0 : static_cast<std::size_t>(count));
    return count;
}

TEST(ValueText, ReadsEveryValueAndItsCommaAndNothingElse)
{
    std::vector<std::uint8_t> values;
    // Every number of up to three digits, alone, first, in the middle and
    // last of a line.
    for (int v = -999; v <= 999; ++v) {
        const std::string n = std::to_string(v);
        const auto b = static_cast<std::uint8_t>(v);
        const std::pair<std::string, std::vector<std::uint8_t>> lines[] = {
            {" " + n + ",", {b}},
            {" " + n + ", 1, 2,", {b, 1, 2}},
            {" 1, " + n + ", 2,", {1, b, 2}},
            {" 1, 2, " + n + ",", {1, 2, b}},
        };
        for (const auto& [line, expected] : lines) {
            const bool in_range = v >= -128 && v <= 127;
            EXPECT_EQ(read_line_of_values(line, values), in_range ? std::ssize(expected) : -1) << line;
            if (in_range) {
                EXPECT_EQ(values, expected) << line;
            }
        }
    }
    for (const char* refused : {" 1234,", " -1000,", " 12 3,", " --1,", " 1a,", " -,", " ,", " a,", " 1.5,", " +1,",
                                " 1\xb0,", " \xb1,", "1,", "  1,", " 1", " 1,2,", " 1,  2,", " 1, 2", " 1,\t2,",
                                " 1, 2, ", " 1, ,", " 1,, 2,", " 01,", " -0,", " 1,\n 2,", ""}) {
        EXPECT_EQ(read_line_of_values(refused, values), -1) << refused;
    }
    // A byte 0 after a value's digits is no part of any value's text.
    for (const std::string& refused : {std::string(" 1\0,", 4), std::string(" 1, -2\0,", 8),
                                       std::string(" 12\0\0,", 6), std::string(" \0,", 3)}) {
        EXPECT_EQ(read_line_of_values(refused, values), -1) << refused;
    }
}

TEST(ValueText, LongLinesReadAcrossEachSixtyFourBytes)
{
    // Lines of every length up to 200 values with texts of every width, then
    // the same lines with one byte spoilt at each place.
    std::vector<std::uint8_t> values;
    for (int count = 1; count <= 200; count += 7) {
        std::string line;
        std::vector<std::uint8_t> expected;
        for (int k = 0; k < count; ++k) {
            const int v = (k * 37) % 256 - 128;
            line += ' ';
            line += std::to_string(v);
            line += ',';
            expected.push_back(static_cast<std::uint8_t>(v));
        }
        ASSERT_EQ(read_line_of_values(line, values), count) << line;
        EXPECT_EQ(values, expected) << line;
        for (std::size_t at = 0; at < line.size(); ++at) {
            for (const char spoilt : {' ', ',', 'x'}) {
                if (line[at] == spoilt)
                    continue;
                std::string bad = line;
                bad[at] = spoilt;
                EXPECT_EQ(read_line_of_values(bad, values), -1) << bad;
            }
        }
    }
}

// What read_value_lines must find, worked out plainly: the whole lines from
// the start that are texts " V," of values -128 to 127, one after another.
value_lines plain_value_lines(const std::string& text, std::vector<std::uint8_t>& values)
{
    value_lines whole;
    values.clear();
    for (std::size_t at = 0;;) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            return whole;
        const std::string line = text.substr(at, end - at);
        std::vector<std::uint8_t> in_line;
        std::size_t k = 0;
        while (k < line.size()) {
            const std::size_t comma = line.find(',', k);
            if (comma == std::string::npos || line[k] != ' ')
                return whole;
            const std::string number = line.substr(k + 1, comma - k - 1);
            bool known = false;
            for (int v = -128; v <= 127 && !known; ++v) {
                known = number == std::to_string(v);
                if (known)
                    in_line.push_back(static_cast<std::uint8_t>(v));
            }
            if (!known)
                return whole;
            k = comma + 1;
        }
        if (line.empty())
            return whole;
        values.insert(values.end(), in_line.begin(), in_line.end());
        whole.bytes = end + 1;
        ++whole.lines;
        whole.values = values.size();
        at = end + 1;
    }
}

TEST(ValueText, LinesOneAfterAnotherReadUpToTheFirstOfAnotherForm)
{
    // Lines of 1 to 40 values of every width, then a line of another form.
    std::string text;
    for (int n = 1, v = -128; n <= 40; n += 3) {
        for (int k = 0; k < n; ++k, v = v == 127 ? -128 : v + 1) {
            text += ' ';
            text += std::to_string(v);
            text += ',';
        }
        text += '\n';
    }
    text += " }\n";
    std::vector<std::uint8_t> expected;
    std::vector<std::uint8_t> values(text.size() / 3 + 1);
    const std::string padded_end(8, '9');
    const value_lines all = read_value_lines((text + padded_end).data(), text.size(), values.data());
    const value_lines plain = plain_value_lines(text, expected);
    ASSERT_EQ(plain.lines, 14u);
    EXPECT_EQ(all.lines, plain.lines);
    EXPECT_EQ(all.bytes, plain.bytes);
    ASSERT_EQ(all.values, plain.values);
    EXPECT_EQ(std::vector<std::uint8_t>(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(all.values)),
              expected);
    // Every byte spoilt in turn, and the text cut short at every byte.
    for (std::size_t at = 0; at < text.size(); ++at) {
        for (const char spoilt : {' ', ',', '\n', '\r', 'x', '7', '\0'}) {
            std::string bad = text;
            bad[at] = spoilt;
            const value_lines got = read_value_lines((bad + padded_end).data(), bad.size(), values.data());
            const value_lines want = plain_value_lines(bad, expected);
            ASSERT_EQ(got.lines, want.lines) << bad;
            ASSERT_EQ(got.bytes, want.bytes) << bad;
            ASSERT_EQ(got.values, want.values) << bad;
            ASSERT_EQ(std::vector<std::uint8_t>(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(got.values)),
                      expected)
                << bad;
        }
        const value_lines cut = read_value_lines((text + padded_end).data(), at, values.data());
        const value_lines want = plain_value_lines(text.substr(0, at), expected);
        ASSERT_EQ(cut.lines, want.lines) << at;
        ASSERT_EQ(cut.bytes, want.bytes) << at;
    }
}

TEST(LineSource, StopsAtTheMostLinesAndSaysWhetherMoreFollow)
{
    const struct {
        const char* text;
        bool more;
    } cases[] = {{"a\nb\n", false}, {"a\nb", false}, {"a\nb\nc\n", true}, {"a\nb\n\n", true}, {"a\nb\nc", true}};
    for (const auto& c : cases) {
        std::FILE* in = std::tmpfile();
        ASSERT_NE(in, nullptr);
        std::fputs(c.text, in);
        std::rewind(in);
        line_source src;
        start_lines(src, in);
        src.most_lines = 2;
        source_line line;
        EXPECT_TRUE(next_line(src, line));
        EXPECT_TRUE(next_line(src, line));
        EXPECT_EQ(line.text, "b");
        EXPECT_FALSE(next_line(src, line)) << c.text;
        EXPECT_EQ(src.too_many_lines, c.more) << c.text;
        EXPECT_FALSE(src.read_failed);
        std::fclose(in);
    }
}

// A first line too long for the block is handed out once the block is
// read, with whether that block holds a zero byte, and the rest of it is
// skipped only when the next line is asked for; a later one is skipped at
// once.
TEST(LineSource, TooLongFirstLineIsHandedOutAfterOneBlock)
{
    const std::size_t block = max_line_bytes + 1;
    const struct {
        const char* name;
        std::string first;
        bool zero_byte;
    } cases[] = {{"text", std::string(100000, 'a'), false},
                 {"a zero byte past the start shown", std::string(200, 'a') + '\0' + std::string(99799, 'a'), true},
                 {"zero bytes", std::string(100000, '\0'), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::FILE* in = std::tmpfile();
        ASSERT_NE(in, nullptr);
        const std::string text = c.first + "\nnext\n" + std::string(block + 10, 'b') + "\nlast\n";
        ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), in), text.size());
        std::rewind(in);
        line_source src;
        start_lines(src, in);
        source_line line;
        ASSERT_TRUE(next_line(src, line));
        EXPECT_TRUE(line.too_long);
        EXPECT_EQ(line.zero_byte, c.zero_byte);
        EXPECT_EQ(line.text, c.first.substr(0, 80));
        EXPECT_EQ(std::ftell(in), static_cast<long>(block));
        ASSERT_TRUE(next_line(src, line));
        EXPECT_EQ(line.text, "next");
        EXPECT_EQ(line.number, 2);
        ASSERT_TRUE(next_line(src, line));
        EXPECT_TRUE(line.too_long);
        EXPECT_FALSE(line.zero_byte);
        EXPECT_EQ(std::ftell(in), static_cast<long>(text.size()));
        ASSERT_TRUE(next_line(src, line));
        EXPECT_EQ(line.text, "last");
        EXPECT_FALSE(next_line(src, line));
        std::fclose(in);
    }
}

} // namespace

namespace {

// The exact listing adds a line for a note exactly where its text, read
// back, gives other bytes. The cases follow the listing's effect texts: a
// parameter left out (Vibrato, Tremolo, Extended), a volume shown capped at
// 64, a PositionJump past the song's end shown as nothing, PatternBreak's
// halves above 9 added up, and the effects that show nothing, which read
// back as effect 0 with parameter 0 in a note that shows an instrument or a
// period and as effect 8 with parameter 0 in a note that shows neither.
struct determines_case {
    int effect;
    int parameter;
    bool blank;  // the note shows neither instrument nor period
    int song_length;
    bool determined;
};

constexpr determines_case determines_cases[] = {
    // Arpeggio: its halves, or nothing for 0, which reads back as 000.
    {0, 0x37, false, 3, true},
    {0, 0x00, false, 3, true},
    {0, 0x01, true, 3, true},
    // SlideUp, SlideDown, SetSampleOffset: the whole parameter.
    {1, 0x00, false, 3, true},
    {2, 0xFF, true, 3, true},
    {9, 0x20, false, 3, true},
    // TonePortamento: the name alone is 300.
    {3, 0x00, false, 3, true},
    {3, 0x10, true, 3, true},
    // Vibrato and Tremolo: the name alone where either half is 0.
    {4, 0x34, false, 3, true},
    {4, 0x00, false, 3, true},
    {4, 0x30, false, 3, false},
    {4, 0x04, true, 3, false},
    {7, 0x56, false, 3, true},
    {7, 0x06, false, 3, false},
    {7, 0x50, true, 3, false},
    {7, 0x00, true, 3, true},
    // The volume slides show nothing where both halves are set.
    {5, 0x10, false, 3, true},
    {5, 0x12, false, 3, false},
    {6, 0x02, true, 3, true},
    {6, 0x22, true, 3, false},
    {10, 0x04, false, 3, true},
    {10, 0x11, false, 3, false},
    {10, 0xFF, true, 3, false},
    // Effect 8 shows nothing: only 800 in a note that shows nothing else
    // reads back as itself.
    {8, 0x00, false, 3, false},
    {8, 0x00, true, 3, true},
    {8, 0x12, true, 3, false},
    {8, 0x12, false, 3, false},
    // PositionJump: shown below the song's length, nothing from there on.
    {11, 0, false, 1, true},
    {11, 1, false, 1, false},
    {11, 2, false, 3, true},
    {11, 3, false, 3, false},
    {11, 3, true, 3, false},
    {11, 127, false, 128, true},
    {11, 128, false, 128, false},
    {11, 255, false, 128, false},
    // SetVolume: above 64 shown as 64.
    {12, 64, false, 3, true},
    {12, 65, false, 3, false},
    {12, 255, true, 3, false},
    // PatternBreak: 10 x high half + low half, read back with the tens in
    // the high half while they fit in it.
    {13, 0x25, false, 3, true},
    {13, 0x1F, false, 3, false},
    {13, 0x0A, false, 3, false},
    {13, 0x9F, true, 3, false},
    {13, 0xA5, false, 3, true},
    {13, 0xAA, false, 3, false},
    {13, 0xEA, false, 3, false},
    {13, 0xF9, false, 3, true},
    {13, 0xFA, false, 3, true},
    {13, 0xFF, false, 3, true},
    // Extended: E60 shows SetLoop, E8y shows Extended without y.
    {14, 0x60, false, 3, true},
    {14, 0x61, false, 3, true},
    {14, 0x80, false, 3, true},
    {14, 0x8A, false, 3, false},
    {14, 0x81, true, 3, false},
    {14, 0x0F, true, 3, true},
    {14, 0xF5, false, 3, true},
    // SetSpeed: parameter 0 shows nothing.
    {15, 0, false, 3, false},
    {15, 0, true, 3, false},
    {15, 1, false, 3, true},
    {15, 0xFF, true, 3, true},
};

std::array<std::uint8_t, 4> determines_note(int effect, int parameter, bool blank)
{
    // Instrument 0x13 and period 44 where the note shows them.
    return {static_cast<std::uint8_t>(blank ? 0 : 0x10), static_cast<std::uint8_t>(blank ? 0 : 0x2C),
            static_cast<std::uint8_t>((blank ? 0 : 0x30) | effect), static_cast<std::uint8_t>(parameter)};
}

TEST(NoteTextDetermines, ByTheRulesOfTheEffectTexts)
{
    for (const determines_case& c : determines_cases) {
        const std::array<std::uint8_t, 4> note = determines_note(c.effect, c.parameter, c.blank);
        EXPECT_EQ(note_text_determines(note.data(), c.song_length), c.determined)
            << "effect " << c.effect << " parameter " << c.parameter << (c.blank ? " blank" : "") << " song "
            << c.song_length;
    }
    // A note of instrument 16 and period 44 (the effect in byte 2 alone).
    const struct {
        int effect, parameter;
        bool determined;
    } known[] = {{12, 64, true}, {12, 65, false}, {13, 0x25, true}, {13, 0x1F, false}, {4, 0x34, true},
                 {4, 0x30, false}, {4, 0x00, true},  {10, 0x11, false}, {8, 0x00, false}, {14, 0x80, true},
                 {14, 0x8A, false}, {11, 2, true},   {15, 0, false},     {0, 0x37, true}};
    for (const auto& k : known) {
        const std::uint8_t note[4] = {0x10, 0x2C, static_cast<std::uint8_t>(k.effect), static_cast<std::uint8_t>(k.parameter)};
        EXPECT_EQ(note_text_determines(note, 3), k.determined) << k.effect << " " << k.parameter;
    }
}

// How many of the 256 parameters of each effect the text does not
// determine, counted from the same rules: one half 0 and the other not is
// 30 parameters, both halves set 15 x 15, a volume above 64 is 191 of
// them, PatternBreak's low half of 10 to 15 under a high half of 0 to 14
// is 6 x 15 (under 15 the tens stay in the high half), E81 to E8F are 15.
// So every parameter of every effect is checked against a count that the
// rules give, not against what the program itself reads back.
TEST(NoteTextDetermines, EveryParameterOfEveryEffectCounted)
{
    const struct {
        int effect;
        int shown_note;  // not determined in a note that shows an instrument and a period
        int blank_note;  // not determined in a note that shows neither
    } counts[] = {
        {0, 0, 0},     {1, 0, 0},   {2, 0, 0},     {3, 0, 0},      {4, 30, 30},   {5, 225, 225},
        {6, 225, 225}, {7, 30, 30}, {8, 256, 255}, {9, 0, 0},      {10, 225, 225}, {12, 191, 191},
        {13, 90, 90},  {14, 15, 15}, {15, 1, 1},
    };
    const auto not_determined = [](int effect, bool blank, int song_length) {
        int n = 0;
        for (int parameter = 0; parameter < 256; ++parameter) {
            const std::array<std::uint8_t, 4> note = determines_note(effect, parameter, blank);
            n += note_text_determines(note.data(), song_length) ? 0 : 1;
        }
        return n;
    };
    for (const int song_length : {1, 3, 128}) {
        for (const auto& c : counts) {
            EXPECT_EQ(not_determined(c.effect, false, song_length), c.shown_note) << c.effect << " song " << song_length;
            EXPECT_EQ(not_determined(c.effect, true, song_length), c.blank_note) << c.effect << " song " << song_length;
        }
    }
    // PositionJump: every position from the song's length on.
    const struct {
        int song_length, not_determined;
    } jumps[] = {{1, 255}, {3, 253}, {127, 129}, {128, 128}};
    for (const auto& j : jumps) {
        EXPECT_EQ(not_determined(position_jump, false, j.song_length), j.not_determined) << j.song_length;
        EXPECT_EQ(not_determined(position_jump, true, j.song_length), j.not_determined) << j.song_length;
    }
}

} // namespace
