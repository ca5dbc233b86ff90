// Prints libxmp's reading of one instrument of a module and writes its sample
// bytes to a file:
//
//   xmp_sample MODULE INDEX OUT
//
// prints "length N" (frames of 8 bits) and "loop START END" (END one past the
// loop's last frame, as libxmp keeps it) or "loop none", and writes the N
// sample bytes (signed, as the module stores them) to OUT. Exits with 2 when
// libxmp cannot load the module or has no such instrument. Built by the
// tests when libxmp's development files are there.
#include <xmp.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: xmp_sample MODULE INDEX OUT\n");
        return 2;
    }
    const int index = std::atoi(argv[2]);
    xmp_context context = xmp_create_context();
    if (xmp_load_module(context, argv[1]) != 0) {
        std::fprintf(stderr, "xmp_sample: libxmp cannot load %s\n", argv[1]);
        return 2;
    }
    xmp_module_info info{};
    xmp_get_module_info(context, &info);
    int status = 0;
    if (index < 0 || index >= info.mod->smp) {
        std::fprintf(stderr, "xmp_sample: %s has no instrument %d\n", argv[1], index);
        status = 2;
    } else {
        const xmp_sample& s = info.mod->xxs[index];
        std::printf("length %d\n", s.len);
        if ((s.flg & XMP_SAMPLE_LOOP) != 0)
            std::printf("loop %d %d\n", s.lps, s.lpe);
        else
            std::printf("loop none\n");
        std::FILE* out = std::fopen(argv[3], "wb");
        const auto size = static_cast<std::size_t>(s.len > 0 && s.data != nullptr ? s.len : 0);
        if (out == nullptr || std::fwrite(s.data, 1, size, out) != size || std::fclose(out) != 0) {
            std::fprintf(stderr, "xmp_sample: cannot write %s\n", argv[3]);
            status = 2;
        }
    }
    xmp_release_module(context);
    xmp_free_context(context);
    return status;
}
