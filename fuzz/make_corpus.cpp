// Writes the fuzz target's seed corpus into the folder given as the first
// argument: modules of every layout and kind of damage, each behind option
// bytes (fuzz_options.h) that pick a command line.
#include <cstdio>
#include <string>
#include <vector>

#include "modkit/fuzz_options.h"
#include "modkit/mod_builder.h"
#include "reader/tags.h"

namespace {

using modbuild::mod_builder;

std::string folder;
int written = 0;

void seed(const fuzzopt::options& o, const mod_builder& m)
{
    std::vector<std::uint8_t> bytes = fuzzopt::encode(o);
    const std::vector<std::uint8_t> image = m.bytes();
    bytes.insert(bytes.end(), image.begin(), image.end());
    char name[32];
    std::snprintf(name, sizeof name, "/seed-%03d", written++);
    std::FILE* f = std::fopen((folder + name).c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "make_corpus: cannot write %s%s\n", folder.c_str(), name);
        std::exit(1);
    }
}

void seed(const mod_builder& m) { seed(fuzzopt::options{}, m); }

fuzzopt::options verbose(int level)
{
    fuzzopt::options o;
    o.verbose = level;
    return o;
}

// A small module with a few instruments, notes and two patterns.
mod_builder small_module(int instruments = 31, int channels = 4, std::string tag = "M.K.")
{
    mod_builder m(instruments, channels, std::move(tag));
    m.song_name("fuzz seed").patterns(2).song({0, 1, 0});
    m.sample(0, "bass", 20, 0x0D, 40, 2, 10);
    m.sample(1, "snare", 9, 0, 64);
    m.sample(3, "lead", 33, 0x07, 70, 10, 23);
    m.note(0, 0, 0, 1, 428, 12, 40).note(0, 4, 1, 2, 214).note(1, 63, channels - 1, 4, 856, 15, 6);
    return m;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus folder\n");
        return 1;
    }
    folder = argv[1];

    // Every known tag at 1080 with its channel count, and one unknown.
    for (const known_tag& t : known_tags)
        seed(verbose(1), small_module(31, t.channels, t.text));
    seed(verbose(1), small_module(31, 4, "m.k."));

    // 15 instruments: with a tag at 600, and without any tag.
    seed(verbose(1), small_module(15, 4, "M.K."));
    seed(verbose(2), small_module(15, 4, ""));

    // Zeroed instruments, with and without their two bytes in the file.
    {
        mod_builder m = small_module();
        m.sample(2, "zeroed", 1).sample(5, "zeroed too", 1);
        seed(verbose(2), m);
        m.sample_data(2, {}).sample_data(5, {});
        seed(verbose(2), m);
    }
    // Truncated last sample (even and odd shortfalls), excess bytes, a file
    // cut inside the patterns.
    for (const long cut : {-2L, -4L, -3L, -1L, 3L, 1021L}) {
        mod_builder m = small_module();
        m.trailing(cut);
        seed(verbose(1), m);
    }
    {
        mod_builder m = small_module();
        m.trailing(-1500);
        seed(m);
    }
    // Every instrument used, names with odd bytes, repeats of every kind.
    {
        mod_builder m(31, 4, "M.K.");
        m.song_name("all instruments");
        for (int i = 0; i < 31; ++i)
            m.sample(i, "inst " + std::to_string(i), static_cast<std::uint16_t>(2 + i),
                     static_cast<std::uint8_t>(i * 9), static_cast<std::uint8_t>(60 + i), static_cast<std::uint16_t>(i % 5),
                     static_cast<std::uint16_t>(i % 7));
        m.sample(4).name = std::string("ctl\x01\x7f\xe9", 6);
        m.sample(5, "qav", 100, 0, 64, 10, 89).sample(6, "past", 100, 0, 64, 100, 5);
        m.sample(7, "long loop", 100, 0, 64, 50, 60);
        m.sample(8, std::string(22, 'N'), 16);
        seed(verbose(2), m);
    }
    // Every effect with a few parameters, every extended effect, and long
    // tracks: every row of every channel holds a note.
    {
        mod_builder m(31, 4, "M.K.");
        m.patterns(3).song({0, 1, 2, 1});
        const int parameters[] = {0x00, 0x01, 0x10, 0x11, 0x37, 0x40, 0x80, 0xFF};
        int row = 0;
        for (int effect = 0; effect < 16; ++effect)
            for (const int p : parameters) {
                m.note(0, row % 64, row / 64, effect, 100 + row, effect, p);
                ++row;
            }
        for (int x = 0; x < 16; ++x)
            for (const int y : {0, 1, 0xA}) {
                m.note(1, (x * 3 + y % 3) % 64, y % 4, x, 200, 14, x << 4 | y);
            }
        for (int r = 0; r < 64; ++r)
            for (int c = 0; c < 4; ++c)
                m.note(2, r, c, (r + c) % 32, 113 + r * 13, (r + c) % 16, r * 4);
        seed(verbose(1), m);
    }
    // A wide layout at the top of the channel range, with -c.
    {
        mod_builder m(0, 127, "");
        m.note(0, 0, 126, 1, 300, 15, 125);
        fuzzopt::options o;
        o.channels = "127";
        o.instruments = "0";
        seed(o, m);
    }
    // -c 4 without -i: no instrument records at all.
    {
        mod_builder m(0, 4, "");
        m.note(0, 1, 2, 3, 400);
        fuzzopt::options o;
        o.channels = "4";
        seed(o, m);
    }
    // Song table extremes: 128 positions, restarts, the highest order entry.
    {
        mod_builder m = small_module();
        std::vector<int> order(128);
        for (int i = 0; i < 128; ++i)
            order[static_cast<std::size_t>(i)] = i % 2;
        m.song(order).restart(120);
        seed(verbose(2), m);
        m.song({1}).restart(0);
        seed(verbose(1), m);
        m.song_length(0);
        seed(m);
        m.song_length(129);
        seed(m);
    }
    // Many patterns, one large sample.
    {
        mod_builder m(31, 4, "M.K.");
        m.patterns(64);
        std::vector<int> order;
        for (int i = 0; i < 64; ++i)
            order.push_back(63 - i);
        m.song(order);
        m.sample(0, "big", 5000, 0, 64, 100, 2000);
        seed(m);
    }
    // Song names: padded, with a byte after the NUL, with a high byte.
    for (const std::vector<std::uint8_t>& name :
         {std::vector<std::uint8_t>{'a', 'b', 'c'}, std::vector<std::uint8_t>{'a', 0, 1}, std::vector<std::uint8_t>{0xE9}}) {
        mod_builder m = small_module();
        m.song_name_bytes(name);
        seed(m);
    }

    // Each option set against the small module: formats, skips, -u, counts,
    // prefixes and suffixes, and the odd arguments.
    const mod_builder base = small_module();
    for (const char* format : fuzzopt::format_values) {
        fuzzopt::options o = verbose(1);
        o.format = format;
        seed(o, base);
    }
    for (const char* format : {"s", "a", "w", "l"}) {
        fuzzopt::options o;
        o.format = format;
        o.skip_patterns = true;
        o.unused = true;
        seed(o, base);
        o.skip_samples = true;
        seed(o, base);
    }
    for (const char* channels : fuzzopt::channel_values) {
        fuzzopt::options o;
        o.channels = channels;
        o.instruments = "31";
        seed(o, base);
    }
    for (const char* instruments : fuzzopt::instrument_values) {
        fuzzopt::options o;
        o.channels = "4";
        o.instruments = instruments;
        seed(o, base);
    }
    for (int k = 0; k < 8; ++k) {
        fuzzopt::options o;
        o.format = "s";
        o.prefix = fuzzopt::prefix_values[k];
        o.suffix = fuzzopt::suffix_values[k];
        seed(o, base);
    }
    {
        fuzzopt::options o;
        o.format = "s";
        o.prefix = "in";
        o.suffix = ".mod";
        seed(o, base);
    }
    for (const char* odd : fuzzopt::odd_values) {
        fuzzopt::options o;
        o.odd = odd;
        seed(o, base);
    }
    // The exact listing, in each kind of sample file, and refused beside
    // -np and -ns.
    for (const char* format : {"i", "s", "w1", "l"}) {
        fuzzopt::options o;
        o.format = format;
        o.exact = true;
        seed(o, base);
    }
    {
        fuzzopt::options o;
        o.exact = true;
        o.skip_samples = true;
        seed(o, base);
    }
    for (const char* final_option : fuzzopt::final_options) {
        fuzzopt::options o;
        o.format = "a";
        o.final_option = final_option;
        o.path_first = true;
        o.more_verbose = true;
        seed(o, base);
    }
    std::printf("make_corpus: %d seeds in %s\n", written, folder.c_str());
    return 0;
}
