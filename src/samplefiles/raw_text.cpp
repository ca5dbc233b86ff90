/*
 * Turns an instrument's bytes into a raw file or a file of decimal lines, and turns such files
 * back into bytes. The codec table pairs the shared opener with a writer and a reader for each
 * format. A failed text write ends the run, whereas the readers return false with a message in
 * error.
 */
#include "samplefiles/raw_text.h"

#include <algorithm>

#include "misc/binio.h"
#include "misc/byte_text.h"
#include "misc/fatal.h"
#include "misc/text_format.h"
#include "samplefiles/sample_codecs.h"
#include "wholefile/whole_file.h"

std::FILE* open_sample_file(const sample_info& record)
{
    return open_sample_output(record.filename, open_message::sample_file);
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

bool read_raw_samples(std::FILE* f, const std::string& name, std::uint64_t size, std::size_t most,
              std::vector<std::uint8_t>& bytes, std::string& error)
{
    // Refused before the resize, so an oversized file is never given memory of its size.
    if (size > most) {
        error = too_many_sample_bytes(name, size, most);
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size));
    // The extra fgetc must meet the end of the file: one that grew after size was taken is refused
    // like one that is too short.
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fgetc(f) != EOF) {
        error = changed_while_read(name);
        return false;
    }
    return true;
}

// One signed decimal number a line, -128 to 127, as the text sample files
// have it; spaces and tabs around it and a CR before the line end pass.
bool read_text_samples(std::FILE* f, const std::string& name, std::uint64_t, std::size_t most, std::vector<std::uint8_t>& bytes,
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
            // The value stops growing at four digits, so a long number cannot overflow: 99999
            // stays at 9999 and still fails the range check, while 0005 gives 5.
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
        // A blank line between numbers fails for want of digits, and "1 2" fails because c has
        // stopped at the 2.
        if (digits == 0 || (c != '\n' && c != EOF) || value < -128 || value > 127) {
            error = text_of("sample file %s, line %lld: expected one number from -128 to 127", name.c_str(),
                            static_cast<long long>(line));
            return false;
        }
        // Numbers are appended and bytes.size() is the count so far, so the vector must arrive
        // empty. Exactly most numbers pass; one more fails.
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
