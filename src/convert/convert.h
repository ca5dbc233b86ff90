// brindle-as --convert: audio files of any kind that libsndfile reads, made
// into an instrument's samples (mixed to mono, resampled with libsoxr,
// dithered to 8 bits), and the loops they hold. Linked into brindle-as
// alone; the listing reader takes it through listreader/sample_conversion.h.
#pragma once

#include <cstdint>

#include "listreader/sample_conversion.h"

// The converter with its two functions set, at `rate` Hz.
sample_conversion audio_file_conversion(std::uint32_t rate, bool dither);

// A frame position of a file at `from` Hz at `to` Hz, rounded to the
// nearest frame, halves up.
std::uint64_t scaled_frame(std::uint64_t frame, std::uint32_t from, std::uint32_t to);

// The dither and rounding of one sample of the range [-1, 1) to signed 8
// bits: `noise` is the triangular dither in units of the 8-bit step (0
// without dither); `clipped` is counted up when the sample, before the
// dither, rounds outside -128..127.
std::int8_t to_8_bits(double sample, double noise, std::uint64_t& clipped);

// The dither's source: a fixed sequence, started afresh for every file, of
// triangular noise between -1 and 1 step.
struct tpdf_noise {
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    double next();
};
