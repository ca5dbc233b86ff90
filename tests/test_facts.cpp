// The tests' own facts about the sample formats and the tags
// (support/format_facts.h, support/tag_facts.h) against the program's
// tables: the same formats with the same letter, name, suffix and kind of
// file, and the same tags in the same order. The tests that walk those
// facts then cover whatever the program's tables hold, and a row added to
// either table fails here until the tests know it.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "reader/tags.h"
#include "samplefiles/sample_formats.h"
#include "support/format_facts.h"
#include "support/run_binary.h"
#include "support/tag_facts.h"

namespace {

std::string text_or_none(const char* text) { return text == nullptr ? "(none)" : text; }

TEST(FormatFacts, TheProgramsFormatsAndNoOthers)
{
    ASSERT_EQ(std::size(modtest::format_facts), std::size(sample_formats));
    for (const sample_format_record& record : sample_formats) {
        SCOPED_TRACE(std::string("-f ") + record.option_letter);
        const modtest::format_fact* fact = nullptr;
        for (const modtest::format_fact& f : modtest::format_facts)
            if (f.option[0] == record.option_letter)
                fact = &f;
        ASSERT_NE(fact, nullptr) << "a format that the tests do not know";
        EXPECT_EQ(std::strlen(fact->option), 1u);
        EXPECT_EQ(text_or_none(fact->listing_name), text_or_none(record.listing_name));
        EXPECT_EQ(text_or_none(fact->suffix), text_or_none(record.default_suffix));
        EXPECT_EQ(fact->whole_sample, record.whole_sample);
    }
}

TEST(TagFacts, TheProgramsTagsInTheirOrder)
{
    ASSERT_EQ(std::size(modtest::tag_facts), std::size(known_tags));
    for (std::size_t i = 0; i < std::size(known_tags); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::string(known_tags[i].text), modtest::tag_facts[i].text);
        EXPECT_EQ(known_tags[i].channels, modtest::tag_facts[i].channels);
    }
}

// The forms of other trackers' tags take exactly the tags of the hand-written
// list, with their channel counts: each form is tried with every digit for
// each of its n, and the known tags, which detection takes first, are left
// aside.
TEST(TagFacts, TheOtherTrackersTagsOfTheForms)
{
    std::map<std::string, int> taken;
    for (const other_tag_form& f : other_tag_forms) {
        std::vector<std::string> texts = {""};
        for (const char c : std::string(f.form)) {
            std::vector<std::string> longer;
            for (const std::string& t : texts)
                for (const char d : c == 'n' ? std::string("0123456789") : std::string(1, c))
                    longer.push_back(t + d);
            texts = std::move(longer);
        }
        for (const std::string& t : texts)
            if (find_known_tag(t.c_str()) == nullptr && other_tag_channels(t.c_str()) != 0)
                taken[t] = other_tag_channels(t.c_str());
    }
    std::map<std::string, int> listed;
    for (const modtest::tag_fact& tag : modtest::other_tag_facts)
        listed[tag.text] = tag.channels;
    EXPECT_EQ(taken, listed);
}

// The fuzzer's dictionary holds every tag, so that mutations can put one at
// the tag's place.
TEST(TagFacts, EveryTagInTheFuzzDictionary)
{
    const std::string dictionary = modtest::read_file(std::string(BRINDLE_SOURCE_DIR) + "/fuzz/brindle.dict");
    for (const modtest::tag_fact& tag : modtest::tag_facts)
        EXPECT_NE(dictionary.find("\n\"" + std::string(tag.text) + "\"\n"), std::string::npos) << tag.text;
}

} // namespace
