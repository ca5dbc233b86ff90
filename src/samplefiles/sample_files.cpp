#include "samplefiles/sample_files.h"

#include <sys/stat.h>

#include <algorithm>

#include "misc/binio.h"
#include "misc/byte_text.h"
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

} // namespace

void make_sample_filenames(const std::optional<std::string>& prefix, const std::optional<std::string>& suffix)
{
    for (int i = 0; i < mod.instruments; ++i) {
        sample_info& s = mod.samples[i];
        if (s.length == 0)
            continue;
        s.filename = prefix.value_or("inst") + std::to_string(i) + suffix.value_or("");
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
    // A line is at most 5 characters ("-128" and its line end).
    constexpr std::uint32_t lines_per_write = 4096;
    char text[lines_per_write * 5];
    std::uint32_t done = 0;
    while (done < count) {
        const std::uint32_t n = std::min(count - done, lines_per_write);
        const auto size =
            static_cast<std::size_t>(put_byte_texts(text, text_file_byte_texts, bytes + done, n) - text);
        if (std::fwrite(text, 1, size, out) != size)
            fatal("Error: unable to write to sample file");
        done += n;
    }
}

void close_sample_file(std::FILE* out)
{
    const bool failed_before = std::ferror(out) != 0;
    if (std::fclose(out) != 0 || failed_before)
        fatal("%s", write_failed);
}
