// Prints what libsndfile makes of a WAVE file's sampler chunk, through its
// programming interface (SFC_GET_INSTRUMENT), one value a line:
//
//   frames N
//   basenote N
//   detune N        (cents)
//   loops N
//   loop MODE START END COUNT     (one line a loop, as libsndfile gives them)
//
// or, after the frames, "instrument none" when libsndfile finds no sampler
// data. MODE is forward, backward, alternating or none.
//
//   sndfile_instrument FILE
//
// Exits with 2 when libsndfile cannot open the file. Built by the tests when
// libsndfile's development files are there.
#include <sndfile.h>

#include <cstdio>

namespace {

const char* mode_name(int mode)
{
    switch (mode) {
    case SF_LOOP_FORWARD: return "forward";
    case SF_LOOP_BACKWARD: return "backward";
    case SF_LOOP_ALTERNATING: return "alternating";
    default: return "none";
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: sndfile_instrument FILE\n");
        return 2;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(argv[1], SFM_READ, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "sndfile_instrument: %s: %s\n", argv[1], sf_strerror(nullptr));
        return 2;
    }
    std::printf("frames %lld\n", static_cast<long long>(info.frames));
    SF_INSTRUMENT instrument{};
    if (sf_command(file, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) != SF_TRUE) {
        std::printf("instrument none\n");
    } else {
        std::printf("basenote %d\ndetune %d\nloops %d\n", int{instrument.basenote}, int{instrument.detune},
                    instrument.loop_count);
        for (int i = 0; i < instrument.loop_count && i < 16; ++i)
            std::printf("loop %s %u %u %u\n", mode_name(instrument.loops[i].mode),
                        static_cast<unsigned>(instrument.loops[i].start), static_cast<unsigned>(instrument.loops[i].end),
                        static_cast<unsigned>(instrument.loops[i].count));
    }
    sf_close(file);
    return 0;
}
