#include "samplefiles/sample_files.h"

#include <sys/stat.h>

#include <cstring>

#include "misc/binio.h"
#include "misc/fatal.h"

namespace {

struct file_identity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
};

file_identity input_file;
file_identity listing_file;

bool same_file(const file_identity& known, const struct stat& status)
{
    return known.known && status.st_dev == known.device && status.st_ino == known.inode;
}

// Signed decimal and a bare LF, for every stored byte value.
// Eight bytes a line, so that one load and one store move its text.
struct alignas(8) line_text {
    char text[7];
    unsigned char size;
};
static_assert(sizeof(line_text) == 8);

constexpr line_text make_line(int b)
{
    line_text t{};
    const int v = b < 128 ? b : b - 256;
    const int magnitude = v < 0 ? -v : v;
    int n = 0;
    if (v < 0)
        t.text[n++] = '-';
    if (magnitude >= 100)
        t.text[n++] = static_cast<char>('0' + magnitude / 100);
    if (magnitude >= 10)
        t.text[n++] = static_cast<char>('0' + magnitude / 10 % 10);
    t.text[n++] = static_cast<char>('0' + magnitude % 10);
    t.text[n++] = '\n';
    t.size = static_cast<unsigned char>(n);
    return t;
}

} // namespace

void make_sample_filenames(const std::optional<std::string>& prefix, const std::optional<std::string>& suffix)
{
    for (int i = 0; i < mod.instruments; ++i) {
        sample_info& s = mod.samples[i];
        if (s.length == 0)
            continue;
        try {
            s.filename = prefix.value_or("inst") + std::to_string(i) + suffix.value_or("");
        } catch (const std::bad_alloc&) {
            fatal("Out of Memory");
        }
    }
}

void remember_input_file(dev_t device, ino_t inode)
{
    input_file = {true, device, inode};
}

void remember_listing_file(dev_t device, ino_t inode)
{
    listing_file = {true, device, inode};
}

void refuse_protected_file(const std::string& name)
{
    struct stat status {};
    if (stat(name.c_str(), &status) != 0)
        return;
    // Opening the file for writing would empty it: the module while it is
    // being read, or the listing written so far.
    if (same_file(input_file, status))
        fatal("Error: sample file %s is the input file; not overwriting it", name.c_str());
    if (same_file(listing_file, status))
        fatal("Error: sample file %s is the listing; not overwriting it", name.c_str());
}

std::FILE* open_sample_file(const sample_info& record)
{
    refuse_protected_file(record.filename);
    std::FILE* out = std::fopen(record.filename.c_str(), "wb");
    if (out == nullptr)
        fatal("Error: Can't open file %s for writing\n", record.filename.c_str());
    return out;
}

void write_raw_samples(std::FILE* out, const unsigned char* bytes, std::uint32_t count)
{
    write_block(bytes, 1, count, out);
}

void write_text_samples(std::FILE* out, const unsigned char* bytes, std::uint32_t count)
{
    static constexpr auto lines = [] {
        struct table {
            line_text line[256];
        } t{};
        for (int b = 0; b < 256; ++b)
            t.line[b] = make_line(b);
        return t;
    }();
    // Each line stores all 8 bytes of its entry and moves on by its size (at
    // most 5), so the area keeps 3 bytes to spare past the last line.
    char text[4096 * 5 + 3];
    std::uint32_t done = 0;
    while (done < count) {
        std::size_t at = 0;
        for (; done < count && at + 5 <= sizeof text - 3; ++done) {
            const line_text& l = lines.line[bytes[done]];
            std::memcpy(text + at, l.text, sizeof l);
            at += l.size;
        }
        if (std::fwrite(text, 1, at, out) != at)
            fatal("Error: unable to write to sample file");
    }
}

void close_sample_file(std::FILE* out)
{
    const bool failed_before = std::ferror(out) != 0;
    if (std::fclose(out) != 0 || failed_before)
        fatal("%s", write_failed);
}
