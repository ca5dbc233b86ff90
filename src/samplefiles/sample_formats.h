// The sample formats: where the sample data goes, into the listing or one
// file per instrument, with the -f letter that chooses each, its name in the
// listing and its file suffix. brindle's option scan, the listing, the
// sample files, the assembler's reading of them and brindle-batch all take
// the formats from this one table.
#pragma once

#include <cstddef>
#include <iterator>

// Where the sample data goes: into the listing, or one file per instrument.
enum class sample_format { internal, wav, sam, txt, wavloop, svx };

struct sample_format_record {
    sample_format format;
    char option_letter;          // the first character of the value of -f
    const char* listing_name;    // after " sample_format" in the listing; none for internal
    const char* default_suffix;  // the suffix that -f sets; none for internal, which keeps the suffix
    bool whole_sample;           // the sample pass starts at the instrument's first byte, not its second word
};

// One record per format, in the order of the enum. wavloop: WAVE files of
// whole samples with the loop and root note in a smpl chunk; svx: IFF 8SVX
// files of whole samples with the loop in the voice header.
inline constexpr sample_format_record sample_formats[] = {
    {sample_format::internal, 'i', nullptr, nullptr, false},
    {sample_format::wav, 'w', "wav", ".wav", false},
    {sample_format::sam, 's', "sam", ".sam", false},
    {sample_format::txt, 'a', "txt", ".txt", false},
    {sample_format::wavloop, 'l', "wavloop", ".wav", true},
    {sample_format::svx, '8', "8svx", ".8svx", true},
};

constexpr const sample_format_record& format_record(sample_format format)
{
    return sample_formats[static_cast<std::size_t>(format)];
}

static_assert([] {
    for (std::size_t i = 0; i < std::size(sample_formats); ++i)
        if (sample_formats[i].format != static_cast<sample_format>(i))
            return false;
    return std::size(sample_formats) == static_cast<std::size_t>(sample_format::svx) + 1;
}(), "the format records follow the enum, one each");
