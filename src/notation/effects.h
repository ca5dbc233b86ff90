// The names of the sixteen effects and of the sixteen extended effects, with
// the way each shows its parameter. The disassembler prints a note's effect
// from these tables and the assembler reads it back through them, so an
// effect named here is known in both directions.
#pragma once

#include <cstdint>
#include <string_view>

// How an effect's parameter is shown: as one number, as its two nibbles, or
// not at all.
enum class effect_arguments : unsigned char { none = 0, whole = 1, nibbles = 2 };

struct effect_info {
    std::string_view name;
    effect_arguments kind;
};

inline constexpr effect_info effect_table[16] = {
    {"Arpeggio", effect_arguments::nibbles},
    {"SlideUp", effect_arguments::whole},
    {"SlideDown", effect_arguments::whole},
    {"TonePortamento", effect_arguments::whole},
    {"Vibrato", effect_arguments::nibbles},
    {"TonePortamentoVolumeSlide", effect_arguments::nibbles},
    {"VibratoVolumeSlide", effect_arguments::nibbles},
    {"Tremolo", effect_arguments::nibbles},
    {"NOTUSED", effect_arguments::none},
    {"SetSampleOffset", effect_arguments::whole},
    {"VolumeSlide", effect_arguments::nibbles},
    {"PositionJump", effect_arguments::whole},
    {"SetVolume", effect_arguments::whole},
    {"PatternBreak", effect_arguments::whole},
    {"Extended", effect_arguments::none},
    {"SetSpeed", effect_arguments::whole},
};

// Effect 14 names its command by the parameter's high nibble; every one takes
// the low nibble as its argument.
inline constexpr std::string_view extended_table[16] = {
    "SetFilter",          "FineSlideUp",       "FineSlideDown",       "GlissandoControl",
    "SetVibratoWaveform", "SetFinetune",       "JumptoLoop",          "SetTremoloWaveform",
    "NOTUSED2",           "RetrigNote",        "FineVolumeSlideUp",   "FineVolumeSlideDown",
    "NoteCut",            "NoteDelay",         "PatternDelay",        "InvertLoop",
};

// The effects whose text follows a rule of its own, beside the tables.
enum effect : int {
    arpeggio = 0, tone_portamento = 3, vibrato = 4, tone_portamento_volume_slide = 5, vibrato_volume_slide = 6,
    tremolo = 7, not_used = 8, volume_slide = 10, position_jump = 11, set_volume = 12, pattern_break = 13,
    extended = 14, set_speed = 15,
};

// E60 (JumptoLoop with 0) is shown by a name of its own, without arguments.
inline constexpr std::string_view set_loop_name = "SetLoop";
inline constexpr std::uint8_t set_loop_parameter = 0x60;
