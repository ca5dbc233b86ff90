/* Checks the loop rule of the README ("Loop points for a sample editor")
 * against libxmp and libsndfile on one module:
 *
 *   check-loops MODULE LISTING
 *
 * LISTING is what `brindle -f l -p DIR/ MODULE` wrote, with the whole-sample
 * WAVE files in DIR. For every instrument the listing's repeat_offset O and
 * repeat_length L (bytes) must give libxmp's loop: start O, end O + L + 2
 * (exclusive), and an instrument without a repeat line must be one that
 * libxmp does not loop. The instrument's WAVE file, read with libsndfile,
 * must hold libxmp's sample bytes from the first one (each with its top bit
 * inverted) up to the loop's end, and its instrument query must give the
 * same loop (libsndfile's end is exclusive too) and the root note of the
 * listed finetune at the file's rate.
 *
 * Prints one line per looped instrument and a summary; the exit status is
 * 0 when every instrument agrees, 1 when one differs, 2 when the module or
 * the listing cannot be read. Built and run by check-loops.sh; not part of
 * the build or of CI.
 */
#include <math.h>
#include <sndfile.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xmp.h>

#define MAX_INSTRUMENTS 31

struct listed {
    int present;   /* an "assume sample_number" block */
    int loops;     /* a repeat line */
    long offset, length;
    int finetune;
    char file[8192];
};

static struct listed listing[MAX_INSTRUMENTS];

static int read_listing(const char *path)
{
    FILE *f = fopen(path, "r");
    char line[8192];
    int current = -1;
    if (f == NULL)
        return 0;
    while (fgets(line, sizeof line, f) != NULL) {
        int n;
        long o, l;
        line[strcspn(line, "\n")] = '\0';
        if (sscanf(line, "assume sample_number %d", &n) == 1) {
            current = n >= 0 && n < MAX_INSTRUMENTS ? n : -1;
            if (current >= 0)
                listing[current].present = 1;
        } else if (current >= 0 && sscanf(line, " repeat_offset %ld repeat_length %ld", &o, &l) == 2) {
            listing[current].loops = 1;
            listing[current].offset = o;
            listing[current].length = l;
        } else if (current >= 0 && sscanf(line, " sample_finetune %d", &n) == 1) {
            listing[current].finetune = n;
        } else if (current >= 0 && strncmp(line, " sample_filename ", 17) == 0) {
            snprintf(listing[current].file, sizeof listing[current].file, "%s", line + 17);
        }
    }
    fclose(f);
    return 1;
}

/* The root note of a finetune at a rate, as libsndfile reports it: MIDI note
 * 60 is C-3 at 16574 Hz and finetune 0, each eighth of a semitone of
 * finetune lowers it, a lower rate lowers it by 12 log2(16574 / rate); the
 * fraction goes into cents, rounded as libsndfile rounds it. */
static void root_note(int finetune, int rate, int *note, int *cents)
{
    double root = 60.0 - finetune / 8.0 - 12.0 * log2(16574.0 / rate);
    double whole = floor(root);
    double fraction = nearbyint((root - whole) * 4294967296.0);
    if (fraction >= 4294967296.0) {
        whole += 1.0;
        fraction = 0.0;
    }
    *note = (int)whole;
    *cents = (int)(signed char)(fraction / (1073741824.0 / 25.0) + 0.5);
}

/* Compares the instrument's WAVE file with libxmp's sample; returns 1 when it agrees. */
static int check_file(const char *module, int i, const struct xmp_sample *s, const struct listed *b)
{
    SF_INFO info;
    SF_INSTRUMENT inst;
    SNDFILE *file;
    unsigned char *raw;
    long k, compared;
    int note, cents, same = 1;
    memset(&info, 0, sizeof info);
    memset(&inst, 0, sizeof inst);
    if (b->file[0] == '\0' || (file = sf_open(b->file, SFM_READ, &info)) == NULL) {
        printf("%s: instrument %d: libsndfile cannot open %s\n", module, i, b->file[0] != '\0' ? b->file : "(no file)");
        return 0;
    }
    if (info.frames != s->len) {
        printf("%s: instrument %d: %s holds %lld frames, libxmp %d\n", module, i, b->file, (long long)info.frames,
               s->len);
        sf_close(file);
        return 0;
    }
    if (sf_command(file, SFC_GET_INSTRUMENT, &inst, sizeof inst) != SF_TRUE) {
        printf("%s: instrument %d: libsndfile finds no smpl chunk in %s\n", module, i, b->file);
        sf_close(file);
        return 0;
    }
    root_note(b->finetune, info.samplerate, &note, &cents);
    if (inst.basenote != note || inst.detune != cents) {
        printf("%s: instrument %d: root note %d and %d cents in %s, finetune %d gives %d and %d\n", module, i,
               inst.basenote, inst.detune, b->file, b->finetune, note, cents);
        same = 0;
    }
    if (inst.loop_count != b->loops ||
        (b->loops && (inst.loops[0].mode != SF_LOOP_FORWARD || (long)inst.loops[0].start != b->offset ||
                      (long)inst.loops[0].end != b->offset + b->length + 2))) {
        printf("%s: instrument %d: libsndfile's loop in %s is not the listed one\n", module, i, b->file);
        same = 0;
    }
    /* libxmp writes the loop's first bytes again past its end, for its
     * interpolation: the bytes are compared up to the loop's end. */
    compared = (s->flg & XMP_SAMPLE_LOOP) != 0 && s->lpe < s->len ? s->lpe : s->len;
    raw = malloc((size_t)s->len + 1);
    if (raw == NULL || sf_read_raw(file, raw, s->len) != s->len) {
        printf("%s: instrument %d: libsndfile cannot read the frames of %s\n", module, i, b->file);
        same = 0;
    } else {
        for (k = 0; k < compared; ++k) {
            if ((raw[k] ^ 0x80) != s->data[k]) {
                printf("%s: instrument %d: frame %ld of %s is not libxmp's sample byte\n", module, i, k, b->file);
                same = 0;
                break;
            }
        }
    }
    free(raw);
    sf_close(file);
    return same;
}

int main(int argc, char **argv)
{
    xmp_context ctx;
    struct xmp_module_info info;
    int i, looped = 0, differ = 0, first_word = 0, from_zero = 0;
    if (argc != 3) {
        fprintf(stderr, "usage: %s MODULE LISTING\n", argv[0]);
        return 2;
    }
    if (!read_listing(argv[2])) {
        fprintf(stderr, "%s: cannot read the listing %s\n", argv[1], argv[2]);
        return 2;
    }
    ctx = xmp_create_context();
    if (xmp_load_module(ctx, argv[1]) != 0) {
        fprintf(stderr, "%s: libxmp cannot load it\n", argv[1]);
        return 2;
    }
    xmp_get_module_info(ctx, &info);
    for (i = 0; i < info.mod->smp && i < MAX_INSTRUMENTS; ++i) {
        const struct xmp_sample *s = &info.mod->xxs[i];
        const struct listed *b = &listing[i];
        const int xmp_loops = (s->flg & XMP_SAMPLE_LOOP) != 0;
        if (s->len >= 2 && (s->data[0] != 0 || s->data[1] != 0))
            ++first_word;
        if (s->len > 0 && b->file[0] != '\0' && !check_file(argv[1], i, s, b)) {
            ++differ;
            continue;
        }
        if (!b->loops && !xmp_loops)
            continue;
        ++looped;
        if (b->loops != xmp_loops) {
            printf("%s: instrument %d: listing %s, libxmp %s (start %d, end %d, length %d)\n", argv[1], i,
                   b->loops ? "loops" : "has no loop", xmp_loops ? "loops" : "has no loop", s->lps, s->lpe, s->len);
            ++differ;
            continue;
        }
        if (s->lps != b->offset || s->lpe != b->offset + b->length + 2) {
            printf("%s: instrument %d: listing repeat_offset %ld repeat_length %ld gives %ld to %ld, "
                   "libxmp %d to %d (length %d)\n",
                   argv[1], i, b->offset, b->length, b->offset, b->offset + b->length + 2, s->lps, s->lpe, s->len);
            ++differ;
            continue;
        }
        if (b->offset == 0)
            ++from_zero;
        printf("%s: instrument %d: loop frames %ld to %ld of %s: agrees\n", argv[1], i, b->offset,
               b->offset + b->length + 1, b->file);
    }
    printf("%s: %d looped instruments, %d differ; %d with a non-zero first word, %d loops from frame 0\n", argv[1],
           looped, differ, first_word, from_zero);
    xmp_release_module(ctx);
    xmp_free_context(ctx);
    return differ == 0 ? 0 : 1;
}
