/*
 * Collects the song name, instrument records, song table and tag in one byte vector and writes it
 * as a single block, then sends the patterns, sample data and excess bytes after it in that order.
 * The instrument count of the header governs both the records and the sample data, so the image
 * must hold an entry for each instrument.
 */
#include "modwriter/mod_writer.h"

#include <algorithm>
#include <string>
#include <vector>

#include "misc/binio.h"

namespace {

// A text in a field of `size` bytes, padded with zero bytes.
void put_padded(std::vector<std::uint8_t>& out, const std::string& text, std::size_t size)
{
    // A longer text is cut at `size`; one that just fills the field gets no closing zero.
    for (std::size_t k = 0; k < size; ++k)
        out.push_back(k < text.size() ? static_cast<std::uint8_t>(text[k]) : 0);
}

void put_bytes(std::FILE* out, const std::vector<std::uint8_t>& bytes)
{
    write_block(bytes.data(), 1, static_cast<std::uint32_t>(bytes.size()), out);
}

} // namespace

void write_module(std::FILE* out, const mod_image& image)
{
    const module_header& h = image.header;
    std::vector<std::uint8_t> head;
    put_padded(head, h.mod_name, song_name_bytes);
    for (int i = 0; i < h.instruments; ++i) {
        instrument_record r = stored_instrument_record(h.samples[i]);
        // A stored value that the image carries wins over the one worked out from the header.
        r.finetune = image.stored_finetune[i].value_or(r.finetune);
        r.repeat_offset = image.stored_rpt_offset[i].value_or(r.repeat_offset);
        r.repeat_length = image.stored_rpt_length[i].value_or(r.repeat_length);
        // Kept as an offset, since the resize may move the bytes.
        const std::size_t at = head.size();
        head.resize(at + instrument_record::size);
        r.to_bytes(head.data() + at);
    }
    song_table_record table;
    table.length = h.num_patterns_in_song;
    table.restart = h.end_jump_pos;
    std::copy(std::begin(h.pattern_table), std::end(h.pattern_table), table.order);
    const std::size_t at = head.size();
    head.resize(at + song_table_record::size);
    table.to_bytes(head.data() + at);
    put_padded(head, h.mod_tag, static_cast<std::size_t>(h.tag_length));
    put_bytes(out, head);

    // With 4 channels, 1024 zero bytes stand in for a pattern held as an empty vector.
    const std::vector<std::uint8_t> empty_pattern(static_cast<std::size_t>(256 * (h.channels & 0xFF)), 0);
    for (const std::vector<std::uint8_t>& pattern : image.patterns)
        put_bytes(out, pattern.empty() ? empty_pattern : pattern);
    for (int i = 0; i < h.instruments; ++i)
        put_bytes(out, image.sample_data[i]);
    put_bytes(out, image.excess);
}
