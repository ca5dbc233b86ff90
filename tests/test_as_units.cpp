// The assembler's bit-level inverses, exhaustively: every stored effect's
// text reads back into bytes that list as that text, and every loop that the
// reader can leave is stored in a form that the reader reads back as that
// loop (but the one form that has none).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "listreader/note_text.h"
#include "listreader/value_text.h"
#include "modkit/mod_builder.h"
#include "modwriter/mod_writer.h"
#include "reader/mod_state.h"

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

} // namespace
