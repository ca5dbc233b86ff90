// Reading and repairing the module header through the real program: the
// song name, the instrument records, the song table, the pattern count that
// only the file size tells, and the repairs of a file whose sizes do not add
// up.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/listing_text.h"
#include "modkit/mod_builder.h"
#include "support/run_binary.h"

namespace {

using bytes_t = std::vector<std::uint8_t>;

// The image is only read, so a test can run the same bytes many times, while the argument list is
// taken by value and moved on. Tests that compare the listing with bytes of the file build the
// image once and pass it here.
modtest::run_result run_bytes(const bytes_t& image, std::vector<std::string> args)
{
    return modtest::run_image(image, std::move(args));
}

// m.bytes() is called afresh for each run, so a builder changed between two runs is seen in its
// new state. TruncationWithoutAnyInstrumentData relies on this when it swaps the song and runs the
// same builder again.
modtest::run_result run_on(const modbuild::mod_builder& m, std::vector<std::string> args)
{
    return run_bytes(m.bytes(), std::move(args));
}

// Expected on standard error from -v upwards and absent at level 0. Tests put it in front of their
// own messages, which works because the tag is reported before any warning about instruments, song
// table or file size.
const std::string tag_line = "Tag: M.K.  Instruments: 31  Channels: 4\n";

// The listing at level 0 with -np -ns of a 31-instrument "M.K." module: the
// header block, the given instrument blocks and the order block.
std::string header_listing(const std::string& song, const std::string& blocks,
                           const std::string& order = "pattern = {\t0 }\n")
{
    // The three parts are joined in the order the program prints them. The default order text is
    // that of a one-position song playing pattern 0, which is what an untouched builder gives, so
    // most tests pass only the instrument blocks.
    return modtest::header_block("a.mod", song) + blocks + order;
}

// `lines` holds the optional finetune, volume and repeat lines, each with its own newline and in
// the program's order, finetune before volume. It stays empty when those values are at their
// defaults, since the listing then omits them.
std::string block(int index, const std::string& name, const std::string& lines = "")
{
    return "assume sample_number " + std::to_string(index) + "\n sample_name " + name + "\n" + lines;
}

// The sample data block of the listing for `count` emitted bytes of the
// image from `offset`, 16 values a line.
std::string data_block(int index, const bytes_t& image, std::size_t offset, std::size_t count, bool verbose)
{
    // A non-fatal check, since a function that returns a string cannot use the ASSERT forms.
    // Execution therefore goes on after a failure, and the two clamps below keep the iterators
    // inside the image: an offset past the end gives an empty range instead of undefined
    // behaviour.
    EXPECT_LE(offset + count, image.size());
    const std::size_t from = std::min(offset, image.size());
    const std::size_t to = std::min(offset + count, image.size());
    std::string o;
    // The title comment appears only at -v. Its figure is the number of emitted bytes, which is
    // two less than the sample's length because the first word of a sample is not listed; callers
    // subtract that word before calling.
    if (verbose)
        o += "\n// Data for Sample # " + std::to_string(index) + ", bytes: " + std::to_string(count) + "\n";
    o += "assume sample " + std::to_string(index) + "\n sample_data = {\n";
    o += modtest::data_lines(std::string(image.begin() + static_cast<std::ptrdiff_t>(from),
                                         image.begin() + static_cast<std::ptrdiff_t>(to)));
    return o + " }\n";
}

std::string hex_trace(const bytes_t& b)
{
    // Gives names with unprintable bytes a readable trace: {0x01, 0xE9} becomes "01 e9 ". Callers
    // pass the bytes before padding, so an all-NUL name shows as an empty trace.
    std::string t;
    // An unsigned byte prints as two hex digits, so with the space and the terminator 4 of the 8
    // characters are used.
    char buf[8];
    for (const std::uint8_t c : b) {
        std::snprintf(buf, sizeof buf, "%02x ", c);
        t += buf;
    }
    return t;
}

// The header section alone at verbose 0, 1 and 2: the listing at level 0
// with nothing on standard error, and the messages of levels 1 and 2.
void expect_at_three_levels(const modbuild::mod_builder& m, const std::string& listing, const std::string& err1,
                            const std::string& err2)
{
    // Only this run compares standard output. At -v the listing gains comment lines, so the two
    // later runs check the status and the messages alone. All checks are non-fatal, so one failing
    // level does not hide the others.
    const modtest::run_result r0 = run_on(m, {"-np", "-ns"});
    EXPECT_EQ(r0.status, 0);
    EXPECT_EQ(r0.err, "");
    EXPECT_EQ(r0.out, listing);
    // One -v gives level 1 and a repeated -v gives level 2. Some messages belong to level 2 alone,
    // hence the two separate expected texts.
    const modtest::run_result r1 = run_on(m, {"-v", "-np", "-ns"});
    EXPECT_EQ(r1.status, 0);
    EXPECT_EQ(r1.err, err1);
    const modtest::run_result r2 = run_on(m, {"-v", "-v", "-np", "-ns"});
    EXPECT_EQ(r2.status, 0);
    EXPECT_EQ(r2.err, err2);
}

} // namespace

// ---------------------------------------------------------------- song name

TEST(SongName, PrintableOrNulBytesOnly)
{
    // A case with a message in `err` expects a refusal, and its `listed` text is then unused,
    // because a refused module prints no listing.
    struct name_case {
        bytes_t raw;      // the 20 stored bytes (NUL-padded)
        std::string err;  // empty: accepted
        std::string listed;
    };
    // All 20 bytes are checked, including those after the first NUL: "abc", NUL, 0x01 is refused
    // although the listed name would end at "abc". The first bad byte in storage order is the one
    // reported, so {0x01, 0xE9} names 0x1 and the reverse names 0xe9. Bytes from 0x80 up must
    // print as two digits, which a sign-extended char would not.
    const std::vector<name_case> cases = {
        {{'a', 'b', 'c'}, "", "abc"},
        {{' ', '~', '!', 'Z'}, "", " ~!Z"},
        {{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T'},
         "",
         "ABCDEFGHIJKLMNOPQRST"},
        {{'a', 'b', 0, 'c', 'd'}, "", "ab"},
        {{}, "", ""},
        {{'a', 'b', 'c', 0, 0x01}, "Bad mod name, character 0x1\n", ""},
        {{'a', '\t', 'b'}, "Bad mod name, character 0x9\n", ""},
        {{'n', 'a', 'm', 0xE9}, "Bad mod name, character 0xe9\n", ""},
        {{'a', 0x7F}, "Bad mod name, character 0x7f\n", ""},
        {{0x80}, "Bad mod name, character 0x80\n", ""},
        {{'x', 0xFF}, "Bad mod name, character 0xff\n", ""},
        {{'l', 'i', 'n', 'e', '\n'}, "Bad mod name, character 0xa\n", ""},
        {{0x01, 0xE9}, "Bad mod name, character 0x1\n", ""},
        {{0xE9, 0x01}, "Bad mod name, character 0xe9\n", ""},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1F}, "Bad mod name, character 0x1f\n", ""},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(hex_trace(c.raw));
        modbuild::mod_builder m;
        bytes_t raw = c.raw;
        // Short names are filled with NULs to the full field, so the empty case stands for 20
        // NULs. The 20-letter case is left without a terminator, and the program must stop at the
        // field's end by itself.
        raw.resize(20, 0);
        m.song_name_bytes(raw);
        const modtest::run_result r = run_on(m, {"-np", "-ns"});
        EXPECT_EQ(r.err, c.err);
        if (c.err.empty()) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, header_listing(c.listed, ""));
        } else {
            // The empty output matters as much as the status: no part of the listing may be
            // written before the name has been accepted.
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
        }
    }
}

// ------------------------------------------------------ instrument records

TEST(InstrumentRecord, ControlCharactersInNamesWarnOnlyAtLevelTwo)
{
    // Unlike a bad song name, a bad character here is no reason to refuse the module: the name is
    // listed with its raw control characters, and the warning is held back until level 2.
    struct name_case {
        int index;
        std::string stored;    // the stored bytes, NUL-padded to 22
        std::string listed;    // up to the first NUL
        std::string warnings;  // at -v -v
    };
    // Every bad character gets a warning of its own that repeats the whole name, so "\x1f\x7f"
    // produces two. Literals such as "a\x01" "b" are split because the hex escape would otherwise
    // swallow the b as a further digit. The name with an inner NUL is built with an explicit
    // length, since the plain constructor would stop at that NUL.
    const std::vector<name_case> cases = {
        {3, "a\x01" "b", "a\x01" "b", "Warning: Bad character in sample #3 name, character 0x1 in a\x01" "b\n"},
        {0, "\x1f\x7f", "\x1f\x7f",
         "Warning: Bad character in sample #0 name, character 0x1f in \x1f\x7f\n"
         "Warning: Bad character in sample #0 name, character 0x7f in \x1f\x7f\n"},
        {30, "\t", "\t", "Warning: Bad character in sample #30 name, character 0x9 in \t\n"},
        {12, "abcdefghijklmnopqrstu\x02", "abcdefghijklmnopqrstu\x02",
         "Warning: Bad character in sample #12 name, character 0x2 in abcdefghijklmnopqrstu\x02\n"},
        // Bytes of 0x80 and above pass without a word.
        {5, "caf\xe9", "caf\xe9", ""},
        {5, "\xff\x80", "\xff\x80", ""},
        // Only the characters before the first NUL count.
        {7, std::string("ab\0\x01", 4), "ab", ""},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.warnings);
        modbuild::mod_builder m;
        // With a length of 0 the name alone gets the instrument listed, and no volume, repeat or
        // data lines come into play.
        m.sample(c.index, c.stored, 0);
        const std::string listing = header_listing("", block(c.index, c.listed));

        // The level 1 text is the bare tag line, which proves that the name warnings are absent
        // there.
        expect_at_three_levels(m, listing, tag_line, tag_line + c.warnings);
    }
}

TEST(InstrumentRecord, StoredLengthOneIsZeroed)
{
    // Instrument 2 of one word: empty from now on, but its finetune and
    // volume are still read and checked. Its repeat words (here an offset
    // beyond its length) and those of an empty instrument are left alone.
    // The one word of data is in the file.
    modbuild::mod_builder m;
    // The arguments after the name are length, finetune byte, volume, repeat offset and repeat
    // length, with lengths and offsets in words. Finetune 0x0F would be listed as -1 for a sample
    // with data; here neither it nor the volume may show up.
    m.sample(2, "z", 1, 0x0F, 70, 3, 0);
    m.sample(5, "e", 0, 0x03, 64, 7, 0);
    // Unnamed, and without data once its length is zeroed, so this instrument has no block in the
    // listing. The only trace of it is the zeroing message at level 2.
    m.sample(9, "", 1);

    const modtest::run_result r0 = run_on(m, {"-np", "-ns"});
    EXPECT_EQ(r0.status, 0);
    EXPECT_EQ(r0.err, "");
    EXPECT_EQ(r0.out, header_listing("", block(2, "z") + block(5, "e")));

    const modtest::run_result r1 = run_on(m, {"-v", "-np", "-ns"});
    EXPECT_EQ(r1.status, 0);
    // Only the volume warning appears at this level. Offset 3 lies beyond the one-word sample, yet
    // there is no repeat warning, and the absence of an excess warning shows that the two one-word
    // samples, 4 bytes in all, are accounted for in the file size.
    EXPECT_EQ(r1.err, tag_line + "Warning: volume for sample 2 out of range 70, set to 64\n");
    EXPECT_EQ(r1.out,
              modtest::header_block("a.mod", "", true) +
              "\n// Sample # 2, bytes: 0\n"
              "assume sample_number 2\n"
              " sample_name z\n"
              "\n// Sample # 5, bytes: 0\n"
              "assume sample_number 5\n"
              " sample_name e\n"
              "\n// Pattern sequence for song\n"
              "pattern = {\t0 }\n");

    const modtest::run_result r2 = run_on(m, {"-v", "-v", "-np", "-ns"});
    EXPECT_EQ(r2.status, 0);
    // Messages come instrument by instrument, and within one the zeroing precedes the volume
    // check. No rpt_length==0 message appears although instruments 2 and 5 store a repeat length
    // of 0, because repeats of samples without data are not examined.
    EXPECT_EQ(r2.err, tag_line +
                          "Warning: zeroing sample 2 length (was 1)\n"
                          "Warning: volume for sample 2 out of range 70, set to 64\n"
                          "Warning: zeroing sample 9 length (was 1)\n");
}

TEST(InstrumentRecord, VolumeAboveSixtyFourIsSetToSixtyFour)
{
    // An empty `line` stands for a volume of 64, the default that the listing leaves out. Values
    // above 64 end up there too, so they differ from a stored 64 only by the warning.
    struct volume_case {
        std::uint8_t stored;
        std::string line;     // in the listing
        std::string warning;  // at -v
    };
    const std::vector<volume_case> cases = {
        {64, "", ""},
        {65, "", "Warning: volume for sample 7 out of range 65, set to 64\n"},
        {128, "", "Warning: volume for sample 7 out of range 128, set to 64\n"},
        {255, "", "Warning: volume for sample 7 out of range 255, set to 64\n"},
        {63, " sample_volume 63\n", ""},
        {32, " sample_volume 32\n", ""},
        {1, " sample_volume 1\n", ""},
        {0, " sample_volume 0\n", ""},
    };
    for (const volume_case& c : cases) {
        // Converted to int because a uint8_t would be streamed as a character and not as a number.
        SCOPED_TRACE(int{c.stored});
        modbuild::mod_builder m;
        // Four words of data are needed here: an instrument without data has no volume line. The
        // repeat length is left at the builder's default of 0, so a run at level 2 would add an
        // rpt_length==0 message to the expected text.
        m.sample(7, "v", 4, 0, c.stored);
        const modtest::run_result r0 = run_on(m, {"-np", "-ns"});
        EXPECT_EQ(r0.status, 0);
        EXPECT_EQ(r0.err, "");
        EXPECT_EQ(r0.out, header_listing("", block(7, "v", c.line)));

        const modtest::run_result r1 = run_on(m, {"-v", "-np", "-ns"});
        EXPECT_EQ(r1.status, 0);
        EXPECT_EQ(r1.err, tag_line + c.warning);
    }
}

TEST(InstrumentRecord, FinetuneIsTheLowNibbleInTwosComplement)
{
    // Nibbles 0 to 7 stand for themselves and 8 to 15 for the value less 16. For 0x9C the low
    // nibble is 12, giving -4, and the 9 is ignored; 0xF0 and 0x80 have a low nibble of 0 and so
    // get no line at all.
    struct finetune_case {
        std::uint8_t stored;
        std::string line;
    };
    const std::vector<finetune_case> cases = {
        {0x00, ""},
        {0x01, " sample_finetune 1\n"},
        {0x07, " sample_finetune 7\n"},
        {0x08, " sample_finetune -8\n"},
        {0x0F, " sample_finetune -1\n"},
        {0x0C, " sample_finetune -4\n"},
        {0xF7, " sample_finetune 7\n"},
        {0xF8, " sample_finetune -8\n"},
        {0x10, ""},
        {0xF0, ""},
        {0x80, ""},
        {0x9C, " sample_finetune -4\n"},
        {0xFF, " sample_finetune -1\n"},
    };
    for (const finetune_case& c : cases) {
        SCOPED_TRACE(int{c.stored});
        modbuild::mod_builder m;
        m.sample(1, "f", 4, c.stored, 40);
        const modtest::run_result r = run_on(m, {"-v", "-np", "-ns"});
        EXPECT_EQ(r.status, 0);
        // Set bits in the upper nibble are dropped without a message, so even 0xF7 leaves nothing
        // but the tag line at -v.
        EXPECT_EQ(r.err, tag_line);
        const modtest::run_result r0 = run_on(m, {"-np", "-ns"});
        // Volume 40 is off its default on purpose of the comparison: its line follows in all
        // cases, which also pins the finetune line in front of it.
        EXPECT_EQ(r0.out, header_listing("", block(1, "f", c.line + " sample_volume 40\n")));
    }
}

// The stored repeat length normally counts one word too many, so it is lowered by one before it is
// checked against the sample. The exception is a nonzero length with offset + length + 1 equal to
// the sample's length, which is reported as QAV and kept as it is.
TEST(InstrumentRecord, RepeatIsMadeToFitTheSample)
{
    // Instrument 4, 100 words long; the stored repeat offset and length in
    // words, the listing's line (in bytes) and the messages at -v and at
    // -v -v.
    const std::string qav = "QAV length+offset+1=length in sample 4\n";
    // The offset is checked first: at or past the sample's end, here 100 words, the repeat is
    // switched off whatever its length. The message gives the stored offset.
    const auto offset_off = [](const std::string& words) {
        return "Warning: rpt_offset for sample 4 out of range " + words + " (words), looping turned off\n";
    };
    // `from` is the stored length already lowered by one, and `to` is sample length - offset - 1.
    // For 50/60 that is 59 cut to 100 - 50 - 1 = 49 words, listed as 98 bytes.
    const auto length_cut = [](const std::string& from, const std::string& to) {
        return "Warning: rpt_length for sample 4 out of range " + from + ", set to " + to + " (words)\n";
    };
    const std::string no_length = "rpt_length==0 in sample 4\n";
    struct repeat_case {
        std::uint16_t offset;
        std::uint16_t length;
        std::string line;
        std::string level1;
        std::string level2;
    };
    // For 10/89 the sum 10 + 89 + 1 is 100, so 89 words stay and 178 bytes are listed. For 10/50
    // the length drops to 49 words, 98 bytes. For 99/1 it drops to 0, which turns the repeat off
    // silently. A stored length of 0 is handled apart: 99/0 also sums to 100 but gets the level 2
    // message and no QAV. With 100/0 both messages come, the length one first.
    const std::vector<repeat_case> cases = {
        {0, 1, "", "", ""},
        {10, 89, " repeat_offset 20 repeat_length 178\n", qav, qav},
        {1, 98, " repeat_offset 2 repeat_length 196\n", qav, qav},
        {98, 1, " repeat_offset 196 repeat_length 2\n", qav, qav},
        {10, 50, " repeat_offset 20 repeat_length 98\n", "", ""},
        {99, 1, "", "", ""},
        {0, 100, " repeat_offset 0 repeat_length 198\n", "", ""},
        {100, 5, "", offset_off("100"), offset_off("100")},
        {50, 60, " repeat_offset 100 repeat_length 98\n", length_cut("59", "49"), length_cut("59", "49")},
        {0, 101, " repeat_offset 0 repeat_length 198\n", length_cut("100", "99"), length_cut("100", "99")},
        {0, 0, "", "", no_length},
        {99, 0, "", "", no_length},
        {100, 0, "", offset_off("100"), no_length + offset_off("100")},
        {200, 0, "", offset_off("200"), no_length + offset_off("200")},
        // Sums beyond 16 bits must not wrap: 65500 + 135 + 1 is not 100, and
        // 50 + 65534 runs past the end.
        {65500, 135, "", offset_off("65500"), offset_off("65500")},
        {50, 65535, " repeat_offset 100 repeat_length 98\n", length_cut("65534", "49"), length_cut("65534", "49")},
        {0, 65535, " repeat_offset 0 repeat_length 198\n", length_cut("65534", "99"), length_cut("65534", "99")},
        {65535, 65535, "", offset_off("65535"), offset_off("65535")},
    };
    for (const repeat_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "/" + std::to_string(c.length));
        modbuild::mod_builder m;
        m.sample(4, "r", 100, 0, 64, c.offset, c.length);

        // The repeat is the only field off its default, so c.line is the whole variable part of
        // the block, and each warning can only come from the repeat words.
        expect_at_three_levels(m, header_listing("", block(4, "r", c.line)), tag_line + c.level1, tag_line + c.level2);
    }
}

// --------------------------------------------------------------- song table

TEST(SongTable, SongLengthFromOneTo128)
{
    // The values just outside the range and the largest byte. The length is refused outright and
    // not clamped, and the message repeats the stored value.
    for (const int length : {0, 129, 200, 255}) {
        SCOPED_TRACE(length);
        modbuild::mod_builder m;
        m.song_length(static_cast<std::uint8_t>(length));
        const modtest::run_result r = run_on(m, {"-np", "-ns"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Badly formed MOD file, num_patterns_in_song==" + std::to_string(length) + "\n");
    }

    // An untouched builder has a song of one position, the smallest length accepted.
    modbuild::mod_builder one;
    const modtest::run_result r1 = run_on(one, {"-np", "-ns"});
    EXPECT_EQ(r1.status, 0);
    EXPECT_EQ(r1.err, "");
    EXPECT_EQ(r1.out, header_listing("", ""));

    // 128 positions, restart 120 within the song: kept and listed.
    modbuild::mod_builder full;
    // The position table is full here, and the last valid length is used. Restart 120 is kept
    // because it lies inside these 128 positions; in a song of ten the same value is dropped, with
    // a warning at level 2 only.
    full.song(std::vector<int>(128, 0)).restart(120);
    // The listing puts ten positions on a line: twelve full lines make 120, and the remaining 8
    // follow. Once the order takes more than one line, the closing brace moves to a line of its
    // own.
    std::string order = "pattern = {";
    for (int row = 0; row < 12; ++row)
        order += "\t0, 0, 0, 0, 0, 0, 0, 0, 0, 0,\n";
    order += "\t0, 0, 0, 0, 0, 0, 0, 0\n }\nend_jump_pos 120\n";
    const modtest::run_result r128 = run_on(full, {"-v", "-v", "-np", "-ns"});
    EXPECT_EQ(r128.status, 0);
    EXPECT_EQ(r128.err, tag_line);
    const modtest::run_result r128q = run_on(full, {"-np", "-ns"});
    EXPECT_EQ(r128q.out, header_listing("", "", order));
}

TEST(SongTable, RestartPastTheSongIsDropped)
{
    // A restart position is listed only when it lies within the song, after
    // the order block however many lines that takes.
    const std::string three = "pattern = {\t0, 0, 0 }\n";
    // Ten positions still fit on one line, so the brace closes on that same line. The
    // twelve-position text below shows the other form, with a comma at the line's end and the
    // brace underneath.
    const std::string ten = "pattern = {\t0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }\n";
    const std::string twelve = "pattern = {\t0, 0, 0, 0, 0, 0, 0, 0, 0, 0,\n\t0, 0\n }\n";
    std::string longest = "pattern = {";  // 127 positions
    for (int line = 0; line < 12; ++line)
        longest += "\t0, 0, 0, 0, 0, 0, 0, 0, 0, 0,\n";
    longest += "\t0, 0, 0, 0, 0, 0, 0\n }\n";
    // The two blanks before "disabled" are part of the program's message and must stay.
    const auto warning = [](int value) {
        return "Warning: end_jump_pos out of range " + std::to_string(value) + ", looping  disabled\n";
    };
    struct restart_case {
        int length;  // of the song
        // A reference, so it must name a string that outlives the table, as the locals above do. A
        // literal here would bind to a temporary that is gone once the table has been built.
        const std::string& order;
        int stored;
        std::string line;
        std::string level1;
        std::string level2;
    };
    // A value below the song length is listed. From the length up to 126 it is dropped with a
    // warning at level 1, except 120, which warns at level 2 only. Values of 127 and above are
    // dropped without a word in these songs. The last row, 126 in a song of 127, shows that the
    // song length is tested before the warning range.
    const std::vector<restart_case> cases = {
        {10, ten, 0, "end_jump_pos 0\n", "", ""},
        {10, ten, 5, "end_jump_pos 5\n", "", ""},
        {10, ten, 9, "end_jump_pos 9\n", "", ""},
        {10, ten, 10, "", warning(10), warning(10)},
        {10, ten, 119, "", warning(119), warning(119)},
        {10, ten, 120, "", "", warning(120)},
        {10, ten, 121, "", warning(121), warning(121)},
        {10, ten, 126, "", warning(126), warning(126)},
        {10, ten, 127, "", "", ""},
        {10, ten, 128, "", "", ""},
        {10, ten, 200, "", "", ""},
        {10, ten, 255, "", "", ""},
        {3, three, 0, "end_jump_pos 0\n", "", ""},
        {3, three, 2, "end_jump_pos 2\n", "", ""},
        {3, three, 3, "", warning(3), warning(3)},
        {3, three, 126, "", warning(126), warning(126)},
        {3, three, 127, "", "", ""},
        {3, three, 200, "", "", ""},
        {3, three, 255, "", "", ""},
        {12, twelve, 11, "end_jump_pos 11\n", "", ""},
        {127, longest, 126, "end_jump_pos 126\n", "", ""},
    };
    for (const restart_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stored) + " in a song of " + std::to_string(c.length));
        modbuild::mod_builder m;
        m.song(std::vector<int>(static_cast<std::size_t>(c.length), 0)).restart(static_cast<std::uint8_t>(c.stored));

        expect_at_three_levels(m, header_listing("", "", c.order + c.line), tag_line + c.level1, tag_line + c.level2);
    }
}

// ------------------------------------------------------------ short files

TEST(ShortFile, EachFieldHasItsOwnMessage)
{
    // A module cut after `size` bytes, read with the layout given by -c and
    // -i (so detection, which needs 1084 bytes, does not run).
    modbuild::mod_builder m31;
    // Instruments 0 and 30 are the ends of the record table, so cuts in both check that the
    // message carries the right number and that the record offsets add up over all 31.
    m31.song_name("cut").sample(0, "first", 2, 0x01, 50, 0, 2).sample(30, "last", 2);
    const bytes_t full31 = m31.bytes();
    // Without instrument records the song length follows the name directly: length at 20, restart
    // at 21, order table from 22 to 149, tag from 150 and patterns from 154.
    modbuild::mod_builder m0(0, 4, "M.K.");
    const bytes_t full0 = m0.bytes();
    const bytes_t two = modbuild::two_pattern_module().bytes();

    const std::string premature = "Premature EOF while reading file.\n";
    // `size` is the number of bytes kept, so the first missing byte is the one at offset `size`.
    // The image is held by pointer to spare a copy for each row; the three images above outlive
    // the table.
    struct cut_case {
        const bytes_t* image;
        std::vector<std::string> args;
        std::size_t size;
        std::string err;
    };
    const std::vector<std::string> i31 = {"-c", "4", "-i", "31"};
    const std::vector<std::string> i0 = {"-c", "4", "-i", "0"};
    // Record i starts at 20 + 30 * i and holds the name (22 bytes), length (2), finetune (1),
    // volume (1), repeat offset (2) and repeat length (2). Instrument 30 thus starts at 920:
    // keeping 21 bytes of it cuts the name, 23 splits the length word, 24 loses the finetune. Song
    // length is at 950, restart at 951 and the order table runs from 952 to 1079. The two-byte
    // words share the general premature-end message; the other fields have their own.
    const std::vector<cut_case> cases = {
        {&full31, i31, 0, "Badly formed MOD file - mod name\n"},
        {&full31, i31, 19, "Badly formed MOD file - mod name\n"},
        {&full31, i31, 20, "Cant read sample name 0\n"},
        {&full31, i31, 41, "Cant read sample name 0\n"},
        {&full31, i31, 42, premature},  // no length word
        {&full31, i31, 43, premature},  // one byte of it
        {&full31, i31, 44, "Cant read sample 0's finetune\n"},
        {&full31, i31, 45, "Cant read sample 0's volume\n"},
        {&full31, i31, 46, premature},  // repeat offset
        {&full31, i31, 47, premature},
        {&full31, i31, 48, premature},  // repeat length
        {&full31, i31, 49, premature},
        {&full31, i31, 50, "Cant read sample name 1\n"},
        {&full31, i31, 20 + 30 * 30 + 21, "Cant read sample name 30\n"},
        {&full31, i31, 20 + 30 * 30 + 23, premature},
        {&full31, i31, 20 + 30 * 30 + 24, "Cant read sample 30's finetune\n"},
        {&full31, i31, 20 + 30 * 30 + 25, "Cant read sample 30's volume\n"},
        {&full31, i31, 20 + 30 * 30 + 29, premature},
        {&full31, i31, 950, "Cant read num_patterns_in_song\n"},
        {&full31, i31, 951, "Cant read end_jump_pos\n"},
        {&full31, i31, 952, "Cant read pattern table\n"},
        {&full31, i31, 1079, "Cant read pattern table\n"},
        {&full31, i31, 1080, "Badly formed MOD file: file too short\n"},
        {&full0, i0, 19, "Badly formed MOD file - mod name\n"},
        {&full0, i0, 20, "Cant read num_patterns_in_song\n"},
        {&full0, {"-c", "4"}, 20, "Cant read num_patterns_in_song\n"},
        {&full0, i0, 21, "Cant read end_jump_pos\n"},
        {&full0, i0, 22, "Cant read pattern table\n"},
        {&full0, i0, 149, "Cant read pattern table\n"},
        // With -c the tag keeps its 4 bytes: the header is 154 bytes long.
        {&full0, i0, 150, "Badly formed MOD file: file too short\n"},
        {&full0, i0, 153, "Badly formed MOD file: file too short\n"},
        {&full0, i0, 154, "Badly formed MOD file: num_patterns==0\n"},
        {&full0, i0, 154 + 1023, "Badly formed MOD file: num_patterns==0\n"},
        // The two-pattern module, cut inside its song name, its first
        // instrument record, the song length, the restart and the order table.
        {&two, i31, 10, "Badly formed MOD file - mod name\n"},
        {&two, i31, 30, "Cant read sample name 0\n"},
        {&two, i31, 43, premature},
        {&two, i31, 44, "Cant read sample 0's finetune\n"},
        {&two, i31, 45, "Cant read sample 0's volume\n"},
        {&two, i31, 49, premature},
        {&two, i31, 950, "Cant read num_patterns_in_song\n"},
        {&two, i31, 951, "Cant read end_jump_pos\n"},
        {&two, i31, 1000, "Cant read pattern table\n"},
    };
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.size);
        // Fatal, because a size beyond the image would make the iterator range below invalid.
        ASSERT_LE(c.size, c.image->size());
        const bytes_t image(c.image->begin(), c.image->begin() + static_cast<std::ptrdiff_t>(c.size));
        const modtest::run_result r = run_bytes(image, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }

    // The whole images are modules.
    EXPECT_EQ(run_bytes(full31, i31).status, 0);
    // With the same arguments the uncut images are accepted, so the refusals above come from the
    // cut and not from the forced layout.
    EXPECT_EQ(run_bytes(full0, i0).status, 0);
    EXPECT_EQ(run_bytes(two, i31).status, 0);
}

TEST(ShortFile, CutPastTheHeader)
{
    // The two-pattern module (5152 bytes) cut at its tag, in its patterns
    // and in its sample data, with the format detected. A file that still
    // holds one whole pattern is read as one, with the rest as excess; two
    // bytes short of the whole, the last sample is cut by a word instead.
    const bytes_t whole = modbuild::two_pattern_module().bytes();
    // The figures in the table rest on this size: 1084 bytes of header, 2 * 1024 of patterns and
    // 2020 of sample data. A change to the builder's module stops the test here rather than
    // failing each row with confusing numbers.
    ASSERT_EQ(whole.size(), 5152u);
    struct cut_case {
        const char* what;
        std::size_t keep;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // Header and sample data are taken off the file size first, and what remains is divided by
    // 1024. With 1500 bytes missing, 548 remain and no pattern is found. With 100 missing, 1948
    // remain: one pattern and 924 over. With 2 missing, 2046 remain, and shortening the last
    // sample by that word restores the second pattern, which the song does not play. Cuts of 1 or
    // 3 bytes are not repaired this way.
    const std::vector<cut_case> cases = {
        {"before the tag", 1080, {}, 1, "Badly formed MOD file: cant read tag\n"},
        {"right after the tag", 1084, {}, 1, "Badly formed MOD file: file too short\n"},
        {"inside the first pattern", 1084 + 500, {}, 1, "Badly formed MOD file: file too short\n"},
        {"inside the second pattern", 1084 + 1500, {}, 1, "Badly formed MOD file: file too short\n"},
        {"inside the samples, no whole pattern left", 5152 - 1500, {}, 1, "Badly formed MOD file: num_patterns==0\n"},
        {"inside the samples, one pattern left", 5152 - 100, {"-v"}, 0,
         tag_line + "Warning: excess data in file, 924 bytes\n"},
        {"one word short", 5152 - 2, {"-v"}, 0,
         tag_line + "Warning: excess data in file, 1022 bytes\n"
                    "Warning: truncating last sample (#1) by 2 bytes to fix size\nSkipping unused pattern 1\n"},
        {"one byte short", 5152 - 1, {"-v"}, 0, tag_line + "Warning: excess data in file, 1023 bytes\n"},
        {"three bytes short", 5152 - 3, {"-v"}, 0, tag_line + "Warning: excess data in file, 1021 bytes\n"},
    };
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.what);
        const bytes_t image(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.keep));
        const modtest::run_result r = run_bytes(image, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        // A tolerated cut must still give a complete listing, from the second instrument's data
        // heading to the final brace.
        if (c.status == 0) {
            // Both instruments are listed to their closing line.
            EXPECT_NE(r.out.find("assume sample 1\n"), std::string::npos);
            // Guards the substr below, whose start would wrap to a huge value for an output
            // shorter than three characters.
            ASSERT_GE(r.out.size(), 3u);
            EXPECT_EQ(r.out.substr(r.out.size() - 3), " }\n");
        } else {
            EXPECT_EQ(r.out, "");
        }
    }
}

// ------------------------------------------------------------ pattern count

TEST(PatternCount, FromTheFileSizeAlone)
{
    // `patterns` is what the builder stores and not necessarily what the program derives, since
    // added or cut bytes shift the size from which the count is computed.
    struct count_case {
        int patterns;    // stored by the builder
        long trailing;   // bytes added (cut when negative)
        std::uint16_t length;  // of instrument 0, in words
        std::string err;       // empty: accepted
    };
    // With 1000 words the header and samples need 1084 + 2000 bytes. Cutting 1024 from a
    // one-pattern file leaves exactly that and a count of 0; one byte more and the file is too
    // short. At the upper end the limit of 256 is applied before the repair: 256 patterns plus
    // 1022 bytes pass and become 257, while a file that holds 257 outright is refused.
    const std::vector<count_case> cases = {
        {1, -1, 0, "Badly formed MOD file: num_patterns==0\n"},
        {0, 0, 0, "Badly formed MOD file: num_patterns==0\n"},
        // The count is checked before any repair: 1023 bytes are no pattern.
        {0, 1023, 0, "Badly formed MOD file: num_patterns==0\n"},
        {1, -1024, 1000, "Badly formed MOD file: num_patterns==0\n"},
        {1, -1025, 1000, "Badly formed MOD file: file too short\n"},
        {1, -2000, 1000, "Badly formed MOD file: file too short\n"},
        {1, -1024 - 2000, 1000, "Badly formed MOD file: file too short\n"},
        {256, 0, 3, ""},
        {256, 1023, 3, ""},
        // Two bytes short of a 257th pattern: the repair makes it 257.
        {256, 1022, 3, ""},
        {257, 0, 3, "Badly formed MOD file: num_patterns==257\n"},
        {256, 1024, 3, "Badly formed MOD file: num_patterns==257\n"},
        {1000, 0, 0, "Badly formed MOD file: num_patterns==1000\n"},
    };
    for (const count_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.patterns) + " patterns, trailing " + std::to_string(c.trailing));
        modbuild::mod_builder m;
        m.patterns(c.patterns).trailing(c.trailing);
        if (c.length != 0)
            m.sample(0, "s", c.length);
        // No -v here, so for an accepted module standard error must be empty even where excess
        // bytes or a repair would be reported at level 1.
        const modtest::run_result r = run_on(m, {"-np", "-ns"});
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
        if (!c.err.empty()) {
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST(PatternCount, SizeBeyondFourGibibytesDoesNotWrap)
{
    // Sparse files: a valid module of 2108 bytes (one pattern) grown past
    // 4 GiB. The size is taken in full, so the pattern count is the true one
    // and the run refuses it; 32-bit sizes would see 2108 bytes (a valid
    // module) and 500 bytes (too short).
    struct huge_case {
        const char* what;
        std::uint64_t size;
        std::string err;
    };
    // The shift is done on a 64-bit value; on a 32-bit int, shifting by 32 would be undefined.
    constexpr std::uint64_t four_gib = std::uint64_t{1} << 32;
    // 4 GiB is 4194304 patterns of 1024 bytes. The first file adds one more to make 4194305. In
    // the second, the 500 extra bytes do not cover the 1084 of the header, so 584 bytes are taken
    // from the last pattern and 4194303 whole ones remain.
    const std::vector<huge_case> cases = {
        {"one pattern past 4 GiB", four_gib + 1084 + 1024, "Badly formed MOD file: num_patterns==4194305\n"},
        {"500 bytes past 4 GiB", four_gib + 500, "Badly formed MOD file: num_patterns==4194303\n"},
    };
    for (const huge_case& c : cases) {
        SCOPED_TRACE(c.what);
        modtest::temp_dir dir;
        const std::string path = dir / "a.mod";
        modbuild::mod_builder m;
        ASSERT_TRUE(m.write(path));
        // Growing a file with truncate leaves a hole that reads as zeros, so on a file system with
        // sparse files the 4 GiB take almost no disk space.
        const bool grown = ::truncate(path.c_str(), static_cast<off_t>(c.size)) == 0;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // st_blocks counts units of 512 bytes. If growing failed, or the file really occupies more
        // than 64 MiB, the test is skipped. The skip leaves the whole test function, so any case
        // still to come is not run either.
        if (!grown || static_cast<std::uint64_t>(st.st_blocks) * 512 > (std::uint64_t{64} << 20))
            GTEST_SKIP() << "the temporary file system does not keep sparse files";
        modtest::run_options opts;
        // The program runs inside the directory, so the plain name "a.mod" in the arguments finds
        // the file.
        opts.cwd = dir.path();
        const std::vector<std::vector<std::string>> runs = {{"-np", "-ns", "a.mod"}, {"-v", "a.mod"}};
        for (const std::vector<std::string>& args : runs) {
            const modtest::run_result r = modtest::run_brindle(args, opts);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            // The tag is recognised before the size is judged, so at -v its line precedes the
            // refusal.
            EXPECT_EQ(r.err, (args[0] == "-v" ? tag_line : "") + c.err);
        }
    }
}

// Valid entries run from 0 to the pattern count less one, and the check covers all 128 positions,
// even those past the end of the song that are not played.
TEST(PatternCount, EveryOrderEntryMustBeAStoredPattern)
{
    struct order_case {
        int patterns;
        std::vector<int> song;
        std::vector<std::pair<int, int>> entries;  // position, pattern: set past the song
        std::string err;
    };
    // When several entries are wrong, the one at the lowest position is reported: 7 before 3 when
    // 7 sits at position 5, and 3 before 7 when they are swapped. Neither the largest nor the
    // smallest number is singled out. The last row shows that a valid entry past the song causes
    // no complaint.
    const std::vector<order_case> cases = {
        {1, {0, 1}, {}, "Illegal pattern number 1\n"},
        {1, {0}, {{127, 1}}, "Illegal pattern number 1\n"},
        {2, {0}, {{127, 2}}, "Illegal pattern number 2\n"},
        {2, {1, 0}, {{64, 255}}, "Illegal pattern number 255\n"},
        {2, {0}, {{5, 7}, {6, 3}}, "Illegal pattern number 7\n"},
        {2, {0}, {{5, 3}, {6, 7}}, "Illegal pattern number 3\n"},
        {1, {255}, {}, "Illegal pattern number 255\n"},
        {1, {0}, {{127, 255}}, "Illegal pattern number 255\n"},
        {3, {2, 1, 0}, {{127, 2}}, ""},
    };
    for (const order_case& c : cases) {
        SCOPED_TRACE(c.err);
        modbuild::mod_builder m;
        m.patterns(c.patterns).song(c.song);
        for (const auto& [position, pattern] : c.entries)
            m.order_entry(position, static_cast<std::uint8_t>(pattern));
        const modtest::run_result r = run_on(m, {"-np", "-ns"});
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
        if (!c.err.empty()) {
            EXPECT_EQ(r.out, "");
        }
    }
}

// ---------------------------------------------------------- reconciliation

namespace {

// Instrument 0 "a" of 10 words, instrument 3 "b" of 20 words (the last with
// data), instrument 6 "after" named but empty; the song plays pattern 0.
modbuild::mod_builder reconcile_module(int channels, const std::string& tag)
{
    modbuild::mod_builder m(31, channels, tag);
    // The samples take 20 + 40 = 60 bytes, so the exact file with one 4-channel pattern has 1084 +
    // 1024 + 60 = 2168 bytes. Instrument 6 comes after the last one with data, so a repair that
    // picked the last named instrument would show up as a wrong number in the message.
    m.song_name("fix").sample(0, "a", 10).sample(3, "b", 20).sample(6, "after", 0);
    return m;
}

// What the program should arrive at, as opposed to what the builder stored. The two part ways when
// bytes are cut: two stored patterns less 5 bytes are expected as one pattern, less 4 as two
// patterns with a shorter instrument 3.
struct reconciled {
    int channels = 4;
    std::string tag = "M.K.";
    int num_patterns = 1;           // as the program should derive it
    std::uint16_t length3 = 20;     // instrument 3 after the repair, in words
    std::string repeat3;            // instrument 3's repeat line
};

// The listing with -v -u: every stored pattern is listed, and the sample
// data is read where the derived layout puts it.
std::string reconciled_listing(const bytes_t& image, const reconciled& e)
{
    const std::size_t header = 1084;
    // Sample data starts after the derived patterns, not the stored ones. A pattern takes 256
    // bytes per channel, so 1024 for four channels and 2048 for eight. If one pattern of two is
    // recognised, the data is read from where the second one was stored.
    const std::size_t base = header + 256u * static_cast<std::size_t>(e.channels) * static_cast<std::size_t>(e.num_patterns);
    // The first word of a sample is not listed, so 20 words give 38 bytes. length3 must be at
    // least 1, or the unsigned subtraction would wrap.
    const std::size_t bytes3 = 2u * (e.length3 - 1u);
    modtest::listing_head head;
    head.song = "fix";
    head.tag = e.tag;
    head.channels = e.channels;
    head.verbose = true;
    std::string o = modtest::header_block(head) +
                    "\n// Sample # 0, bytes: 18\n"
                    "assume sample_number 0\n"
                    " sample_name a\n"
                    "\n// Sample # 3, bytes: " + std::to_string(bytes3) + "\n"
                    "assume sample_number 3\n"
                    " sample_name b\n" + e.repeat3 +
                    "\n// Sample # 6, bytes: 0\n"
                    "assume sample_number 6\n"
                    " sample_name after\n"
                    "\n// Pattern sequence for song\n"
                    "pattern = {\t0 }\n";
    // With -u the patterns that the song does not play are listed as well, so the number of
    // headings reveals the derived count. The patterns have no notes, and their headings stand
    // alone.
    for (int p = 0; p < e.num_patterns; ++p)
        o += "\n// Pattern " + std::to_string(p) + ", note format [line]=sample:tune:effect\n"
             "assume pattern " + std::to_string(p) + "\n";
    // Both offsets skip the unlisted first word. Instrument 3 starts 20 bytes after instrument 0,
    // whose 10 words are untouched by the repair, so shortening instrument 3 changes the end of
    // its data but not its start. Instrument 6 has no data and hence no block.
    o += data_block(0, image, base + 2, 18, true);
    o += data_block(3, image, base + 20 + 2, bytes3, true);
    return o;
}

// Expectation for the 4-channel layout. The defaults describe a file whose sizes agree: one
// pattern and instrument 3 at its full 20 words.
reconciled four(int num_patterns = 1, std::uint16_t length3 = 20)
{
    reconciled e;
    e.num_patterns = num_patterns;
    e.length3 = length3;
    return e;
}

// The same expectation for eight channels, where the tag must change along with the count because
// the program derives the channels from it.
reconciled eight(int num_patterns = 1, std::uint16_t length3 = 20)
{
    reconciled e = four(num_patterns, length3);
    e.channels = 8;
    e.tag = "8CHN";
    return e;
}

} // namespace

// Let D be the number of bytes missing to the next whole pattern. When D is 2 or 4, the last
// sample with data gives up D bytes and one more pattern is counted; for the other values tested
// the surplus is ignored. The excess warning comes in both situations, with the figure from before
// the repair.
TEST(Reconcile, ExcessAndTheShortLastSample)
{
    const auto excess = [](int e) { return "Warning: excess data in file, " + std::to_string(e) + " bytes\n"; };
    const auto truncating = [](int d) {
        return "Warning: truncating last sample (#3) by " + std::to_string(d) + " bytes to fix size\n";
    };
    struct size_case {
        const char* what;
        int channels;
        int patterns;   // stored by the builder
        long trailing;  // bytes added, or cut when negative
        reconciled expect;
        std::string warnings;  // at -v
    };
    // Two patterns less 4 bytes leave 1020 over after the first, so D is 4 and instrument 3 goes
    // from 20 to 18 words. Less 5 bytes, the excess is 1019 and nothing is repaired. With eight
    // channels, an excess of 1022 is far from the 2048 of a pattern, although it would be 2 short
    // with four channels; the row with 1026 missing makes sure the pattern size follows the
    // channels.
    const std::vector<size_case> cases = {
        {"exact", 4, 1, 0, four(), ""},
        {"exact, three patterns", 4, 3, 0, four(3), ""},
        {"1 byte after the samples", 4, 1, 1, four(), excess(1)},
        {"3 bytes after the samples", 4, 1, 3, four(), excess(3)},
        {"1019 bytes after the samples (D=5)", 4, 2, -5, four(), excess(1019)},
        {"4 short of a pattern", 4, 2, -4, four(2, 18), excess(1020) + truncating(4)},
        {"3 short of a pattern", 4, 2, -3, four(), excess(1021)},
        {"2 short of a pattern", 4, 2, -2, four(2, 19), excess(1022) + truncating(2)},
        {"1 short of a pattern", 4, 2, -1, four(), excess(1023)},
        {"2 short of the fifth pattern", 4, 5, -2, four(5, 19), excess(1022) + truncating(2)},
        {"8 channels, 2 short", 8, 2, -2, eight(2, 19),
         excess(2046) + truncating(2)},
        {"8 channels, 4 short", 8, 2, -4, eight(2, 18),
         excess(2044) + truncating(4)},
        {"8 channels, 1026 short", 8, 2, -1026, eight(), excess(1022)},
        {"8 channels, 6 short", 8, 2, -6, eight(), excess(2042)},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(c.what);
        modbuild::mod_builder m = reconcile_module(c.channels, c.expect.tag);
        m.patterns(c.patterns).trailing(c.trailing);
        const bytes_t image = m.bytes();

        const modtest::run_result r = run_bytes(image, {"-v", "-u"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "Tag: " + c.expect.tag + "  Instruments: 31  Channels: " + std::to_string(c.channels) + "\n" +
                             c.warnings);
        EXPECT_EQ(r.out, reconciled_listing(image, c.expect));

        // Both the excess and the repair are silent without -v, and neither makes the run fail.
        const modtest::run_result quiet = run_bytes(image, {"-np", "-ns"});
        EXPECT_EQ(quiet.status, 0);
        EXPECT_EQ(quiet.err, "");
    }
}

// Once the sample has been shortened, its repeat may run past the new end and must be fitted
// again. The lengths compared here are those already lowered by one when the record was read.
TEST(Reconcile, TruncationRefitsTheRepeat)
{
    struct refit_case {
        std::uint16_t offset;  // stored, in words
        std::uint16_t length;  // stored, in words
        int short_by;          // D
        std::string line;
    };
    // The new sample length is 20 - D / 2 words. With 10/10 and D = 2 it is 19; the repeat of 9
    // words reaches 10 + 9 = 19 and is cut to 19 - 10 - 1 = 8 words, or 16 bytes. At 18/2 the same
    // sum leaves 0, so the repeat is turned off. All stored pairs fit the uncut sample, so reading
    // the records gives no warning.
    const std::vector<refit_case> cases = {
        {5, 5, 2, " repeat_offset 10 repeat_length 8\n"},    // still fits
        {10, 10, 2, " repeat_offset 20 repeat_length 16\n"}, // 10 + 9 >= 19: 8
        {10, 10, 4, " repeat_offset 20 repeat_length 14\n"}, // 10 + 9 >= 18: 7
        {0, 20, 2, " repeat_offset 0 repeat_length 36\n"},   // 0 + 19 >= 19: 18
        {16, 4, 4, " repeat_offset 32 repeat_length 2\n"},   // 16 + 3 >= 18: 1
        {18, 2, 2, ""},                                      // 18 + 1 >= 19: 0, off
        {17, 3, 4, ""},                                      // 17 + 2 >= 18: 0, off
    };
    for (const refit_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "/" + std::to_string(c.length) + " D=" + std::to_string(c.short_by));
        modbuild::mod_builder m = reconcile_module(4, "M.K.");
        m.sample(3, "b", 20, 0, 64, c.offset, c.length);
        m.patterns(2).trailing(-c.short_by);
        const bytes_t image = m.bytes();
        const modtest::run_result r = run_bytes(image, {"-v", "-u"});
        EXPECT_EQ(r.status, 0);
        // The refit itself has no message: only the excess and the truncation are reported, even
        // when the repeat is shortened or lost.
        EXPECT_EQ(r.err, tag_line + "Warning: excess data in file, " + std::to_string(1024 - c.short_by) +
                             " bytes\n"
                             "Warning: truncating last sample (#3) by " + std::to_string(c.short_by) +
                             " bytes to fix size\n");
        reconciled e;
        e.num_patterns = 2;
        // D counts bytes and the length counts words, so D = 4 takes two words and leaves 18.
        e.length3 = static_cast<std::uint16_t>(20 - c.short_by / 2);
        e.repeat3 = c.line;
        EXPECT_EQ(r.out, reconciled_listing(image, e));
    }
}

TEST(Reconcile, TruncationWithoutAnyInstrumentData)
{
    // Nothing to shorten: the repair is skipped and the excess ignored, so
    // the file keeps one pattern and nothing is read beyond its end.
    modbuild::mod_builder m;
    // Two patterns less 2 bytes would normally call for the repair, but instrument 4 has a name
    // and no data, so there is no sample to take the word from.
    m.song_name("none").sample(4, "named", 0).patterns(2).trailing(-2);
    const modtest::run_result r = run_on(m, {"-v", "-u"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, tag_line + "Warning: excess data in file, 1022 bytes\n");
    EXPECT_EQ(r.out,
              modtest::header_block("a.mod", "none", true) +
              "\n// Sample # 4, bytes: 0\n"
              "assume sample_number 4\n"
              " sample_name named\n"
              "\n// Pattern sequence for song\n"
              "pattern = {\t0 }\n"
              "\n// Pattern 0, note format [line]=sample:tune:effect\n"
              "assume pattern 0\n");

    // So an order entry naming the second pattern is refused.
    m.song({0, 1});
    // Order entries are checked against the derived count of one, not against the two patterns the
    // builder was given. The refusal is printed without -v as well.
    const modtest::run_result bad = run_on(m, {});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "Illegal pattern number 1\n");
}

// Two readings of the file size are possible, with and without the 2 bytes of the zeroed sample.
// They are counted only if that makes the sizes agree exactly; otherwise instrument 1's data is
// taken to begin right after the patterns.
TEST(Reconcile, ZeroedInstrumentWithOrWithoutItsTwoBytes)
{
    // Instrument 0 was stored with length 1; instrument 1 "n" has 3 words.
    // Where instrument 1's data is read from, as the listing shows it, tells
    // whether the zeroed instrument's two bytes are taken to be in the file.
    struct zeroed_case {
        const char* what;
        bool bytes_present;
        int patterns;
        long trailing;
        int num_patterns;       // as derived
        std::uint16_t length1;  // instrument 1 after any repair
        std::size_t data1;      // offset of instrument 1's emitted data past the patterns
        std::string warnings;   // at -v
    };
    // In the first row 8 bytes follow the pattern while instrument 1 needs 6; the extra 2 match
    // the zeroed word, so its data starts 2 bytes later and the listed part at 4. With 3 more
    // bytes neither reading fits, so the whole 5 are excess and the offset is 2. In the last row
    // the cut cancels out the zeroed word: 2 * 1024 + 8 - 2 equals two patterns and 6 bytes.
    const std::vector<zeroed_case> cases = {
        {"two bytes present", true, 1, 0, 1, 3, 4, ""},
        {"two bytes absent", false, 1, 0, 1, 3, 2, ""},
        // Sizes that do not agree: zeroed_in_file stays off.
        {"present, 3 bytes of excess", true, 1, 3, 1, 3, 2, "Warning: excess data in file, 5 bytes\n"},
        {"absent, 2 short of a pattern", false, 2, -2, 2, 2, 2,
         "Warning: excess data in file, 1022 bytes\n"
         "Warning: truncating last sample (#1) by 2 bytes to fix size\n"},
        // The sizes agree without the zeroed word: two patterns, and
        // instrument 1's data right after them.
        {"present, 2 short of a pattern", true, 2, -2, 2, 3, 2, ""},
    };
    for (const zeroed_case& c : cases) {
        SCOPED_TRACE(c.what);
        modbuild::mod_builder m;
        m.sample(0, "z", 1).sample(1, "n", 3).patterns(c.patterns).trailing(c.trailing);
        if (!c.bytes_present)
            m.sample_data(0, {});
        // Built once and used for all three runs and for the expected data, so the listing is
        // compared with the very bytes the program read.
        const bytes_t image = m.bytes();
        const std::size_t base = 1084 + 1024u * static_cast<std::size_t>(c.num_patterns);
        // The unlisted first word is taken off here too: 3 words give 4 bytes, and 2 words after
        // the repair give 2.
        const std::size_t bytes1 = 2u * (c.length1 - 1u);

        std::string patterns;
        for (int p = 0; p < c.num_patterns; ++p)
            patterns += "assume pattern " + std::to_string(p) + "\n";
        const modtest::run_result r = run_bytes(image, {"-u"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // Instrument 0 keeps its block because it is named, but no data block follows for it.
        // Without -v the patterns and the data carry no title comments.
        EXPECT_EQ(r.out, header_listing("", block(0, "z") + block(1, "n"), "pattern = {\t0 }\n" + patterns) +
                             data_block(1, image, base + c.data1, bytes1, false));

        const modtest::run_result r1 = run_bytes(image, {"-v", "-np", "-ns"});
        EXPECT_EQ(r1.err, tag_line + c.warnings);

        const modtest::run_result r2 = run_bytes(image, {"-v", "-v", "-np", "-ns"});
        // The messages from reading the records come before those about the file size, so the size
        // is reconciled after all instruments are known. The rpt_length message stems from the
        // builder's default repeat length of 0.
        EXPECT_EQ(r2.err, tag_line +
                              "Warning: zeroing sample 0 length (was 1)\n"
                              "rpt_length==0 in sample 1\n" +
                              c.warnings);
    }
}
