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

sample_info listed_record(const sample_info& shown, std::uint16_t stored_length)
{
    sample_info r;
    r.name = shown.name;
    r.stored_length = stored_length;
    if (shown.length != 0) {
        r.length = shown.length;
        r.finetune = shown.finetune;
        r.volume = shown.volume;
        // Without a loop the listing shows no offset either.
        r.rpt_offset = shown.rpt_length != 0 ? shown.rpt_offset : 0;
        r.rpt_length = shown.rpt_length;
    }
    return r;
}

stored_record stored_record_of(const sample_info& s)
{
    return {s.stored_length, stored_finetune(s.finetune), s.volume, stored_repeat_of(s)};
}

void write_module(std::FILE* out, const mod_image& image)
{
    const mod_state& h = image.header;
    std::vector<std::uint8_t> head;
    put_padded(head, h.mod_name, song_name_bytes);
    for (int i = 0; i < h.instruments; ++i) {
        const sample_info& s = h.samples[i];
        put_padded(head, s.name, sample_name_bytes);
        const stored_record r = stored_record_of(s);
        put_word_be(head, r.length);
        head.push_back(image.stored_finetune[i].value_or(r.finetune));
        head.push_back(r.volume);
        put_word_be(head, image.stored_rpt_offset[i].value_or(r.repeat.offset));
        put_word_be(head, image.stored_rpt_length[i].value_or(r.repeat.length));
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
    put_bytes(out, image.excess);
}
