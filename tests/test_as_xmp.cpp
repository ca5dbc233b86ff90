// Another program's reading of an assembled module: an edited note, effect
// and loop appear as edited in libxmp's reading (tests/interop/xmp_reading),
// and everything else as it was.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "modkit/mod_builder.h"
#include "support/run_binary.h"
#include "support/tools.h"

namespace {

#ifdef XMP_READING_BINARY
// libxmp's reading of the module, one line per sample and note.
std::vector<std::string> xmp_reading(const std::string& module)
{
    const modtest::run_result r = modtest::run_process(XMP_READING_BINARY, {"xmp_reading", module}, {}, false);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}
#endif

TEST(XmpReading, EditedNoteEffectAndLoopReadAsEdited)
{
#ifndef XMP_READING_BINARY
    GTEST_SKIP() << "libxmp (Debian package libxmp-dev) was not found when the tests were configured";
#else
    modbuild::mod_builder m;
    m.song_name("for libxmp").patterns(2).song({0, 1});
    m.sample(0, "bass", 400, 0, 64, 50, 100).sample(1, "lead", 300);
    m.note(0, 0, 0, 1, 428, 12, 32).note(0, 16, 1, 2, 320, 10, 0x04).note(1, 8, 2, 1, 214, 15, 5);
    modtest::temp_dir dir;
    ASSERT_TRUE(m.write(dir / "a.mod"));
    modtest::run_options in_dir;
    in_dir.cwd = dir.path();
    const std::string listing = modtest::run_brindle({"a.mod"}, in_dir).out;
    // The note an octave up, SetVolume(32) changed to SetSpeed(6), and the
    // loop of instrument 0 moved and shortened.
    std::string edited = replaced(listing, "[0]=1:428:SetVolume(32)", "[0]=1:214:SetSpeed(6)");
    edited = replaced(edited, "repeat_offset 100 repeat_length 198", "repeat_offset 40 repeat_length 60");
    ASSERT_TRUE(modtest::write_file(dir / "a.dis", listing));
    ASSERT_TRUE(modtest::write_file(dir / "edited.dis", edited));
    ASSERT_EQ(modtest::run_brindle_as({"a.dis", "-o", "plain.mod"}, in_dir).status, 0);
    const modtest::run_result r = modtest::run_brindle_as({"edited.dis", "-o", "edited.mod"}, in_dir);
    ASSERT_EQ(r.status, 0) << r.err;

    const std::vector<std::string> before = xmp_reading(dir / "plain.mod");
    const std::vector<std::string> after = xmp_reading(dir / "edited.mod");
    ASSERT_EQ(before.size(), 5u);
    ASSERT_EQ(after.size(), before.size());
    // libxmp gives loops in bytes, the end one past the last byte.
    EXPECT_EQ(before[0], "sample 0 length 800 loop 100 300");
    EXPECT_EQ(after[0], "sample 0 length 800 loop 40 102");
    EXPECT_EQ(after[1], before[1]);
    // Pattern 0, row 0, channel 0: 12 semitones up, effect F (speed) 6.
    ASSERT_EQ(before[2].rfind("note 0 0 0 note ", 0), 0u) << before[2];
    const int note_before = std::stoi(before[2].substr(16));
    EXPECT_EQ(before[2], "note 0 0 0 note " + std::to_string(note_before) + " ins 1 fx 12 32");
    EXPECT_EQ(after[2], "note 0 0 0 note " + std::to_string(note_before + 12) + " ins 1 fx 15 6");
    EXPECT_EQ(after[3], before[3]);
    EXPECT_EQ(after[4], before[4]);
    // And the unedited listing gives libxmp the module it read at first.
    EXPECT_EQ(xmp_reading(dir / "a.mod"), before);
#endif
}

} // namespace
