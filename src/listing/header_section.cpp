// The listing's first blocks: song header, instruments, pattern order.
#include <string_view>

#include "listing/listing.h"
#include "listing/text_out.h"
#include "notation/keywords.h"

namespace {

// Comment lines appear only at verbose level 1 and above.
void comment(std::string& out, std::string_view text)
{
    if (mod.verbose >= 1)
        out.append(text);
}

// A line of the header, "keyword value", or of an instrument's block,
// " keyword value".
void directive(std::string& out, std::string_view keyword, std::string_view value)
{
    out.append(keyword);
    out.push_back(' ');
    out.append(value);
    out.push_back('\n');
}

// Narrow integer fields such as finetune, volume and end_jump_pos widen to long long here and
// print as numbers, so a signed finetune of -3 comes out as the text -3 and not as one raw
// character.
void directive(std::string& out, std::string_view keyword, long long value)
{
    out.append(keyword);
    out.push_back(' ');
    append_number(out, value);
    out.push_back('\n');
}

void block_directive(std::string& out, std::string_view keyword, std::string_view value)
{
    out.push_back(' ');
    directive(out, keyword, value);
}

void block_directive(std::string& out, std::string_view keyword, long long value)
{
    out.push_back(' ');
    directive(out, keyword, value);
}

} // namespace

listing_options listing_choice;

void print_header(const char* path)
{
    std::string out;
    comment(out, "// Name of File\n");
    directive(out, kw::mod_filename, path);
    comment(out, "// Name of Song\n");
    directive(out, kw::mod_name, mod.mod_name);
    // The stored lines come directly after the line whose bytes they complete, here as in the
    // sections below.
    if (listing_choice.exact)
        append_stored_song_name(out);
    // A tag_length of 0 means the module has no tag: neither the tag line nor its stored line
    // appears, and assemble then sets the length back to 0.
    if (mod.tag_length != 0) {
        comment(out, "// Tag\n");
        directive(out, kw::mod_tag, mod.mod_tag);
        if (listing_choice.exact)
            append_stored_tag(out);
    }
    comment(out, "// Format\n");
    directive(out, kw::format, mod.format_name);
    comment(out, "// Number of instruments (samples), and channels (voices, tracks)\n");
    // Both counts share one line, so it is composed by hand: directive would end the line after
    // the first value.
    out.append(kw::instruments);
    out.push_back(' ');
    append_number(out, mod.instruments);
    out.append("  ");
    out.append(kw::channels);
    out.push_back(' ');
    append_number(out, mod.channels);
    out.push_back('\n');
    flush_text(out);
}

void print_sample_headers(sample_format format)
{
    std::string out;
    const char* format_name = format_record(format).listing_name;
    const bool exact = listing_choice.exact;
    // Does nothing without exact, so the calls below can stand unconditionally between the block's
    // own lines.
    auto stored_line = [&](int i, stored_place place) {
        if (exact)
            append_stored_instrument(out, i, place);
    };
    for (int i = 0; i < mod.instruments; ++i) {
        const sample_info& s = mod.samples[i];
        // An instrument with a name but no data still gets a block, holding its name line and,
        // when exact, its stored lines.
        if (s.length == 0 && s.name.empty()) {
            // The exact listing gives such an instrument a block of its own
            // when it stores bytes that the listing does not show.
            if (exact && stored_instrument_lines(i)) {
                append_assume_line(out, kw::sample_number, i);
                // The same order of places as in a full block, without the lines that would stand
                // between them.
                for (const stored_place place : {stored_place::before_name, stored_place::after_name,
                                                 stored_place::after_finetune, stored_place::after_volume,
                                                 stored_place::after_repeat})
                    stored_line(i, place);
            }
            // The index still advances, so the sample numbers listed later remain the module's
            // own.
            continue;
        }
        if (mod.verbose >= 1) {
            out.append("\n// Sample # ");
            append_number(out, i);
            out.append(", bytes: ");
            append_number(out, emitted_bytes(s));
            out.push_back('\n');
        }
        append_assume_line(out, kw::sample_number, i);
        stored_line(i, stored_place::before_name);
        block_directive(out, kw::sample_name, s.name);
        stored_line(i, stored_place::after_name);
        // Finetune, volume and loop are listed only with data, because assemble reports an error
        // for an instrument that shows one of them without any.
        if (s.length != 0 && s.finetune != 0)
            block_directive(out, kw::sample_finetune, s.finetune);
        stored_line(i, stored_place::after_finetune);
        // Only 64 goes unlisted; a volume of 0 is printed.
        if (s.length != 0 && s.volume != 64)
            block_directive(out, kw::sample_volume, s.volume);
        stored_line(i, stored_place::after_volume);
        // The record holds the loop in words and the listing in bytes: offset 100 and length 50
        // print as 200 and 100, which set_repeat halves again. A length of 0 means no loop,
        // whatever the offset.
        if (s.length != 0 && s.rpt_length != 0) {
            out.push_back(' ');
            out.append(kw::repeat_offset);
            out.push_back(' ');
            append_number(out, 2 * static_cast<long long>(s.rpt_offset));
            out.push_back(' ');
            out.append(kw::repeat_length);
            out.push_back(' ');
            append_number(out, 2 * static_cast<long long>(s.rpt_length));
            out.push_back('\n');
        }
        stored_line(i, stored_place::after_repeat);
        if (s.length != 0) {
            if (format_name != nullptr)
                block_directive(out, kw::sample_format, format_name);
            if (!s.filename.empty())
                block_directive(out, kw::sample_filename, s.filename);
        }
    }
    flush_text(out);
}

void print_pattern_sequence()
{
    std::string out;
    comment(out, "\n// Pattern sequence for song\n");
    out.append(kw::pattern);
    out.append(" = {");
    const int song_length = mod.num_patterns_in_song;
    // Ten entries to a row. With 12, the first row ends in a comma and a line end, the second
    // holds the last two, and the closing brace gets its own line. Up to 10 entries stay on one
    // line with the brace, and an empty song gives just the braces.
    for (int row_start = 0; row_start < song_length; row_start += 10) {
        out.push_back('\t');
        for (int i = row_start; i < song_length && i < row_start + 10; ++i) {
            append_number(out, mod.pattern_table[i]);
            const bool last = i == song_length - 1;
            if (!last)
                out.push_back(',');
            if (!last && i != row_start + 9)
                out.push_back(' ');
        }
        if (song_length > 10)
            out.push_back('\n');
    }
    out.append(" }\n");
    // Position 0 is listed, 127 and above are not; assemble stores 127 when the line is absent.
    if (mod.end_jump_pos <= 126)
        directive(out, kw::end_jump_pos, mod.end_jump_pos);
    if (listing_choice.exact)
        append_stored_order(out);
    flush_text(out);
}
