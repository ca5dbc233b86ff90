/*
 * Decides which stored bytes of a listing go into the module, by passing them through the reader's
 * own interpretation and comparing the outcome with the listed values. The words and bytes that
 * affect the file's size are settled together first, since each can change how the reader divides
 * the file into patterns and samples; the other lines are then judged one by one. That second step
 * compares with the image's records, so these must already hold the listed values and the chosen
 * lengths. A refused line leaves the listed value standing and costs a warning, not the run.
 */
#include "listreader/stored_lines.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

#include "notation/keywords.h"
#include "notation/note_text.h"
#include "reader/repairs.h"
#include "reader/stored_forms.h"
#include "reader/tags.h"

namespace {

// The module counts sample lengths in 16-bit words, while the listing's data is held in bytes.
std::size_t data_words(const listed_instrument& s) { return s.data.size() / 2; }

// Turns the words of a loop into the byte counts a listing shows: offset 3 and length 4 give
// 'repeat_offset 6 repeat_length 8'. Widening before doubling keeps 65535 words from overflowing.
std::string loop_text(std::uint16_t rpt_offset, std::uint16_t rpt_length)
{
    // A length of zero means no loop whatever the offset holds, so the offset is not shown.
    if (rpt_length == 0)
        return "no loop";
    return text_of("'repeat_offset %lld repeat_length %lld'", 2 * static_cast<long long>(rpt_offset),
                   2 * static_cast<long long>(rpt_length));
}

} // namespace

// This only reports. The caller does the dropping, by leaving the image as it is or by clearing
// the flag that selects the line.
void stale(diagnostics& d, int line, const char* keyword, const std::string& why)
{
    report_warning(d, line, "%s does not agree with the listing: %s; the line is dropped, the listing's value is written",
                   keyword, why.c_str());
}

// The change is tried on a copy of the note, and the pattern is touched only once the two texts
// have proved equal. Four bytes must exist at `at`; nothing here checks it.
bool stored_effect_agrees(std::vector<std::uint8_t>& pattern, std::size_t at, int row, int effect, int parameter,
                          int song_length, std::string& listed, std::string& carried)
{
    // The texts are compared whole, so whatever the caller's strings held before must go first.
    listed.clear();
    carried.clear();
    note_item shown;
    shown.row = row;
    std::copy(pattern.begin() + static_cast<std::ptrdiff_t>(at), pattern.begin() + static_cast<std::ptrdiff_t>(at) + 4,
              std::begin(shown.bytes));
    note_item stored = shown;
    set_note_effect(stored.bytes, effect, parameter);
    append_note_text(listed, shown, song_length);
    append_note_text(carried, stored, song_length);
    // Equal texts are not enough: a note that comes out empty with the stored effect is refused
    // too, and the pattern keeps its bytes.
    if (listed != carried || note_is_empty(stored.bytes))
        return false;
    std::copy(std::begin(stored.bytes), std::end(stored.bytes), pattern.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

void effect_disagrees(diagnostics& d, int line, const std::string& listed, const std::string& carried)
{
    stale(d, line, kw::stored_effect,
          text_of("brindle lists its note as %s, the track shows %s", carried.c_str(), listed.c_str()));
}

bool has_stored_lines(const listed_instrument& s)
{
    // Tested against zero, not for being positive: resolve_stored_sizes negates the number of a
    // line it drops, and such a line still counts as carried.
    return s.stored_name_line != 0 || s.stored_length_line != 0 || s.stored_finetune_line != 0 ||
           s.stored_volume_line != 0 || s.stored_repeat_line != 0 || s.stored_first_word_line != 0;
}

// Adds up the size the file would have, hands it to read_sizes with the length words, and accepts
// the choice only if that reading gives back the listing's patterns and data lengths. Nothing is
// changed, so it can be called again after each line dropped.
bool sizes_agree(const listed_module& m, const stored_sizes& z, std::size_t patterns)
{
    const std::uint64_t header = static_cast<std::uint64_t>(tag_at(m.instruments)) + (m.tag_line != 0 ? 4u : 0u);
    // Each channel takes 256 bytes of a pattern, so four channels make 1024.
    const std::uint64_t pattern_size = 256u * static_cast<std::uint64_t>(m.channels & 0xFF);
    std::uint16_t lengths[max_instruments] = {};
    int zeroed = 0;
    int zeroed_with_bytes = 0;
    std::uint64_t size = header + pattern_size * patterns;
    for (int i = 0; i < m.instruments; ++i) {
        const listed_instrument& s = m.samples[i];
        // Without a line the writer stores the data's words.
        const std::size_t word = z.length[i] ? s.stored_length : data_words(s);
        size += s.data.size();
        // A length of one word stands for an empty instrument: its entry in `lengths` stays 0 and
        // it is only counted. Its two bytes add to the file's size only where the choice says they
        // are present.
        if (word == 1) {
            ++zeroed;
            if (z.zeroed_bytes[i]) {
                size += 2;
                ++zeroed_with_bytes;
            }
        } else {
            lengths[i] = static_cast<std::uint16_t>(word);
        }
    }
    if (z.excess)
        size += m.stored_excess.size();
    const size_reading r = read_sizes(size, header, pattern_size, lengths, m.instruments, zeroed);
    // When the reading reports a truncated file, its pattern count must be one below the
    // listing's: for 10 patterns, 9 with truncation agrees and 10 with truncation does not.
    if (r.too_short || r.count_out_of_range || r.pattern_count + (r.truncated ? 1u : 0u) != patterns)
        return false;
    for (int i = 0; i < m.instruments; ++i) {
        // `missing` is in bytes and falls on a single instrument. A stored length of 101 words
        // with 2 bytes missing comes to 100, which must be what the listing holds.
        const std::size_t cut = r.truncated && i == r.truncated_sample ? r.missing / 2 : 0;
        if (lengths[i] - cut != data_words(m.samples[i]))
            return false;
    }
    // The reader has one answer for all one-word instruments: their bytes are in the file or they
    // are not. If one of three has its bytes and two do not, no reading fits.
    return zeroed_with_bytes == 0 ? !r.zeroed_in_file : zeroed_with_bytes == zeroed && r.zeroed_in_file;
}

// First each line is checked against its own instrument, then the survivors are checked together.
// Dropping a line here clears its flag and negates its line number, so that later tests for a
// positive number pass over it.
stored_sizes resolve_stored_sizes(listed_module& m, diagnostics& d, std::size_t patterns)
{
    stored_sizes z;
    bool any = false;
    for (int i = 0; i < m.instruments; ++i) {
        listed_instrument& s = m.samples[i];
        const std::size_t n = data_words(s);
        // With 100 words of data, stored lengths of 100, 101 and 102 pass; with no data, 0, 1 and
        // 2 pass.
        if (s.stored_length_line > 0) {
            const std::size_t w = s.stored_length;
            // As the data, as an instrument stored as one word (empty), or
            // as one cut by the truncation repair, a word or two longer.
            if (w == n || (n == 0 && w == 1) || (w >= 2 && (w == n + 1 || w == n + 2))) {
                z.length[i] = true;
                // A length equal to the data's changes nothing in the file's size, so it alone
                // does not call for the joint check.
                any = any || w != n;
            } else {
                stale(d, s.stored_length_line, kw::stored_length,
                      text_of("the instrument holds %lld words of data", static_cast<long long>(n)));
                s.stored_length_line = -s.stored_length_line;
            }
        }
        // This relies on the length having been settled just above: the two bytes can be kept only
        // beside an accepted stored length of one word.
        if (s.stored_first_word_line > 0 && s.data.empty()) {
            if (z.length[i] && s.stored_length == 1) {
                z.zeroed_bytes[i] = true;
                any = true;
            } else {
                stale(d, s.stored_first_word_line, kw::stored_first_word, "the instrument has no sample data");
                s.stored_first_word_line = -s.stored_first_word_line;
            }
        }
    }
    // Excess bytes have no instrument to be measured against, so only the joint check can refuse
    // them.
    if (m.stored_excess_line > 0) {
        z.excess = true;
        any = true;
    }
    if (!any)
        return z;
    const char* why = "a module stored so would read with other patterns or samples of other lengths";
    // Each stage drops one kind of line for all instruments at once: lengths longer than the data,
    // then the two bytes, then the excess, then one-word lengths. The check runs again before each
    // stage, so later kinds survive if the earlier drops suffice. The two bytes must go before the
    // one-word lengths they depend on.
    for (int stage = 0; stage < 4 && !sizes_agree(m, z, patterns); ++stage) {
        for (int i = 0; i < m.instruments; ++i) {
            listed_instrument& s = m.samples[i];
            const bool cut = z.length[i] && s.stored_length >= 2 && s.stored_length != data_words(s);
            if ((stage == 0 && cut) || (stage == 3 && z.length[i] && s.stored_length == 1)) {
                z.length[i] = false;
                stale(d, s.stored_length_line, kw::stored_length, why);
                s.stored_length_line = -s.stored_length_line;
            }
            if (stage == 1 && z.zeroed_bytes[i]) {
                z.zeroed_bytes[i] = false;
                stale(d, s.stored_first_word_line, kw::stored_first_word, why);
                s.stored_first_word_line = -s.stored_first_word_line;
            }
        }
        if (stage == 2 && z.excess) {
            // This drop is recorded in the flag alone; the line number keeps its sign.
            z.excess = false;
            stale(d, m.stored_excess_line, kw::stored_excess, why);
        }
    }
    return z;
}

// Each line stands or falls alone. An accepted name or volume replaces the record's own, while
// finetune and repeat words go into separate arrays of the image, leaving the record's values as
// listed.
void use_stored_instrument(listed_instrument& s, int i, diagnostics& d, mod_image& image)
{
    sample_info& r = image.header.samples[i];
    if (s.stored_name_line > 0) {
        // The name ends at its first zero byte or, if it has none, at the end of the array, hence
        // the bounded length. Bytes after the zero are not compared but are kept with an accepted
        // name.
        const std::string_view shown(s.stored_name.data(), strnlen(s.stored_name.data(), s.stored_name.size()));
        // A name on one line may also come before its stored bytes.
        const bool as_listed =
            s.name_as_stored || (shown.find('\n') == std::string_view::npos && line_shows_piece(s.name, shown));
        // Where the block has no name line, the stored name must show as empty too.
        if (s.name_line > 0 ? as_listed : shown.empty())
            r.name = s.stored_name;
        else
            stale(d, s.stored_name_line, kw::stored_name,
                  text_of("it holds the name %s, the block shows %s", quoted(shown).c_str(), quoted(s.name).c_str()));
    }
    // An instrument without data shows none of these.
    const bool shown = r.length != 0;
    // The comparison is between values as read, so different stored bytes can pass for the same
    // finetune. Without data there is nothing to contradict, and the byte is taken unchecked.
    if (s.stored_finetune_line > 0) {
        if (!shown || finetune_of(s.stored_finetune) == r.finetune)
            image.stored_finetune[i] = s.stored_finetune;
        else
            stale(d, s.stored_finetune_line, kw::stored_finetune,
                  text_of("brindle reads it as finetune %lld, the block shows %lld",
                          static_cast<long long>(finetune_of(s.stored_finetune)), static_cast<long long>(r.finetune)));
    }
    if (s.stored_volume_line > 0) {
        if (!shown || volume_of(s.stored_volume) == r.volume)
            r.volume = s.stored_volume;
        else
            stale(d, s.stored_volume_line, kw::stored_volume,
                  text_of("brindle reads it as volume %lld, the block shows %lld",
                          static_cast<long long>(volume_of(s.stored_volume)), static_cast<long long>(r.volume)));
    }
    if (s.stored_repeat_line > 0) {
        std::uint16_t offset = 0;
        std::uint16_t length = 0;
        if (shown) {
            // Read against the stored length, then fitted to the data when
            // the truncation repair shortened the instrument.
            const repeat_reading read = read_repeat(r.stored_length, s.stored_rpt_offset, s.stored_rpt_length);
            offset = read.rpt_offset;
            length = read.rpt_length;
            // A record stored as 101 words but holding 100 had its loop read against 101, so the
            // loop must be fitted to 100 before it can match the block's.
            if (r.stored_length != r.length)
                fit_repeat_to_cut(r.length, offset, length);
        }
        // Two loops of length zero agree whatever their offsets, as neither shows. The raw words
        // are what is kept, not the fitted ones used for comparing.
        if (!shown || (length == r.rpt_length && (length == 0 || offset == r.rpt_offset))) {
            image.stored_rpt_offset[i] = s.stored_rpt_offset;
            image.stored_rpt_length[i] = s.stored_rpt_length;
        } else {
            stale(d, s.stored_repeat_line, kw::stored_repeat,
                  text_of("brindle reads it as %s, the block shows %s", loop_text(offset, length).c_str(),
                          loop_text(r.rpt_offset, r.rpt_length).c_str()));
        }
    }
}

void use_stored_header(listed_module& m, diagnostics& d, std::size_t patterns, mod_image& image)
{
    module_header& h = image.header;
    if (m.stored_mod_name_line > 0) {
        const std::string_view shown(m.stored_mod_name.data(),
                                     strnlen(m.stored_mod_name.data(), m.stored_mod_name.size()));
        int refused = -1;
        // The whole field is searched, past the first zero byte as well, since a refused byte
        // hidden there counts too. The first one found is kept for the message.
        for (const char ch : m.stored_mod_name) {
            const auto b = static_cast<unsigned char>(ch);
            if (refused < 0 && b != 0 && (b < 0x20 || b > 0x7E))
                refused = b;
        }
        if (refused >= 0)
            stale(d, m.stored_mod_name_line, kw::stored_mod_name,
                  text_of("it holds the byte 0x%x, which brindle refuses in a song name", static_cast<unsigned>(refused)));
        else if (shown != m.mod_name)
            stale(d, m.stored_mod_name_line, kw::stored_mod_name,
                  text_of("it holds the song name %s, the mod_name line shows %s", quoted(shown).c_str(),
                          quoted(m.mod_name).c_str()));
        else
            h.mod_name = m.stored_mod_name;
    }
    if (m.stored_tag_line > 0) {
        // A mod_tag line with an empty tag contradicts nothing, so any stored tag is taken;
        // otherwise the two must be identical.
        if (m.tag_line == 0)
            stale(d, m.stored_tag_line, kw::stored_mod_tag, "the listing has no mod_tag line, so the module has no tag");
        else if (m.mod_tag.empty() || m.mod_tag == m.stored_tag)
            h.mod_tag = m.stored_tag;
        else
            stale(d, m.stored_tag_line, kw::stored_mod_tag,
                  text_of("it holds the tag %s, the mod_tag line shows %s", quoted(m.stored_tag).c_str(),
                          quoted(m.mod_tag).c_str()));
    }
    const auto song_length = static_cast<long long>(m.order.size());
    if (m.stored_restart_line > 0) {
        const int r = m.stored_restart;
        // A restart that would be listed must have its own line. In a song of 20 positions, a
        // stored 5 without an end_jump_pos line is refused, while 25 or 127 is kept, as neither
        // would be listed.
        const bool listed = r <= 126 && r < song_length;
        if (m.restart_line > 0 && r != m.restart)
            stale(d, m.stored_restart_line, kw::stored_end_jump_pos,
                  text_of("the end_jump_pos line says %lld", static_cast<long long>(m.restart)));
        else if (m.restart_line <= 0 && listed)
            stale(d, m.stored_restart_line, kw::stored_end_jump_pos,
                  text_of("brindle would list it as 'end_jump_pos %lld'", static_cast<long long>(r)));
        else
            h.end_jump_pos = m.stored_restart;
    }
    if (m.stored_order_line > 0) {
        const std::vector<std::uint8_t>& tail = m.stored_order_tail;
        const auto past = std::find_if(tail.begin(), tail.end(), [&](std::uint8_t p) { return p >= patterns; });
        // The tail must fill the table exactly from the song's end, which also keeps the copy
        // below within the table. A song longer than the table gives a negative difference, which
        // no tail size equals.
        if (static_cast<long long>(tail.size()) != song_table_entries - song_length)
            stale(d, m.stored_order_line, kw::stored_order_tail,
                  text_of("it holds %lld entries, the song of %lld positions leaves %lld",
                          static_cast<long long>(tail.size()), song_length,
                          static_cast<long long>(song_table_entries - song_length)));
        else if (past != tail.end())
            stale(d, m.stored_order_line, kw::stored_order_tail,
                  text_of("it names pattern %lld, the module holds patterns 0 to %lld", static_cast<long long>(*past),
                          static_cast<long long>(patterns) - 1));
        else
            std::copy(tail.begin(), tail.end(), h.pattern_table + song_length);
    }
    // The stored effects that waited for the song's length.
    for (const deferred_effect& e : m.deferred_effects) {
        std::string listed;
        std::string carried;
        // The bound is tested first because it guards the index; an effect for a pattern beyond it
        // is passed over without a warning. An accepted effect changes the listing's pattern in
        // `m`, not the image passed in.
        if (e.pattern < patterns &&
            !stored_effect_agrees(m.patterns[e.pattern], e.at, e.row, e.effect, e.parameter, static_cast<int>(song_length),
                                  listed, carried))
            effect_disagrees(d, e.line, listed, carried);
    }
}
