// Listings that brindle-as refuses, one small file each in
// tests/listing_cases/ with its standard error beside it: NAME.dis is
// assembled as it stands, and must end with status 1, no module and exactly
// the messages of NAME.err (or, for an empty NAME.err and for a case the
// table marks as warned, with status 0, a module and the warnings of
// NAME.err). A new case is a new pair of files; the table below names what
// each one shows, and the folder and the table must hold the same cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace {

namespace fs = std::filesystem;

// Rows are written as plain aggregates, so a row may leave off its last member, and a case without
// a flag counts as not warned.
struct listing_case {
    // The stem of both files and also the case's name in GoogleTest, so it may hold only letters,
    // digits and underscores, and two rows must not share one.
    const char* name;
    // Shown only in the trace of a failed check; it has no part in the outcome.
    const char* shows;
    // Errors and warnings both arrive on standard error, so the text of NAME.err cannot tell which
    // of the two it holds. This flag does, and it matters only when NAME.err is not empty.
    bool warned = false;  // assembled, with the warnings of NAME.err
};

// Each row becomes one test. A row whose listing is missing fails, because copying the listing
// throws.
constexpr listing_case cases[] = {
    {"valid", "the listing the other cases change a line of: it assembles"},
    {"header_lines_after_the_pattern_order", "mod_name, mod_tag and format after the pattern order: taken"},
    {"file_name_over_lines", "a file name whose lines, one a mod_name line, run up to the header's mod_name line"},
    {"file_name_ends_at_the_last_header_name",
     "a later mod_name line followed by a header line ends the file name there, blocks and all"},
    {"pattern_number_out_of_range_only", "a refused assume pattern line and no other: no word of -np"},
    {"note_without_equals", "a note's row without = after it"},
    {"note_without_row_bracket", "a note's row without ] after it"},
    {"note_instrument_without_colon", "a note's instrument without : after it"},
    {"note_period_without_colon", "a note's period without : after it"},
    {"note_that_is_no_note", "something that is no note in a track"},
    {"note_argument_not_a_number", "an effect argument that is no number"},
    {"note_argument_separator", "effect arguments separated by other than a comma"},
    {"note_parenthesis_without_effect", "arguments without an effect name"},
    {"note_row_too_large", "a row too large for any field, quoted as written"},
    {"extended_effect_with_two_arguments", "an extended effect given two arguments"},
    {"notes_without_comma", "two notes without a separator"},
    {"two_commas_between_notes", "two commas without a note between them"},
    {"second_pattern_block", "a pattern's block given twice"},
    {"second_track", "a track given twice in one pattern"},
    {"second_sample_data", "an instrument's sample data given twice"},
    {"listing_ends_inside_a_track", "a track whose closing brace never comes"},
    {"sample_file_and_sample_data", "an instrument with a sample file and sample data"},
    {"assume_before_the_instruments_line", "an instrument block before the instruments line"},
    {"pattern_order_before_the_instruments_line", "the pattern order before the instruments line"},
    {"header_lines_missing", "a listing without its format, mod_name and pattern order lines"},
    {"no_pattern_blocks", "a listing without pattern blocks, as -np makes it"},
    {"volume_without_sample_data", "an instrument that shows a volume but has no data"},
    {"volume_too_large", "a volume too large for any field, quoted as written"},
    {"loop_too_large", "a loop too large for any field, quoted as written"},
    {"comment_line_too_long", "a comment line past the line limit"},
    {"stored_excess_before_other_lines", "a line after the stored_excess lines"},
    {"carriage_return_line_ends", "lines ended by a carriage return alone"},
    {"byte_order_mark", "a listing that begins with a UTF-8 byte order mark"},
    {"line_without_a_keyword", "a line that begins with no word"},
    {"instruments_line_missing", "a listing without its instruments line"},
    {"instruments_line_malformed", "an instruments line of another form"},
    {"tag_with_a_zero_byte", "a four-byte tag that holds a zero byte"},
    {"end_jump_pos_malformed", "an end_jump_pos line without its number"},
    {"pattern_order_without_brace", "a pattern order without its = {"},
    {"pattern_order_comma_first", "a comma before the first number of the pattern order"},
    {"pattern_order_without_comma", "two numbers of the pattern order without a comma"},
    {"pattern_order_not_a_number", "a word among the numbers of the pattern order"},
    {"text_after_closing_brace", "a number after the brace that closes the pattern order"},
    {"assume_of_no_block", "an assume line that names no kind of block"},
    {"sample_name_with_a_zero_byte", "an instrument name that holds a zero byte"},
    {"instrument_lines_malformed", "each line of an instrument block in a form of its own"},
    {"sample_format_without_file_name", "a sample_format line without its sample_filename line"},
    {"track_without_brace", "a track line without its = {"},
    {"effect_without_arguments_given_some", "arguments for an effect that takes none"},
    {"sample_data_without_brace", "a sample_data line without its = {"},
    {"second_sample_data_in_one_block", "two sample_data blocks after one assume line"},
    {"assume_sample_without_sample_data", "an assume sample line without its sample_data block"},
    {"instrument_block_without_name_or_data", "an instrument block that shows nothing", true},
    {"tag_after_twenty_instruments", "a tag that brindle does not look for after 20 instruments", true},
    {"stored_mod_name_with_a_control_byte", "a stored song name that holds a byte brindle refuses", true},
    {"stored_mod_tag_without_mod_tag", "a stored tag in a listing without a mod_tag line", true},
    {"stored_end_jump_pos_that_brindle_would_list", "a stored restart that brindle would list", true},
    {"stored_order_tail_past_the_patterns", "a stored song table tail naming a pattern the module lacks", true},
    {"stored_first_word_without_sample_data", "a stored first word of an instrument without data", true},
    {"stored_effect_before_any_track", "a stored effect before the first track of its pattern", true},
    {"error_of_pattern_256_among_the_first_twenty",
     "an error that the checks after reading find, among the first 20 in line order"},
};

const fs::path folder = fs::path(BRINDLE_SOURCE_DIR) / "tests" / "listing_cases";

// The fixture only hands over the row. The cases share no state, so they can run alone or in any
// order.
class ListingCase : public ::testing::TestWithParam<listing_case> {};

// Assembles a copy of the listing, then holds the messages, the exit status and the presence of a
// module against NAME.err and the row's flag.
TEST_P(ListingCase, EndsWithItsMessages)
{
    const std::string name = GetParam().name;
    SCOPED_TRACE(GetParam().shows);
    // The module must not be written beside the listings: the folder test below rejects any file
    // there that is not .dis or .err.
    modtest::temp_dir dir;
    // The copy is byte for byte, which the cases about carriage returns, zero bytes and the byte
    // order mark depend on.
    fs::copy_file(folder / (name + ".dis"), dir / (name + ".dis"));
    const std::string expected = modtest::read_file((folder / (name + ".err")).string());
    modtest::run_options in_dir;
    // With the working folder set and the listing given by its bare name, messages do not carry a
    // path that differs between machines, and NAME.err can hold them as fixed text.
    in_dir.cwd = dir.path();
    const modtest::run_result r = modtest::run_brindle_as({name + ".dis", "-o", "out.mod"}, in_dir);
    // The whole text is compared, so the wording, the line numbers, the order of the messages and
    // the last line feed all count.
    EXPECT_EQ(r.err, expected);
    // An empty NAME.err gives true whatever the flag says. A filled one gives true only for a
    // warned row: tag_after_twenty_instruments must end with status 0, note_without_equals with
    // status 1.
    const bool assembles = expected.empty() || GetParam().warned;
    EXPECT_EQ(r.status, assembles ? 0 : 1);
    // Checked both ways: a refused listing must not leave a module behind, not even a partial one.
    EXPECT_EQ(modtest::file_exists(dir / "out.mod"), assembles);
}

// The row's name replaces GoogleTest's running number, so a single case can be picked with a
// filter such as Folder/ListingCase.EndsWithItsMessages/valid.
INSTANTIATE_TEST_SUITE_P(Folder, ListingCase, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<listing_case>& p) { return std::string(p.param.name); });

// Without this test a pair of files that has no row would go unnoticed, since the cases above are
// run from the table alone.
TEST(ListingCases, TheFolderAndTheTableHoldTheSameCases)
{
    std::set<std::string> in_folder;
    // The iterator gives entries in no set order and does not enter subfolders; a subfolder is
    // itself an entry and must pass the same checks.
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string file = entry.path().filename().string();
        const std::string stem = entry.path().stem().string();
        const std::string ext = entry.path().extension().string();
        EXPECT_TRUE(ext == ".dis" || ext == ".err") << file;
        // The partner has the same stem and the other extension: for valid.dis it is valid.err,
        // and the reverse.
        EXPECT_TRUE(fs::exists(folder / (stem + (ext == ".dis" ? ".err" : ".dis")))) << file << " has no partner";
        // Both files of a pair insert the same stem, which the set keeps once.
        in_folder.insert(stem);
    }
    std::set<std::string> in_table;
    for (const listing_case& c : cases)
        in_table.insert(c.name);
    EXPECT_EQ(in_folder, in_table);
}

} // namespace
