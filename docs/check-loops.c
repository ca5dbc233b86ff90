/* Checks the loop rule of the README ("Loop points for a sample editor")
 * against libxmp and libsndfile on one module:
 *
 *   check-loops MODULE LISTING [SVX-LISTING]
 *
 * LISTING is what `brindle -f l -p DIR/ MODULE` wrote, with the whole-sample
 * WAVE files in DIR; SVX-LISTING what `brindle -f 8 -p DIR8/ MODULE` wrote,
 * with the 8SVX files in DIR8. For every instrument the listing's
 * repeat_offset O and repeat_length L (bytes) must give libxmp's loop:
 * start O, end O + L + 2 (exclusive), and an instrument without a repeat
 * line must be one that libxmp does not loop; the one difference allowed is
 * the reader's repair of a loop stored to end one word before the sample's
 * end, which the listing runs to the end (reported, not counted). The
 * instrument's WAVE file, read with libsndfile, must hold libxmp's sample
 * bytes from the first one (each with its top bit inverted) up to the
 * loop's end, and its instrument query must give libxmp's loop (libsndfile's
 * end is exclusive too) and the root note of the listed finetune at the
 * file's rate. Its 8SVX file, read with libsndfile, must hold the same
 * bytes (signed), and its voice header libxmp's loop: oneShotHiSamples the
 * start and repeatHiSamples the length, or no repeat without a loop.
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
    char svx[8192];  /* the 8SVX file, from SVX-LISTING */
};

static struct listed listing[MAX_INSTRUMENTS];

/* Reads the instrument blocks of a listing; the file names go to `file`,
 * or with `svx` to the 8SVX names, the rest is read from the first one. */
static int read_listing(const char *path, int svx)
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
        } else if (svx && current >= 0 && strncmp(line, " sample_filename ", 17) == 0) {
            snprintf(listing[current].svx, sizeof listing[current].svx, "%s", line + 17);
        } else if (svx) {
            continue;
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

/* Whether the frames of an open file, each byte with `flip` applied (0x80
 * for unsigned 8-bit PCM), are libxmp's sample bytes. libxmp writes the
 * loop's first bytes again past its end, for its interpolation: the bytes
 * are compared up to the loop's end. */
static int same_bytes(const char *module, int i, const struct xmp_sample *s, SNDFILE *file, const char *name,
                      unsigned flip)
{
    const long compared = (s->flg & XMP_SAMPLE_LOOP) != 0 && s->lpe < s->len ? s->lpe : s->len;
    unsigned char *raw = malloc((size_t)s->len + 1);
    long k;
    int same = 1;
    if (raw == NULL || sf_read_raw(file, raw, s->len) != s->len) {
        printf("%s: instrument %d: libsndfile cannot read the frames of %s\n", module, i, name);
        same = 0;
    } else {
        for (k = 0; k < compared; ++k) {
            if ((raw[k] ^ flip) != s->data[k]) {
                printf("%s: instrument %d: frame %ld of %s is not libxmp's sample byte\n", module, i, k, name);
                same = 0;
                break;
            }
        }
    }
    free(raw);
    return same;
}

/* Compares the instrument's WAVE file with libxmp's sample; returns 1 when it agrees. */
static int check_file(const char *module, int i, const struct xmp_sample *s, const struct listed *b)
{
    SF_INFO info;
    SF_INSTRUMENT inst;
    SNDFILE *file;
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
    if (inst.loop_count != ((s->flg & XMP_SAMPLE_LOOP) != 0) ||
        (inst.loop_count != 0 && (inst.loops[0].mode != SF_LOOP_FORWARD || (long)inst.loops[0].start != s->lps ||
                                  (long)inst.loops[0].end != s->lpe))) {
        printf("%s: instrument %d: libsndfile's loop in %s is not libxmp's\n", module, i, b->file);
        same = 0;
    }
    same = same_bytes(module, i, s, file, b->file, 0x80) && same;
    sf_close(file);
    return same;
}

static unsigned long be32(const unsigned char *at)
{
    return (unsigned long)at[0] << 24 | (unsigned long)at[1] << 16 | (unsigned long)at[2] << 8 | at[3];
}

/* Compares the instrument's 8SVX file with libxmp's sample; returns 1 when it agrees. */
static int check_svx(const char *module, int i, const struct xmp_sample *s, const struct listed *b)
{
    SF_INFO info;
    SNDFILE *file;
    FILE *f;
    unsigned char head[12], chunk[8], vhdr[20];
    unsigned long one_shot = 0, repeat = 0;
    int have_vhdr = 0, same = 1;
    if (b->svx[0] == '\0' || (f = fopen(b->svx, "rb")) == NULL) {
        printf("%s: instrument %d: cannot open %s\n", module, i, b->svx[0] != '\0' ? b->svx : "(no 8SVX file)");
        return 0;
    }
    if (fread(head, 1, 12, f) == 12 && memcmp(head, "FORM", 4) == 0 && memcmp(head + 8, "8SVX", 4) == 0) {
        while (fread(chunk, 1, 8, f) == 8) {
            unsigned long size = be32(chunk + 4);
            if (memcmp(chunk, "VHDR", 4) == 0 && size >= 20 && fread(vhdr, 1, 20, f) == 20) {
                one_shot = be32(vhdr);
                repeat = be32(vhdr + 4);
                have_vhdr = 1;
                break;
            }
            if (fseek(f, (long)(size + (size & 1)), SEEK_CUR) != 0)
                break;
        }
    }
    fclose(f);
    if (!have_vhdr) {
        printf("%s: instrument %d: no voice header in %s\n", module, i, b->svx);
        return 0;
    }
    if ((s->flg & XMP_SAMPLE_LOOP) != 0 ? one_shot != (unsigned long)s->lps || one_shot + repeat != (unsigned long)s->lpe
                                        : repeat != 0 || one_shot != (unsigned long)s->len) {
        printf("%s: instrument %d: the voice header's loop %lu + %lu in %s is not libxmp's\n", module, i, one_shot,
               repeat, b->svx);
        same = 0;
    }
    memset(&info, 0, sizeof info);
    if ((file = sf_open(b->svx, SFM_READ, &info)) == NULL) {
        printf("%s: instrument %d: libsndfile cannot open %s\n", module, i, b->svx);
        return 0;
    }
    if (info.frames != s->len) {
        printf("%s: instrument %d: %s holds %lld frames, libxmp %d\n", module, i, b->svx, (long long)info.frames,
               s->len);
        sf_close(file);
        return 0;
    }
    same = same_bytes(module, i, s, file, b->svx, 0) && same;
    sf_close(file);
    return same;
}

int main(int argc, char **argv)
{
    xmp_context ctx;
    struct xmp_module_info info;
    int i, looped = 0, differ = 0, repaired = 0, first_word = 0, from_zero = 0;
    const int svx = argc == 4;
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: %s MODULE LISTING [SVX-LISTING]\n", argv[0]);
        return 2;
    }
    if (!read_listing(argv[2], 0) || (svx && !read_listing(argv[3], 1))) {
        fprintf(stderr, "%s: cannot read the listings %s%s%s\n", argv[1], argv[2], svx ? " " : "", svx ? argv[3] : "");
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
        if (svx && s->len > 0 && b->file[0] != '\0' && !check_svx(argv[1], i, s, b)) {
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
        /* The listing runs a loop stored to end one word early to the end;
         * the files loop as libxmp does, which check_file has seen. */
        if (s->lps == b->offset && s->lpe + 2 == s->len && b->offset + b->length + 2 == s->len) {
            printf("%s: instrument %d: listed to the sample's end (the reader's repair), files loop frames "
                   "%d to %d as libxmp: agrees\n", argv[1], i, s->lps, s->lpe - 1);
            ++repaired;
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
    printf("%s: %d looped instruments, %d differ, %d listed as repaired; %d with a non-zero first word, "
           "%d loops from frame 0\n", argv[1], looped, differ, repaired, first_word, from_zero);
    xmp_release_module(ctx);
    xmp_free_context(ctx);
    return differ == 0 ? 0 : 1;
}
