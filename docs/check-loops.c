/* Checks the loop rule of the README ("Loop points for a sample editor")
 * against libxmp on one module:
 *
 *   check-loops MODULE LISTING
 *
 * LISTING is what `brindle -f s -p DIR/ MODULE` wrote, with the raw sample
 * files in DIR. For every instrument the listing's repeat_offset O and
 * repeat_length L (bytes) must give libxmp's loop: start O, end O + L + 2
 * (exclusive), and an instrument without a repeat line must be one that
 * libxmp does not loop. The loop's bytes in the raw file (frames O - 2 to
 * O + L - 1, as the file starts at the sample's second word) must be
 * libxmp's sample bytes from O to O + L + 1.
 *
 * Prints one line per looped instrument and a summary; the exit status is
 * 0 when every instrument agrees, 1 when one differs, 2 when the module or
 * the listing cannot be read. Built and run by check-loops.sh; not part of
 * the build or of CI.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xmp.h>

#define MAX_INSTRUMENTS 31

struct listed {
    int present;   /* an "assume sample_number" block */
    int loops;     /* a repeat line */
    long offset, length;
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
        } else if (current >= 0 && strncmp(line, " sample_filename ", 17) == 0) {
            snprintf(listing[current].file, sizeof listing[current].file, "%s", line + 17);
        }
    }
    fclose(f);
    return 1;
}

/* The raw file's bytes, or NULL; *size gets their number. */
static unsigned char *read_raw(const char *path, long *size)
{
    FILE *f = fopen(path, "rb");
    unsigned char *data;
    if (f == NULL || fseek(f, 0, SEEK_END) != 0 || (*size = ftell(f)) < 0 || fseek(f, 0, SEEK_SET) != 0) {
        if (f != NULL)
            fclose(f);
        return NULL;
    }
    data = malloc((size_t)*size + 1);
    if (data != NULL && fread(data, 1, (size_t)*size, f) != (size_t)*size) {
        free(data);
        data = NULL;
    }
    fclose(f);
    return data;
}

int main(int argc, char **argv)
{
    xmp_context ctx;
    struct xmp_module_info info;
    int i, looped = 0, differ = 0;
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
        {
            long size = 0, k;
            long first = b->offset >= 2 ? b->offset - 2 : 0;  /* first loop frame the file holds */
            long last = b->offset + b->length - 1;            /* last loop frame */
            unsigned char *raw = b->file[0] != '\0' ? read_raw(b->file, &size) : NULL;
            int same = raw != NULL && last < size;
            for (k = first; same && k <= last; ++k)
                same = raw[k] == s->data[k + 2];
            free(raw);
            if (!same) {
                printf("%s: instrument %d: frames %ld to %ld of %s are not libxmp's loop bytes\n", argv[1], i, first,
                       last, b->file[0] != '\0' ? b->file : "(no sample file)");
                ++differ;
                continue;
            }
            printf("%s: instrument %d: loop bytes %ld to %ld, file frames %ld to %ld%s: agrees\n", argv[1], i,
                   b->offset, b->offset + b->length + 1, b->offset - 2, last,
                   b->offset == 0 ? " (first two not in the file)" : "");
        }
    }
    printf("%s: %d looped instruments, %d differ\n", argv[1], looped, differ);
    xmp_release_module(ctx);
    xmp_free_context(ctx);
    return differ == 0 ? 0 : 1;
}
