// Edits of an exact listing: each shown value edited once, beside an added
// line that carries the stored bytes behind it. The added line then no
// longer agrees; it is dropped with a warning that names its line, the
// shown value wins, and the module changes in that field alone. Added lines
// that are malformed are refused as any line is.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "modkit/mod_builder.h"
#include "support/assembly.h"
#include "support/run_binary.h"

namespace {

using modtest::bytes;
using modtest::edited;
using modtest::line_of;
using modtest::patched;

using modbuild::mod_builder;

// Hidden bytes everywhere: a song name with bytes after its zero byte, a
// restart byte past the song, an order entry past its end, a finetune byte
// with its high nibble set, a volume above 64, a loop stored to end one
// word early, a name with bytes after its zero byte, and notes whose text
// leaves out their parameter.
mod_builder base_module()
{
    mod_builder m;
    m.song_name_bytes({'e', 'd', 'i', 't', ' ', 'm', 'e', 0, 'x', 'y'});
    m.patterns(2).song({0, 1, 0}).restart(120).order_entry(5, 1);
    m.sample(0, "bass", 16, 0xF3, 200, 5, 10);
    m.sample(1, std::string("lead\0zz", 7), 8);
    m.note(0, 0, 0, 1, 428, 12, 0x50).note(0, 4, 1, 0, 0, 8, 0x77).note(1, 16, 3, 1, 320, 4, 0x30);
    return m;
}

constexpr std::size_t record(int i) { return 20 + 30 * static_cast<std::size_t>(i); }
constexpr std::size_t song_length_at = 950;
constexpr std::size_t patterns_at = 1084;
constexpr std::size_t note(int pattern, int row, int channel)
{
    return patterns_at + static_cast<std::size_t>(1024 * pattern + 4 * (4 * row + channel));
}

struct edit_case {
    const char* name;
    std::string from;
    std::string to;
    std::function<std::string(const std::string&)> module;  // from the base module
    std::string stale_line;                                  // the added line that no longer agrees
    std::string why;                                         // what the warning says of it
};

void PrintTo(const edit_case& c, std::ostream* os) { *os << c.name; }

const std::string dropped = "; the line is dropped, the listing's value is written\n";

const std::vector<edit_case> edit_cases = {
    {"SongName", "mod_name edit me\n", "mod_name edited\n",
     [](const std::string& m) { return patched(m, 0, std::string("edited\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20)); },
     "stored_mod_name ", "it holds the song name 'edit me', the mod_name line shows 'edited'"},
    {"RestartShown", "pattern = {\t0, 1, 0 }\n", "pattern = {\t0, 1, 0 }\nend_jump_pos 1\n",
     [](const std::string& m) { return patched(m, song_length_at + 1, bytes({1})); }, "stored_end_jump_pos ",
     "the end_jump_pos line says 1"},
    {"Order", "pattern = {\t0, 1, 0 }", "pattern = {\t0, 1, 0, 1 }",
     [](const std::string& m) {
         std::string out = patched(m, song_length_at, bytes({4}));
         return patched(out, song_length_at + 2, bytes({0, 1, 0, 1, 0, 0}));
     },
     "stored_order_tail ", "it holds 125 entries, the song of 4 positions leaves 124"},
    {"Finetune", " sample_finetune 3\n", " sample_finetune 5\n",
     [](const std::string& m) { return patched(m, record(0) + 24, bytes({5})); }, " stored_finetune ",
     "brindle reads it as finetune 3, the block shows 5"},
    {"Volume", " stored_volume 200\n", " sample_volume 30\n stored_volume 200\n",
     [](const std::string& m) { return patched(m, record(0) + 25, bytes({30})); }, " stored_volume ",
     "brindle reads it as volume 64, the block shows 30"},
    {"Loop", "repeat_offset 10 repeat_length 20", "repeat_offset 10 repeat_length 10",
     [](const std::string& m) { return patched(m, record(0) + 26, bytes({0, 5, 0, 6})); }, " stored_repeat ",
     "brindle reads it as 'repeat_offset 10 repeat_length 20', the block shows 'repeat_offset 10 repeat_length 10'"},
    {"Name", " sample_name lead\n", " sample_name lead2\n",
     [](const std::string& m) { return patched(m, record(1), std::string("lead2\0\0", 7)); }, " stored_name ",
     "it holds the name 'lead', the block shows 'lead2'"},
    {"NoteEffect", "[0]=1:428:SetVolume(64)", "[0]=1:428:SetVolume(32)",
     [](const std::string& m) { return patched(m, note(0, 0, 0) + 3, bytes({0x20})); }, " stored_effect 0 ",
     "brindle lists its note as [0]=1:428:SetVolume(64), the track shows [0]=1:428:SetVolume(32)"},
    {"NoteMovedToAnotherRow", "{[0]=1:428:SetVolume(64)", "{[1]=1:428:SetVolume(64)",
     [](const std::string& m) {
         const std::string out = patched(m, note(0, 0, 0), bytes({0, 0, 0, 0}));
         return patched(out, note(0, 1, 0), bytes({0x01, 0xAC, 0x1C, 0x40}));
     },
     " stored_effect 0 ", "track 0 shows no note in row 0"},
    {"NoteShowingNothing", "[4]=::", "[4]=::SetSpeed(3)",
     [](const std::string& m) { return patched(m, note(0, 4, 1) + 2, bytes({0x0F, 3})); }, " stored_effect 4 ",
     "brindle lists its note as [4]=::, the track shows [4]=::SetSpeed(3)"},
    {"NoteParameterOfVibrato", "[16]=1:320:Vibrato", "[16]=1:320:Vibrato(3,4)",
     [](const std::string& m) { return patched(m, note(1, 16, 3) + 3, bytes({0x34})); }, " stored_effect 16 ",
     "brindle lists its note as [16]=1:320:Vibrato, the track shows [16]=1:320:Vibrato(3,4)"},
};

class ExactEdit : public ::testing::TestWithParam<edit_case> {};

TEST_P(ExactEdit, StaleLineIsDroppedAndTheShownValueWritten)
{
    const edit_case& c = GetParam();
    const std::vector<std::uint8_t> image = base_module().bytes();
    const std::string module(image.begin(), image.end());
    const modtest::run_result listed = modtest::run_image(image, {"-x"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    ASSERT_NE(listed.out.find(c.from), std::string::npos) << listed.out;
    ASSERT_NE(listed.out.find(c.stale_line), std::string::npos) << listed.out;
    const std::string listing = edited(listed.out, c.from, c.to);
    const int line = line_of(listing, c.stale_line);
    modtest::temp_dir dir;
    const modtest::run_result r = modtest::assemble_listing(dir, listing);
    EXPECT_EQ(r.status, 0);
    const std::size_t start = c.stale_line.find_first_not_of(' ');
    const std::string keyword = c.stale_line.substr(start, c.stale_line.find(' ', start) - start);
    EXPECT_EQ(r.err, "a.dis:" + std::to_string(line) + ": warning: " + keyword +
                         " does not agree with the listing: " + c.why + dropped);
    const std::string expected = c.module(module);
    EXPECT_TRUE(modtest::read_file(dir / "b.mod") == expected) << "the module differs from the edit's";
    // The exact listing of the new module is the edited one without its
    // stale line.
    modtest::run_options in_dir;
    in_dir.cwd = dir.path();
    const modtest::run_result again = modtest::run_brindle({"-x", "b.mod"}, in_dir);
    std::string without_stale = listing;
    const std::size_t at = listing.find(c.stale_line);
    without_stale.erase(at, listing.find('\n', at) + 1 - at);
    EXPECT_EQ(modtest::without_filename_line(again.out), modtest::without_filename_line(without_stale));
}

INSTANTIATE_TEST_SUITE_P(Edits, ExactEdit, ::testing::ValuesIn(edit_cases),
                         [](const ::testing::TestParamInfo<edit_case>& p) { return std::string(p.param.name); });

TEST(ExactEdit, UneditedListingGivesTheModuleBackAndAnotherValueKeepsTheRest)
{
    const std::vector<std::uint8_t> image = base_module().bytes();
    const std::string module(image.begin(), image.end());
    const modtest::run_result listed = modtest::run_image(image, {"-x"});
    modtest::temp_dir dir;
    modtest::run_result r = modtest::assemble_listing(dir, listed.out);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(modtest::read_file(dir / "b.mod") == module);
    // A period, which no added line carries: the hidden parameter of the
    // note stays.
    r = modtest::assemble_listing(dir, edited(listed.out, "[0]=1:428:SetVolume(64)", "[0]=1:214:SetVolume(64)"));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(modtest::read_file(dir / "b.mod") == patched(module, note(0, 0, 0), bytes({0x00, 0xD6})));
}

TEST(ExactEdit, TagShownAfterC)
{
    // Listed with -c, the tag is shown empty and carried as stored where it
    // is not the one of the channel count.
    const std::vector<std::uint8_t> image = base_module().tag("FLT4").bytes();
    const std::string module(image.begin(), image.end());
    const modtest::run_result listed = modtest::run_image(image, {"-x", "-c", "4", "-i", "31"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    ASSERT_NE(listed.out.find("mod_tag \nstored_mod_tag 70 76 84 52\n"), std::string::npos) << listed.out;
    const std::string listing = edited(listed.out, "mod_tag \n", "mod_tag M.K.\n");
    modtest::temp_dir dir;
    const modtest::run_result r = modtest::assemble_listing(dir, listing);
    EXPECT_EQ(r.err, "a.dis:" + std::to_string(line_of(listing, "stored_mod_tag")) +
                         ": warning: stored_mod_tag does not agree with the listing: it holds the tag 'FLT4', the "
                         "mod_tag line shows 'M.K.'" +
                         dropped);
    EXPECT_TRUE(modtest::read_file(dir / "b.mod") == patched(module, 1080, "M.K."));
}

TEST(ExactEdit, DataOfACutSampleNoLongerFitsItsStoredLength)
{
    // The last sample two bytes short: its stored length says one word
    // more than its data. Four values more, and the stored length goes.
    mod_builder m;
    m.patterns(2).sample(0, "cut", 10).trailing(-2);
    const modtest::run_result listed = modtest::run_image(m.bytes(), {"-x"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    ASSERT_NE(listed.out.find(" stored_length 10\n"), std::string::npos) << listed.out;
    const std::string listing = edited(listed.out, " sample_data = {\n", " sample_data = {\n 1, 2, 3, 4,\n");
    modtest::temp_dir dir;
    const modtest::run_result r = modtest::assemble_listing(dir, listing);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "a.dis:" + std::to_string(line_of(listing, " stored_length")) +
                         ": warning: stored_length does not agree with the listing: the instrument holds 11 words of "
                         "data" + dropped);
    // Stored as its data, 11 words, in a file that is whole.
    const std::string back = modtest::read_file(dir / "b.mod");
    ASSERT_GT(back.size(), 24u);
    EXPECT_EQ(back.substr(42, 2), bytes({0, 11}));
    EXPECT_EQ(back.size(), 1084u + 2048 + 22);
}

TEST(ExactEdit, MalformedAddedLinesAreRefused)
{
    const modtest::run_result listed = modtest::run_image(base_module().bytes(), {"-x"});
    const struct {
        const char* from;
        const char* to;
        std::string error;
    } refusals[] = {
        {" stored_volume 200\n", " stored_volume 300\n",
         "expected 'stored_volume B' with B from 0 to 255"},
        {" stored_finetune 243\n", " stored_finetune 243 1\n",
         "expected 'stored_finetune B' with B from 0 to 255"},
        {"assume pattern 0\n", "assume pattern 0\n stored_name 1 2\n",
         "stored_name outside its block: expected assume sample_number N before it"},
        {" stored_effect 0 12 80\n", " stored_effect 0 12 80\n stored_effect 0 12 81\n",
         "second stored_effect for row 0 of track 0"},
    };
    for (const auto& c : refusals) {
        const std::string listing = edited(listed.out, c.from, c.to);
        modtest::temp_dir dir;
        const modtest::run_result r = modtest::assemble_listing(dir, listing);
        EXPECT_EQ(r.status, 1) << c.to;
        const int line = line_of(listing, c.to) + (std::string(c.to).find('\n') + 1 < std::string(c.to).size() ? 1 : 0);
        EXPECT_EQ(r.err, "a.dis:" + std::to_string(line) + ": " + c.error + "\n") << c.to;
        EXPECT_FALSE(modtest::file_exists(dir / "b.mod"));
    }
}

} // namespace
