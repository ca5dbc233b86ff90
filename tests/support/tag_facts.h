// The format tags that the tests know, written out here once, in the order
// detection compares them, with the channel count each stands for. They are
// written by hand, not taken from the program's tag table; test_facts checks
// that the two agree, so a tag added to the program fails the suite until it
// is added here, and every test that walks this list then covers it.
#pragma once

namespace modtest {

struct tag_fact {
    const char* text;  // four bytes, compared exactly
    int channels;
};

inline constexpr tag_fact tag_facts[] = {
    {"M.K.", 4}, {"FLT4", 4}, {"M!K!", 4}, {"4CHN", 4}, {"M&K!", 4}, {"6CHN", 6}, {"8CHN", 8}, {"OCTA", 8},
};

} // namespace modtest
