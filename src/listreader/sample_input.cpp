#include "listreader/sample_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

#include "listreader/diagnostics.h"
#include "reader/mod_state.h"

namespace {

constexpr sample_input_format sample_input_formats[] = {
    {"wav", sample_input_kind::wave},
    {"sam", sample_input_kind::raw},
    {"txt", sample_input_kind::text},
    {"wavloop", sample_input_kind::whole_wave},
};

constexpr bool reads_back(const char* listing_name)
{
    for (const sample_input_format& f : sample_input_formats) {
        if (std::string_view(f.listing_name) == listing_name)
            return true;
    }
    return false;
}

// A sample format added to the disassembler needs its reading here.
static_assert(
    [] {
        for (const sample_format_record& f : sample_formats)
            if (f.listing_name != nullptr && !reads_back(f.listing_name))
                return false;
        return true;
    }(),
    "every sample format that the listing names is read back");

// The rates the disassembler writes: 16574 Hz, and 11025 Hz with -f w1.
constexpr std::uint32_t wave_rates[] = {16574, 11025};

struct file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using open_file = std::unique_ptr<std::FILE, file_closer>;

std::uint32_t long_le(const unsigned char* b)
{
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

std::uint16_t word_le(const unsigned char* b) { return static_cast<std::uint16_t>(b[0] | b[1] << 8); }

std::string too_many(const std::string& name, std::uint64_t count, std::size_t most)
{
    return text_of("sample file %s holds %llu bytes of sample data; an instrument holds at most %zu", name.c_str(),
                   static_cast<unsigned long long>(count), most);
}

// What every message about a file that is not such a WAVE file says first,
// after its name.
constexpr char not_wave[] = "is not a WAVE file as brindle writes it:";

bool read_raw(std::FILE* f, const std::string& name, std::uint64_t size, std::size_t most,
              std::vector<std::uint8_t>& bytes, std::string& error)
{
    if (size > most) {
        error = too_many(name, size, most);
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size));
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fgetc(f) != EOF) {
        error = text_of("cannot read sample file %s: it changed while it was read", name.c_str());
        return false;
    }
    return true;
}

// One signed decimal number a line, -128 to 127, as the text sample files
// have it; spaces and tabs around it and a CR before the line end pass.
bool read_text(std::FILE* f, const std::string& name, std::size_t most, std::vector<std::uint8_t>& bytes,
               std::string& error)
{
    long line = 1;
    int c = std::fgetc(f);
    while (c != EOF) {
        while (c == ' ' || c == '\t')
            c = std::fgetc(f);
        bool negative = false;
        if (c == '-') {
            negative = true;
            c = std::fgetc(f);
        }
        int value = 0;
        int digits = 0;
        while (c >= '0' && c <= '9') {
            if (value < 1000)
                value = value * 10 + (c - '0');
            ++digits;
            c = std::fgetc(f);
        }
        while (c == ' ' || c == '\t' || c == '\r')
            c = std::fgetc(f);
        if (digits == 0 && !negative && c == EOF)
            break;  // white space after the last line
        if (negative)
            value = -value;
        if (digits == 0 || (c != '\n' && c != EOF) || value < -128 || value > 127) {
            error = text_of("sample file %s, line %lld: expected one number from -128 to 127", name.c_str(),
                            static_cast<long long>(line));
            return false;
        }
        if (bytes.size() == most) {
            error = text_of("sample file %s holds more than %zu numbers; an instrument holds at most that many bytes",
                            name.c_str(), most);
            return false;
        }
        bytes.push_back(static_cast<std::uint8_t>(value));
        if (c == '\n')
            c = std::fgetc(f);
        ++line;
    }
    return true;
}

// The data chunk of an 8-bit mono PCM WAVE file at one of the disassembler's
// rates; the other chunks are skipped.
bool read_wave(std::FILE* f, const std::string& name, std::uint64_t size, std::size_t most,
               std::vector<std::uint8_t>& bytes, std::string& error)
{
    unsigned char head[12];
    if (std::fread(head, 1, sizeof head, f) != sizeof head || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0) {
        error = text_of("sample file %s %s no RIFF WAVE header", name.c_str(), not_wave);
        return false;
    }
    std::uint64_t at = sizeof head;
    bool have_format = false;
    for (;;) {
        unsigned char chunk[8];
        if (std::fread(chunk, 1, sizeof chunk, f) != sizeof chunk) {
            error = have_format ? text_of("sample file %s %s no data chunk", name.c_str(), not_wave)
                                : text_of("sample file %s %s no fmt chunk", name.c_str(), not_wave);
            return false;
        }
        at += sizeof chunk;
        const std::uint32_t chunk_size = long_le(chunk + 4);
        if (chunk_size > size - at) {
            error = text_of("sample file %s %s a chunk runs past the end of the file", name.c_str(), not_wave);
            return false;
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            unsigned char fmt[16];
            if (chunk_size < sizeof fmt || std::fread(fmt, 1, sizeof fmt, f) != sizeof fmt) {
                error = text_of("sample file %s %s its fmt chunk is too short", name.c_str(), not_wave);
                return false;
            }
            const unsigned format = word_le(fmt);
            const unsigned channels = word_le(fmt + 2);
            const std::uint32_t rate = long_le(fmt + 4);
            const unsigned bits = word_le(fmt + 14);
            if (format != 1) {
                error = text_of("sample file %s %s its samples are not PCM (format %lld)", name.c_str(), not_wave,
                                static_cast<long long>(format));
                return false;
            }
            if (channels != 1) {
                error = text_of("sample file %s %s %lld channels, not mono", name.c_str(), not_wave,
                                static_cast<long long>(channels));
                return false;
            }
            if (bits != 8) {
                error = text_of("sample file %s %s %lld-bit samples, not 8-bit", name.c_str(), not_wave,
                                static_cast<long long>(bits));
                return false;
            }
            if (rate != wave_rates[0] && rate != wave_rates[1]) {
                error = text_of("sample file %s %s a rate of %lld Hz, not 16574 or 11025 Hz", name.c_str(), not_wave,
                                static_cast<long long>(rate));
                return false;
            }
            have_format = true;
            at += sizeof fmt;
            const std::uint64_t rest = chunk_size - sizeof fmt + (chunk_size & 1u);
            if (std::fseek(f, static_cast<long>(rest), SEEK_CUR) != 0) {
                error = text_of("sample file %s %s its fmt chunk cannot be skipped", name.c_str(), not_wave);
                return false;
            }
            at += rest;
            continue;
        }
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (!have_format) {
                error = text_of("sample file %s %s the data chunk comes before the fmt chunk", name.c_str(), not_wave);
                return false;
            }
            if (chunk_size > most) {
                error = too_many(name, chunk_size, most);
                return false;
            }
            bytes.resize(chunk_size);
            if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
                error = text_of("cannot read sample file %s: it changed while it was read", name.c_str());
                return false;
            }
            // 8-bit PCM is unsigned around 128; the module's bytes are signed.
            for (std::uint8_t& b : bytes)
                b = static_cast<std::uint8_t>(b ^ 0x80u);
            return true;
        }
        const std::uint64_t skip = chunk_size + (chunk_size & 1u);
        if (std::fseek(f, static_cast<long>(skip), SEEK_CUR) != 0) {
            error = text_of("sample file %s %s a chunk cannot be skipped", name.c_str(), not_wave);
            return false;
        }
        at += skip;
    }
}

} // namespace

const sample_input_format* find_sample_input_format(std::string_view listing_name)
{
    for (const sample_input_format& f : sample_input_formats) {
        if (listing_name == f.listing_name)
            return &f;
    }
    return nullptr;
}

std::string sample_input_format_names()
{
    std::string names;
    for (const sample_input_format& f : sample_input_formats)
        names += (names.empty() ? "" : ", ") + std::string(f.listing_name);
    return names;
}

bool read_sample_input(const std::string& name, sample_input_kind kind, std::size_t most,
                       std::vector<std::uint8_t>& bytes, source_file& identity, std::string& error)
{
    bytes.clear();
    // Opened without waiting: a named pipe would wait for a writer. Only a
    // regular file is read, in blocking mode again.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = text_of("cannot open sample file %s: %s", name.c_str(), std::strerror(errno));
        return false;
    }
    struct stat status {};
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || flags == -1 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        ::close(fd);
        error = text_of("sample file %s is not a regular file", name.c_str());
        return false;
    }
    identity = {name, status.st_dev, status.st_ino};
    const open_file f(fdopen(fd, "rb"));
    if (f == nullptr) {
        ::close(fd);
        error = text_of("cannot open sample file %s: %s", name.c_str(), std::strerror(errno));
        return false;
    }
    const auto size = static_cast<std::uint64_t>(status.st_size > 0 ? status.st_size : 0);
    bool ok = false;
    switch (kind) {
    case sample_input_kind::raw: ok = read_raw(f.get(), name, size, most, bytes, error); break;
    case sample_input_kind::text: ok = read_text(f.get(), name, most, bytes, error); break;
    case sample_input_kind::wave:
    case sample_input_kind::whole_wave: ok = read_wave(f.get(), name, size, most, bytes, error); break;
    }
    if (ok && std::ferror(f.get())) {
        error = text_of("cannot read sample file %s: %s", name.c_str(), std::strerror(errno));
        ok = false;
    }
    return ok;
}
