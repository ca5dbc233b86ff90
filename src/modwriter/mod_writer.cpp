#include "modwriter/mod_writer.h"

#include <algorithm>
#include <string>
#include <vector>

#include "misc/binio.h"

namespace {

void put_word_be(std::vector<std::uint8_t>& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// A text in a field of `size` bytes, padded with zero bytes.
void put_padded(std::vector<std::uint8_t>& out, const std::string& text, std::size_t size)
{
    for (std::size_t k = 0; k < size; ++k)
        out.push_back(k < text.size() ? static_cast<std::uint8_t>(text[k]) : 0);
}

void put_bytes(std::FILE* out, const std::vector<std::uint8_t>& bytes)
{
    write_block(bytes.data(), 1, static_cast<std::uint32_t>(bytes.size()), out);
}

} // namespace

stored_repeat stored_repeat_of(const sample_info& s)
{
    if (s.rpt_length != 0)
        return {s.rpt_offset, static_cast<std::uint16_t>(s.rpt_length + 1)};
    // The reader keeps a stored length of 1 as a loop when the sample ends
    // one word after it (the loop of a tracker that stores its length as
    // the reader counts it); 0 is no loop in every reading.
    const bool reads_as_loop = std::uint32_t{s.stored_length} == std::uint32_t{s.rpt_offset} + 2;
    return {s.rpt_offset, static_cast<std::uint16_t>(reads_as_loop ? 0 : 1)};
}

void write_module(std::FILE* out, const mod_image& image)
{
    const mod_state& h = image.header;
    std::vector<std::uint8_t> head;
    put_padded(head, h.mod_name, song_name_bytes);
    for (int i = 0; i < h.instruments; ++i) {
        const sample_info& s = h.samples[i];
        put_padded(head, s.name, sample_name_bytes);
        put_word_be(head, s.stored_length);
        head.push_back(stored_finetune(s.finetune));
        head.push_back(s.volume);
        const stored_repeat repeat = stored_repeat_of(s);
        put_word_be(head, repeat.offset);
        put_word_be(head, repeat.length);
    }
    head.push_back(h.num_patterns_in_song);
    head.push_back(h.end_jump_pos);
    head.insert(head.end(), std::begin(h.pattern_table), std::end(h.pattern_table));
    put_padded(head, h.mod_tag, static_cast<std::size_t>(h.tag_length));
    put_bytes(out, head);

    const std::vector<std::uint8_t> empty_pattern(static_cast<std::size_t>(256 * (h.channels & 0xFF)), 0);
    for (const std::vector<std::uint8_t>& pattern : image.patterns)
        put_bytes(out, pattern.empty() ? empty_pattern : pattern);
    for (int i = 0; i < h.instruments; ++i)
        put_bytes(out, image.sample_data[i]);
}
