// The sample data pass: places every instrument's data behind the patterns,
// reads it in chunks of at most 4096 bytes and hands the chunks to the sink
// of the chosen sample format.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "listing/listing.h"
#include "listing/text_out.h"
#include "misc/binio.h"
#include "misc/byte_text.h"
#include "misc/fatal.h"
#include "notation/keywords.h"
#include "reader/reader.h"
#include "samplefiles/sample_codecs.h"
#include "wholefile/whole_file.h"

namespace {

constexpr std::uint32_t chunk_bytes = 4096;
constexpr std::uint32_t values_per_line = 16;

// What sample_out_begin saved for the sample in progress.
struct sink_state {
    sample_format format = sample_format::internal;
    sample_info record;
    std::FILE* out = nullptr;
};

sink_state sink;

std::FILE* internal_begin(const sample_info&, std::uint32_t byte_count, std::int16_t index)
{
    std::string text;
    if (mod.verbose >= 1) {
        text.append("\n// Data for Sample # ");
        append_number(text, index);
        text.append(", bytes: ");
        append_number(text, byte_count);
        text.push_back('\n');
    }
    append_assume_line(text, kw::sample, index);
    text.push_back(' ');
    text.append(kw::sample_data);
    text.append(" = {\n");
    flush_text(text);
    return nullptr;
}

// Lines of 16 values, the grouping starting afresh with every chunk.
void internal_write(std::FILE*, const unsigned char* bytes, std::uint32_t count)
{
    // Room for the lines of one chunk: 16 values of at most 6 characters
    // and a line end each. Pieces of a chunk's size keep the grouping of a
    // longer write, since a chunk holds whole lines.
    static_assert(chunk_bytes % values_per_line == 0);
    char text[chunk_bytes / values_per_line * (values_per_line * 6 + 1)];
    while (count > 0) {
        const std::uint32_t n = std::min(count, chunk_bytes);
        char* at = text;
        for (std::uint32_t line = 0; line < n; line += values_per_line) {
            at = put_byte_texts(at, listing_byte_texts, bytes + line, std::min(values_per_line, n - line));
            *at++ = '\n';
        }
        std::fwrite(text, 1, static_cast<std::size_t>(at - text), stdout);
        bytes += n;
        count -= n;
    }
}

void internal_end(std::FILE*, const sample_info&) { std::fputs(" }\n", stdout); }

} // namespace

// The listing's own sink for internal, every other format's from its codec.
void sample_out_begin(sample_format format, sample_info record, std::uint32_t byte_count, std::int16_t index)
{
    sink.format = format;
    sink.record = std::move(record);
    sink.out = format == sample_format::internal ? internal_begin(sink.record, byte_count, index)
                                                 : codec_of(format).begin(sink.record);
}

void sample_out_write(const unsigned char* bytes, std::uint32_t count)
{
    if (count == 0)
        return;
    if (sink.format == sample_format::internal)
        internal_write(sink.out, bytes, count);
    else
        codec_of(sink.format).write(sink.out, bytes, count);
}

void sample_out_end()
{
    if (sink.format == sample_format::internal)
        internal_end(sink.out, sink.record);
    else
        codec_of(sink.format).end(sink.out, sink.record);
    if (sink.out != nullptr) {
        std::FILE* done = sink.out;
        sink.out = nullptr;
        close_sample_file(done);
    }
}

void sample_out_reset()
{
    if (sink.out != nullptr)
        std::fclose(sink.out);
    discard_sample_file();
    sink = sink_state{};
}

void dis_samples(std::FILE* input, sample_format format)
{
    std::vector<unsigned char> buffer;
    try {
        buffer.resize(chunk_bytes);
    } catch (const std::bad_alloc&) {
        fatal("Out of Memory for sample buffer");
    }

    place_samples();

    // A whole-sample format reads from the data's start, two bytes before
    // data_offset; the others from data_offset, past the first word.
    const bool whole = format_record(format).whole_sample;
    for (int i = 0; i < mod.instruments; ++i) {
        const sample_info& s = mod.samples[i];
        if (s.length == 0)
            continue;
        const std::uint32_t start = whole ? s.data_offset - 2 : s.data_offset;
        if (std::fseek(input, static_cast<long>(start), SEEK_SET) != 0)
            fatal("Badly formed MOD file: cant seek to sample data at %lu", static_cast<unsigned long>(start));
        std::uint32_t remainder = whole ? whole_sample_bytes(s) : emitted_bytes(s);
        sample_out_begin(format, s, remainder, static_cast<std::int16_t>(i));
        while (remainder > 0) {
            const std::uint32_t n = remainder < chunk_bytes ? remainder : chunk_bytes;
            read_block(buffer.data(), 1, n, input);
            sample_out_write(buffer.data(), n);
            remainder -= n;
        }
        sample_out_end();
    }
}
