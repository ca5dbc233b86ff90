// IFF 8SVX sample files, as the Amiga's sample editors and the
// ProTracker-family programs load them: a FORM of type 8SVX with the voice
// header (VHDR), the instrument's name (NAME) and the whole sample (BODY,
// the first word included), every field big-endian. The loop is the split
// of the voice header: the bytes [oneShotHiSamples, oneShotHiSamples +
// repeatHiSamples) of the body repeat, and a repeat of one word or less is
// no loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "reader/mod_state.h"

// Creates the record's file and writes everything up to the first body
// byte; the body holds all 2 x length bytes of the instrument, and the
// stream is left at its first byte. `rate` is the voice header's
// samplesPerSec.
std::FILE* svx_open(const sample_info& record, std::uint32_t rate);
// Sample bytes as the module stores them: 8SVX data is signed too. The
// body, 2 x length bytes, is never odd, so nothing follows it.
void write_svx_samples(std::FILE* out, const unsigned char* bytes, std::uint32_t count);

// What an 8SVX file holds, as stored.
struct svx_reading {
    std::vector<std::uint8_t> bytes;  // BODY, the whole sample, as stored (signed bytes)
    std::uint32_t rate = 0;           // VHDR samplesPerSec
    std::uint32_t one_shot = 0;       // VHDR oneShotHiSamples, bytes
    std::uint32_t repeat = 0;         // VHDR repeatHiSamples, bytes
};
// Reads an 8SVX file of `size` bytes named `name`: at most `most` BODY bytes, else fails with `error`.
// The file must hold one octave of uncompressed samples (ctOctave 1,
// sCompression 0) and a VHDR before its BODY; any rate is taken, and the
// loop fields are given as they are stored, unchecked against the body.
bool read_svx(std::FILE* in, const std::string& name, std::uint64_t size, std::size_t most,
              svx_reading& out, std::string& error);

// Reading back (see sample_codec::read) the body of an 8SVX file at one of
// the two rates of the WAVE files; the voice header's loop and volume and
// the name are skipped, so the listing's values win over them.
bool read_svx_samples(std::FILE* in, const std::string& name, std::uint64_t size, std::size_t most,
                      std::vector<std::uint8_t>& bytes, std::string& error);
