// What brindle-as --convert asks of a converter of audio files, which the
// listing reader takes through this interface alone: the converter, with
// the audio libraries it needs, is linked into brindle-as only
// (convert/convert.h), and the reader calls it for a sample file that the
// codec of its format refuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A loop that a file holds, as frames [start, end) of its audio.
struct sample_loop {
    bool present = false;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// An audio file converted to the samples of an instrument.
struct converted_audio {
    std::vector<std::uint8_t> bytes;  // signed 8-bit mono frames at the target rate, not padded
    sample_loop loop;                 // the file's loop in frames of `bytes`: scaled and clamped
    std::uint64_t clipped = 0;        // samples beyond the 8-bit range, clamped
    std::string was;                  // what the file held: "WAVE, 16-bit PCM, 2 channels, 44100 Hz, 1000 frames"
};

// What the converter does and how.
struct sample_conversion {
    std::uint32_t rate = 16574;  // the rate converted files are resampled to
    bool dither = true;          // TPDF dither from a fixed seed, or rounding

    // The outcome of a call: done; the file is no audio file the converter
    // reads (the codec's refusal stands); or it failed with `error`.
    enum class outcome { done, not_audio, failed };

    // Converts the audio of the open file `fd`, read from its start, named
    // `name` in messages. A result of more than `most` bytes, padded to a
    // whole word, fails with a message that names the limit and the file.
    outcome (*convert)(int fd, const std::string& name, const sample_conversion& how, std::size_t most,
                       converted_audio& out, std::string& error) = nullptr;
    // The loop of a file that is taken byte for byte, in its own frames.
    void (*loop_of)(int fd, sample_loop& loop) = nullptr;
};
