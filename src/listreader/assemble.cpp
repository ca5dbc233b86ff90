#include "listreader/assemble.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "listreader/sample_input.h"
#include "listreader/stored_lines.h"
#include "notation/keywords.h"
#include "notation/note_text.h"
#include "reader/repairs.h"
#include "reader/stored_forms.h"
#include "reader/tags.h"

namespace {

// An instrument's sample data, from its block or its file: the stored bytes,
// first word included.
// Under --convert: the file read or converted, its loop moved to the
// positions of the whole sample; a converted file's odd length padded with
// a zero byte, and what it was and became said.
bool read_or_convert(listed_instrument& s, int i, diagnostics& d, const sample_conversion& how,
                     std::vector<std::uint8_t>& bytes, source_file& identity, std::string& error)
{
    const sample_format format = s.format->format;
    sample_reading reading;
    if (!read_or_convert_sample_input(s.filename, format, most_sample_bytes(format), how, reading, identity, error))
        return false;
    bytes = std::move(reading.bytes);
    s.converted = reading.converted;
    if (s.converted) {
        if (bytes.size() % 2 != 0)
            bytes.push_back(0);
        report_note(d, s.filename_line,
                    "sample file %s (instrument %d): %s, converted to 8-bit mono at %lu Hz, %zu bytes",
                    s.filename.c_str(), i, reading.was.c_str(), static_cast<unsigned long>(how.rate), bytes.size());
        if (reading.clipped == 1)
            report_warning(d, s.filename_line,
                           "sample file %s (instrument %d): 1 sample lies beyond the 8-bit range and is clipped",
                           s.filename.c_str(), i);
        else if (reading.clipped != 0)
            report_warning(d, s.filename_line,
                           "sample file %s (instrument %d): %llu samples lie beyond the 8-bit range and are clipped",
                           s.filename.c_str(), i, static_cast<unsigned long long>(reading.clipped));
    }
    // A file without the first word holds the data after it.
    const std::uint64_t first = format_record(format).whole_sample ? 0 : 2;
    s.file_loop = reading.loop;
    s.file_loop.start += first;
    s.file_loop.end += first;
    return true;
}

bool instrument_data(listed_instrument& s, int i, diagnostics& d, assembled_module& out,
                     const sample_conversion* conversion)
{
    if (s.format != nullptr || s.filename_line != 0) {
        if (s.data_line != 0) {
            report_error(d, s.data_line, "instrument %d has a sample file and sample data in the listing", i);
            return false;
        }
        if (s.format == nullptr || s.filename_line == 0) {
            report_error(d, std::abs(s.format_line != 0 ? s.format_line : s.filename_line),
                         "instrument %d: expected both 'sample_format F' and 'sample_filename NAME'", i);
            return false;
        }
        const bool whole = s.format->whole_sample;
        std::vector<std::uint8_t> bytes;
        source_file identity;
        std::string error;
        const bool read =
            conversion != nullptr
                ? read_or_convert(s, i, d, *conversion, bytes, identity, error)
                : read_sample_input(s.filename, s.format->format, most_sample_bytes(s.format->format), bytes, identity,
                                    error);
        if (!identity.name.empty())
            out.sample_files.push_back(identity);
        if (!read) {
            report_error(d, s.filename_line, "%s (instrument %d)", error.c_str(), i);
            return false;
        }
        if (bytes.size() % 2 != 0) {
            report_error(
                d, s.filename_line,
                "sample file %s holds an odd number of bytes, %zu: an instrument holds whole words (instrument %d)",
                s.filename.c_str(), bytes.size(), i);
            return false;
        }
        if (whole && bytes.empty()) {
            report_error(d, s.filename_line,
                         "sample file %s holds no data (instrument %d): a file of the whole sample holds its first "
                         "word at least",
                         s.filename.c_str(), i);
            return false;
        }
        if (whole) {
            s.data = std::move(bytes);
        } else {
            s.data.assign(2, 0);
            s.data.insert(s.data.end(), bytes.begin(), bytes.end());
        }
        return true;
    }
    if (s.data_line == 0)
        return true;
    if (s.data_block_line == 0) {
        report_error(d, s.data_line, "instrument %d: expected 'sample_data = {' after 'assume sample %d'", i, i);
        return false;
    }
    if (s.data.size() % 2 != 0) {
        report_error(d, s.data_block_line,
                     "instrument %d has an odd number of sample values, %zu: an instrument holds whole words", i,
                     s.data.size() - 2);
        return false;
    }
    return !s.data_too_long;
}

// Under --convert, a listing's loop that does not fit the converted data:
// dropped with a warning when the file holds no loop, and replaced without
// the error of a loop past the end when it does, also in a file taken byte
// for byte (one without a loop is taken as without --convert: the error
// stands).
void fit_listed_loop(listed_instrument& s, int i, std::size_t words, diagnostics& d)
{
    if ((!s.converted && !s.file_loop.present) || s.repeat_line <= 0 ||
        s.repeat_offset / 2 + s.repeat_length / 2 < static_cast<long long>(words))
        return;
    if (!s.file_loop.present)
        report_warning(d, s.repeat_line,
                       "the loop of instrument %d, 'repeat_offset %lld repeat_length %lld', does not fit its converted "
                       "sample file %s of %zu bytes and is dropped",
                       i, s.repeat_offset, s.repeat_length, s.filename.c_str(), 2 * words);
    s.listed_loop_dropped = true;
    s.repeat_line = -s.repeat_line;
    if (s.stored_repeat_line > 0)
        s.stored_repeat_line = -s.stored_repeat_line;
}

// The stored repeat words that the writer writes for the record.
stored_repeat written_repeat(const mod_image& image, int i)
{
    const stored_repeat chosen = stored_repeat_of(image.header.samples[i]);
    return {image.stored_rpt_offset[i].value_or(chosen.offset), image.stored_rpt_length[i].value_or(chosen.length)};
}

// A loop in a message: the listing's text and the stored words, or the
// listing's loop as listed when it did not fit.
std::string stored_loop_text(const listed_instrument& s, bool as_listed, const sample_info& r, stored_repeat words)
{
    if (as_listed)
        return text_of("'repeat_offset %lld repeat_length %lld'", s.repeat_offset, s.repeat_length);
    const std::string shown = r.rpt_length == 0 ? "no loop"
                                                : text_of("'repeat_offset %lld repeat_length %lld'",
                                                          2LL * r.rpt_offset, 2LL * r.rpt_length);
    return text_of("%s (stored %u %u)", shown.c_str(), unsigned{words.offset}, unsigned{words.length});
}

// Two loops of an instrument of `length` words, as stored words, that
// players play the same: a loop past the end that the listing's record
// stores is cut in brindle's files, which hold the loop as played.
bool same_played_loop(std::uint16_t length, stored_repeat a, stored_repeat b)
{
    const played_loop x = played_repeat(length, a.offset, a.length);
    const played_loop y = played_repeat(length, b.offset, b.length);
    return x.words == y.words && (x.words == 0 || x.offset == y.offset);
}

// Under --convert, the loop that the sample file holds, frames [s, e) of
// the whole sample, as the stored words offset s / 2 and length e / 2 -
// s / 2 (a loop of one word or less is none), replacing the listing's loop
// where the words differ and play otherwise.
void use_file_loop(listed_instrument& s, int i, diagnostics& d, mod_image& image)
{
    if (!s.file_loop.present)
        return;
    sample_info& r = image.header.samples[i];
    const stored_repeat listed = written_repeat(image, i);
    const auto offset = static_cast<std::uint16_t>(s.file_loop.start / 2);
    const auto length = static_cast<std::uint16_t>(s.file_loop.end / 2 - offset);
    sample_info file = r;
    if (length > 1) {
        const repeat_reading read = read_repeat(r.length, offset, length);
        file.rpt_offset = read.rpt_offset;
        file.rpt_length = read.rpt_length;
    } else {
        file.rpt_offset = 0;
        file.rpt_length = 0;
    }
    const stored_repeat words = length > 1 ? stored_repeat{offset, length} : stored_repeat_of(file);
    if (!s.listed_loop_dropped && same_played_loop(r.length, words, listed))
        return;
    report_warning(d, s.filename_line,
                   "the loop of sample file %s, %s, replaces the listing's, %s (instrument %d)", s.filename.c_str(),
                   stored_loop_text(s, false, file, words).c_str(),
                   stored_loop_text(s, s.listed_loop_dropped, r, listed).c_str(), i);
    s.listed_loop_dropped = false;
    r.rpt_offset = file.rpt_offset;
    r.rpt_length = file.rpt_length;
    image.stored_rpt_offset[i] = words.offset;
    image.stored_rpt_length[i] = words.length;
}

// The loop as the record holds it, in words; the listing gives bytes.
void set_repeat(sample_info& r, const listed_instrument& s, int i, diagnostics& d)
{
    r.rpt_offset = 0;
    r.rpt_length = 0;
    if (s.repeat_line <= 0)
        return;
    const long long n = r.length;
    const long long o = s.repeat_offset / 2;
    const long long l = s.repeat_length / 2;
    if (o + l >= n) {
        report_error(d, s.repeat_line,
                     "the loop of instrument %lld, bytes %lld to %lld, runs past the end of its %lld bytes",
                     static_cast<long long>(i), static_cast<long long>(s.repeat_offset),
                     static_cast<long long>(s.repeat_offset + s.repeat_length + 1), static_cast<long long>(2 * n));
        return;
    }
    r.rpt_offset = static_cast<std::uint16_t>(o);
    r.rpt_length = static_cast<std::uint16_t>(l);
    if (l == 0) {
        report_warning(d, s.repeat_line, "a loop of length 0 is written as given; brindle lists no repeat line for it");
    } else if (s.repeat_offset % 2 != 0 || s.repeat_length % 2 != 0) {
        report_warning(d, s.repeat_line,
                       "odd repeat values are written in whole words; brindle lists them as 'repeat_offset %lld "
                       "repeat_length %lld'",
                       static_cast<long long>(2 * o), static_cast<long long>(2 * l));
    }
}

// A loop that ends one word before its sample's end has no stored form of
// its own: the reader takes such a loop to run to the end. After the
// truncation repair the disassembler lists one, when the last sample was
// cut within its loop's last word; the module is then stored cut the same
// way, the sample a word longer than its data, so that the repair gives the
// listed loop back.
bool needs_cut_last_word(const sample_info& r)
{
    return r.length != 0 && r.rpt_length != 0 && std::uint32_t{r.rpt_offset} + r.rpt_length + 2 == r.length;
}

} // namespace

namespace {

// A 257th pattern: only an exact listing of a module cut short, with the
// stored lengths of the cut, holds one (decided with the sizes).
void refuse_pattern_256(const listed_module& m, diagnostics& d)
{
    report_error(d, m.pattern_lines[max_stored_patterns],
                 "assume pattern 256: a module holds at most 256 patterns, 0 to 255 (brindle lists a 257th only "
                 "after its truncation repair)");
}

} // namespace

void check_lines_read(const listed_module& m, diagnostics& d)
{
    if (m.pattern_lines[max_stored_patterns] != 0 && !m.any_stored_length)
        refuse_pattern_256(m, d);
}

void check_header(const listed_module& m, diagnostics& d, int last_line)
{
    if (m.format_line == 0)
        report_error(d, last_line, "the listing has no 'format mod' line");
    if (m.name_line == 0)
        report_error(d, last_line, "the listing has no mod_name line");
    if (m.order_line == 0)
        report_error(d, last_line, "the listing has no pattern order ('pattern = {')");
    if (m.instruments_line <= 0)
        return;  // the checks below need it (and without it no block was read)
    check_lines_read(m, d);
    // Said only of a listing that tried none: a refused assume pattern line
    // has said what is wrong already.
    if (std::none_of(m.pattern_lines.begin(), m.pattern_lines.end(), [](int l) { return l != 0; }) &&
        !m.pattern_block_refused)
        report_error(d, last_line, "the listing has no pattern blocks: one made with -np cannot be assembled");
    if (m.tag_line != 0 && !m.mod_tag.empty()) {
        const known_tag* tag = find_known_tag(m.mod_tag.c_str());
        const int other_channels = tag == nullptr ? other_tag_channels(m.mod_tag.c_str()) : 0;
        if (other_channels != 0)
            report_warning(d, m.tag_line,
                           "the tag %s is written as given; brindle reads the module with -t or with -c %d -i 31",
                           quoted(m.mod_tag).c_str(), other_channels);
        else if (tag == nullptr)
            report_warning(
                d, m.tag_line,
                "the tag %s is written as given; brindle does not know it and reads the module only with -c and -i",
                quoted(m.mod_tag).c_str());
        // The channel count the tag stands for, as brindle reads it.
        const long long stands_for = tag != nullptr ? tag->channels : other_channels;
        if (stands_for != 0 && stands_for != m.channels)
            report_warning(
                d, m.tag_line,
                "the tag %s is written as given; it stands for %lld channels, the instruments line says %lld",
                m.mod_tag.c_str(), stands_for, static_cast<long long>(m.channels));
        if (other_channels != 0 && m.instruments != 31)
            report_warning(d, m.tag_line,
                           "brindle -t finds such a tag only after 31 instruments; with %lld it reads the module only "
                           "with -c and -i",
                           static_cast<long long>(m.instruments));
        if (tag != nullptr && m.instruments != 31 && m.instruments != 15)
            report_warning(d, m.tag_line,
                           "brindle finds a tag only after 31 or 15 instruments; with %lld it reads the module only "
                           "with -c and -i",
                           static_cast<long long>(m.instruments));
    }
    if (m.tag_line == 0 && (m.instruments != 15 || m.channels != 4))
        report_warning(d, m.instruments_line,
                       "without a mod_tag line brindle reads a module as 15 instruments and 4 channels");
    const auto song_length = static_cast<long long>(m.order.size());
    if (m.restart_line > 0 && !m.order.empty() && (m.restart >= song_length || m.restart > 126))
        report_warning(d, m.restart_line,
                       "end_jump_pos %lld is written as given; brindle lists no end_jump_pos line for a position past "
                       "the song's end",
                       static_cast<long long>(m.restart));
}

void assemble(listed_module& m, diagnostics& d, int last_line, assembled_module& out,
              const sample_conversion* conversion)
{
    mod_image& image = out.image;
    module_header& h = image.header;
    h = module_header{};
    h.channels = static_cast<std::int16_t>(m.channels);
    h.instruments = static_cast<std::int16_t>(m.instruments);
    h.mod_name = m.mod_name;
    h.tag_length = m.tag_line != 0 ? 4 : 0;
    h.mod_tag = m.tag_line == 0 ? "" : m.mod_tag.empty() ? tag_for_channels(m.channels) : m.mod_tag;
    h.num_patterns_in_song = static_cast<std::uint8_t>(m.order.size());
    h.end_jump_pos = m.restart_line > 0 ? static_cast<std::uint8_t>(m.restart) : 127;
    // The entries past the song's end are not listed: 0.
    int highest = -1;
    for (std::size_t i = 0; i < m.order.size(); ++i) {
        h.pattern_table[i] = static_cast<std::uint8_t>(m.order[i]);
        highest = std::max(highest, m.order[i]);
    }
    for (int p = 0; p <= max_stored_patterns; ++p) {
        if (m.pattern_lines[static_cast<std::size_t>(p)] != 0)
            highest = std::max(highest, p);
    }

    // PositionJump notes listed before the order, now that the song's
    // length is known: one past the song's end lists without its effect.
    for (const jump_note& j : m.jumps) {
        note_item item;
        item.row = j.row;
        std::copy(std::begin(j.bytes), std::end(j.bytes), std::begin(item.bytes));
        if (note_parameter(j.bytes) < h.num_patterns_in_song)
            continue;
        const std::string as_written = note_text_as_listed(item, 256);
        report_warning(d, j.line, "the note %s is written as given; brindle lists it as %s", as_written.c_str(),
                       note_text_as_listed(item, h.num_patterns_in_song).c_str());
    }
    std::size_t more = 0;
    for (std::size_t p = h.num_patterns_in_song; p < 256; ++p)
        more += m.jumps_not_kept[p];
    count_warnings(d, m.first_jump_not_kept, more);

    // The data of every instrument first: the stored lengths of an exact
    // listing are checked against all of it.
    bool data_read[max_instruments] = {};
    bool all_read = true;
    for (int i = 0; i < m.instruments; ++i) {
        listed_instrument& s = m.samples[i];
        data_read[i] = instrument_data(s, i, d, out, conversion);
        all_read = all_read && data_read[i];
        if (!data_read[i] || s.stored_first_word_line <= 0 || s.data.empty())
            continue;
        // The first word: a file of the whole sample shows it.
        if (s.format == nullptr || !s.format->whole_sample) {
            s.data[0] = s.stored_first_word[0];
            s.data[1] = s.stored_first_word[1];
        } else if (s.data[0] != s.stored_first_word[0] || s.data[1] != s.stored_first_word[1]) {
            stale(d, s.stored_first_word_line, kw::stored_first_word,
                  text_of("the sample file holds the first word %lld %lld",
                          static_cast<long long>(static_cast<std::int8_t>(s.data[0])),
                          static_cast<long long>(static_cast<std::int8_t>(s.data[1]))));
        }
    }
    const std::size_t patterns = static_cast<std::size_t>(highest + 1);
    stored_sizes z;
    if (all_read)
        z = resolve_stored_sizes(m, d, patterns);
    if (m.pattern_lines[max_stored_patterns] != 0 && !(all_read && sizes_agree(m, z, patterns)))
        refuse_pattern_256(m, d);

    int last_with_data = -1;
    bool one_word = false;
    for (int i = 0; i < m.instruments; ++i) {
        listed_instrument& s = m.samples[i];
        sample_info& r = h.samples[i];
        r.name = s.name;
        if (!data_read[i])
            continue;
        const int shows = s.finetune_line != 0 ? s.finetune_line
                          : s.volume_line != 0 ? s.volume_line
                          : s.repeat_line != 0 ? s.repeat_line
                                               : 0;
        if (s.data.empty()) {
            // Name only (or nothing): an empty instrument, as trackers keep
            // them for text.
            if (shows != 0)
                report_error(d, std::abs(shows),
                             "instrument %lld shows a finetune, volume or loop but has no sample data (no sample_data "
                             "block, no sample file); a listing made with -ns has none and cannot be assembled",
                             static_cast<long long>(i));
            else if (s.block_line != 0 && s.name.empty() && !has_stored_lines(s))
                report_warning(d, s.block_line, "brindle lists no block for an instrument without name or data");
            r = listed_record(r, z.length[i] ? s.stored_length : 0);
            if (z.zeroed_bytes[i])
                image.sample_data[i].assign(std::begin(s.stored_first_word), std::end(s.stored_first_word));
            use_stored_instrument(s, i, d, image);
            continue;
        }
        const auto words = static_cast<std::uint16_t>(s.data.size() / 2);
        last_with_data = i;
        if (words == 1 && !z.length[i]) {
            // Only the truncation repair lists one: no module stores one
            // that the reader reads so, since it takes a stored length of 1
            // for an empty instrument.
            const int at = s.filename_line != 0 ? s.filename_line : s.data_block_line;
            report_warning(d, at,
                           "instrument %lld has no sample data past its first word: it is written with a stored length "
                           "of one word, which brindle lists as an empty instrument",
                           static_cast<long long>(i));
            one_word = true;
            r.stored_length = 1;
            r.length = 0;
            r.volume = static_cast<std::uint8_t>(s.volume);
            r.finetune = static_cast<std::int8_t>(s.finetune);
            image.sample_data[i] = std::move(s.data);
            continue;
        }
        r.length = words;
        r.stored_length = z.length[i] ? s.stored_length : words;
        r.finetune = static_cast<std::int8_t>(s.finetune);
        r.volume = static_cast<std::uint8_t>(s.volume);
        fit_listed_loop(s, i, words, d);
        set_repeat(r, s, i, d);
        use_stored_instrument(s, i, d, image);
        use_file_loop(s, i, d, image);
        image.sample_data[i] = std::move(s.data);
    }

    // The loop that ends one word before the end: see needs_cut_last_word.
    // An exact listing carries the stored length that such a cut needs.
    for (int i = 0; i < m.instruments; ++i) {
        sample_info& r = h.samples[i];
        if (z.length[i] || !needs_cut_last_word(r))
            continue;
        const listed_instrument& s = m.samples[i];
        if (i != last_with_data || one_word || r.length == 65535) {
            report_warning(d, s.repeat_line,
                           "the loop is written as given; brindle reads a loop that ends one word before its sample's "
                           "end as running to the end, and lists 'repeat_offset %lld repeat_length %lld'",
                           static_cast<long long>(2 * r.rpt_offset), static_cast<long long>(2 * (r.rpt_length + 1)));
            continue;
        }
        r.stored_length = static_cast<std::uint16_t>(r.length + 1);
        // The cut file must hold one whole pattern besides: a pattern that
        // the song does not play, which a listing without -u leaves out.
        if (highest < 1)
            highest = 1;
    }

    if (highest >= 0)
        image.patterns.resize(static_cast<std::size_t>(highest) + 1);
    use_stored_header(m, d, image.patterns.size(), image);
    if (z.excess)
        image.excess = m.stored_excess;
    for (std::size_t p = 0; p < image.patterns.size(); ++p)
        image.patterns[p] = std::move(m.patterns[p]);
    (void)last_line;
}
