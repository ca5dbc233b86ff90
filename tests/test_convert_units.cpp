// The bit-level pieces of brindle-as --convert: a loop's frame at another
// rate, rounded halves up without wrapping; a sample to 8 bits, with the
// count of those that clip; the dither's fixed sequence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "convert/convert.h"

namespace {

struct scaled_case {
    std::uint64_t frame;
    std::uint32_t from;
    std::uint32_t to;
    std::uint64_t scaled;
};

TEST(ConvertUnits, FramesScaleToTheNearestHalvesUp)
{
    const scaled_case cases[] = {
        {0, 44100, 16574, 0},
        {11, 33148, 16574, 6},       // 5.5 -> 6
        {13, 33148, 16574, 7},       // 6.5 -> 7
        {4410, 44100, 16574, 1657},  // 1657.4
        {8820, 44100, 16574, 3315},  // 3314.8
        {3, 8000, 16000, 6},
        {1, 3, 1, 0},                // 0.33
        {2, 3, 1, 1},                // 0.67
        {12345, 16574, 16574, 12345},
        // The largest frames do not wrap.
        {std::numeric_limits<std::uint32_t>::max(), 1000, 192000, 4294967295ull * 192},
        {std::numeric_limits<std::uint64_t>::max() / 1000, 192000, 1000, 96076792050571},  // .58
        {std::numeric_limits<std::uint64_t>::max(), 1000, 192000, std::numeric_limits<std::uint64_t>::max()},
        {std::numeric_limits<std::uint64_t>::max() / 192, 1000, 192000, 18446744073709551552u},  // just fits
        {std::numeric_limits<std::uint64_t>::max() / 191, 1000, 192000, std::numeric_limits<std::uint64_t>::max()},
    };
    for (const scaled_case& c : cases)
        EXPECT_EQ(scaled_frame(c.frame, c.from, c.to), c.scaled) << c.frame << " " << c.from << " " << c.to;
}

struct sample_case {
    double sample;
    double noise;
    int value;
    int clipped;
};

TEST(ConvertUnits, SamplesRoundToEightBitsAndClipCounted)
{
    const sample_case cases[] = {
        {0.0, 0.0, 0, 0},
        {0.5, 0.0, 64, 0},
        {-1.0, 0.0, -128, 0},
        {127.4 / 128, 0.0, 127, 0},
        {127.5 / 128, 0.0, 127, 1},    // rounds to 128: clipped
        {-128.5 / 128, 0.0, -128, 0},  // halves up: -128
        {-128.6 / 128, 0.0, -128, 1},
        {1.5, 0.0, 127, 1},
        {-3.0, 0.0, -128, 1},
        {0.5 / 128, 0.0, 1, 0},        // halves up
        {-0.5 / 128, 0.0, 0, 0},
        {10.2 / 128, 0.9, 11, 0},      // the dither moves it
        {10.2 / 128, -0.9, 9, 0},
        {127.0 / 128, 0.9, 127, 0},    // dither past the range is clamped, not counted
        {std::nan(""), 0.0, 0, 0},
        {std::numeric_limits<double>::infinity(), 0.0, 127, 1},
    };
    for (const sample_case& c : cases) {
        std::uint64_t clipped = 0;
        EXPECT_EQ(to_8_bits(c.sample, c.noise, clipped), c.value) << c.sample << " " << c.noise;
        EXPECT_EQ(clipped, static_cast<std::uint64_t>(c.clipped)) << c.sample;
    }
}

TEST(ConvertUnits, TheDitherIsTriangularAndTheSameEveryTime)
{
    tpdf_noise a;
    tpdf_noise b;
    double sum = 0;
    double squares = 0;
    constexpr int n = 100000;
    for (int i = 0; i < n; ++i) {
        const double x = a.next();
        ASSERT_EQ(x, b.next());
        ASSERT_GT(x, -1.0);
        ASSERT_LT(x, 1.0);
        sum += x;
        squares += x * x;
    }
    // A triangular distribution on (-1, 1): mean 0, variance 1/6.
    EXPECT_NEAR(sum / n, 0.0, 0.01);
    EXPECT_NEAR(squares / n, 1.0 / 6, 0.01);
}

} // namespace
