// RIFF WAVE sample files: 8-bit mono PCM, with a closing LIST/INFO chunk that
// carries the instrument's name and parameters. The whole-sample kind holds
// every byte of the instrument and, between the data and the LIST chunk, a
// smpl chunk with its root note and its loop, for samplers and sample
// editors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "reader/mod_state.h"

// The rates of the files: the one the sample bytes play at the tracker's
// C-3 (period 214) and, with -f w1, the common 11025 Hz.
inline constexpr std::uint32_t wave_rate = 16574;
inline constexpr std::uint32_t plain_wave_rate = 11025;

// Creates the record's file and writes the whole header, every size
// included; the stream is left at the first sample byte. The data chunk
// holds the instrument's emitted bytes.
std::FILE* wav_open(const sample_info& record, std::uint32_t rate, bool info);
// Sample bytes, each with its top bit inverted: MOD data is signed, 8-bit PCM
// unsigned around 128.
void write_wav_samples(std::FILE* out, const unsigned char* bytes, std::uint32_t count);
// Appends the LIST chunk when `info` is on. Does not close the stream.
void wav_close(std::FILE* out, const sample_info& record, bool info);

// The same for a file of the whole sample: its data chunk holds all
// 2 x length bytes, and the smpl chunk follows the data, before the LIST
// chunk that `wavloop_close` appends when `info` is on.
std::FILE* wavloop_open(const sample_info& record, std::uint32_t rate, bool info);
void wavloop_close(std::FILE* out, const sample_info& record, std::uint32_t rate, bool info);

// The smpl chunk's pitch of a sample: the MIDI note that playing the file
// unchanged sounds, as a whole note and the fraction of a semitone above it
// in units of 2^-32.
struct midi_pitch {
    std::uint32_t unity_note;
    std::uint32_t pitch_fraction;
};
// For a finetune of -8 to 7 eighths of a semitone and a rate of the program
// (16574 or 11025 Hz).
midi_pitch root_note(int finetune, std::uint32_t rate);
// The length of one frame in nanoseconds, rounded.
std::uint32_t sample_period_ns(std::uint32_t rate);

// Reading back (see sample_codec::read) the data chunk of an 8-bit mono PCM
// WAVE file at one of the two rates; the other chunks are skipped, so the
// listing's values win over the INFO and smpl chunks.
bool read_wav_samples(std::FILE* in, const std::string& name, std::uint64_t size, std::size_t most,
                      std::vector<std::uint8_t>& bytes, std::string& error);
