#include "samplefiles/wav.h"

#include <cmath>
#include <cstring>

#include "misc/binio.h"
#include "misc/byte_order.h"
#include "misc/fatal.h"
#include "misc/text_format.h"
#include "reader/repairs.h"
#include "samplefiles/sample_codecs.h"
#include "wholefile/whole_file.h"

namespace {

constexpr char software_name[] = "Brindlemaker v0.00";
static_assert(sizeof software_name == 19, "ISFT counts the name and its terminator");

// What every message about a file that is not such a WAVE file says first,
// after its name.
constexpr char not_wave[] = "is not a WAVE file as brindle writes it:";

constexpr std::uint32_t even(std::uint32_t x) { return x + (x & 1u); }

// The size of everything the comment can hold, more than its 63 characters.
struct comment_text {
    char text[100];
    std::uint32_t size;  // with the terminator
};

comment_text make_comment(const sample_info& record)
{
    comment_text c{};
    const int n = std::snprintf(c.text, sizeof c.text, "Volume: %d Finetune: %d RepeatOffset: %u RepeatLength: %u",
                                int{record.volume}, int{record.finetune}, unsigned{record.rpt_offset},
                                unsigned{record.rpt_length});
    c.size = static_cast<std::uint32_t>(n) + 1;
    return c;
}

std::uint32_t name_size(const sample_info& record) { return static_cast<std::uint32_t>(record.name.size()) + 1; }

// The whole LIST chunk, its own 8-byte header included.
std::uint32_t list_size(const sample_info& record, bool info)
{
    if (!info)
        return 0;
    return even(name_size(record)) + even(make_comment(record).size) + 56;
}

// The smpl chunk holds one loop when the instrument loops as players play
// it, and none otherwise: a sampler plays the file as the module sounds, so
// the QAV case's loop, which the listing shows running to the sample's
// end, ends one word before it here.
std::uint32_t smpl_loops(const sample_info& record) { return played_repeat(record).words != 0 ? 1 : 0; }

// The whole smpl chunk, its own 8-byte header included: 36 bytes of fixed
// fields and 24 a loop.
std::uint32_t smpl_size(const sample_info& record) { return 8 + 36 + 24 * smpl_loops(record); }

// Creates the file and writes everything up to the first sample byte. The
// chunks after the data, `after_data` bytes with their headers, count in the
// RIFF size.
std::FILE* open_wave(const sample_info& record, std::uint32_t rate, std::uint32_t data_bytes, std::uint32_t after_data)
{
    if (record.filename.empty())
        fatal("No filename specified for .wav write");
    std::FILE* out = open_sample_output(record.filename, open_message::wave_file);

    write_long_le(out, fourcc("RIFF"));
    write_long_le(out, after_data + even(data_bytes) + 16 + 20);
    write_long_le(out, fourcc("WAVE"));
    write_long_le(out, fourcc("fmt "));
    write_long_le(out, 16);
    write_word_le(out, 1);  // PCM
    write_word_le(out, 1);  // mono
    write_long_le(out, rate);
    write_long_le(out, rate);  // bytes per second at one byte a frame
    write_word_le(out, 1);     // block align
    write_word_le(out, 8);     // bits per sample
    write_long_le(out, fourcc("data"));
    write_long_le(out, data_bytes);
    return out;
}

// The sampler chunk: no maker or product, the frame period, the root note,
// no SMPTE offset, the loop count and no sampler data; then the loop, if
// any: forward, over whole-sample frames from the loop's first byte to its
// last (RIFF counts the end inclusive), played for ever.
void write_smpl_chunk(std::FILE* out, const sample_info& record, std::uint32_t rate)
{
    const std::uint32_t loops = smpl_loops(record);
    const midi_pitch root = root_note(record.finetune, rate);
    write_long_le(out, fourcc("smpl"));
    write_long_le(out, smpl_size(record) - 8);
    write_long_le(out, 0);  // manufacturer
    write_long_le(out, 0);  // product
    write_long_le(out, sample_period_ns(rate));
    write_long_le(out, root.unity_note);
    write_long_le(out, root.pitch_fraction);
    write_long_le(out, 0);  // SMPTE format
    write_long_le(out, 0);  // SMPTE offset
    write_long_le(out, loops);
    write_long_le(out, 0);  // sampler data bytes
    if (loops == 0)
        return;
    // The played loop lies inside the sample: offset + words <= length, so
    // its last byte is at most 2 x length - 1.
    const played_loop loop = played_repeat(record);
    const std::uint32_t start = 2u * loop.offset;
    write_long_le(out, 0);  // identifier
    write_long_le(out, 0);  // forward
    write_long_le(out, start);
    write_long_le(out, start + 2u * loop.words - 1u);
    write_long_le(out, 0);  // fraction
    write_long_le(out, 0);  // play count: for ever
}

} // namespace

std::FILE* wav_open(const sample_info& record, std::uint32_t rate, bool info)
{
    return open_wave(record, rate, emitted_bytes(record), list_size(record, info));
}

std::FILE* wavloop_open(const sample_info& record, std::uint32_t rate, bool info)
{
    return open_wave(record, rate, whole_sample_bytes(record), smpl_size(record) + list_size(record, info));
}

void wavloop_close(std::FILE* out, const sample_info& record, std::uint32_t rate, bool info)
{
    write_smpl_chunk(out, record, rate);
    wav_close(out, record, info);
}

midi_pitch root_note(int finetune, std::uint32_t rate)
{
    // MIDI note 60 stands for the tracker's C-3 (period 214), which 16574 Hz
    // plays at finetune 0. A finetune of f eighths of a semitone plays the
    // sample f/8 semitone higher, so its root lies that much lower; a lower
    // rate plays the same bytes lower, by 12 log2(16574 / rate) semitones.
    // The logarithm is exactly 0 at 16574 Hz, where the root is a whole
    // number of eighths; floor, the difference and the product with 2^32
    // are exact, so past the logarithm the one rounding is the fraction's
    // (at 11025 Hz that lies 0.27 of a unit past the value below it, far
    // from where the logarithm's last bits could tip it).
    const double semitones = 12.0 * std::log2(static_cast<double>(wave_rate) / static_cast<double>(rate));
    const double root = 60.0 - finetune / 8.0 - semitones;
    double note = std::floor(root);
    double fraction = std::nearbyint((root - note) * 4294967296.0);
    if (fraction >= 4294967296.0) {
        note += 1.0;
        fraction = 0.0;
    }
    return {static_cast<std::uint32_t>(note), static_cast<std::uint32_t>(fraction)};
}

std::uint32_t sample_period_ns(std::uint32_t rate)
{
    return static_cast<std::uint32_t>((std::uint64_t{1000000000} + rate / 2) / rate);
}

void write_wav_samples(std::FILE* out, const unsigned char* bytes, std::uint32_t count)
{
    unsigned char flipped[4096];
    std::uint32_t done = 0;
    while (done < count) {
        const std::uint32_t n = count - done < sizeof flipped ? count - done : static_cast<std::uint32_t>(sizeof flipped);
        // Indexed from a pointer by a size_t the loop is contiguous, so the
        // compiler flips 16 bytes an instruction (a 32-bit index that could
        // wrap keeps it byte by byte).
        const unsigned char* from = bytes + done;
        for (std::size_t i = 0; i < n; ++i)
            flipped[i] = static_cast<unsigned char>(from[i] ^ 0x80u);
        if (std::fwrite(flipped, 1, n, out) != n)
            fatal("Error: unable to write to sample file");
        done += n;
    }
}

void wav_close(std::FILE* out, const sample_info& record, bool info)
{
    if (!info)
        return;
    const comment_text comment = make_comment(record);
    write_long_le(out, fourcc("LIST"));
    write_long_le(out, list_size(record, info) - 8);
    write_long_le(out, fourcc("INFO"));
    write_long_le(out, fourcc("INAM"));
    write_long_le(out, name_size(record));
    write_padded_string(out, record.name.c_str());
    write_long_le(out, fourcc("ISFT"));
    write_long_le(out, sizeof software_name);
    write_padded_string(out, software_name);
    write_long_le(out, fourcc("ICMT"));
    write_long_le(out, comment.size);
    write_padded_string(out, comment.text);
}

// The data chunk of an 8-bit mono PCM WAVE file at one of the disassembler's
// rates; the other chunks are skipped.
bool read_wav_samples(std::FILE* f, const std::string& name, std::uint64_t size, std::size_t most,
               std::vector<std::uint8_t>& bytes, std::string& error)
{
    unsigned char head[12];
    if (std::fread(head, 1, sizeof head, f) != sizeof head || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0) {
        error = text_of("sample file %s %s no RIFF WAVE header", name.c_str(), not_wave);
        return false;
    }
    std::uint64_t at = sizeof head;
    bool have_format = false;
    for (;;) {
        unsigned char chunk[8];
        if (std::fread(chunk, 1, sizeof chunk, f) != sizeof chunk) {
            error = have_format ? text_of("sample file %s %s no data chunk", name.c_str(), not_wave)
                                : text_of("sample file %s %s no fmt chunk", name.c_str(), not_wave);
            return false;
        }
        at += sizeof chunk;
        const std::uint32_t chunk_size = load_le32(chunk + 4);
        if (chunk_size > size - at) {
            error = text_of("sample file %s %s a chunk runs past the end of the file", name.c_str(), not_wave);
            return false;
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            unsigned char fmt[16];
            if (chunk_size < sizeof fmt || std::fread(fmt, 1, sizeof fmt, f) != sizeof fmt) {
                error = text_of("sample file %s %s its fmt chunk is too short", name.c_str(), not_wave);
                return false;
            }
            const unsigned format = load_le16(fmt);
            const unsigned channels = load_le16(fmt + 2);
            const std::uint32_t rate = load_le32(fmt + 4);
            const unsigned bits = load_le16(fmt + 14);
            if (format != 1) {
                error = text_of("sample file %s %s its samples are not PCM (format %lld)", name.c_str(), not_wave,
                                static_cast<long long>(format));
                return false;
            }
            if (channels != 1) {
                error = text_of("sample file %s %s %lld channels, not mono", name.c_str(), not_wave,
                                static_cast<long long>(channels));
                return false;
            }
            if (bits != 8) {
                error = text_of("sample file %s %s %lld-bit samples, not 8-bit", name.c_str(), not_wave,
                                static_cast<long long>(bits));
                return false;
            }
            if (rate != wave_rate && rate != plain_wave_rate) {
                error = text_of("sample file %s %s a rate of %lld Hz, not %lld or %lld Hz", name.c_str(), not_wave,
                                static_cast<long long>(rate), static_cast<long long>(wave_rate),
                                static_cast<long long>(plain_wave_rate));
                return false;
            }
            have_format = true;
            at += sizeof fmt;
            const std::uint64_t rest = chunk_size - sizeof fmt + (chunk_size & 1u);
            if (std::fseek(f, static_cast<long>(rest), SEEK_CUR) != 0) {
                error = text_of("sample file %s %s its fmt chunk cannot be skipped", name.c_str(), not_wave);
                return false;
            }
            at += rest;
            continue;
        }
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (!have_format) {
                error = text_of("sample file %s %s the data chunk comes before the fmt chunk", name.c_str(), not_wave);
                return false;
            }
            if (chunk_size > most) {
                error = too_many_sample_bytes(name, chunk_size, most);
                return false;
            }
            bytes.resize(chunk_size);
            if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
                error = changed_while_read(name);
                return false;
            }
            // 8-bit PCM is unsigned around 128; the module's bytes are signed.
            for (std::uint8_t& b : bytes)
                b = static_cast<std::uint8_t>(b ^ 0x80u);
            return true;
        }
        const std::uint64_t skip = chunk_size + (chunk_size & 1u);
        if (std::fseek(f, static_cast<long>(skip), SEEK_CUR) != 0) {
            error = text_of("sample file %s %s a chunk cannot be skipped", name.c_str(), not_wave);
            return false;
        }
        at += skip;
    }
}
