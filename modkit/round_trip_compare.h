// What the assembler's round trip compares, for the tests and the fuzz
// target alike: a listing without its mod_filename line (which names the
// input, and so differs), and of a sample file the part that the listing
// decides.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

namespace modcompare {

inline std::string without_filename_line(const std::string& listing)
{
    std::istringstream in(listing);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("mod_filename ", 0) != 0)
            out += line + "\n";
    }
    return out;
}

// A WAVE file's format and data chunks (its INFO comment also gives the
// repeat offset of an instrument without a loop, which no listing shows);
// an 8SVX file without the loop of its voice header (the loop players play
// of the stored repeat words, which a plain listing does not keep where
// the loop was stored to end one word before the sample's end); any other
// file whole.
inline std::string sample_file_content(const std::string& bytes)
{
    if (bytes.size() >= 28 && bytes.compare(0, 4, "FORM") == 0 && bytes.compare(8, 8, "8SVXVHDR") == 0)
        return bytes.substr(0, 20) + bytes.substr(28);
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return bytes;
    std::uint32_t data = 0;
    for (int k = 3; k >= 0; --k)
        data = data << 8 | static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(40 + k)]);
    return bytes.substr(8, 36 + static_cast<std::size_t>(data));
}

} // namespace modcompare
