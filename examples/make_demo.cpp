// Writes the demo module: a short four-channel "M.K." loop in A minor with
// synthesised instruments, made so that its listing shows most of what a MOD
// file can hold: looped and one-shot samples, finetunes and volumes, an empty
// instrument that carries a text, a restart position, a stored pattern that
// the song never plays, and a wide spread of effects.
//
// Usage: make_demo [output.mod]   (default demo.mod)
//
// Everything is computed in integers, so the file comes out the same on
// every machine.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "modkit/mod_builder.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// Periods of the ProTracker scale at finetune 0.
enum period : int {
    C1 = 856, D1 = 762, E1 = 678, F1 = 640, G1 = 570, A1 = 508, B1 = 453,
    C2 = 428, D2 = 381, E2 = 339, F2 = 320, G2 = 285, A2 = 254, B2 = 226,
    C3 = 214, D3 = 190, E3 = 170, F3 = 160, G3 = 143, A3 = 127,
};

// Instrument numbers as the notes hold them (1-based).
enum instrument_number : int { bass = 1, lead = 2, kick = 3, snare = 4, hihat = 5 };

// Effect numbers.
enum effect : int {
    arpeggio = 0x0, slide_up = 0x1, slide_down = 0x2, tone_portamento = 0x3, vibrato = 0x4,
    tone_portamento_volume_slide = 0x5, vibrato_volume_slide = 0x6, tremolo = 0x7,
    sample_offset = 0x9, volume_slide = 0xA, position_jump = 0xB, set_volume = 0xC,
    pattern_break = 0xD, extended = 0xE, set_speed = 0xF,
};

// Parameters of the extended effects: the sub-effect in the high half.
constexpr int ext(int x, int y) { return x << 4 | y; }
enum extended_effect : int {
    set_filter = 0x0, fine_slide_up = 0x1, fine_slide_down = 0x2, glissando = 0x3,
    vibrato_waveform = 0x4, set_finetune = 0x5, loop = 0x6, tremolo_waveform = 0x7,
    retrig = 0x9, fine_volume_up = 0xA, fine_volume_down = 0xB, note_cut = 0xC,
    note_delay = 0xD, pattern_delay = 0xE,
};

std::uint8_t s8(int v)
{
    if (v > 127)
        v = 127;
    if (v < -128)
        v = -128;
    return static_cast<std::uint8_t>(v & 0xFF);
}

// One cycle of a sine-like wave (two parabolas) at `phase` of 0..period-1,
// amplitude `peak`.
int sine_ish(int phase, int period, int peak)
{
    const int half = period / 2;
    const int x = phase % half;
    const int v = 4 * peak * x * (half - x) / (half * half);
    return phase < half ? v : -v;
}

// A small linear congruential generator: the same noise everywhere.
class noise {
public:
    int next()
    {
        state_ = state_ * 1103515245u + 12345u;
        return static_cast<int>(state_ >> 16 & 0xFF) - 128;
    }

private:
    std::uint32_t state_ = 0x2545F491u;
};

// Two cycles of 64 bytes; the loop holds the second one. A little of the
// third harmonic in the first cycle gives the note a softer attack.
bytes bass_wave()
{
    bytes out;
    for (int cycle = 0; cycle < 2; ++cycle)
        for (int i = 0; i < 64; ++i) {
            int v = sine_ish(i, 64, 100);
            if (cycle == 0)
                v += sine_ish(i * 3 % 64, 64, 20);
            out.push_back(s8(v));
        }
    return out;
}

// Square wave, 32-byte cycle, two cycles; the loop holds the second.
bytes lead_wave()
{
    bytes out;
    for (int cycle = 0; cycle < 2; ++cycle)
        for (int i = 0; i < 32; ++i)
            out.push_back(s8(i < 16 ? 72 : -72));
    return out;
}

// A sine whose pitch falls fast, fading out: 1200 bytes.
bytes kick_wave()
{
    bytes out;
    const int n = 1200;
    // Played at C-2 (about 8287 bytes a second) the pitch falls from about
    // 190 Hz to 50 Hz.
    std::uint32_t phase = 0;       // 64 steps per cycle, 16 bits of fraction
    std::uint32_t step = 3u << 15; // 1.5 steps a byte, falling to 0.4
    for (int i = 0; i < n; ++i) {
        const int amp = 127 * (n - i) / n;
        out.push_back(s8(sine_ish(static_cast<int>(phase >> 16 & 63), 64, amp)));
        phase += step;
        if (step > 26000)
            step -= step / 256;
    }
    return out;
}

// Noise over a short tone, fading with the square of the time: 1600 bytes.
bytes snare_wave()
{
    bytes out;
    noise rng;
    const int n = 1600;
    for (int i = 0; i < n; ++i) {
        const int left = n - i;
        const int env = 127 * left / n * left / n;
        const int tone = sine_ish(i % 40, 40, 40) * left / n;
        out.push_back(s8(rng.next() * env / 128 + tone));
    }
    return out;
}

// Bright noise (the difference of neighbours), very short: 600 bytes.
bytes hihat_wave()
{
    bytes out;
    noise rng;
    const int n = 600;
    int last = 0;
    for (int i = 0; i < n; ++i) {
        const int now = rng.next();
        const int env = 127 * (n - i) / n * (n - i) / n * (n - i) / n;
        out.push_back(s8((now - last) / 2 * env / 128));
        last = now;
    }
    return out;
}

// The first word of a sample is not played by most trackers; keep it silent.
bytes silent_start(bytes b)
{
    b[0] = 0;
    b[1] = 0;
    return b;
}

void instruments(modbuild::mod_builder& m)
{
    const bytes bass_data = silent_start(bass_wave());
    const bytes lead_data = silent_start(lead_wave());
    const bytes kick_data = silent_start(kick_wave());
    const bytes snare_data = silent_start(snare_wave());
    const bytes hihat_data = silent_start(hihat_wave());
    auto words = [](const bytes& b) { return static_cast<std::uint16_t>(b.size() / 2); };

    // index, name, length, finetune byte, volume, repeat offset, repeat length
    m.sample(0, "sine bass", words(bass_data), 0x00, 64, 32, 32).sample_data(0, bass_data);
    m.sample(1, "square lead", words(lead_data), 0x02, 44, 16, 16).sample_data(1, lead_data);
    m.sample(2, "falling kick", words(kick_data), 0x00, 64, 0, 0).sample_data(2, kick_data);
    m.sample(3, "noise snare", words(snare_data), 0x01, 56, 0, 0).sample_data(3, snare_data);
    m.sample(4, "short hihat", words(hihat_data), 0x0D, 36, 0, 0).sample_data(4, hihat_data);
    m.sample(5, "all sounds synthesised", 0, 0x00, 0, 0, 0).sample_data(5, {});
}

// The channels: 0 bass, 1 lead, 2 kick and snare, 3 hihat and song control.
constexpr int ch_bass = 0, ch_lead = 1, ch_drums = 2, ch_hats = 3;

// Kick on every beat, snare on the backbeat, hihat on every eighth.
void beat(modbuild::mod_builder& m, int p, int from, int to)
{
    for (int r = from; r < to; r += 2) {
        if (r % 8 == 0)
            m.note(p, r, ch_drums, kick, C2);
        else if (r % 8 == 4)
            m.note(p, r, ch_drums, snare, C2);
        m.note(p, r, ch_hats, hihat, C3, set_volume, r % 4 == 0 ? 40 : 24);
    }
}

// Pattern 0, the intro: bass and hihats alone, the lead fading in, a snare
// roll, and a break into the main part after 32 rows.
void pattern_intro(modbuild::mod_builder& m)
{
    const int p = 0;
    m.note(p, 0, ch_hats, hihat, C3, set_speed, 6);
    m.note(p, 0, ch_drums, 0, 0, set_speed, 125);
    m.note(p, 0, ch_lead, 0, 0, extended, ext(set_filter, 1));
    m.note(p, 0, ch_bass, bass, A1, set_volume, 16);
    for (int r = 1; r < 8; ++r)
        m.note(p, r, ch_bass, 0, 0, volume_slide, 0x40); // swell in
    m.note(p, 8, ch_bass, bass, A1);
    m.note(p, 14, ch_bass, 0, 0, slide_down, 4);
    m.note(p, 16, ch_bass, bass, F1);
    m.note(p, 24, ch_bass, bass, G1);
    m.note(p, 30, ch_bass, 0, 0, slide_up, 3);
    for (int r = 2; r < 28; r += 2)
        m.note(p, r, ch_hats, hihat, C3, set_volume, r % 4 == 0 ? 32 : 16);
    m.note(p, 16, ch_lead, lead, E2, set_volume, 8);
    m.note(p, 17, ch_lead, 0, 0, extended, ext(fine_volume_up, 8));
    m.note(p, 18, ch_lead, 0, 0, extended, ext(fine_volume_up, 8));
    m.note(p, 19, ch_lead, 0, 0, extended, ext(fine_volume_up, 8));
    m.note(p, 20, ch_lead, 0, 0, vibrato, 0x34);
    m.note(p, 21, ch_lead, 0, 0, vibrato, 0x00);
    m.note(p, 22, ch_lead, 0, 0, vibrato, 0x00);
    m.note(p, 24, ch_lead, 0, G2, tone_portamento, 0x10);
    m.note(p, 25, ch_lead, 0, 0, tone_portamento, 0x00);
    m.note(p, 26, ch_lead, 0, 0, tone_portamento, 0x00);
    m.note(p, 28, ch_drums, snare, C2, extended, ext(retrig, 3));
    m.note(p, 29, ch_drums, snare, C2, set_volume, 40);
    m.note(p, 30, ch_drums, snare, C2, extended, ext(retrig, 2));
    m.note(p, 31, ch_drums, snare, C2, extended, ext(note_delay, 3));
    m.note(p, 31, ch_hats, 0, 0, pattern_break, 0x00);
}

// The bass line of the main part: a bar each of A, F, C and G.
void bass_line(modbuild::mod_builder& m, int p)
{
    const int roots[4] = {A1, F1, C2, G1};
    const int fifths[4] = {E2, C2, G2, D2};
    for (int bar = 0; bar < 4; ++bar) {
        const int r = 16 * bar;
        m.note(p, r, ch_bass, bass, roots[bar]);
        m.note(p, r + 6, ch_bass, bass, roots[bar]);
        m.note(p, r + 8, ch_bass, bass, fifths[bar], set_volume, 48);
        m.note(p, r + 12, ch_bass, bass, roots[bar]);
    }
}

// Pattern 1, the main part with the melody.
void pattern_melody(modbuild::mod_builder& m)
{
    const int p = 1;
    bass_line(m, p);
    m.note(p, 30, ch_bass, 0, 0, slide_down, 2);
    m.note(p, 46, ch_bass, 0, 0, extended, ext(fine_slide_up, 4));
    m.note(p, 62, ch_bass, 0, 0, slide_up, 2);
    beat(m, p, 0, 64);
    m.note(p, 62, ch_drums, snare, C2, sample_offset, 2);
    m.note(p, 30, ch_hats, hihat, C3, extended, ext(fine_volume_down, 6));

    m.note(p, 0, ch_lead, lead, A2);
    m.note(p, 6, ch_lead, lead, C3);
    m.note(p, 8, ch_lead, lead, B2);
    m.note(p, 12, ch_lead, lead, A2);
    m.note(p, 16, ch_lead, lead, G2, vibrato, 0x46);
    m.note(p, 20, ch_lead, 0, 0, vibrato, 0x00);
    m.note(p, 24, ch_lead, lead, E2);
    m.note(p, 28, ch_lead, 0, G2, tone_portamento, 0x08);
    m.note(p, 29, ch_lead, 0, 0, tone_portamento, 0x00);
    m.note(p, 30, ch_lead, 0, 0, tone_portamento_volume_slide, 0x02);
    m.note(p, 32, ch_lead, lead, A2, set_volume, 48);
    m.note(p, 40, ch_lead, lead, C3);
    m.note(p, 44, ch_lead, lead, D3);
    m.note(p, 45, ch_lead, 0, 0, volume_slide, 0x02);
    m.note(p, 48, ch_lead, lead, E3, vibrato, 0x38);
    m.note(p, 49, ch_lead, 0, 0, vibrato_volume_slide, 0x01);
    m.note(p, 50, ch_lead, 0, 0, vibrato_volume_slide, 0x01);
    m.note(p, 56, ch_lead, lead, E3, extended, ext(note_cut, 3));
    m.note(p, 58, ch_lead, lead, D3, extended, ext(fine_slide_down, 2));
    m.note(p, 60, ch_lead, lead, C3);
    m.note(p, 62, ch_lead, lead, B2, extended, ext(fine_slide_up, 1));
}

// Pattern 3, the main part with chords, a looped drum fill at its end and a
// jump back to the start of the main part.
void pattern_chords(modbuild::mod_builder& m)
{
    const int p = 3;
    bass_line(m, p);
    m.note(p, 60, ch_bass, 0, A1, tone_portamento, 0x20);
    m.note(p, 61, ch_bass, 0, 0, tone_portamento, 0x00);
    beat(m, p, 0, 56);

    // Minor chord on A, major on F, C and G: the arpeggio runs on every row.
    const int roots[4] = {A2, F2, C3, G2};
    const int chord[4] = {0x37, 0x47, 0x47, 0x47};
    for (int r = 0; r < 56; ++r) {
        const int bar = r / 16;
        if (r % 16 == 0)
            m.note(p, r, ch_lead, lead, roots[bar], arpeggio, chord[bar]);
        else
            m.note(p, r, ch_lead, 0, 0, arpeggio, chord[bar]);
    }
    m.note(p, 56, ch_lead, 0, 0, volume_slide, 0x04);

    // The fill: rows 56 to 59 twice, then a roll into the jump.
    m.note(p, 56, ch_hats, hihat, C3, extended, ext(loop, 0));
    m.note(p, 56, ch_drums, kick, C2);
    m.note(p, 58, ch_drums, snare, C2, extended, ext(retrig, 3));
    m.note(p, 59, ch_hats, hihat, C3, extended, ext(loop, 1));
    m.note(p, 60, ch_drums, snare, C2, extended, ext(note_cut, 2));
    m.note(p, 61, ch_drums, snare, C2, extended, ext(note_cut, 2));
    m.note(p, 62, ch_drums, snare, C2, extended, ext(retrig, 1));
    m.note(p, 62, ch_hats, hihat, C3, set_volume, 64);
    m.note(p, 63, ch_hats, 0, 0, position_jump, 1);
}

// Pattern 2, stored but not in the song: a slower variation that the song's
// author left behind. It lies below the highest pattern that the song plays,
// so that players which count the patterns from the order table find the
// sample data where it is.
void pattern_spare(modbuild::mod_builder& m)
{
    const int p = 2;
    m.note(p, 0, ch_hats, 0, 0, set_speed, 8);
    m.note(p, 0, ch_bass, bass, A1, tremolo, 0x44);
    m.note(p, 1, ch_bass, 0, 0, tremolo, 0x00);
    m.note(p, 0, ch_lead, lead, A2, extended, ext(vibrato_waveform, 1));
    m.note(p, 1, ch_lead, 0, 0, vibrato, 0x24);
    m.note(p, 4, ch_lead, 0, 0, extended, ext(glissando, 1));
    m.note(p, 8, ch_lead, 0, C3, tone_portamento, 0x04);
    m.note(p, 16, ch_bass, bass, F1, extended, ext(tremolo_waveform, 2));
    m.note(p, 16, ch_lead, lead, F2, extended, ext(set_finetune, 3));
    m.note(p, 24, ch_drums, kick, C2, extended, ext(pattern_delay, 2));
    m.note(p, 32, ch_drums, snare, C2);
    m.note(p, 32, ch_hats, 0, 0, pattern_break, 0x16);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string path = argc > 1 ? argv[1] : "demo.mod";

    modbuild::mod_builder m(31, 4, "M.K.");
    m.song_name("brindle demo loop");
    instruments(m);
    m.patterns(4);
    pattern_intro(m);
    pattern_melody(m);
    pattern_chords(m);
    pattern_spare(m);
    m.song({0, 1, 3});
    m.restart(1);

    if (!m.write(path)) {
        std::fprintf(stderr, "make_demo: cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
