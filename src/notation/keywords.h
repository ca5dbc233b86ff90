// The keywords that begin the listing's lines: the listing writes them and
// the assembler knows a line of a listing by them, each from this one place.
// Each is a NUL-terminated array, so that it serves as a string, as a
// printf argument and in comparisons with a std::string_view alike.
#pragma once

#include <iterator>
#include <string_view>

namespace kw {

// The header.
inline constexpr char mod_filename[] = "mod_filename";
inline constexpr char mod_name[] = "mod_name";
inline constexpr char mod_tag[] = "mod_tag";
inline constexpr char format[] = "format";
inline constexpr char instruments[] = "instruments";
inline constexpr char channels[] = "channels";  // on the instruments line
// assume sample_number N, assume pattern N, assume sample N.
inline constexpr char assume[] = "assume";
inline constexpr char sample_number[] = "sample_number";
inline constexpr char pattern[] = "pattern";
inline constexpr char sample[] = "sample";
inline constexpr char end_jump_pos[] = "end_jump_pos";
// The lines of an instrument's block.
inline constexpr char sample_name[] = "sample_name";
inline constexpr char sample_finetune[] = "sample_finetune";
inline constexpr char sample_volume[] = "sample_volume";
inline constexpr char repeat_offset[] = "repeat_offset";
inline constexpr char repeat_length[] = "repeat_length";  // on the repeat_offset line
inline constexpr char sample_format[] = "sample_format";
inline constexpr char sample_filename[] = "sample_filename";
// The blocks in braces of a pattern and of an instrument's data.
inline constexpr char track[] = "track";
inline constexpr char sample_data[] = "sample_data";
// The lines of an exact listing.
inline constexpr char stored_mod_name[] = "stored_mod_name";
inline constexpr char stored_mod_tag[] = "stored_mod_tag";
inline constexpr char stored_end_jump_pos[] = "stored_end_jump_pos";
inline constexpr char stored_order_tail[] = "stored_order_tail";
inline constexpr char stored_excess[] = "stored_excess";
inline constexpr char stored_name[] = "stored_name";
inline constexpr char stored_length[] = "stored_length";
inline constexpr char stored_finetune[] = "stored_finetune";
inline constexpr char stored_volume[] = "stored_volume";
inline constexpr char stored_repeat[] = "stored_repeat";
inline constexpr char stored_first_word[] = "stored_first_word";
inline constexpr char stored_effect[] = "stored_effect";

// The keywords that begin a line, by the part of the listing they belong
// to: the lines of an instrument's block, the stored lines of the header
// and of an instrument, and the rest.
inline constexpr const char* instrument_lines[] = {sample_name,   sample_finetune, sample_volume,
                                                   repeat_offset, sample_format,   sample_filename};
inline constexpr const char* stored_header_lines[] = {stored_mod_name, stored_mod_tag, stored_end_jump_pos,
                                                      stored_order_tail, stored_excess};
inline constexpr const char* stored_instrument_lines[] = {stored_name,   stored_length, stored_finetune,
                                                          stored_volume, stored_repeat, stored_first_word};
inline constexpr const char* other_lines[] = {mod_filename, mod_name,     mod_tag, format,      instruments,  assume,
                                              pattern,      end_jump_pos, track,   sample_data, stored_effect};

template <std::size_t n>
constexpr bool among(const char* const (&keywords)[n], std::string_view keyword)
{
    for (const char* k : keywords)
        if (keyword == k)
            return true;
    return false;
}

// Whether a line that begins with `keyword` is a line of a listing.
constexpr bool begins_a_line(std::string_view keyword)
{
    return among(instrument_lines, keyword) || among(stored_header_lines, keyword) ||
           among(stored_instrument_lines, keyword) || among(other_lines, keyword);
}

} // namespace kw
