// The tags of other trackers, read with -t, and the files of other trackers'
// own formats, which detection refuses as not MOD.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "modkit/mod_builder.h"
#include "reader/tags.h"
#include "support/assembly.h"
#include "support/run_binary.h"
#include "support/tag_facts.h"

namespace {

const std::string unknown_format = "Unknown mod format - assuming -c 4 -i 15\n";

// A module of 31 instruments with that tag and channel count, one sample
// and a note in its last channel, so that the channel count shows.
std::vector<std::uint8_t> tagged_module(const std::string& tag, int channels)
{
    modbuild::mod_builder m(31, channels, tag);
    m.song_name("other tag").sample(0, "lead", 8, 3, 40);
    m.note(0, 5, channels - 1, 1, 428, 0xC, 32);
    return m.bytes();
}

// The text with its first "from" replaced by "to".
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// The listing without its stored_mod_tag line, which a listing made with -c
// has for a tag that is not the one of its channel count.
std::string without_stored_tag(const std::string& listing)
{
    const std::size_t at = listing.find("stored_mod_tag ");
    if (at == std::string::npos)
        return listing;
    return listing.substr(0, at) + listing.substr(listing.find('\n', at) + 1);
}

struct other_tag_case {
    const char* tag;
    int channels;
};

} // namespace

TEST(OtherTags, TableReadsEachFamilyAndNothingNearIt)
{
    for (const modtest::tag_fact& c : modtest::other_tag_facts)
        EXPECT_EQ(other_tag_channels(c.text), c.channels) << c.text;
    for (const char* near : {"0CHN", "00CH", "09CH", "33CH", "99CH", "CD71", "CD41", "CD8 ", "TDZ0", "TDZ4", "FA05",
                             "FA10", "FA4 ", "okta", "n.t.", "xCHN", "1chn", "FLT8", "M.K."})
        EXPECT_EQ(other_tag_channels(near), 0) << near;
}

// With -t the listing is that of -c N -i 31 but for its mod_tag line; the
// exact listing of it assembles back to the very bytes; without -t nothing
// changes. Every tag of the list.
TEST(OtherTags, WithTListedAsCAndThirtyOneInstrumentsShowingTheTag)
{
    for (const modtest::tag_fact& f : modtest::other_tag_facts) {
        const other_tag_case c{f.text, f.channels};
        SCOPED_TRACE(c.tag);
        const std::vector<std::uint8_t> image = tagged_module(c.tag, c.channels);
        const std::string n = std::to_string(c.channels);
        for (const std::vector<std::string>& options :
             std::vector<std::vector<std::string>>{{}, {"-v"}, {"-x"}, {"-u", "-f", "s"}}) {
            std::vector<std::string> with_t = options;
            with_t.push_back("-t");
            std::vector<std::string> with_c = options;
            with_c.insert(with_c.end(), {"-c", n, "-i", "31"});
            const modtest::run_result t = modtest::run_image(image, with_t);
            const modtest::run_result given = modtest::run_image(image, with_c);
            ASSERT_EQ(t.status, 0) << t.err;
            ASSERT_EQ(given.status, 0) << given.err;
            EXPECT_EQ(t.out, replaced(without_stored_tag(given.out), "mod_tag \n", "mod_tag " + std::string(c.tag) + "\n"));
            EXPECT_EQ(t.err, replaced(given.err, "Tag:   ", "Tag: " + std::string(c.tag) + "  "));
        }
        const modtest::round_trip r = modtest::assemble_round_trip(image, {"-x", "-t"});
        ASSERT_EQ(r.assembler.status, 0) << r.assembler.err;
        EXPECT_EQ(r.module, std::string(image.begin(), image.end()));
        EXPECT_EQ(r.assembler.err, "a.dis:3: warning: the tag '" + std::string(c.tag) +
                                       "' is written as given; brindle reads the module with -t or with -c " + n +
                                       " -i 31\n");
        // Without -t the tag is unknown, as it always was.
        const modtest::run_result plain = modtest::run_image(image, {});
        EXPECT_EQ(plain.err.substr(0, unknown_format.size()), unknown_format);
    }
}

TEST(OtherTags, TDoesNothingWhereDetectionDoesNotTakeTheTag)
{
    struct plain_case {
        const char* why;
        std::vector<std::uint8_t> image;
        std::vector<std::string> options;
    };
    modbuild::mod_builder at_600(15, 4, "M.K.");
    at_600.sample(0, "low", 4);
    const std::vector<plain_case> cases = {
        {"-c given", tagged_module("10CH", 10), {"-c", "10", "-i", "31"}},
        {"-c given, -v", tagged_module("CD81", 8), {"-v", "-c", "8", "-i", "31"}},
        {"a known tag", tagged_module("M.K.", 4), {}},
        {"a known tag at 600", at_600.bytes(), {}},
        {"near a tag", tagged_module("33CH", 4), {"-v"}},
        {"near a tag, lower case", tagged_module("okta", 4), {}},
    };
    for (const plain_case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<std::string> with_t = c.options;
        with_t.push_back("-t");
        const modtest::run_result t = modtest::run_image(c.image, with_t);
        const modtest::run_result plain = modtest::run_image(c.image, c.options);
        EXPECT_EQ(t.status, plain.status);
        EXPECT_EQ(t.out, plain.out);
        EXPECT_EQ(t.err, plain.err);
    }
}

TEST(OtherTags, FltEightIsRefusedWithTAndReadAsUnknownWithout)
{
    const std::vector<std::uint8_t> image = tagged_module("FLT8", 8);
    const modtest::run_result t = modtest::run_image(image, {"-t"});
    EXPECT_EQ(t.status, 1);
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(t.err, "Unsupported tag FLT8: a Startrekker 8-channel module, its patterns stored as pairs of 4-channel "
                     "halves, which brindle does not read\n");
    const modtest::run_result plain = modtest::run_image(image, {});
    EXPECT_EQ(plain.err.substr(0, unknown_format.size()), unknown_format);
    const modtest::run_result given = modtest::run_image(image, {"-t", "-c", "8", "-i", "31"});
    EXPECT_EQ(given.status, 0) << given.err;
}

// The assembler's warnings for a tag of another tracker that does not fit
// the listing's counts.
TEST(OtherTags, AssemblerWarnsWhereTheCountsDoNotFitTheTag)
{
    const modtest::run_result first = modtest::run_image(tagged_module("10CH", 10), {"-t"});
    ASSERT_EQ(first.status, 0) << first.err;
    struct warn_case {
        const char* why;
        std::string listing;
        std::string warnings;
    };
    const std::string stands =
        "a.dis:3: warning: the tag '10CH' is written as given; brindle reads the module with -t or with -c 10 -i 31\n";
    const std::vector<warn_case> cases = {
        {"other channels", replaced(first.out, "channels 10", "channels 12"),
         stands + "a.dis:3: warning: the tag 10CH is written as given; it stands for 10 channels, the instruments line "
                  "says 12\n"},
        {"fifteen instruments", replaced(first.out, "instruments 31", "instruments 15"),
         stands + "a.dis:3: warning: brindle -t finds such a tag only after 31 instruments; with 15 it reads the "
                  "module only with -c and -i\n"},
    };
    for (const warn_case& c : cases) {
        SCOPED_TRACE(c.why);
        modtest::temp_dir dir;
        const modtest::run_result r = modtest::assemble_listing(dir, c.listing);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.warnings);
    }
}

namespace {

// The start of a file of another tracker's format, padded to 2048 bytes
// with no tag at 1080 or 600.
std::vector<std::uint8_t> foreign_file(const std::vector<std::pair<std::size_t, std::string>>& pieces)
{
    std::vector<std::uint8_t> file(2048, 0);
    for (const auto& [at, text] : pieces)
        for (std::size_t i = 0; i < text.size(); ++i)
            file.at(at + i) = static_cast<std::uint8_t>(text[i]);
    return file;
}

std::vector<std::uint8_t> xm_start() { return foreign_file({{0, "Extended Module: tune"}, {37, "\x1A"}}); }
std::vector<std::uint8_t> s3m_start() { return foreign_file({{0, "tune"}, {28, "\x1A\x10"}, {44, "SCRM"}}); }
std::vector<std::uint8_t> it_start()
{
    // Global volume 128, mixing volume 48, speed 6, tempo 125, separation
    // 128; channel volumes 64.
    return foreign_file({{0, "IMPMtune"}, {0x30, "\x80\x30\x06\x7D\x80"}, {0x80, std::string(64, '\x40')}});
}

} // namespace

TEST(OtherFormats, EachSignatureIsRefusedNamingItsFormat)
{
    struct format_case {
        const char* name;
        std::vector<std::uint8_t> file;
    };
    const format_case cases[] = {
        {"an XM (FastTracker 2) module", xm_start()},
        {"an S3M (Scream Tracker 3) module", s3m_start()},
        {"an IT (Impulse Tracker) module", it_start()},
    };
    for (const format_case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::vector<std::string>& options :
             std::vector<std::vector<std::string>>{{}, {"-v"}, {"-t"}, {"-x", "-f", "w"}}) {
            const modtest::run_result r = modtest::run_image(c.file, options);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "Not a MOD file: it is " + std::string(c.name) + "\n");
        }
        // With -c the file is read as a MOD, as before.
        const modtest::run_result given = modtest::run_image(c.file, {"-c", "4", "-i", "31"});
        EXPECT_EQ(given.err.find("Not a MOD file"), std::string::npos) << given.err;
    }
}

// Files that begin as another format would but lack the rest of its
// signature, and modules with a known tag that hold one: read as MOD files.
TEST(OtherFormats, AModuleThatMerelyBeginsSoIsStillListed)
{
    struct near_case {
        const char* why;
        std::vector<std::uint8_t> file;
    };
    std::vector<std::uint8_t> xm_no_eof = xm_start();
    xm_no_eof[37] = 'x';
    std::vector<std::uint8_t> s3m_other_type = s3m_start();
    s3m_other_type[29] = 17;
    std::vector<std::uint8_t> s3m_no_eof = s3m_start();
    s3m_no_eof[28] = 0;
    std::vector<std::uint8_t> it_no_speed = it_start();
    it_no_speed[0x32] = 0;
    std::vector<std::uint8_t> it_slow = it_start();
    it_slow[0x33] = 30;
    std::vector<std::uint8_t> it_loud_channel = it_start();
    it_loud_channel[0xBF] = 65;
    std::vector<std::uint8_t> xm_tagged = xm_start();
    for (std::size_t i = 0; i < 4; ++i)
        xm_tagged[1080 + i] = static_cast<std::uint8_t>("M.K."[i]);
    modbuild::mod_builder it_named(15, 4, "");
    it_named.song_name("IMPM tune").sample(0, "lead", 4);
    modbuild::mod_builder xm_named(15, 4, "");
    xm_named.song_name("Extended Module: ab").sample(0, "lead", 4);
    modbuild::mod_builder xm_named_tagged;
    xm_named_tagged.song_name("Extended Module: ab").sample(0, "01234567890123456\x1A", 4);
    const near_case cases[] = {
        {"XM without 0x1A at 37", xm_no_eof},
        {"S3M of another type", s3m_other_type},
        {"S3M without 0x1A at 28", s3m_no_eof},
        {"IT of speed 0", it_no_speed},
        {"IT of tempo 30", it_slow},
        {"IT with a channel volume of 65", it_loud_channel},
        {"XM start with M.K. at 1080", xm_tagged},
        {"MOD named IMPM", it_named.bytes()},
        {"MOD named Extended Module", xm_named.bytes()},
        {"M.K. module named Extended Module, 0x1A at 37", xm_named_tagged.bytes()},
    };
    for (const near_case& c : cases) {
        SCOPED_TRACE(c.why);
        const modtest::run_result r = modtest::run_image(c.file, {"-ns"});
        EXPECT_EQ(r.err.find("Not a MOD file"), std::string::npos) << r.err;
    }
    // The modules among them are listed with status 0.
    for (const modbuild::mod_builder* m : {&it_named, &xm_named, &xm_named_tagged}) {
        const modtest::run_result r = modtest::run_image(m->bytes(), {});
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

namespace {

// The form of other_tag_forms that the tag is one of.
std::string form_of(const std::string& tag)
{
    for (const other_tag_form& f : other_tag_forms) {
        bool matches = true;
        for (std::size_t i = 0; i < 4; ++i)
            matches = matches && (f.form[i] == 'n' ? tag[i] >= '0' && tag[i] <= '9' : tag[i] == f.form[i]);
        if (matches)
            return f.form;
    }
    return "";
}

std::string text_between(const std::string& text, const std::string& from, const std::string& to)
{
    const std::size_t start = text.find(from);
    if (start == std::string::npos)
        return "";
    return text.substr(start, text.find(to, start) - start);
}

} // namespace

// The README and the manual page name every tag that -t takes, or the form
// it is one of.
TEST(OtherTags, DocumentsNameEveryTag)
{
    const std::string readme = text_between(modtest::read_file(std::string(BRINDLE_SOURCE_DIR) + "/README.md"),
                                            "The list, from the MOD loaders", "Without `-t`");
    const std::string manual = text_between(modtest::read_file(std::string(BRINDLE_SOURCE_DIR) + "/docs/brindle.1"),
                                            "The tags, from the MOD loaders", "A module tagged");
    ASSERT_FALSE(readme.empty());
    ASSERT_FALSE(manual.empty());
    for (const modtest::tag_fact& tag : modtest::other_tag_facts) {
        const std::string form = form_of(tag.text);
        EXPECT_TRUE(readme.find("`" + std::string(tag.text) + "`") != std::string::npos ||
                    readme.find("`" + form + "`") != std::string::npos)
            << "the README names neither " << tag.text << " nor " << form;
        EXPECT_TRUE(manual.find("\n.B " + std::string(tag.text)) != std::string::npos ||
                    manual.find("\n.BR " + std::string(tag.text)) != std::string::npos ||
                    manual.find("\n.B " + form + "\n") != std::string::npos)
            << "the manual page names neither " << tag.text << " nor " << form;
    }
}
