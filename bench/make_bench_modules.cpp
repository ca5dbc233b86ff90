// Writes the benchmark modules and, for each, the raw file of the bytes that
// the program emits from it: every non-empty instrument's data without its
// first word, 2 x (length - 1) bytes, instrument after instrument. Those raw
// files are what the standard tools (od, sox, cp) work on in the benchmark.
//
//   make_bench_modules <folder>
//
// writes <folder>/{max,mid,small,wide}.mod and their .raw files.
//
//   make_bench_modules <folder> batch <count>
//
// writes <count> small modules of the sizes real ones have, 5 to 100 KB,
// as <folder>/00000.mod and on, for the batch case (one run per module).
//
//   make_bench_modules <folder> archive <count> <folders>
//
// writes <count> copies of the small module (each with a song name of its
// own) into <folders> folders of <folder>, for the archive comparison of
// bench/archive.sh.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "modkit/mod_builder.h"

namespace {

// A small deterministic generator, so that every run of the benchmark works
// on the same bytes.
struct xorshift {
    std::uint32_t state;
    std::uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

// Sample bytes that look like sound: a tone whose pitch and loudness drift,
// with some noise on top, covering the whole signed range (the loudest
// instruments clip at -128 and 127).
std::vector<std::uint8_t> sample_bytes(int instrument, std::size_t count)
{
    xorshift rng{0x9E3779B9u ^ static_cast<std::uint32_t>(instrument * 7919 + 1)};
    std::vector<std::uint8_t> out(count);
    const double pitch = 0.01 + 0.007 * instrument;
    const double loudness = 40.0 + 5.0 * instrument;
    const int noise = 4 + 3 * (instrument % 11);
    for (std::size_t k = 0; k < count; ++k) {
        const double t = static_cast<double>(k);
        const double wave = loudness * std::sin(t * pitch * (1.0 + 0.3 * std::sin(t * 1e-4)));
        const int jitter = static_cast<int>(rng.next() % static_cast<std::uint32_t>(2 * noise + 1)) - noise;
        long v = std::lround(wave) + jitter;
        if (v < -128)
            v = -128;
        if (v > 127)
            v = 127;
        out[k] = static_cast<std::uint8_t>(static_cast<std::int8_t>(v));
    }
    return out;
}

// A period of the tracker's note table, three octaves.
constexpr int periods[] = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
};

// Fills every note of the patterns: every instrument, every period, every
// effect with parameters that reach each branch of the effect texts. The
// PositionJump targets stay inside the song, so no warning is printed.
void fill_patterns(modbuild::mod_builder& m, int patterns, int channels, int instruments, int song_length)
{
    xorshift rng{12345u};
    for (int p = 0; p < patterns; ++p) {
        for (int row = 0; row < 64; ++row) {
            for (int t = 0; t < channels; ++t) {
                const std::uint32_t r = rng.next();
                const int sample = 1 + static_cast<int>(r % static_cast<std::uint32_t>(instruments));
                const int period = periods[(r >> 5) % (sizeof periods / sizeof periods[0])];
                const int effect = static_cast<int>((r >> 11) & 0x0F);
                int parameter = static_cast<int>((r >> 16) & 0xFF);
                if (effect == 11)
                    parameter %= song_length;
                // Now and then an instrument change alone or a bare note.
                if ((r >> 24) % 16 == 0)
                    m.note(p, row, t, sample, 0, 0, 0);
                else if ((r >> 24) % 16 == 1)
                    m.note(p, row, t, 0, period, 0, 0);
                else
                    m.note(p, row, t, sample, period, effect, parameter);
            }
        }
    }
}

struct module_plan {
    const char* name;
    const char* tag;
    int channels;
    int stored_patterns;
    int song_length;
    int instruments_used;  // 0 to 31; the rest stay empty
    std::uint16_t words;   // length of each used instrument
};

// Writes <folder>/<name>.mod and, unless `raw_too` is off, <name>.raw.
bool write_module(const std::string& folder, const module_plan& plan, bool raw_too = true)
{
    modbuild::mod_builder m(31, plan.channels, plan.tag);
    m.song_name(std::string("bench ") + plan.name);
    m.patterns(plan.stored_patterns);

    // The order plays a spread of the stored patterns; with -u every one is
    // listed.
    std::vector<int> order;
    for (int i = 0; i < plan.song_length; ++i)
        order.push_back((i * 2 + i / 64) % plan.stored_patterns);
    m.song(order);
    m.restart(127);

    std::vector<std::uint8_t> raw;
    for (int i = 0; i < plan.instruments_used; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "bench instrument %02d", i);
        const auto finetune = static_cast<std::uint8_t>(i % 16);
        const auto volume = static_cast<std::uint8_t>(32 + i % 33);
        // A loop that fits inside the sample, so that the reader repairs
        // nothing.
        const auto rpt_offset = static_cast<std::uint16_t>(plan.words / 4);
        const auto rpt_length = static_cast<std::uint16_t>(plan.words / 2);
        m.sample(i, name, plan.words, finetune, volume, rpt_offset, rpt_length);
        std::vector<std::uint8_t> data = sample_bytes(i, 2u * plan.words);
        raw.insert(raw.end(), data.begin() + 2, data.end());
        m.sample_data(i, std::move(data));
    }
    fill_patterns(m, plan.stored_patterns, plan.channels, plan.instruments_used > 0 ? plan.instruments_used : 1,
                  plan.song_length);

    const std::string mod_path = folder + "/" + plan.name + ".mod";
    if (!m.write(mod_path)) {
        std::fprintf(stderr, "cannot write %s\n", mod_path.c_str());
        return false;
    }
    if (!raw_too)
        return true;
    const std::string raw_path = folder + "/" + plan.name + ".raw";
    std::FILE* f = std::fopen(raw_path.c_str(), "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", raw_path.c_str());
        return false;
    }
    const bool ok = std::fwrite(raw.data(), 1, raw.size(), f) == raw.size();
    if (std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "cannot write %s\n", raw_path.c_str());
        return false;
    }
    std::printf("%s\t%s\t%d channels\t%d stored patterns\t%d instruments x %u words\t%zu module bytes\t%zu sample bytes\n",
                plan.name, plan.tag, plan.channels, plan.stored_patterns, plan.instruments_used,
                static_cast<unsigned>(plan.words), m.bytes().size(), raw.size());
    return true;
}

// Small modules as archives hold them: mostly 4 channels, a few to a few
// dozen patterns, some instruments; each module's size drawn between 5 and
// 100 KB, more of them small than large.
bool write_batch(const std::string& folder, int count)
{
    xorshift rng{0xB47C4u};
    std::vector<std::size_t> sizes;
    for (int n = 0; n < count; ++n) {
        const std::uint32_t r = rng.next();
        const int kind = static_cast<int>(r % 10);
        const int channels = kind == 0 ? 6 : kind == 1 ? 8 : 4;
        const char* tag = channels == 6 ? "6CHN" : channels == 8 ? "8CHN" : "M.K.";
        // Sizes spread evenly on a log scale from 5 to 100 KB.
        const double unit = static_cast<double>(rng.next() % 10000) / 10000.0;
        const auto target = static_cast<std::size_t>(5000.0 * std::pow(20.0, unit));
        const std::size_t pattern_bytes = 256u * static_cast<std::size_t>(channels);
        const std::size_t max_patterns = std::max<std::size_t>(1, std::min<std::size_t>(32, target / 2 / pattern_bytes));
        const int stored = 1 + static_cast<int>(rng.next() % max_patterns);
        const int instruments = 1 + static_cast<int>(rng.next() % 31);
        const std::size_t header = 1084;
        const std::size_t used = header + static_cast<std::size_t>(stored) * pattern_bytes;
        const std::size_t budget = target > used ? target - used : 0;
        const std::size_t words = std::clamp<std::size_t>(budget / 2 / static_cast<std::size_t>(instruments), 2, 65535);
        const int song_length = std::min(stored * 2, 128);
        char name[16];
        std::snprintf(name, sizeof name, "%05d", n);
        const module_plan plan{name, tag, channels, stored, song_length, instruments, static_cast<std::uint16_t>(words)};
        if (!write_module(folder, plan, false))
            return false;
        sizes.push_back(used + 2 * words * static_cast<std::size_t>(instruments));
    }
    std::sort(sizes.begin(), sizes.end());
    std::size_t total = 0;
    for (const std::size_t size : sizes)
        total += size;
    if (!sizes.empty())
        std::printf("batch\t%d modules\t%zu to %zu bytes, median %zu\t%zu bytes in all\n", count, sizes.front(),
                    sizes.back(), sizes[sizes.size() / 2], total);
    return true;
}

// An archive of the small module: `count` of them, spread over `folders`
// folders 00, 01, ... of `folder`, each with a song name of its own.
bool write_archive(const std::string& folder, int count, int folders)
{
    for (int n = 0; n < count; ++n) {
        char sub[16];
        std::snprintf(sub, sizeof sub, "%02d", n % folders);
        const std::string target = folder + "/" + sub;
        if (n < folders && mkdir(target.c_str(), 0777) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "cannot make %s\n", target.c_str());
            return false;
        }
        char name[16];
        std::snprintf(name, sizeof name, "%05d", n);
        const module_plan plan{name, "M.K.", 4, 1, 1, 2, 500};
        if (!write_module(target, plan, false))
            return false;
    }
    std::printf("archive\t%d modules\t%d folders\n", count, folders);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[2]) == "batch") {
        const int count = std::atoi(argv[3]);
        return count > 0 && write_batch(argv[1], count) ? 0 : 1;
    }
    if (argc == 5 && std::string(argv[2]) == "archive") {
        const int count = std::atoi(argv[3]);
        const int folders = std::atoi(argv[4]);
        return count > 0 && folders > 0 && write_archive(argv[1], count, folders) ? 0 : 1;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder> [batch <count> | archive <count> <folders>]\n",
                     argc > 0 ? argv[0] : "make_bench_modules");
        return 2;
    }
    const std::string folder = argv[1];
    // The largest module the format holds: 31 instruments of 65535 words,
    // 8 channels, 256 stored patterns. The widest one has 127 channels, the
    // most that -c reads (its tag no program knows), for the assembler's
    // memory: it holds the module whole.
    const module_plan plans[] = {
        {"max", "8CHN", 8, 256, 128, 31, 65535},
        {"mid", "M.K.", 4, 64, 64, 15, 16384},
        {"small", "M.K.", 4, 1, 1, 2, 500},
        {"wide", "127C", 127, 256, 128, 31, 65535},
    };
    for (const module_plan& plan : plans) {
        if (!write_module(folder, plan))
            return 1;
    }
    return 0;
}
