// The assembler reads each instrument's data from the sample file that the
// listing names, in the form brindle writes it: raw, text, WAVE (the data
// chunk only; the listing's values win over INFO and smpl) and WAVE files of
// the whole sample (wavloop) and 8SVX files (the body only; the listing's
// values win over the voice header and the name), which alone hold the
// first word. The files
// here are written by hand, in the forms a sample editor may leave them;
// each refusal names the file, the line and the instrument.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "support/assembly.h"
#include "support/format_facts.h"
#include "support/run_binary.h"
#include "support/svx_file.h"

namespace {

// The four bytes of a RIFF size or rate, lowest first: 16574 is 0x40BE and becomes BE 40 00 00.
// The braces build the string from single characters, so zero bytes stay in it.
std::string long_le(std::uint32_t v)
{
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v >> 16 & 0xFF),
            static_cast<char>(v >> 24 & 0xFF)};
}

// The high byte needs no mask, because a 16-bit value shifted by 8 fits in one byte.
std::string word_le(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// Builds one RIFF chunk: a name, which must be four characters long, the size and the content.
std::string chunk(const std::string& id, const std::string& content)
{
    // The size is that of the content alone, without the pad byte added below. For "abc" it is 3,
    // while the chunk takes 4 + 4 + 3 + 1 = 12 bytes.
    std::string c = id + long_le(static_cast<std::uint32_t>(content.size())) + content;
    // RIFF chunks start at even offsets. A reader that did not skip this byte would look for the
    // next chunk's name one byte too early.
    if (content.size() % 2 != 0)
        c.push_back('\0');
    return c;
}

// The defaults describe a file that the assembler takes: PCM, mono, 16574 Hz, 8 bits. The tables
// fill the members by position, as in {1, 2, 16574, 8} for stereo, so their order must stay.
struct wave_format {
    std::uint16_t format = 1;
    std::uint16_t channels = 1;
    std::uint32_t rate = 16574;
    std::uint16_t bits = 8;
};

// Gives 16 bytes of content after the 8 bytes of name and size. FormatChunkTooShort relies on this
// layout when it cuts 14 bytes out from offset 8.
std::string fmt_chunk(const wave_format& f)
{
    // Bytes per frame over all channels. One channel of 16 bits gives 2, and so a byte rate of
    // 33148 at 16574 Hz; the refused formats thus stay consistent in themselves and differ only in
    // the value under test.
    const std::uint16_t align = static_cast<std::uint16_t>(f.channels * f.bits / 8);
    return chunk("fmt ", word_le(f.format) + word_le(f.channels) + long_le(f.rate) + long_le(f.rate * align) +
                             word_le(align) + word_le(f.bits));
}

// 8-bit PCM stores each signed byte plus 128.
std::string unsigned_pcm(const std::string& signed_bytes)
{
    // Flipping the top bit is the same as adding 128 modulo 256: 0x80 (-128) becomes 0x00, 0xFF
    // (-1) becomes 0x7F and 0x01 becomes 0x81.
    std::string out = signed_bytes;
    for (char& c : out)
        c = static_cast<char>(static_cast<unsigned char>(c) ^ 0x80u);
    return out;
}

// The RIFF size leaves out its own first 8 bytes but counts the word WAVE, hence the 4 added to
// the chunks.
std::string riff(const std::string& chunks) { return "RIFF" + long_le(static_cast<std::uint32_t>(4 + chunks.size())) + "WAVE" + chunks; }

// A listing with one instrument and one empty pattern, in which only the format and the file name
// vary. The name goes in as it is and may hold spaces. Tests depend on the other values and on the
// number of lines before the name.
std::string listing_naming(const std::string& format, const std::string& name)
{
    return "mod_name files\nmod_tag M.K.\nformat mod\ninstruments 31  channels 4\nassume sample_number 0\n"
           " sample_name s\n sample_volume 20\n repeat_offset 2 repeat_length 2\n sample_format " +
           format + "\n sample_filename " + name + "\npattern = {\t0 }\nassume pattern 0\n";
}

// Counted in the text of listing_naming: five lines up to the assume line, then name, volume,
// repeat, format and file name. A line added above the file name there must be counted here too.
constexpr int filename_line = 10;
// Where instrument 0's data begins: 1084 bytes of header (20 for the name, 31 records of 30, 2 +
// 128 for the song table, 4 for the tag), then one pattern of 64 rows, 4 channels and 4 bytes a
// note.
constexpr std::size_t data_at = 1084 + 1024;

// The binary members are std::string, not C strings, because they hold zero bytes.
struct file_case {
    const char* name;
    std::string format;    // the sample_format line
    std::string contents;  // of the file inst0
    std::string data;      // the instrument's bytes in the module, its first word included
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of its
// type. Failures then show the case's name instead of a dump of the object.
void PrintTo(const file_case& c, std::ostream* os) { *os << c.name; }

// The values 1, 127, -128, -1, 0, 16, -16 and 66, with both ends of the signed range among them.
// The length must be given: without it the string would end at its zero byte, after four bytes.
const std::string bytes8("\x01\x7f\x80\xff\x00\x10\xf0\x42", 8);
// What the module must hold as first word when the file does not give one, as with sam, txt and
// wav.
const std::string first_word("\0\0", 2);

// Expected data is ten bytes in each row, and a new row must keep to that, since the test checks
// for a stored length of 5 words. The strings used here have to be defined above, as objects of
// one source file are initialised from top to bottom.
const std::vector<file_case> file_cases = {
    {"Raw", "sam", bytes8, first_word + bytes8},
    {"Text", "txt", "1\n127\n-128\n-1\n0\n16\n-16\n66\n", first_word + bytes8},
    {"TextAsEdited", "txt", "  1\r\n127 \n\t-128\n-1\n0\n16\n-16\n66", first_word + bytes8},
    {"Wave", "wav", riff(fmt_chunk({}) + chunk("data", unsigned_pcm(bytes8))), first_word + bytes8},
    {"WaveAt11025", "wav", riff(fmt_chunk({1, 1, 11025, 8}) + chunk("data", unsigned_pcm(bytes8))), first_word + bytes8},
    // A sample editor may put chunks of its own first, of odd sizes too, and
    // leave INFO and smpl chunks that say something else than the listing.
    {"WaveWithOtherChunks", "wav",
     riff(chunk("junk", "abc") + fmt_chunk({}) + chunk("LIST", "INFOICMT\x05\0\0\0Vol!\0\0") +
          chunk("data", unsigned_pcm(bytes8)) + chunk("smpl", std::string(60, '\x07'))),
     first_word + bytes8},
    {"WholeWave", "wavloop",
     riff(fmt_chunk({}) + chunk("data", unsigned_pcm(std::string("\x05\xfb", 2) + bytes8)) +
          chunk("smpl", std::string(60, '\0'))),
     std::string("\x05\xfb", 2) + bytes8},
    {"Svx", "8svx",
     modtest::svx_form(modtest::svx_vhdr({10, 0}) + modtest::iff_chunk("NAME", "s\0") +
                       modtest::iff_chunk("BODY", std::string("\x05\xfb", 2) + bytes8)),
     std::string("\x05\xfb", 2) + bytes8},
    {"SvxAt11025", "8svx",
     modtest::svx_form(modtest::svx_vhdr({10, 0, 11025}) + modtest::iff_chunk("BODY", first_word + bytes8)),
     first_word + bytes8},
    // Chunks of other programs, of odd sizes too, and a voice header whose
    // loop and volume say something else than the listing.
    {"SvxWithOtherChunks", "8svx",
     modtest::svx_form(modtest::iff_chunk("ANNO", "abc") + modtest::svx_vhdr({2, 6, 16574, 1, 0, 0x8000}) +
                       modtest::iff_chunk("NAME", "other") + modtest::iff_chunk("CHAN", std::string(4, '\0')) +
                       modtest::iff_chunk("BODY", first_word + bytes8)),
     first_word + bytes8},
};

class SampleFile : public ::testing::TestWithParam<file_case> {};

// Runs the same listing over each form of file, so that only the reading of the file can make a
// difference.
TEST_P(SampleFile, GivesTheInstrumentItsBytes)
{
    const file_case& c = GetParam();
    modtest::temp_dir dir;
    ASSERT_TRUE(modtest::write_file(dir / "inst0", c.contents));
    const modtest::run_result r = modtest::assemble_listing(dir, listing_naming(c.format, "inst0"));
    EXPECT_EQ(r.status, 0) << r.err;
    // No warning is expected either, even where the file's loop, volume or name differs from the
    // listing's.
    EXPECT_EQ(r.err, "");
    const std::string module = modtest::read_file(dir / "b.mod");
    // Stops the test on a wrong size, here anything but 2108 + 10 = 2118 bytes. This also keeps
    // the substr calls below from throwing on a short module.
    ASSERT_EQ(module.size(), data_at + c.data.size());
    EXPECT_EQ(module.substr(data_at), c.data);
    // The listing's values, not those of the file's other chunks: length 5
    // words, volume 20, loop from word 1 for 2 words (stored as 2).
    EXPECT_EQ(module.substr(20 + 22, 8), std::string("\0\x05\0\x14\0\x01\0\x02", 8));
}

INSTANTIATE_TEST_SUITE_P(Formats, SampleFile, ::testing::ValuesIn(file_cases),
                         [](const ::testing::TestParamInfo<file_case>& p) { return std::string(p.param.name); });

// Every format that writes files has a file of its own above.
TEST(SampleFile, EveryFileFormatHasACase)
{
    // Fails as soon as the table of formats gains one that writes files and no row above uses its
    // listing name.
    for (const modtest::format_fact& f : modtest::format_facts) {
        if (!f.writes_files())
            continue;
        bool found = false;
        for (const file_case& c : file_cases)
            found = found || c.format == f.listing_name;
        EXPECT_TRUE(found) << "no sample file case for " << f.listing_name;
    }
}

TEST(SampleFile, NamesAreTakenFromTheWorkingFolderOrAsTheyStand)
{
    modtest::temp_dir dir;
    // The folder must exist before the sample file and the listing are written into it.
    ASSERT_TRUE(::mkdir((dir / "sub").c_str(), 0755) == 0);
    ASSERT_TRUE(modtest::write_file(dir / "sub/inst 0.sam", bytes8));
    modtest::run_options in_dir;
    in_dir.cwd = dir.path();
    // First a name relative to the working folder, then one that starts with the temporary
    // folder's own path. Both hold a space, so the name must be read to the end of its line.
    for (const std::string& name : {std::string("sub/inst 0.sam"), dir / "sub/inst 0.sam"}) {
        // The listing lies elsewhere: names do not follow it.
        ASSERT_TRUE(modtest::write_file(dir / "sub/a.dis", listing_naming("sam", name)));
        // Run from the folder above the listing. Were the name taken from the listing's folder,
        // the first round would look for sub/sub/inst 0.sam, which is not there.
        const modtest::run_result r = modtest::run_brindle_as({"sub/a.dis", "-o", "b.mod"}, in_dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(modtest::read_file(dir / "b.mod").substr(data_at), first_word + bytes8);
    }
}

// One file that must be refused, with the text that the single error message must end in.
struct refused_file {
    const char* name;
    std::string format;
    std::string contents;
    std::string message;  // after "a.dis:10: "
};

void PrintTo(const refused_file& c, std::ostream* os) { *os << c.name; }

// Shared openings of the messages for files of the wrong form. Refusals about the amount or
// evenness of the data do not use them.
const std::string not_wave = "sample file inst0 is not a WAVE file as brindle writes it: ";
const std::string not_svx = "sample file inst0 is not an 8SVX file as brindle writes it: ";

// A voice header with its default values and the given body, for cases in which only the body
// matters.
std::string svx_body_of(const std::string& body)
{
    return modtest::svx_form(modtest::svx_vhdr({}) + modtest::iff_chunk("BODY", body));
}

// The size limits come from a length of at most 65535 words, or 131070 bytes. Files of the whole
// sample may use all of it; the others leave 2 bytes for the first word, so 131068. The cases that
// are too long use the next even size, 131072 or 131070, so that oddness cannot be the reason for
// the refusal.
const std::vector<refused_file> refused_files = {
    {"SixteenBit", "wav", riff(fmt_chunk({1, 1, 16574, 16}) + chunk("data", bytes8)),
     not_wave + "16-bit samples, not 8-bit (instrument 0)"},
    {"Stereo", "wav", riff(fmt_chunk({1, 2, 16574, 8}) + chunk("data", bytes8)), not_wave + "2 channels, not mono (instrument 0)"},
    {"AnotherRate", "wav", riff(fmt_chunk({1, 1, 44100, 8}) + chunk("data", bytes8)),
     not_wave + "a rate of 44100 Hz, not 16574 or 11025 Hz (instrument 0)"},
    {"FloatingPoint", "wav", riff(fmt_chunk({3, 1, 16574, 32}) + chunk("data", bytes8)),
     not_wave + "its samples are not PCM (format 3) (instrument 0)"},
    {"NoDataChunk", "wavloop", riff(fmt_chunk({})), not_wave + "no data chunk (instrument 0)"},
    {"NoFormatChunk", "wav", riff(chunk("data", bytes8)), not_wave + "the data chunk comes before the fmt chunk (instrument 0)"},
    {"ChunkPastTheEnd", "wav", riff(fmt_chunk({})) + "data" + long_le(100) + "abc", not_wave + "a chunk runs past the end of the file (instrument 0)"},
    {"NotRiff", "wav", "not a wave file at all", not_wave + "no RIFF WAVE header (instrument 0)"},
    {"FormatChunkTooShort", "wav", riff(chunk("fmt ", fmt_chunk({}).substr(8, 14)) + chunk("data", bytes8)),
     not_wave + "its fmt chunk is too short (instrument 0)"},
    {"OddRawSize", "sam", "abc",
     "sample file inst0 holds an odd number of bytes, 3: an instrument holds whole words (instrument 0)"},
    {"OddWaveData", "wav", riff(fmt_chunk({}) + chunk("data", "abc")),
     "sample file inst0 holds an odd number of bytes, 3: an instrument holds whole words (instrument 0)"},
    {"RawTooLong", "sam", std::string(131070, 'x'),
     "sample file inst0 holds 131070 bytes of sample data; an instrument holds at most 131068 (instrument 0)"},
    {"WaveTooLong", "wav", riff(fmt_chunk({}) + chunk("data", std::string(131070, 'x'))),
     "sample file inst0 holds 131070 bytes of sample data; an instrument holds at most 131068 (instrument 0)"},
    {"WholeWaveTooLong", "wavloop", riff(fmt_chunk({}) + chunk("data", std::string(131072, 'x'))),
     "sample file inst0 holds 131072 bytes of sample data; an instrument holds at most 131070 (instrument 0)"},
    {"WholeWaveEmpty", "wavloop", riff(fmt_chunk({}) + chunk("data", "")),
     "sample file inst0 holds no data (instrument 0): a file of the whole sample holds its first word at least"},
    {"NotIff", "8svx", "not an iff file at all", not_svx + "no IFF FORM 8SVX header (instrument 0)"},
    {"IffOfAnotherKind", "8svx", "FORM" + modtest::be32(4) + "AIFF", not_svx + "no IFF FORM 8SVX header (instrument 0)"},
    {"SvxFormPastTheEnd", "8svx", "FORM" + modtest::be32(100) + "8SVX" + modtest::svx_vhdr({}),
     not_svx + "the FORM runs past the end of the file (instrument 0)"},
    {"SvxCutInABody", "8svx", svx_body_of(bytes8).substr(0, svx_body_of(bytes8).size() - 3),
     not_svx + "the FORM runs past the end of the file (instrument 0)"},
    {"SvxChunkPastTheForm", "8svx", modtest::svx_form(modtest::svx_vhdr({}) + "BODY" + modtest::be32(100) + "ab"),
     not_svx + "a chunk runs past the end of the FORM (instrument 0)"},
    {"SvxNoVoiceHeader", "8svx", modtest::svx_form(modtest::iff_chunk("NAME", "ab")),
     not_svx + "no VHDR chunk (instrument 0)"},
    {"SvxBodyFirst", "8svx", modtest::svx_form(modtest::iff_chunk("BODY", bytes8) + modtest::svx_vhdr({})),
     not_svx + "the BODY chunk comes before the VHDR chunk (instrument 0)"},
    {"SvxNoBody", "8svx", modtest::svx_form(modtest::svx_vhdr({})), not_svx + "no BODY chunk (instrument 0)"},
    {"SvxShortVoiceHeader", "8svx",
     modtest::svx_form(modtest::iff_chunk("VHDR", std::string(12, '\0')) + modtest::iff_chunk("BODY", bytes8)),
     not_svx + "its VHDR chunk is too short (instrument 0)"},
    {"SvxCompressed", "8svx",
     modtest::svx_form(modtest::svx_vhdr({0, 0, 16574, 1, 1}) + modtest::iff_chunk("BODY", bytes8)),
     not_svx + "its samples are compressed (sCompression 1) (instrument 0)"},
    {"SvxFiveOctaves", "8svx",
     modtest::svx_form(modtest::svx_vhdr({0, 0, 16574, 5}) + modtest::iff_chunk("BODY", bytes8)),
     not_svx + "it holds 5 octaves, not one (instrument 0)"},
    {"SvxAnotherRate", "8svx",
     modtest::svx_form(modtest::svx_vhdr({0, 0, 44100}) + modtest::iff_chunk("BODY", bytes8)),
     not_svx + "a rate of 44100 Hz, not 16574 or 11025 Hz (instrument 0)"},
    {"SvxOddBody", "8svx", modtest::svx_form(modtest::svx_vhdr({}) + modtest::iff_chunk("BODY", "abc")),
     "sample file inst0 holds an odd number of bytes, 3: an instrument holds whole words (instrument 0)"},
    {"SvxTooLong", "8svx", svx_body_of(std::string(131072, 'x')),
     "sample file inst0 holds 131072 bytes of sample data; an instrument holds at most 131070 (instrument 0)"},
    {"SvxEmpty", "8svx", svx_body_of(""),
     "sample file inst0 holds no data (instrument 0): a file of the whole sample holds its first word at least"},
    {"TextOutOfRange", "txt", "1\n200\n", "sample file inst0, line 2: expected one number from -128 to 127 (instrument 0)"},
    {"TextNotANumber", "txt", "1\n2\nthree\n", "sample file inst0, line 3: expected one number from -128 to 127 (instrument 0)"},
    {"TextTwoNumbersALine", "txt", "1 2\n", "sample file inst0, line 1: expected one number from -128 to 127 (instrument 0)"},
    {"TextTooLong", "txt", [] {
         std::string t;
         // One number more than the 131068 allowed. The count is also odd, so the expected message
         // shows that the limit is reported and not the odd size.
         for (int i = 0; i < 131069; ++i)
             t += "1\n";
         return t;
     }(),
     "sample file inst0 holds more than 131068 numbers; an instrument holds at most that many bytes (instrument 0)"},
};

class RefusedSampleFile : public ::testing::TestWithParam<refused_file> {};

// A refusal must give status 1, one message at the line that names the file, and no module.
TEST_P(RefusedSampleFile, NamesTheFileTheLineAndTheInstrument)
{
    const refused_file& c = GetParam();
    modtest::temp_dir dir;
    ASSERT_TRUE(modtest::write_file(dir / "inst0", c.contents));
    const modtest::run_result r = modtest::assemble_listing(dir, listing_naming(c.format, "inst0"));
    EXPECT_EQ(r.status, 1);
    // Equality over all of standard error also rules out a second message that merely follows from
    // the first.
    EXPECT_EQ(r.err, "a.dis:" + std::to_string(filename_line) + ": " + c.message + "\n");
    EXPECT_FALSE(modtest::file_exists(dir / "b.mod"));
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedSampleFile, ::testing::ValuesIn(refused_files),
                         [](const ::testing::TestParamInfo<refused_file>& p) { return std::string(p.param.name); });

// A file of the whole sample shows its first word: a stored first word that
// an edit left behind gives way to the file's.
TEST(SampleFile, StoredFirstWordOtherThanTheWholeFileIsDropped)
{
    modtest::temp_dir dir;
    // All eight bytes are the whole sample here, so its first word is 01 7F, which the warning
    // shows as 1 127.
    ASSERT_TRUE(modtest::write_file(dir / "inst0", riff(fmt_chunk({}) + chunk("data", unsigned_pcm(bytes8)))));
    std::string listing = listing_naming("wavloop", "inst0");
    // Placed before the pattern order, the line falls at the end of the instrument's block,
    // directly below the file name. That is why the warning is expected at filename_line + 1.
    listing.insert(listing.find("pattern = {"), " stored_first_word 9 9\n");
    const modtest::run_result r = modtest::assemble_listing(dir, listing);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "a.dis:" + std::to_string(filename_line + 1) +
                         ": warning: stored_first_word does not agree with the listing: the sample file holds the "
                         "first word 1 127; the line is dropped, the listing's value is written\n");
    const std::string module = modtest::read_file(dir / "b.mod");
    // The sizes are unsigned: with a shorter module the subtraction below would wrap round to a
    // huge offset.
    ASSERT_GE(module.size(), bytes8.size());
    // The module ends with the only instrument's data, so its last eight bytes must be the file's
    // own, beginning with 01 7F and not with 9 9.
    EXPECT_EQ(module.substr(module.size() - bytes8.size()), bytes8);
}

// A file whose size says nothing of its bytes, as the kernel's files in /proc
// have it (a size of 0): the raw sample file is read to its size and found
// to go on, as one that grew while it was read would.
TEST(RefusedSampleFile, OneLongerThanItsSizeChangedWhileItWasRead)
{
    modtest::temp_dir dir;
    // The kernel resolves self to the process that opens the file, so the assembler reads its own
    // command line, which has bytes although its size is given as 0.
    const std::string name = "/proc/self/cmdline";
    const modtest::run_result r = modtest::assemble_listing(dir, listing_naming("sam", name));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "a.dis:" + std::to_string(filename_line) + ": cannot read sample file " + name +
                         ": it changed while it was read (instrument 0)\n");
    EXPECT_FALSE(modtest::file_exists(dir / "b.mod"));
}

// Nothing is written under the name that the listing gives, so opening it fails, and the system's
// own reason must appear in the message.
TEST(RefusedSampleFile, MissingFileSaysWhyAListingMayNameOne)
{
    modtest::temp_dir dir;
    const modtest::run_result r = modtest::assemble_listing(dir, listing_naming("wav", "inst0.wav"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "a.dis:10: cannot open sample file inst0.wav: No such file or directory (instrument 0)\n");
}

// Opening a pipe for reading normally blocks until something opens it for writing, and here
// nothing does. The assembler has to find out what kind of file it is without such a wait.
TEST(RefusedSampleFile, NamedPipeIsRefusedWithoutWaitingForAWriter)
{
    modtest::temp_dir dir;
    ASSERT_EQ(::mkfifo((dir / "inst0").c_str(), 0600), 0);
    ASSERT_TRUE(modtest::write_file(dir / "a.dis", listing_naming("sam", "inst0")));
    modtest::run_options in_dir;
    in_dir.cwd = dir.path();
    // Sets a limit for the run, so that an assembler that did block would not hold up the whole
    // test program.
    in_dir.watchdog_seconds = 20;
    const modtest::run_result r = modtest::run_brindle_as({"a.dis", "-o", "b.mod"}, in_dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "a.dis:10: sample file inst0 is not a regular file (instrument 0)\n");
}

} // namespace
