// Prints libxmp's reading of a module, for the tests that check that an
// edited listing gives a module that another program reads as edited:
//
//   xmp_reading MODULE
//
// One line per sample with data ("sample I length N loop S E" in bytes,
// "loop -" without one), then one line per note that is not empty
// ("note PATTERN ROW CHANNEL note N ins I fx T P"), in libxmp's terms. The
// exit status is 0, or 2 when libxmp cannot load the module.
#include <cstdio>

#include <xmp.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s MODULE\n", argv[0]);
        return 2;
    }
    xmp_context ctx = xmp_create_context();
    if (xmp_load_module(ctx, argv[1]) != 0) {
        std::fprintf(stderr, "%s: libxmp cannot load it\n", argv[1]);
        xmp_free_context(ctx);
        return 2;
    }
    xmp_module_info info;
    xmp_get_module_info(ctx, &info);
    const xmp_module* mod = info.mod;
    for (int i = 0; i < mod->smp; ++i) {
        const xmp_sample& s = mod->xxs[i];
        if (s.len == 0)
            continue;
        if ((s.flg & XMP_SAMPLE_LOOP) != 0)
            std::printf("sample %d length %d loop %d %d\n", i, s.len, s.lps, s.lpe);
        else
            std::printf("sample %d length %d loop -\n", i, s.len);
    }
    for (int p = 0; p < mod->pat; ++p) {
        const xmp_pattern* pattern = mod->xxp[p];
        for (int row = 0; row < pattern->rows; ++row) {
            for (int c = 0; c < mod->chn; ++c) {
                const xmp_event& e = mod->xxt[pattern->index[c]]->event[row];
                if (e.note == 0 && e.ins == 0 && e.fxt == 0 && e.fxp == 0)
                    continue;
                std::printf("note %d %d %d note %d ins %d fx %d %d\n", p, row, c, e.note, e.ins, e.fxt, e.fxp);
            }
        }
    }
    xmp_release_module(ctx);
    xmp_free_context(ctx);
    return 0;
}
