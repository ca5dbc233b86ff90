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

// The tags of other trackers that -t takes, beyond the known ones, each with
// its channel count: every one, written out by hand, not taken from the
// program's forms; test_facts checks that the forms take these and no other.
inline constexpr tag_fact other_tag_facts[] = {
    {"1CHN", 1}, {"2CHN", 2}, {"3CHN", 3}, {"5CHN", 5}, {"7CHN", 7}, {"9CHN", 9}, {"10CH", 10}, {"11CH", 11},
    {"12CH", 12}, {"13CH", 13}, {"14CH", 14}, {"15CH", 15}, {"16CH", 16}, {"17CH", 17}, {"18CH", 18}, {"19CH", 19},
    {"20CH", 20}, {"21CH", 21}, {"22CH", 22}, {"23CH", 23}, {"24CH", 24}, {"25CH", 25}, {"26CH", 26}, {"27CH", 27},
    {"28CH", 28}, {"29CH", 29}, {"30CH", 30}, {"31CH", 31}, {"32CH", 32}, {"CD61", 6}, {"CD81", 8}, {"TDZ1", 1},
    {"TDZ2", 2}, {"TDZ3", 3}, {"FA04", 4}, {"FA06", 6}, {"FA08", 8}, {"OKTA", 8}, {"N.T.", 4}, {"NSMS", 4},
    {"LARD", 4},
};

} // namespace modtest
