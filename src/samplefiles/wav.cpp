#include "samplefiles/wav.h"

#include <cstring>

#include "misc/binio.h"
#include "misc/fatal.h"
#include "samplefiles/sample_files.h"

namespace {

constexpr char software_name[] = "Brindlemaker v0.00";
static_assert(sizeof software_name == 19, "ISFT counts the name and its terminator");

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

} // namespace

std::FILE* wav_open(const sample_info& record, std::uint32_t rate, bool info)
{
    if (record.filename.empty())
        fatal("No filename specified for .wav write");
    std::FILE* out = open_sample_output(record.filename, open_message::wave_file);

    const std::uint32_t data_bytes = emitted_bytes(record);
    const std::uint32_t list_bytes = list_size(record, info);
    write_long_le(out, fourcc("RIFF"));
    write_long_le(out, list_bytes + even(data_bytes) + 16 + 20);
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
