// A module whose path holds line feeds: brindle writes the path as it is on
// the mod_filename line, and brindle-as reads the lines after it up to the
// header's mod_name line as the rest of that path, so that the listing
// assembles back to the very bytes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "modkit/mod_builder.h"
#include "support/run_binary.h"

namespace {

std::vector<std::uint8_t> two_instrument_module()
{
    modbuild::mod_builder m;
    m.song_name("line feeds").sample(0, "lead", 12, 2, 50, 2, 4).sample(1, "bass", 6);
    m.note(0, 0, 0, 1, 428).note(0, 4, 1, 2, 214, 0xC, 40);
    return m.bytes();
}

} // namespace

TEST(LineFeedNames, ListingOfSuchAPathAssemblesBackByteForByte)
{
    // Each path is a file in the test's folder, or in a folder there.
    const std::vector<std::string> paths = {
        "two\nlines.mod",
        "\nfirst line empty.mod",
        "last line empty.mod\n",
        "a\nmod_name fake\nformat mod\nb.mod",
        "mod_name x\ninstruments 31  channels 4\n//not a comment\n\n\n.mod",
        "folder\nof two lines/song.mod",
    };
    const std::vector<std::uint8_t> image = two_instrument_module();
    const std::string bytes(image.begin(), image.end());
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        modtest::temp_dir dir;
        const std::string& file = path;
        if (const std::size_t slash = path.rfind('/'); slash != std::string::npos) {
            ASSERT_EQ(::mkdir((dir / path.substr(0, slash)).c_str(), 0700), 0);
        }
        ASSERT_TRUE(modtest::write_file(dir / file, image));
        modtest::run_options in_dir;
        in_dir.cwd = dir.path();
        for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
                 {"-x"}, {"-x", "-v"}, {"-x", "-v", "-v", "-f", "w", "-p", "s"}, {"-x", "-f", "l"}}) {
            std::vector<std::string> args = options;
            args.push_back(file);
            const modtest::run_result listed = modtest::run_brindle(args, in_dir);
            ASSERT_EQ(listed.status, 0) << listed.err;
            // The path as it is, then the song name on a line of its own.
            const std::size_t at = listed.out.find("mod_filename " + file + "\n");
            ASSERT_NE(at, std::string::npos) << listed.out;
            ASSERT_TRUE(modtest::write_file(dir / "a.dis", listed.out));
            const modtest::run_result assembled = modtest::run_brindle_as({"a.dis", "-o", "b.mod"}, in_dir);
            ASSERT_EQ(assembled.status, 0) << assembled.err;
            EXPECT_EQ(assembled.err, "");
            EXPECT_EQ(modtest::read_file(dir / "b.mod"), bytes);
        }
        // A listing that is not exact assembles as well, without a message.
        const modtest::run_result listed = modtest::run_brindle({"-v", file}, in_dir);
        ASSERT_EQ(listed.status, 0) << listed.err;
        ASSERT_TRUE(modtest::write_file(dir / "a.dis", listed.out));
        const modtest::run_result assembled = modtest::run_brindle_as({"a.dis", "-o", "c.mod"}, in_dir);
        EXPECT_EQ(assembled.status, 0) << assembled.err;
        EXPECT_EQ(assembled.err, "");
    }
}

// The name's lines are looked for only as far as a path can reach: a
// mod_name line and a header line further down than that after the
// mod_filename line do not make the lines before them a name.
TEST(LineFeedNames, NameLinesEndWithinThePathLimit)
{
    modtest::temp_dir dir;
    const modtest::run_result listed = modtest::run_brindle({"a.mod"}, [&] {
        modtest::run_options o;
        o.cwd = dir.path();
        modtest::write_file(dir / "a.mod", two_instrument_module());
        return o;
    }());
    ASSERT_EQ(listed.status, 0) << listed.err;
    const std::string header = listed.out.substr(0, listed.out.find("format mod\n"));
    const std::string rest = listed.out.substr(header.size());
    // 5000 bytes of lines that are no directives between the mod_filename
    // line and the header.
    std::string filler;
    while (filler.size() < 5000)
        filler += "x\n";
    const std::string first_line = header.substr(0, header.find('\n') + 1);
    const std::string listing = first_line + filler + header.substr(first_line.size()) + rest;
    ASSERT_TRUE(modtest::write_file(dir / "long.dis", listing));
    modtest::run_options in_dir;
    in_dir.cwd = dir.path();
    const modtest::run_result r = modtest::run_brindle_as({"long.dis", "-o", "b.mod"}, in_dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("long.dis:2: unknown keyword 'x'"), std::string::npos) << r.err;
}
