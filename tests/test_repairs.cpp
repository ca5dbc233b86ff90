// The loop that players play of an instrument record, exhaustively over
// short instruments, against the rule as ProTracker-family players read the
// record: the stored start and length in words, bytes [2 start, 2 (start +
// length)), nothing when it starts at or past the sample's end, cut at the
// end, and no loop when a word or less of it is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "reader/repairs.h"

namespace {

// {start, end} in bytes, end one past the last; {0, 0} for no loop.
std::pair<std::uint32_t, std::uint32_t> as_played(std::uint32_t length, std::uint32_t offset, std::uint32_t stored)
{
    const std::uint32_t start = 2 * offset;
    const std::uint32_t end = std::min(start + 2 * stored, 2 * length);
    if (start >= 2 * length || end - start <= 2)
        return {0, 0};
    return {start, end};
}

std::pair<std::uint32_t, std::uint32_t> bytes_of(played_loop loop)
{
    if (loop.words == 0)
        return {0, 0};
    return {2u * loop.offset, 2u * (std::uint32_t{loop.offset} + loop.words)};
}

} // namespace

TEST(PlayedRepeat, AsPlayersReadTheRecord)
{
    for (std::uint16_t n = 1; n <= 24; ++n)
        for (std::uint16_t o = 0; o <= 26; ++o)
            for (std::uint16_t l = 0; l <= 26; ++l)
                EXPECT_EQ(bytes_of(played_repeat(n, o, l)), as_played(n, o, l))
                    << "length " << n << " stored loop " << o << " " << l;
    // Stored words at their extremes do not wrap.
    EXPECT_EQ(bytes_of(played_repeat(65535, 65534, 65535)), as_played(65535, 65534, 65535));
    EXPECT_EQ(bytes_of(played_repeat(65535, 0, 65535)), as_played(65535, 0, 65535));
    EXPECT_EQ(bytes_of(played_repeat(2, 65535, 65535)), as_played(2, 65535, 65535));
    EXPECT_EQ(bytes_of(played_repeat(0, 0, 10)), as_played(0, 0, 10));
}

// Where the loop differs from the reader's: only in the case that the
// listing runs to the sample's end, and there by the one word that players
// do not loop (so that a loop of one word there plays as none).
TEST(PlayedRepeat, DiffersFromTheReadingOnlyWhereItEndsOneWordEarly)
{
    for (std::uint16_t n = 1; n <= 24; ++n)
        for (std::uint16_t o = 0; o <= 26; ++o)
            for (std::uint16_t l = 0; l <= 26; ++l) {
                const repeat_reading r = read_repeat(n, o, l);
                const played_loop p = played_repeat(n, o, l);
                if (r.ends_early && l == 1) {
                    EXPECT_EQ(p.words, 0) << n << " " << o << " " << l;
                } else if (r.ends_early) {
                    EXPECT_EQ(p.offset, r.rpt_offset) << n << " " << o << " " << l;
                    EXPECT_EQ(std::uint32_t{p.offset} + p.words + 1, n) << n << " " << o << " " << l;
                } else if (r.rpt_length == 0) {
                    EXPECT_EQ(p.words, 0) << n << " " << o << " " << l;
                } else {
                    EXPECT_EQ(p.offset, r.rpt_offset) << n << " " << o << " " << l;
                    EXPECT_EQ(p.words, r.rpt_length + 1) << n << " " << o << " " << l;
                }
            }
}

// The truncation repair shortens the last instrument after its loop was
// read and fits the loop to the new length: the loop players play of the
// shortened instrument is the one read at the old length and fitted.
TEST(PlayedRepeat, ReadAtTheTruncatedLengthIsReadThenFitted)
{
    for (std::uint16_t before = 2; before <= 24; ++before)
        for (std::uint16_t after = 1; after < before; ++after)
            for (std::uint16_t o = 0; o <= 26; ++o)
                for (std::uint16_t l = 0; l <= 26; ++l) {
                    const played_loop read = played_repeat(before, o, l);
                    std::uint16_t offset = read.offset;
                    std::uint16_t counted = read.words == 0 ? 0 : static_cast<std::uint16_t>(read.words - 1);
                    fit_repeat_to_cut(after, offset, counted);
                    const played_loop fitted =
                        counted == 0 ? played_loop{} : played_loop{offset, static_cast<std::uint16_t>(counted + 1)};
                    const played_loop direct = played_repeat(after, o, l);
                    EXPECT_EQ(bytes_of(direct), bytes_of(fitted))
                        << "length " << before << " cut to " << after << " stored loop " << o << " " << l;
                }
}
