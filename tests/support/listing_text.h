// Pieces of the listing as its rules give them, for the tests that check a
// whole listing, and the content of a text sample file. The tests of each
// piece itself (test_listing_header.cpp for the header block,
// test_sample_data.cpp for the data lines, test_sample_files.cpp for a text
// sample file) spell it out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace modtest {

// What the header block shows; set the fields that differ from a
// 31-instrument, 4-channel "M.K." module read as a.mod.
struct listing_head {
    std::string path = "a.mod";             // the input path as given
    std::string song;                       // the song name
    std::optional<std::string> tag = "M.K.";  // none: a file without a tag, no tag line
    int instruments = 31;
    int channels = 4;
    bool verbose = false;                   // -v: a comment before every line
};

// The lines from mod_filename to the instruments line.
inline std::string header_block(const listing_head& h)
{
    const auto comment = [&](const char* text) { return h.verbose ? std::string(text) : std::string(); };
    std::string o = comment("// Name of File\n") + "mod_filename " + h.path + "\n";
    o += comment("// Name of Song\n") + "mod_name " + h.song + "\n";
    if (h.tag)
        o += comment("// Tag\n") + "mod_tag " + *h.tag + "\n";
    o += comment("// Format\n") + "format mod\n";
    o += comment("// Number of instruments (samples), and channels (voices, tracks)\n") + "instruments " +
         std::to_string(h.instruments) + "  channels " + std::to_string(h.channels) + "\n";
    return o;
}

// The header block of a 31-instrument, 4-channel "M.K." module.
inline std::string header_block(const std::string& path, const std::string& song = "", bool verbose = false)
{
    listing_head h;
    h.path = path;
    h.song = song;
    h.verbose = verbose;
    return header_block(h);
}

// The data lines of a sample data block: the signed values as " %d,", 16 to
// a line.
inline std::string data_lines(const std::string& bytes)
{
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text += ' ';
        text += std::to_string(static_cast<int>(static_cast<std::int8_t>(bytes[i])));
        text += ',';
        if (i % 16 == 15 || i + 1 == bytes.size())
            text += '\n';
    }
    return text;
}

// A text sample file: one line per byte, its signed value in decimal and a
// bare LF.
inline std::string text_sample_file(const std::string& bytes)
{
    std::string out;
    for (const char c : bytes)
        out += std::to_string(static_cast<int>(static_cast<std::int8_t>(c))) + "\n";
    return out;
}

} // namespace modtest
