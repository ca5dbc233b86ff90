// Prints what libsndfile makes of a sound file, through its programming
// interface, and writes its frames as signed 8-bit bytes:
//
//   sndfile_samples FILE OUT
//
// prints "format MAJOR SUBTYPE" (libsndfile's codes in hexadecimal),
// "channels N", "rate N" and "frames N", and writes the top 8 bits of each
// frame (read as 16-bit) to OUT. Exits with 2 when libsndfile cannot open
// the file. Built by the tests when libsndfile's development files are
// there.
#include <sndfile.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: sndfile_samples FILE OUT\n");
        return 2;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(argv[1], SFM_READ, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "sndfile_samples: %s: %s\n", argv[1], sf_strerror(nullptr));
        return 2;
    }
    std::printf("format %x %x\nchannels %d\nrate %d\nframes %lld\n", info.format & SF_FORMAT_TYPEMASK,
                info.format & SF_FORMAT_SUBMASK, info.channels, info.samplerate, static_cast<long long>(info.frames));
    std::vector<short> frames(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const sf_count_t got = sf_readf_short(file, frames.data(), info.frames);
    sf_close(file);
    if (got != info.frames) {
        std::fprintf(stderr, "sndfile_samples: %s: read %lld of %lld frames\n", argv[1], static_cast<long long>(got),
                     static_cast<long long>(info.frames));
        return 2;
    }
    std::vector<signed char> bytes;
    for (const short f : frames)
        bytes.push_back(static_cast<signed char>(f >> 8));
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "sndfile_samples: cannot write %s\n", argv[2]);
        return 2;
    }
    return 0;
}
