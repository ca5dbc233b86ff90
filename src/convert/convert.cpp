#include "convert/convert.h"

#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <string_view>

#include "misc/files.h"
#include "misc/text_format.h"
#include "samplefiles/svx.h"

namespace {

constexpr int most_file_rate = 1000000;

struct sndfile_closer {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using open_sound = std::unique_ptr<SNDFILE, sndfile_closer>;

// libsndfile reads the file through the descriptor that brindle-as opened
// and checked, from its start, and leaves it open.
open_sound open_sound_fd(int fd, SF_INFO& info)
{
    info = SF_INFO{};
    if (lseek(fd, 0, SEEK_SET) != 0)
        return nullptr;
    return open_sound(sf_open_fd(fd, SFM_READ, &info, SF_FALSE));
}

// An 8SVX file as brindle's own reader reads it, through a second
// descriptor of the same open file, whose offset it moves, with at most
// `most` bytes of body. False for a file that the reader refuses, which may
// still be one that libsndfile reads.
bool read_svx_of(int fd, std::uint64_t most_body, svx_reading& reading)
{
    struct stat status {};
    if (fstat(fd, &status) != 0 || lseek(fd, 0, SEEK_SET) != 0)
        return false;
    const int second = dup(fd);
    if (second < 0)
        return false;
    const std::unique_ptr<std::FILE, file_closer> f(fdopen(second, "rb"));
    if (f == nullptr) {
        ::close(second);
        return false;
    }
    const auto size = static_cast<std::uint64_t>(status.st_size > 0 ? status.st_size : 0);
    std::string error;
    const auto most = static_cast<std::size_t>(
        std::min<std::uint64_t>({size, most_body, std::numeric_limits<std::size_t>::max()}));
    return read_svx(f.get(), "", size, most, reading, error);
}

// libsndfile gives a smpl loop's end as dwEnd + 1 in 32 bits, so that the
// largest dwEnd, 0xFFFFFFFF, comes as 0: the containers whose loops it
// reads from a smpl chunk.
bool smpl_container(int format)
{
    const int container = format & SF_FORMAT_TYPEMASK;
    return container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64;
}

// The first loop of a WAVE smpl chunk (libsndfile gives its end as dwEnd +
// 1), an AIFF INST chunk's sustain loop, or an 8SVX voice header's
// [oneShotHiSamples, oneShotHiSamples + repeatHiSamples), as frames
// [start, end); `svx` is the 8SVX file's reading, when it is one, and `f`
// is not read then (it may be none).
sample_loop loop_in(SNDFILE* f, int format, const svx_reading* svx)
{
    sample_loop loop;
    if (svx != nullptr) {
        loop.present = svx->repeat != 0;
        loop.start = svx->one_shot;
        loop.end = std::uint64_t{svx->one_shot} + svx->repeat;
        return loop;
    }
    SF_INSTRUMENT instrument{};
    if (sf_command(f, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_FALSE || instrument.loop_count < 1 ||
        instrument.loops[0].mode == SF_LOOP_NONE)
        return loop;
    std::uint64_t end = instrument.loops[0].end;
    if (end == 0 && smpl_container(format))
        end = std::uint64_t{1} << 32;
    loop.present = true;
    loop.start = instrument.loops[0].start;
    loop.end = std::max<std::uint64_t>(instrument.loops[0].start, end);
    return loop;
}

struct kind_name {
    int kind;
    const char* name;
};

constexpr kind_name containers[] = {
    {SF_FORMAT_WAV, "WAVE"},   {SF_FORMAT_WAVEX, "WAVE (extensible)"}, {SF_FORMAT_AIFF, "AIFF"},
    {SF_FORMAT_FLAC, "FLAC"},  {SF_FORMAT_SVX, "8SVX"},                {SF_FORMAT_W64, "Wave64"},
    {SF_FORMAT_RF64, "RF64"},  {SF_FORMAT_CAF, "CAF"},                 {SF_FORMAT_OGG, "Ogg"},
};

constexpr kind_name encodings[] = {
    {SF_FORMAT_PCM_S8, "8-bit PCM"},     {SF_FORMAT_PCM_U8, "8-bit PCM"},   {SF_FORMAT_PCM_16, "16-bit PCM"},
    {SF_FORMAT_PCM_24, "24-bit PCM"},    {SF_FORMAT_PCM_32, "32-bit PCM"},  {SF_FORMAT_FLOAT, "32-bit float"},
    {SF_FORMAT_DOUBLE, "64-bit float"},  {SF_FORMAT_VORBIS, "Vorbis"},      {SF_FORMAT_ULAW, "u-law"},
    {SF_FORMAT_ALAW, "A-law"},
};

// The name of a container or encoding, from the table or else libsndfile's own.
std::string name_of(int kind, const kind_name* first, const kind_name* last, int query)
{
    for (const kind_name* k = first; k != last; ++k)
        if (k->kind == kind)
            return k->name;
    SF_FORMAT_INFO info{};
    info.format = kind;
    if (sf_command(nullptr, query, &info, sizeof info) == 0 && info.name != nullptr)
        return info.name;
    return "audio";
}

std::string description(const SF_INFO& info)
{
    const int container = info.format & SF_FORMAT_TYPEMASK;
    const int encoding = info.format & SF_FORMAT_SUBMASK;
    return text_of("%s, %s, %d %s, %d Hz, %lld frames",
                   name_of(container, std::begin(containers), std::end(containers), SFC_GET_FORMAT_MAJOR).c_str(),
                   name_of(encoding, std::begin(encodings), std::end(encodings), SFC_GET_FORMAT_SUBTYPE).c_str(),
                   info.channels, info.channels == 1 ? "channel" : "channels", info.samplerate,
                   static_cast<long long>(info.frames));
}

std::string too_long(const std::string& name, std::uint64_t bytes, std::size_t most)
{
    return text_of("sample file %s converted holds %llu bytes; a file of this sample format holds at most %zu",
                   name.c_str(), static_cast<unsigned long long>(bytes), most);
}

// Every frame of the file, its channels mixed (their mean), refusing one
// that would convert to more than `most` frames without reading it all.
bool read_mono(SNDFILE* f, const SF_INFO& info, const std::string& name, std::uint32_t rate, std::size_t most,
               std::vector<float>& mono, std::string& error)
{
    const auto from = static_cast<std::uint64_t>(info.samplerate);
    // Frames in that convert to at most most + 1 frames out, and a margin
    // for the resampler's rounding.
    const std::uint64_t most_in = (static_cast<std::uint64_t>(most) + 2) * from / rate + 64;
    const auto channels = static_cast<std::size_t>(info.channels);
    const std::size_t block = std::max<std::size_t>(1, 65536 / channels);
    std::vector<float> frames(block * channels);
    mono.clear();
    for (;;) {
        const sf_count_t got = sf_readf_float(f, frames.data(), static_cast<sf_count_t>(block));
        if (got <= 0)
            break;
        for (sf_count_t i = 0; i < got; ++i) {
            double sum = 0;
            for (std::size_t c = 0; c < channels; ++c)
                sum += frames[static_cast<std::size_t>(i) * channels + c];
            mono.push_back(static_cast<float>(sum / static_cast<double>(channels)));
        }
        if (mono.size() > most_in) {
            const std::uint64_t whole = info.frames > 0 ? static_cast<std::uint64_t>(info.frames) : mono.size();
            const std::uint64_t out = scaled_frame(whole, static_cast<std::uint32_t>(from), rate);
            error = too_long(name, out + out % 2, most);
            return false;
        }
    }
    if (sf_error(f) != SF_ERR_NO_ERROR) {
        error = text_of("cannot convert sample file %s: %s", name.c_str(), sf_strerror(f));
        return false;
    }
    return true;
}

// What libsndfile would say of an 8SVX file that brindle's own reader
// took: one channel of signed bytes at the voice header's rate.
SF_INFO svx_info(const svx_reading& svx)
{
    SF_INFO info{};
    info.frames = static_cast<sf_count_t>(svx.bytes.size());
    info.samplerate = static_cast<int>(svx.rate);
    info.channels = 1;
    info.format = SF_FORMAT_SVX | SF_FORMAT_PCM_S8;
    return info;
}

sample_conversion::outcome convert_file(int fd, const std::string& name, const sample_conversion& how,
                                        std::size_t most, converted_audio& out, std::string& error)
{
    // An 8SVX file is read by brindle's own reader, which gives the voice
    // header's loop and reads the body of a file with a chunk of odd size,
    // which libsndfile refuses (it skips no pad byte); libsndfile reads the
    // others. The reader reads through a second descriptor that shares the
    // file's offset: libsndfile opens the file after it, from its start.
    // A body that converts to more than `most` bytes at the highest rate a
    // voice header gives is left to libsndfile, which refuses it without
    // reading it all.
    const std::uint64_t most_body = (std::uint64_t{most} + 2) * 0xFFFF / how.rate + 64;
    svx_reading svx;
    const bool is_svx = read_svx_of(fd, most_body, svx);
    SF_INFO info = svx_info(svx);
    open_sound f;
    if (!is_svx) {
        f = open_sound_fd(fd, info);
        if (f == nullptr)
            return sample_conversion::outcome::not_audio;
    }
    // A rate beyond any audio's would make the frames to read for the
    // longest instrument more than the memory holds.
    if (info.samplerate <= 0 || info.samplerate > most_file_rate || info.channels <= 0) {
        error = text_of("cannot convert sample file %s: it gives %d channels at %d Hz", name.c_str(), info.channels,
                        info.samplerate);
        return sample_conversion::outcome::failed;
    }
    const auto from = static_cast<std::uint32_t>(info.samplerate);
    out.was = description(info);
    const sample_loop loop = loop_in(f.get(), info.format, is_svx ? &svx : nullptr);
    std::vector<float> mono;
    if (is_svx) {
        const std::uint64_t frames = scaled_frame(svx.bytes.size(), from, how.rate);
        if (frames > most) {
            error = too_long(name, frames + frames % 2, most);
            return sample_conversion::outcome::failed;
        }
        mono.reserve(svx.bytes.size());
        for (const std::uint8_t b : svx.bytes)
            mono.push_back(static_cast<float>(static_cast<std::int8_t>(b)) / 128.0f);
    } else if (!read_mono(f.get(), info, name, how.rate, most, mono, error)) {
        return sample_conversion::outcome::failed;
    }

    std::vector<float> resampled;
    if (from == how.rate) {
        resampled = std::move(mono);
    } else {
        resampled.resize(scaled_frame(mono.size(), from, how.rate) + 16);
        std::size_t done = 0;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        const soxr_error_t failed = soxr_oneshot(from, how.rate, 1, mono.data(), mono.size(), nullptr,
                                                 resampled.data(), resampled.size(), &done, &io, &quality, &runtime);
        if (failed != nullptr) {
            error = text_of("cannot convert sample file %s: the resampler failed: %s", name.c_str(), failed);
            return sample_conversion::outcome::failed;
        }
        resampled.resize(done);
    }
    const std::uint64_t padded = resampled.size() + resampled.size() % 2;
    if (padded > most) {
        error = too_long(name, padded, most);
        return sample_conversion::outcome::failed;
    }

    // 8-bit mono audio at the rate already holds 8-bit values: no dither.
    const int encoding = info.format & SF_FORMAT_SUBMASK;
    const bool exact = from == how.rate && info.channels == 1 &&
                       (encoding == SF_FORMAT_PCM_S8 || encoding == SF_FORMAT_PCM_U8);
    out.bytes.resize(resampled.size());
    out.clipped = 0;
    tpdf_noise noise;
    for (std::size_t i = 0; i < resampled.size(); ++i) {
        const double n = how.dither && !exact ? noise.next() : 0.0;
        out.bytes[i] = static_cast<std::uint8_t>(to_8_bits(resampled[i], n, out.clipped));
    }
    out.loop = loop;
    if (loop.present) {
        const std::uint64_t frames = out.bytes.size();
        out.loop.end = std::min(scaled_frame(loop.end, from, how.rate), frames);
        out.loop.start = std::min(scaled_frame(loop.start, from, how.rate), out.loop.end);
    }
    return sample_conversion::outcome::done;
}

void loop_of_file(int fd, sample_loop& loop)
{
    // As in convert_file: brindle's own reader first, libsndfile after it.
    svx_reading svx;
    const bool is_svx = read_svx_of(fd, std::numeric_limits<std::uint64_t>::max(), svx);
    SF_INFO info = svx_info(svx);
    open_sound f;
    if (!is_svx)
        f = open_sound_fd(fd, info);
    loop = is_svx || f != nullptr ? loop_in(f.get(), info.format, is_svx ? &svx : nullptr) : sample_loop{};
    if (loop.present && info.frames >= 0) {
        const auto frames = static_cast<std::uint64_t>(info.frames);
        loop.end = std::min(loop.end, frames);
        loop.start = std::min(loop.start, loop.end);
    }
}

} // namespace

std::uint64_t scaled_frame(std::uint64_t frame, std::uint32_t from, std::uint32_t to)
{
    if (from == to)
        return frame;
    // A loop's frames are below 2^32, but a file's frame count, as its
    // header gives it, may be anything: split to keep the products within
    // 64 bits, and give the largest count for a result beyond them.
    const std::uint64_t whole = frame / from;
    const std::uint64_t rest = frame % from;
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t part = (2 * rest * to + from) / (2 * std::uint64_t{from});
    if (whole > (most - part) / to)
        return most;
    return whole * to + part;
}

std::int8_t to_8_bits(double sample, double noise, std::uint64_t& clipped)
{
    if (std::isnan(sample))
        return 0;
    const double scaled = sample * 128.0;
    const double plain = std::floor(scaled + 0.5);
    if (!(plain >= -128.0 && plain <= 127.0))
        ++clipped;
    double value = std::floor(scaled + noise + 0.5);
    if (value < -128.0)
        value = -128.0;
    if (value > 127.0)
        value = 127.0;
    return static_cast<std::int8_t>(value);
}

double tpdf_noise::next()
{
    // xorshift64*: two uniform numbers in [0, 1), their difference.
    auto uniform = [this] {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return static_cast<double>((state * 0x2545F4914F6CDD1Du) >> 11) * 0x1.0p-53;
    };
    const double a = uniform();
    return a - uniform();
}

sample_conversion audio_file_conversion(std::uint32_t rate, bool dither)
{
    sample_conversion c;
    c.rate = rate;
    c.dither = dither;
    c.convert = convert_file;
    c.loop_of = loop_of_file;
    return c;
}
