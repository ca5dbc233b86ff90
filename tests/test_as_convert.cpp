// brindle-as --convert: sample files in the forms that sample editors save
// (16-bit and more, stereo, floating point, other rates, AIFF, FLAC, 8SVX)
// are mixed to mono, resampled and dithered to 8 bits, with the loops they
// hold; the files that brindle-as takes without it are taken byte for byte.
// The inputs are made with sox and by hand; the bytes are checked against
// sox's own conversion of the same file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "modkit/mod_builder.h"
#include "support/run_binary.h"
#include "support/tools.h"

namespace {

std::string long_le(std::uint32_t v)
{
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v >> 16 & 0xFF),
            static_cast<char>(v >> 24 & 0xFF)};
}
std::string long_be(std::uint32_t v)
{
    return {static_cast<char>(v >> 24 & 0xFF), static_cast<char>(v >> 16 & 0xFF), static_cast<char>(v >> 8 & 0xFF),
            static_cast<char>(v & 0xFF)};
}
std::string word_le(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string word_be(std::uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

std::string padded_chunk(const std::string& id, const std::string& size, const std::string& content)
{
    std::string c = id + size + content;
    if (content.size() % 2 != 0)
        c.push_back('\0');
    return c;
}

// A chunk appended to a RIFF or IFF file, its FORM or RIFF size grown.
std::string with_chunk(std::string file, const std::string& chunk, bool big_endian)
{
    file += chunk;
    const auto size = static_cast<std::uint32_t>(file.size() - 8);
    file.replace(4, 4, big_endian ? long_be(size) : long_le(size));
    return file;
}

// A smpl chunk with one forward loop of the frames dwStart to dwEnd, both
// played.
std::string smpl_chunk(std::uint32_t start, std::uint32_t end)
{
    std::string body;
    for (std::uint32_t v : {0u, 0u, 60336u, 60u, 0u, 0u, 0u, 1u, 0u})
        body += long_le(v);
    for (std::uint32_t v : {0u, 0u, start, end, 0u, 0u})
        body += long_le(v);
    return padded_chunk("smpl", long_le(static_cast<std::uint32_t>(body.size())), body);
}

// MARK and INST chunks of an AIFF file whose sustain loop runs from the
// marker at `start` to the one at `end`.
std::string aiff_loop_chunks(std::uint32_t start, std::uint32_t end)
{
    std::string mark = word_be(2) + word_be(1) + long_be(start) + std::string("\x01" "a", 2) + word_be(2) +
                       long_be(end) + std::string("\x01" "b", 2);
    std::string inst = std::string("\x3c\x00\x00\x7f\x00\x7f", 6) + word_be(0) + word_be(1) + word_be(1) + word_be(2) +
                       word_be(0) + word_be(0) + word_be(0);
    return padded_chunk("MARK", long_be(static_cast<std::uint32_t>(mark.size())), mark) +
           padded_chunk("INST", long_be(static_cast<std::uint32_t>(inst.size())), inst);
}

// A mono WAVE file made by hand, for what sox does not make: `format` 1
// (PCM) or 3 (float), `bits` a sample, the data as stored.
std::string mono_wave(std::uint16_t format, std::uint32_t rate, std::uint16_t bits, const std::string& data)
{
    const auto align = static_cast<std::uint16_t>(bits / 8);
    const std::string fmt =
        word_le(format) + word_le(1) + long_le(rate) + long_le(rate * align) + word_le(align) + word_le(bits);
    const std::string chunks = padded_chunk("fmt ", long_le(16), fmt) +
                               padded_chunk("data", long_le(static_cast<std::uint32_t>(data.size())), data);
    return "RIFF" + long_le(static_cast<std::uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

// A mono 32-bit float WAVE file of these values at 16574 Hz.
std::string float_wave(const std::vector<float>& values)
{
    std::string data;
    for (float v : values) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        data += long_le(bits);
    }
    return mono_wave(3, 16574, 32, data);
}

// A mono 16-bit PCM WAVE file of `frames` silent frames at `rate`.
std::string pcm16_wave(std::uint32_t rate, std::size_t frames)
{
    return mono_wave(1, rate, 16, std::string(2 * frames, '\0'));
}

// An 8SVX file of `octaves` octaves (one unless told) at `rate` whose voice
// header repeats the bytes [one_shot, one_shot + repeat) of the body: a
// slow sine; with a NAME chunk before the body when `name` is not empty.
std::string svx_file(std::uint16_t rate, std::uint32_t one_shot, std::uint32_t repeat, std::size_t frames,
                     const std::string& name = "", char octaves = 1)
{
    std::string body;
    for (std::size_t i = 0; i < frames; ++i)
        body.push_back(static_cast<char>(static_cast<int>(std::lround(60 * std::sin(static_cast<double>(i) / 8)))));
    const std::string vhdr = long_be(one_shot) + long_be(repeat) + long_be(0) + word_be(rate) +
                             std::string{octaves, '\0'} + long_be(0x10000);
    const std::string chunks =
        padded_chunk("VHDR", long_be(20), vhdr) +
        (name.empty() ? "" : padded_chunk("NAME", long_be(static_cast<std::uint32_t>(name.size())), name)) +
        padded_chunk("BODY", long_be(static_cast<std::uint32_t>(body.size())), body);
    return "FORM" + long_be(static_cast<std::uint32_t>(4 + chunks.size())) + "8SVX" + chunks;
}

// What a case makes its file inst0 from: a sox command after "sox -n" (the
// file's options and name, then the synth effect), then chunks appended;
// or the contents as they stand.
struct made_file {
    std::string sox = "";                            // "-r 44100 -c 2 -b 16 a.wav synth 0.2 sine 440 vol 0.5"
    std::string appended = "";                       // chunks after sox's
    bool iff = false;                                // the file is big-endian IFF (AIFF)
    std::optional<std::string> bytes = std::nullopt;  // instead of sox
};

struct convert_case {
    const char* name;
    made_file file;
    std::string format = "wav";            // the listing's sample_format
    std::string listed_loop;               // the listing's repeat line, or none
    std::vector<std::string> options;      // of brindle-as besides --convert
    int status = 0;
    std::vector<std::string> messages;     // after "a.dis:": every line of standard error
    std::optional<std::uint16_t> length = std::nullopt;  // the stored length in words, when known
    std::uint16_t rpt_offset = 0;          // the stored loop words
    std::uint16_t rpt_length = 1;
    bool compare_with_sox = true;          // the bytes against sox's conversion
};

void PrintTo(const convert_case& c, std::ostream* os) { *os << c.name; }

std::string listing_of(const convert_case& c)
{
    return "mod_name converted\nmod_tag M.K.\nformat mod\ninstruments 31  channels 4\nassume sample_number 0\n"
           " sample_name s\n sample_volume 20\n" +
           (c.listed_loop.empty() ? "" : " " + c.listed_loop + "\n") + " sample_format " + c.format +
           "\n sample_filename inst0\npattern = {\t0 }\nassume pattern 0\n";
}

// The line of the sample_filename line, with or without a repeat line.
int filename_line(const convert_case& c) { return c.listed_loop.empty() ? 9 : 10; }

constexpr std::size_t record_at = 20;
constexpr std::size_t data_at = 1084 + 1024;

std::uint16_t word_at(const std::string& module, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(module[at]) << 8 |
                                      static_cast<unsigned char>(module[at + 1]));
}

bool make_file(const modtest::temp_dir& dir, const made_file& f)
{
    if (f.bytes)
        return modtest::write_file(dir / "inst0", *f.bytes);
    const std::string name = f.sox.substr(0, f.sox.find(" synth"));
    const std::string file = name.substr(name.rfind(' ') + 1);
    // The tone is made at the file's rate: "-r N" before -n too.
    const std::string rate = f.sox.substr(0, f.sox.find(" -c"));
    const modtest::run_result r =
        modtest::run_tool({"sh", "-c", "cd '" + dir.path() + "' && sox " + rate + " -n " + f.sox});
    if (r.status != 0)
        return false;
    const std::string made = modtest::read_file(dir / file);
    return modtest::write_file(dir / "inst0", f.appended.empty() ? made : with_chunk(made, f.appended, f.iff));
}

// sox's own conversion of inst0 to signed 8-bit mono at `rate`, without
// dither.
std::vector<int> sox_conversion(const modtest::temp_dir& dir, std::uint32_t rate)
{
    const modtest::run_result r = modtest::run_tool(
        {"sh", "-c", "cd '" + dir.path() + "' && sox -D inst0 -t s8 -c 1 -r " + std::to_string(rate) + " sox.raw"});
    std::vector<int> out;
    if (r.status != 0)
        return out;
    for (char b : modtest::read_file(dir / "sox.raw"))
        out.push_back(static_cast<signed char>(b));
    return out;
}

double correlation(const std::vector<int>& a, const std::vector<int>& b)
{
    const std::size_t n = std::min(a.size(), b.size());
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= static_cast<double>(n);
    mb /= static_cast<double>(n);
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return ab / std::sqrt(aa * bb);
}

const std::string note_prefix = "note: sample file inst0 (instrument 0): ";

std::string converted(const std::string& was, std::uint32_t rate, std::size_t bytes)
{
    return note_prefix + was + ", converted to 8-bit mono at " + std::to_string(rate) + " Hz, " +
           std::to_string(bytes) + " bytes";
}

const std::string tone = " synth 0.2 sine 440 vol 0.5";

// Frames at 16574 Hz of 0.2 s of audio: 3315 (an odd number, padded).
const std::vector<convert_case> convert_cases = {
    {"Wave16BitStereo44100", {"-r 44100 -c 2 -b 16 a.wav" + tone}, "wav", "", {}, 0,
     {"9: " + converted("WAVE, 16-bit PCM, 2 channels, 44100 Hz, 8820 frames", 16574, 3316)}, 1659},
    {"Wave8BitMono8000", {"-r 8000 -c 1 -b 8 a.wav" + tone}, "wav", "", {}, 0,
     {"9: " + converted("WAVE, 8-bit PCM, 1 channel, 8000 Hz, 1600 frames", 16574, 3316)}, 1659},
    {"Wave24BitMono48000", {"-r 48000 -c 1 -b 24 a.wav" + tone}, "wav", "", {}, 0,
     {"9: " + converted("WAVE (extensible), 24-bit PCM, 1 channel, 48000 Hz, 9600 frames", 16574, 3316)}, 1659},
    {"Wave32BitStereo22050", {"-r 22050 -c 2 -b 32 a.wav" + tone}, "wav", "", {}, 0,
     {"9: " + converted("WAVE (extensible), 32-bit PCM, 2 channels, 22050 Hz, 4410 frames", 16574, 3316)}, 1659},
    {"WaveFloatStereo11025", {"-r 11025 -c 2 -e floating-point -b 32 a.wav" + tone}, "wav", "", {}, 0,
     {"9: " + converted("WAVE, 32-bit float, 2 channels, 11025 Hz, 2205 frames", 16574, 3316)}, 1659},
    {"Wave16BitMonoAtTheRate", {"-r 16574 -c 1 -b 16 a.wav" + tone}, "wavloop", "", {}, 0,
     {"9: " + converted("WAVE, 16-bit PCM, 1 channel, 16574 Hz, 3315 frames", 16574, 3316)}, 1658},
    {"WaveToAnotherRate", {"-r 44100 -c 1 -b 16 a.wav" + tone}, "wav", "", {"--rate", "8000"}, 0,
     {"9: " + converted("WAVE, 16-bit PCM, 1 channel, 44100 Hz, 8820 frames", 8000, 1600)}, 801},
    {"Flac", {"-r 44100 -c 1 -b 16 a.flac" + tone}, "wav", "", {}, 0,
     {"9: " + converted("FLAC, 16-bit PCM, 1 channel, 44100 Hz, 8820 frames", 16574, 3316)}, 1659},
    {"Aiff", {"-r 22050 -c 2 -b 16 a.aiff" + tone}, "wavloop", "", {}, 0,
     {"9: " + converted("AIFF, 16-bit PCM, 2 channels, 22050 Hz, 4410 frames", 16574, 3316)}, 1658},
    // libsndfile names AIFF-C files AIFF too.
    {"AiffC", {"-r 44100 -c 1 -b 16 a.aifc" + tone}, "wav", "", {}, 0,
     {"9: " + converted("AIFF, 16-bit PCM, 1 channel, 44100 Hz, 8820 frames", 16574, 3316)}, 1659},
    {"Svx", {"-r 8360 -c 1 -b 8 a.8svx" + tone}, "wavloop", "", {}, 0,
     {"9: " + converted("8SVX, 8-bit PCM, 1 channel, 8360 Hz, 1672 frames", 16574, 3316)}, 1658},
    // The voice header's loop [10, 30) of 8287 Hz is [20, 60) at 16574 Hz.
    {"SvxLoop", {"", "", false, svx_file(8287, 10, 20, 400)}, "8svx", "", {}, 0,
     {"9: " + converted("8SVX, 8-bit PCM, 1 channel, 8287 Hz, 400 frames", 16574, 800),
      "9: warning: the loop of sample file inst0, 'repeat_offset 20 repeat_length 38' (stored 10 20), replaces the "
      "listing's, no loop (stored 0 1) (instrument 0)"},
     400, 10, 20},
    // A NAME chunk of odd size, padded as IFF pads it: libsndfile refuses
    // the file, brindle-as reads it itself.
    {"SvxOddNameChunk", {"", "", false, svx_file(8287, 10, 20, 400, "odd")}, "8svx", "", {}, 0,
     {"9: " + converted("8SVX, 8-bit PCM, 1 channel, 8287 Hz, 400 frames", 16574, 800),
      "9: warning: the loop of sample file inst0, 'repeat_offset 20 repeat_length 38' (stored 10 20), replaces the "
      "listing's, no loop (stored 0 1) (instrument 0)"},
     400, 10, 20},
    // No octave: brindle-as's reader refuses the file, libsndfile reads all
    // of its body (and no loop).
    {"SvxNoOctave", {"", "", false, svx_file(8287, 10, 20, 400, "", 0)}, "wav", "", {}, 0,
     {"9: " + converted("8SVX, 8-bit PCM, 1 channel, 8287 Hz, 400 frames", 16574, 800)}, 401},
    // An odd body: libsndfile reads its pad byte as a frame, the body's
    // length is taken. 1673 frames of 8363 Hz are 3315.5 -> 3316 at 16574.
    {"SvxOddBody", {"-r 8363 -c 1 -b 8 a.8svx" + tone}, "8svx", "", {}, 0,
     {"9: " + converted("8SVX, 8-bit PCM, 1 channel, 8363 Hz, 1673 frames", 16574, 3316)}, 1658},
    // A smpl loop of frames 4410 to 8819 of 44100 Hz: [4410, 8820) becomes
    // [1657.4, 3314.8) -> [1657, 3315) at 16574 Hz, after the first word in
    // a wav file: bytes [1659, 3317), words 829 to 1658 (which the reader
    // reads as a loop to the end, the padded last word).
    {"WaveSmplLoop", {"-r 44100 -c 1 -b 16 a.wav" + tone, smpl_chunk(4410, 8819)}, "wav", "", {}, 0,
     {"9: " + converted("WAVE, 16-bit PCM, 1 channel, 44100 Hz, 8820 frames", 16574, 3316),
      "9: warning: the loop of sample file inst0, 'repeat_offset 1658 repeat_length 1658' (stored 829 829), "
      "replaces the listing's, no loop (stored 0 1) (instrument 0)"},
     1659, 829, 829},
    // In a file of the whole sample: [1657, 3315), words 828 to 1657.
    {"WaveSmplLoopWhole", {"-r 44100 -c 1 -b 16 a.wav" + tone, smpl_chunk(4410, 8819)}, "wavloop",
     "repeat_offset 2 repeat_length 4", {}, 0,
     {"10: " + converted("WAVE, 16-bit PCM, 1 channel, 44100 Hz, 8820 frames", 16574, 3316),
      "10: warning: the loop of sample file inst0, 'repeat_offset 1656 repeat_length 1658' (stored 828 829), "
      "replaces the listing's, 'repeat_offset 2 repeat_length 4' (stored 1 3) (instrument 0)"},
     1658, 828, 829},
    // Halves round up: frames [11, 21) of 33148 Hz are [5.5, 10.5) -> [6, 11).
    {"LoopRoundsHalvesUp", {"-r 33148 -c 1 -b 16 a.wav synth 0.01 sine 440 vol 0.5", smpl_chunk(11, 20)},
     "wavloop", "", {}, 0,
     {"9: " + converted("WAVE, 16-bit PCM, 1 channel, 33148 Hz, 331 frames", 16574, 166),
      "9: warning: the loop of sample file inst0, 'repeat_offset 6 repeat_length 2' (stored 3 2), replaces the "
      "listing's, no loop (stored 0 1) (instrument 0)"},
     83, 3, 2, false},
    // A loop of one word is none: it replaces the listing's loop.
    {"OneWordLoopIsNone", {"-r 16574 -c 1 -b 16 a.wav" + tone, smpl_chunk(100, 101)}, "wavloop",
     "repeat_offset 2 repeat_length 4", {}, 0,
     {"10: " + converted("WAVE, 16-bit PCM, 1 channel, 16574 Hz, 3315 frames", 16574, 3316),
      "10: warning: the loop of sample file inst0, no loop (stored 0 1), replaces the listing's, 'repeat_offset 2 "
      "repeat_length 4' (stored 1 3) (instrument 0)"},
     1658},
    // The loop that the file holds is the listing's: no warning.
    {"SameLoopAsTheListing", {"-r 16574 -c 1 -b 16 a.wav" + tone, smpl_chunk(2, 9)}, "wavloop",
     "repeat_offset 2 repeat_length 6", {}, 0,
     {"10: " + converted("WAVE, 16-bit PCM, 1 channel, 16574 Hz, 3315 frames", 16574, 3316)}, 1658, 1, 4},
    // AIFF's sustain loop between markers 2205 and 4410 of 22050 Hz:
    // [1657.4, 3314.8) -> [1657, 3315).
    {"AiffSustainLoop", {"-r 22050 -c 1 -b 16 a.aiff" + tone, aiff_loop_chunks(2205, 4410), true}, "wavloop", "", {},
     0,
     {"9: " + converted("AIFF, 16-bit PCM, 1 channel, 22050 Hz, 4410 frames", 16574, 3316),
      "9: warning: the loop of sample file inst0, 'repeat_offset 1656 repeat_length 1658' (stored 828 829), "
      "replaces the listing's, no loop (stored 0 1) (instrument 0)"},
     1658, 828, 829},
    // Without a loop in the file, the listing's is kept where it fits, and
    // dropped where it does not.
    {"ListedLoopKept", {"-r 44100 -c 1 -b 16 a.wav" + tone}, "wav", "repeat_offset 100 repeat_length 3000", {}, 0,
     {"10: " + converted("WAVE, 16-bit PCM, 1 channel, 44100 Hz, 8820 frames", 16574, 3316)}, 1659, 50, 1501},
    {"ListedLoopDropped", {"-r 44100 -c 1 -b 16 a.wav" + tone}, "wav", "repeat_offset 100 repeat_length 3218", {}, 0,
     {"8: warning: the loop of instrument 0, 'repeat_offset 100 repeat_length 3218', does not fit its converted "
      "sample file inst0 of 3318 bytes and is dropped",
      "10: " + converted("WAVE, 16-bit PCM, 1 channel, 44100 Hz, 8820 frames", 16574, 3316)},
     1659},
    // A file loop replaces a listed loop that does not fit, without the
    // error of a loop past the end.
    {"FileLoopReplacesOneThatDoesNotFit", {"-r 16574 -c 1 -b 16 a.wav" + tone, smpl_chunk(2, 9)}, "wavloop",
     "repeat_offset 100 repeat_length 9000", {}, 0,
     {"10: " + converted("WAVE, 16-bit PCM, 1 channel, 16574 Hz, 3315 frames", 16574, 3316),
      "10: warning: the loop of sample file inst0, 'repeat_offset 2 repeat_length 6' (stored 1 4), replaces the "
      "listing's, 'repeat_offset 100 repeat_length 9000' (instrument 0)"},
     1658, 1, 4},
    // Two words without a loop store a repeat length of 0, as brindle-as
    // stores every such sample.
    // dwEnd 0xFFFFFFFF, the largest: the loop runs to the sample's end.
    {"SmplLoopToTheLargestEnd", {"", "", false, with_chunk(pcm16_wave(16574, 100), smpl_chunk(10, 0xFFFFFFFFu), false)},
     "wavloop", "", {}, 0,
     {"9: " + converted("WAVE, 16-bit PCM, 1 channel, 16574 Hz, 100 frames", 16574, 100),
      "9: warning: the loop of sample file inst0, 'repeat_offset 10 repeat_length 88' (stored 5 45), replaces the "
      "listing's, no loop (stored 0 1) (instrument 0)"},
     50, 5, 45, false},
    {"OddLengthPadded", {"-r 16574 -c 1 -b 16 a.wav synth 3s sine 440 vol 0.5"}, "wavloop", "", {}, 0,
     {"9: " + converted("WAVE, 16-bit PCM, 1 channel, 16574 Hz, 3 frames", 16574, 4)}, 2, 0, 0, false},
    {"Clipping", {"", "", false, float_wave({0.5f, 1.5f, -1.5f, 0.25f, 2.0f, 0.0f})}, "wavloop", "", {"--no-dither"}, 0,
     {"9: " + converted("WAVE, 32-bit float, 1 channel, 16574 Hz, 6 frames", 16574, 6),
      "9: warning: sample file inst0 (instrument 0): 3 samples lie beyond the 8-bit range and are clipped"},
     3, 0, 1, false},
    {"ClippingOne", {"", "", false, float_wave({0.5f, 1.5f, 0.25f, 0.0f})}, "wavloop", "", {"--no-dither"}, 0,
     {"9: " + converted("WAVE, 32-bit float, 1 channel, 16574 Hz, 4 frames", 16574, 4),
      "9: warning: sample file inst0 (instrument 0): 1 sample lies beyond the 8-bit range and is clipped"},
     2, 0, 0, false},
    // 131,069 frames padded are 131,070 bytes: one word too many after the
    // first word, and a whole sample of 65,535 words.
    {"TooLong", {"-r 16574 -c 1 -b 16 a.wav synth 131069s sine 440 vol 0.5"}, "wav", "", {}, 1,
     {"9: sample file inst0 converted holds 131070 bytes; a file of this sample format holds at most 131068 "
      "(instrument 0)"}},
    {"LongestWhole", {"-r 16574 -c 1 -b 16 a.wav synth 131069s sine 440 vol 0.5"}, "wavloop", "", {}, 0,
     {"9: " + converted("WAVE, 16-bit PCM, 1 channel, 16574 Hz, 131069 frames", 16574, 131070)}, 65535, 0, 1, false},
    {"FarTooLong", {"-r 44100 -c 1 -b 16 a.wav synth 60 sine 440 vol 0.5"}, "wavloop", "", {}, 1,
     {"9: sample file inst0 converted holds 994440 bytes; a file of this sample format holds at most 131070 "
      "(instrument 0)"}},
    {"RateBeyondAnyAudio", {"", "", false, pcm16_wave(1000001, 100)}, "wav", "", {}, 1,
     {"9: cannot convert sample file inst0: it gives 1 channels at 1000001 Hz (instrument 0)"}},
    {"HighestRate", {"", "", false, pcm16_wave(1000000, 1000)}, "wav", "", {}, 0,
     {"9: " + converted("WAVE, 16-bit PCM, 1 channel, 1000000 Hz, 1000 frames", 16574, 18)}, 10, 0, 1, false},
    {"NotAudio", {"", "", false, std::string("RIFF\x04\0\0\0WAVE", 12)}, "wav", "", {}, 1,
     {"9: sample file inst0 is not a WAVE file as brindle writes it: no fmt chunk (instrument 0)"}},
};

class Conversion : public ::testing::TestWithParam<convert_case> {};

TEST_P(Conversion, GivesTheInstrumentTheConvertedAudio)
{
    const convert_case& c = GetParam();
    if (!c.file.bytes && !modtest::have_tool("sox"))
        GTEST_SKIP() << "sox not found";
    modtest::temp_dir dir;
    ASSERT_TRUE(make_file(dir, c.file));
    ASSERT_TRUE(modtest::write_file(dir / "a.dis", listing_of(c)));
    modtest::run_options in_dir;
    in_dir.cwd = dir.path();
    std::vector<std::string> args = {"--convert"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    if (c.compare_with_sox)
        args.push_back("--no-dither");
    for (const char* a : {"a.dis", "-o", "b.mod"})
        args.push_back(a);
    const modtest::run_result r = modtest::run_brindle_as(args, in_dir);
    EXPECT_EQ(r.status, c.status);
    std::string expected;
    for (const std::string& m : c.messages)
        expected += "a.dis:" + m + "\n";
    EXPECT_EQ(r.err, expected);
    const std::string module = modtest::read_file(dir / "b.mod");
    if (c.status != 0) {
        EXPECT_EQ(module, "") << "no module is written";
        return;
    }
    ASSERT_GT(module.size(), data_at);
    if (c.length) {
        EXPECT_EQ(word_at(module, record_at + 22), *c.length);
    }
    EXPECT_EQ(word_at(module, record_at + 26), c.rpt_offset);
    EXPECT_EQ(word_at(module, record_at + 28), c.rpt_length);
    EXPECT_EQ(static_cast<unsigned char>(module[record_at + 25]), 20u) << "the listing's volume";
    const bool whole = c.format == "wavloop" || c.format == "8svx";
    if (!whole) {
        EXPECT_EQ(module.substr(data_at, 2), std::string(2, '\0')) << "the first word";
    }
    EXPECT_EQ(module.size() - data_at, 2u * word_at(module, record_at + 22));

    if (!c.compare_with_sox)
        return;
    const std::uint32_t rate = c.options.empty() ? 16574 : static_cast<std::uint32_t>(std::stoul(c.options[1]));
    const std::vector<int> sox = sox_conversion(dir, rate);
    ASSERT_FALSE(sox.empty());
    std::vector<int> ours;
    for (std::size_t i = data_at + (whole ? 0 : 2); i < module.size(); ++i)
        ours.push_back(static_cast<signed char>(module[i]));
    EXPECT_EQ(ours.size(), sox.size() + sox.size() % 2) << "the length of sox's conversion, padded";
    EXPECT_GE(correlation(ours, sox), 0.999);
}

INSTANTIATE_TEST_SUITE_P(Files, Conversion, ::testing::ValuesIn(convert_cases),
                         [](const ::testing::TestParamInfo<convert_case>& p) { return std::string(p.param.name); });

// Without --convert each of these files is refused, as before, naming it:
// no module.
TEST_P(Conversion, WithoutConvertTheFileIsRefused)
{
    const convert_case& c = GetParam();
    if (c.status != 0)
        GTEST_SKIP() << "refused with --convert too";
    if (!c.file.bytes && !modtest::have_tool("sox"))
        GTEST_SKIP() << "sox not found";
    modtest::temp_dir dir;
    ASSERT_TRUE(make_file(dir, c.file));
    ASSERT_TRUE(modtest::write_file(dir / "a.dis", listing_of(c)));
    modtest::run_options in_dir;
    in_dir.cwd = dir.path();
    const modtest::run_result r = modtest::run_brindle_as({"a.dis", "-o", "b.mod"}, in_dir);
    EXPECT_EQ(r.status, 1);
    const std::string at = "a.dis:" + std::to_string(filename_line(c)) + ": sample file inst0 ";
    EXPECT_EQ(r.err.rfind(at, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("(instrument 0)\n"), std::string::npos) << r.err;
    EXPECT_EQ(modtest::read_file(dir / "b.mod"), "");
}

// The same file twice gives the same module, dither and all; with dither
// the bytes differ from the rounded ones, but not by more than a step or two.
TEST(Conversion, IsTheSameEveryTime)
{
    if (!modtest::have_tool("sox"))
        GTEST_SKIP() << "sox not found";
    convert_case c;
    c.file = {"-r 44100 -c 2 -b 16 a.wav" + tone};
    modtest::temp_dir dir;
    ASSERT_TRUE(make_file(dir, c.file));
    ASSERT_TRUE(modtest::write_file(dir / "a.dis", listing_of(c)));
    modtest::run_options in_dir;
    in_dir.cwd = dir.path();
    std::string modules[3];
    const std::vector<std::string> runs[3] = {{"--convert", "a.dis", "-o", "b.mod"},
                                              {"--convert", "a.dis", "-o", "b.mod"},
                                              {"--convert", "--no-dither", "a.dis", "-o", "b.mod"}};
    for (int i = 0; i < 3; ++i) {
        const modtest::run_result r = modtest::run_brindle_as(runs[i], in_dir);
        ASSERT_EQ(r.status, 0) << r.err;
        modules[i] = modtest::read_file(dir / "b.mod");
    }
    EXPECT_EQ(modules[0], modules[1]);
    ASSERT_EQ(modules[0].size(), modules[2].size());
    EXPECT_NE(modules[0], modules[2]);
    for (std::size_t i = data_at; i < modules[0].size(); ++i)
        EXPECT_LE(std::abs(static_cast<signed char>(modules[0][i]) - static_cast<signed char>(modules[2][i])), 2)
            << "byte " << i;
}

// Files that brindle-as takes without --convert are taken byte for byte with
// it, dither or not: the module is the same, and brindle's own -f l files,
// whose smpl loop plays as the stored one, give no message at all; a loop
// that runs past the sample's end (instrument 3) is cut in the file, and
// keeps its stored words.
TEST(Conversion, FilesTakenWithoutItAreTakenAsTheyAre)
{
    modbuild::mod_builder m;
    m.song_name("as they are").sample(0, "looped", 40, 3, 50, 4, 10).sample(1, "plain", 30).sample(2, "short", 6, 0,
                                                                                                      64, 1, 2);
    m.sample(3, "past the end", 20, 0, 64, 5, 30);
    m.note(0, 0, 0, 1, 428).note(0, 1, 1, 2, 428).note(0, 2, 2, 3, 428);
    const std::vector<std::uint8_t> image = m.bytes();
    for (const std::vector<std::string>& listing_options :
         {std::vector<std::string>{"-f", "w"}, {"-f", "w1"}, {"-f", "l"}, {"-f", "l1"}, {"-x", "-f", "l"},
          {"-f", "8"}, {"-f", "81"}, {"-x", "-f", "8"}, {"-f", "s"}, {"-f", "a"}}) {
        SCOPED_TRACE(listing_options[listing_options.size() - 1]);
        modtest::temp_dir dir;
        ASSERT_TRUE(modtest::write_file(dir / "a.mod", image));
        modtest::run_options in_dir;
        in_dir.cwd = dir.path();
        std::vector<std::string> args = listing_options;
        args.push_back("a.mod");
        const modtest::run_result listed = modtest::run_brindle(args, in_dir);
        ASSERT_EQ(listed.status, 0) << listed.err;
        ASSERT_TRUE(modtest::write_file(dir / "a.dis", listed.out));
        const modtest::run_result plain = modtest::run_brindle_as({"a.dis", "-o", "plain.mod"}, in_dir);
        ASSERT_EQ(plain.status, 0) << plain.err;
        for (const std::vector<std::string>& convert :
             {std::vector<std::string>{"--convert"}, {"--convert", "--no-dither", "--rate", "44100"}}) {
            std::vector<std::string> as_args = convert;
            for (const char* a : {"a.dis", "-o", "b.mod"})
                as_args.push_back(a);
            const modtest::run_result r = modtest::run_brindle_as(as_args, in_dir);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, plain.err);
            EXPECT_EQ(modtest::read_file(dir / "b.mod"), modtest::read_file(dir / "plain.mod"));
        }
    }
}

// An 8-bit mono file at the rate, taken byte for byte, has its loop used
// where it differs from the listing's, unscaled: a WAVE file's smpl loop,
// an 8SVX file's voice header (with a NAME chunk of odd size, padded as IFF
// pads it, which libsndfile does not read); and it replaces a listing's
// loop that does not fit the file, as a converted file's does.
TEST(Conversion, TheLoopOfAFileTakenAsItIsIsUsed)
{
    struct taken_file {
        const char* format;
        std::string bytes;
        std::string data;  // the module's sample data
        std::string listed_loop;
        std::string listed;  // the listing's loop in the warning
    };
    const std::string wave = with_chunk(mono_wave(1, 11025, 8, std::string(100, '\x90')), smpl_chunk(10, 29), false);
    const std::string svx = svx_file(16574, 10, 20, 100, "odd");
    const std::string fits = "repeat_offset 2 repeat_length 4";
    const std::string past_the_end = "repeat_offset 64 repeat_length 62";
    const taken_file files[] = {
        {"wavloop", wave, std::string(100, '\x10'), fits, "'" + fits + "' (stored 1 3)"},
        {"8svx", svx, svx.substr(svx.size() - 100), fits, "'" + fits + "' (stored 1 3)"},
        {"wavloop", wave, std::string(100, '\x10'), past_the_end, "'" + past_the_end + "'"},
    };
    for (const taken_file& t : files) {
        SCOPED_TRACE(std::string(t.format) + ", " + t.listed_loop);
        convert_case c;
        c.format = t.format;
        c.listed_loop = t.listed_loop;
        modtest::temp_dir dir;
        ASSERT_TRUE(modtest::write_file(dir / "inst0", t.bytes));
        ASSERT_TRUE(modtest::write_file(dir / "a.dis", listing_of(c)));
        modtest::run_options in_dir;
        in_dir.cwd = dir.path();
        const modtest::run_result r = modtest::run_brindle_as({"--convert", "a.dis", "-o", "b.mod"}, in_dir);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "a.dis:10: warning: the loop of sample file inst0, 'repeat_offset 10 repeat_length 18' "
                         "(stored 5 10), replaces the listing's, " +
                             t.listed + " (instrument 0)\n");
        const std::string module = modtest::read_file(dir / "b.mod");
        ASSERT_EQ(module.size(), data_at + 100);
        EXPECT_EQ(word_at(module, record_at + 26), 5u);
        EXPECT_EQ(word_at(module, record_at + 28), 10u);
        EXPECT_EQ(module.substr(data_at), t.data);
    }
}

} // namespace

namespace {

// The loop that ends one word before the sample's end, which the reader
// takes to the end (bugsquish's sample 8: 16 words, repeat 7 and 8): the
// -f l and -f 8 files loop as players play it, words 7 to 14. An exact
// listing stores those words: its files give no message and the same
// module. A plain listing shows the loop to the end: the file's loop
// replaces it, with a warning, and the module stores the original's words.
TEST(Conversion, TheLoopThatEndsOneWordEarly)
{
    modbuild::mod_builder m;
    m.song_name("early end").sample(0, "early", 16, 0, 64, 7, 8).sample(1, "after", 8);
    m.note(0, 0, 0, 1, 428).note(0, 1, 1, 2, 428);
    const std::vector<std::uint8_t> image = m.bytes();
    for (const char* format : {"l", "8"}) {
        SCOPED_TRACE(format);
        for (const bool exact : {true, false}) {
            modtest::temp_dir dir;
            ASSERT_TRUE(modtest::write_file(dir / "a.mod", image));
            modtest::run_options in_dir;
            in_dir.cwd = dir.path();
            std::vector<std::string> args = {"-f", format, "a.mod"};
            if (exact)
                args.insert(args.begin(), "-x");
            const modtest::run_result listed = modtest::run_brindle(args, in_dir);
            ASSERT_EQ(listed.status, 0) << listed.err;
            ASSERT_TRUE(modtest::write_file(dir / "a.dis", listed.out));
            const modtest::run_result plain = modtest::run_brindle_as({"a.dis", "-o", "plain.mod"}, in_dir);
            ASSERT_EQ(plain.status, 0) << plain.err;
            const modtest::run_result r = modtest::run_brindle_as({"--convert", "a.dis", "-o", "b.mod"}, in_dir);
            EXPECT_EQ(r.status, 0);
            const std::string module = modtest::read_file(dir / "b.mod");
            ASSERT_GT(module.size(), data_at);
            EXPECT_EQ(word_at(module, record_at + 26), 7u);
            EXPECT_EQ(word_at(module, record_at + 28), 8u);
            if (exact) {
                EXPECT_EQ(r.err, plain.err);
                EXPECT_EQ(module, modtest::read_file(dir / "plain.mod"));
            } else {
                const std::string suffix = format == std::string("l") ? "wav" : "8svx";
                EXPECT_NE(r.err.find("warning: the loop of sample file inst0." + suffix +
                                     ", 'repeat_offset 14 repeat_length 16' (stored 7 8), replaces the listing's, "
                                     "'repeat_offset 14 repeat_length 16' (stored 7 9) (instrument 0)\n"),
                          std::string::npos)
                    << r.err;
            }
        }
    }
}

} // namespace

namespace {

// An 8-bit mono file at the rate of --rate, which brindle-as takes only
// with --convert: its bytes are kept as they are, without dither, and its
// loop is used.
TEST(Conversion, EightBitMonoAtTheTargetRateKeepsItsBytes)
{
    std::string data;
    for (int i = 0; i < 100; ++i)
        data.push_back(static_cast<char>((i * 37) & 0xFF));
    const std::string wave = mono_wave(1, 22050, 8, data);
    convert_case c;
    c.format = "wavloop";
    modtest::temp_dir dir;
    ASSERT_TRUE(modtest::write_file(dir / "inst0", with_chunk(wave, smpl_chunk(20, 59), false)));
    ASSERT_TRUE(modtest::write_file(dir / "a.dis", listing_of(c)));
    modtest::run_options in_dir;
    in_dir.cwd = dir.path();
    const modtest::run_result r =
        modtest::run_brindle_as({"--convert", "--rate", "22050", "a.dis", "-o", "b.mod"}, in_dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "a.dis:9: " + converted("WAVE, 8-bit PCM, 1 channel, 22050 Hz, 100 frames", 22050, 100) +
                         "\na.dis:9: warning: the loop of sample file inst0, 'repeat_offset 20 repeat_length 38' "
                         "(stored 10 20), replaces the listing's, no loop (stored 0 1) (instrument 0)\n");
    const std::string module = modtest::read_file(dir / "b.mod");
    ASSERT_EQ(module.size(), data_at + 100);
    std::string signed_data = data;
    for (char& b : signed_data)
        b = static_cast<char>(static_cast<unsigned char>(b) ^ 0x80u);
    EXPECT_EQ(module.substr(data_at), signed_data);
}

} // namespace

namespace {

// A converted file of the data after the first word: the first word is the
// one that the exact listing's stored_first_word line gives.
TEST(Conversion, TheFirstWordIsTheExactListings)
{
    if (!modtest::have_tool("sox"))
        GTEST_SKIP() << "sox not found";
    modbuild::mod_builder m;
    std::vector<std::uint8_t> data(200);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 3);
    data[0] = 5;
    data[1] = 0xFB;
    m.song_name("first word").sample(0, "s", 100).sample_data(0, data).note(0, 0, 0, 1, 428);
    modtest::temp_dir dir;
    ASSERT_TRUE(modtest::write_file(dir / "a.mod", m.bytes()));
    modtest::run_options in_dir;
    in_dir.cwd = dir.path();
    const modtest::run_result listed = modtest::run_brindle({"-x", "-f", "w", "a.mod"}, in_dir);
    ASSERT_EQ(listed.status, 0) << listed.err;
    ASSERT_NE(listed.out.find(" stored_first_word 5 -5\n"), std::string::npos) << listed.out;
    ASSERT_TRUE(modtest::write_file(dir / "a.dis", listed.out));
    ASSERT_EQ(modtest::run_tool({"sh", "-c", "cd '" + dir.path() + "' && sox inst0.wav -b 16 -r 44100 edited.wav && "
                                 "mv edited.wav inst0.wav"}).status,
              0);
    const modtest::run_result r = modtest::run_brindle_as({"--convert", "a.dis", "-o", "b.mod"}, in_dir);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string module = modtest::read_file(dir / "b.mod");
    ASSERT_GT(module.size(), data_at + 2);
    EXPECT_EQ(module.substr(data_at, 2), std::string("\x05\xfb", 2));
}

} // namespace
