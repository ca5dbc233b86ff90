// Writes the modules that the README's guides and the manual pages' examples
// use, built with the shared module builder (modkit/), into out/guide/:
//
//   song.mod           a copy of examples/demo.mod
//   old.mod, new.mod   two versions of a song; new.mod has one note more
//   tenchan.mod        ten channels, with the tag "10CH" that brindle reads only with -t
//   odd.mod            eight channels under the tag "CD81", read only with -t
//   names.mod          instrument names with a line feed and escape sequences
//   loops.mod          three loops that list alike
//   melody.mod         a tune on one track
//   ripped.mod         a module with the damage of a rip
//   archive/           song.mod (the demo), sub/tune.mod (a tune that needs
//                      repairs) and broken.mod (a copy of examples/broken.mod)
//
// Usage: make_guide_modules   (in the top folder of the source tree; the
// guide_modules target runs it there)
//
// Every module is computed in integers, so the files come out the same on
// every machine.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "modkit/mod_builder.h"

namespace {

const std::string out_dir = "out/guide";

// Two versions of a song: the second has one note more, in row 20 of the
// first track.
modbuild::mod_builder song_version(bool with_extra_note)
{
    modbuild::mod_builder b;
    b.song_name("a song");
    b.sample(0, "lead", 32);
    for (const int row : {0, 4, 8, 12, 16, 24, 28, 32})
        b.note(0, row, 0, 1, 428, 12, 48);
    b.note(0, 0, 1, 1, 214, 15, 6);
    if (with_extra_note)
        b.note(0, 20, 0, 1, 320, 12, 32);
    return b;
}

modbuild::mod_builder ten_channels()
{
    modbuild::mod_builder b(31, 10, "10CH");
    b.song_name("ten channels");
    b.sample(0, "pad", 50);
    b.note(0, 0, 0, 1, 428, 12, 32).note(0, 8, 9, 1, 320, 15, 6);
    return b;
}

modbuild::mod_builder odd_tag()
{
    modbuild::mod_builder b(31, 8, "CD81");
    b.sample(0, "pad", 50);
    b.note(0, 0, 7, 1, 428);
    return b;
}

// A line feed; a terminal title sequence (escape and bell); a colour.
modbuild::mod_builder odd_names()
{
    modbuild::mod_builder b;
    b.sample(0, "two\nlines", 20).sample(1, "\x1b]0;owned\x07", 20).sample(2, "\x1b[31mred", 20);
    return b;
}

// Three loops from word 10 of a 60-word sample that list alike.
modbuild::mod_builder three_loops()
{
    modbuild::mod_builder b;
    b.sample(0, "ends early", 60, 0, 64, 10, 49).sample(1, "fits", 60, 0, 64, 10, 50);
    b.sample(2, "runs past", 60, 0, 64, 10, 51);
    return b;
}

// One cycle of a sine wave of 32 bytes, twice, from a table of its first
// quarter (100 * sin(2 pi k / 32), rounded), so that no floating point is
// involved.
std::vector<std::uint8_t> sine_bytes()
{
    constexpr int quarter[] = {0, 20, 38, 56, 71, 83, 92, 98, 100};
    std::vector<std::uint8_t> out;
    for (int k = 0; k < 64; ++k) {
        const int phase = k % 32;
        const int half = phase % 16;
        const int value = half <= 8 ? quarter[half] : quarter[16 - half];
        out.push_back(static_cast<std::uint8_t>((phase < 16 ? value : -value) & 0xFF));
    }
    return out;
}

// A tune on one track: a looped sine wave at the periods of C, D, E, F, G, A
// and C an octave up, which halve exactly to those of the octave above.
modbuild::mod_builder melody()
{
    modbuild::mod_builder b;
    b.song_name("melody");
    b.sample(0, "sine", 32, 0, 64, 0, 32).sample_data(0, sine_bytes());
    const int periods[] = {856, 762, 678, 640, 570, 508, 428};
    for (int i = 0; i < 7; ++i)
        b.note(0, 8 * i, 0, 1, periods[i]);
    b.note(0, 0, 2, 0, 0, 15, 6);
    return b;
}

// A rip's damage, stored otherwise as trackers store a module: a volume of
// 80, a finetune byte with its high half set, a loop stored past its
// sample's end, a note with a volume above 64, bytes after the zero byte of
// a name, the last sample cut short.
modbuild::mod_builder ripped()
{
    modbuild::mod_builder b;
    b.song_name("ripped").patterns(2);
    for (int i = 2; i < 31; ++i)
        b.sample(i, "", 0, 0, 0, 0, 1);
    b.sample(0, std::string("bass\0\0\0" "1", 8), 16, 0xF2, 80, 2, 30);
    b.sample(1, "lead", 20, 0, 64, 0, 1);
    b.note(0, 0, 0, 1, 428, 12, 80).note(0, 16, 1, 2, 214);
    b.trailing(-2);
    return b;
}

// A tune of the archive that needs two repairs: a volume of 70, and a loop
// that runs past its sample's end.
modbuild::mod_builder archive_tune()
{
    modbuild::mod_builder b;
    b.song_name("tune");
    b.sample(0, "organ", 40, 0, 70, 8, 40);
    b.note(0, 0, 0, 1, 428).note(0, 16, 0, 1, 320);
    return b;
}

std::string read_all(const std::string& path, bool& ok)
{
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ok = ok && in.is_open() && !text.empty();
    return text;
}

bool write_all(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return !out.fail();
}

} // namespace

int main(int argc, char**)
{
    if (argc > 1) {
        std::fputs("usage: make_guide_modules   (in the top folder of the source tree)\n", stderr);
        return 1;
    }
    bool ok = true;
    const std::string demo = read_all("examples/demo.mod", ok);
    const std::string broken = read_all("examples/broken.mod", ok);
    if (!ok) {
        std::fputs("make_guide_modules: cannot read examples/demo.mod and examples/broken.mod: run it in the top "
                   "folder of the source tree\n",
                   stderr);
        return 1;
    }
    std::error_code made;
    std::filesystem::create_directories(out_dir + "/archive/sub", made);
    if (made) {
        std::fprintf(stderr, "make_guide_modules: cannot make %s/archive/sub: %s\n", out_dir.c_str(),
                     made.message().c_str());
        return 1;
    }

    struct built {
        const char* name;
        modbuild::mod_builder module;
    };
    const built modules[] = {
        {"old.mod", song_version(false)}, {"new.mod", song_version(true)}, {"tenchan.mod", ten_channels()},
        {"odd.mod", odd_tag()},           {"names.mod", odd_names()},      {"loops.mod", three_loops()},
        {"melody.mod", melody()},         {"ripped.mod", ripped()},        {"archive/sub/tune.mod", archive_tune()},
    };
    for (const built& m : modules) {
        const std::string path = out_dir + "/" + m.name;
        if (!m.module.write(path)) {
            std::fprintf(stderr, "make_guide_modules: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    const std::pair<const char*, const std::string*> copies[] = {
        {"song.mod", &demo}, {"archive/song.mod", &demo}, {"archive/broken.mod", &broken}};
    for (const auto& [name, bytes] : copies) {
        const std::string path = out_dir + "/" + name;
        if (!write_all(path, *bytes)) {
            std::fprintf(stderr, "make_guide_modules: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
