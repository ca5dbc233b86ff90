/*
 * Ties each sample format to the functions that open, fill, finish and read its files. codec_of
 * picks the row by the enum's value, so rows and enum must keep one order, which is checked at
 * compile time. The small adapters fit the wave and 8SVX functions to the common signatures,
 * taking rate and INFO setting from the global mod.
 */
#include "samplefiles/sample_codecs.h"

#include <iterator>

#include "misc/text_format.h"
#include "samplefiles/raw_text.h"
#include "samplefiles/svx.h"
#include "samplefiles/wav.h"

namespace {

std::FILE* wav_begin(const sample_info& record) { return wav_open(record, mod.wav_rate, mod.wav_info); }

// mod.wav_info is read again here, so it must not change between begin and end, or the two would
// work from different settings.
void wav_end(std::FILE* out, const sample_info& record) { wav_close(out, record, mod.wav_info); }

std::FILE* wavloop_begin(const sample_info& record) { return wavloop_open(record, mod.wav_rate, mod.wav_info); }

void wavloop_end(std::FILE* out, const sample_info& record) { wavloop_close(out, record, mod.wav_rate, mod.wav_info); }

std::FILE* svx_begin(const sample_info& record) { return svx_open(record, mod.wav_rate); }

// A do-nothing function rather than null, because codec_is_whole demands a non-null end.
void nothing_after(std::FILE*, const sample_info&) {}

// One row per format, in the order of the format table; the listing has
// no file, so its row is empty.
constexpr sample_codec codecs[] = {
    {sample_format::internal, nullptr, nullptr, nullptr, nullptr},
    {sample_format::wav, wav_begin, write_wav_samples, wav_end, read_wav_samples},
    {sample_format::sam, open_sample_file, write_raw_samples, nothing_after, read_raw_samples},
    {sample_format::txt, open_sample_file, write_text_samples, nothing_after, read_text_samples},
    {sample_format::wavloop, wavloop_begin, write_wav_samples, wavloop_end, read_wav_samples},
    {sample_format::svx, svx_begin, write_svx_samples, nothing_after, read_svx_samples},
};

// A row in the wrong place fails in the loop; a missing last row passes it and is caught by the
// size comparison.
static_assert([] {
    for (std::size_t i = 0; i < std::size(codecs); ++i)
        if (codecs[i].format != sample_formats[i].format)
            return false;
    return std::size(codecs) == std::size(sample_formats);
}(), "one codec per format, in the order of the format records");

} // namespace

// The internal format yields a row of null pointers, which must not be called.
const sample_codec& codec_of(sample_format format) { return codecs[static_cast<std::size_t>(format)]; }

bool codec_is_whole(const sample_codec& codec)
{
    return codec.begin != nullptr && codec.write != nullptr && codec.end != nullptr && codec.read != nullptr;
}

std::string too_many_sample_bytes(const std::string& name, std::uint64_t count, std::size_t most)
{
    return text_of("sample file %s holds %llu bytes of sample data; an instrument holds at most %zu", name.c_str(),
                   static_cast<unsigned long long>(count), most);
}

std::string changed_while_read(const std::string& name)
{
    return text_of("cannot read sample file %s: it changed while it was read", name.c_str());
}
