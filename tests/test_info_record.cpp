// The record that hands a module's facts from the process that read the
// module to the one that writes the catalogue: what it writes, it reads
// back field for field; bytes it cannot have written are refused.
#include <gtest/gtest.h>

#include <string>

#include "info/facts_record.h"
#include "info/writers.h"

namespace {

// Facts with every field set, and values at the ends of their ranges.
module_facts every_field()
{
    module_facts f;
    f.path = std::string("odd\tname\xff.mod", 13);
    f.size = 0xFFFFFFFFFFull;
    f.sha256 = digest{};
    (*f.sha256)[31] = 0xAB;
    f.sha256_without_names = digest{};
    (*f.sha256_without_names)[0] = 1;
    f.tag = std::string("M\0K.", 4);
    f.channels = 127;
    f.instrument_count = 31;
    f.instruments_with_data = 1;
    f.song_length = 128;
    f.restart = 127;
    f.played_patterns = 2;
    f.stored_patterns = 256;
    f.bytes_after_samples = 7;
    instrument_facts i;
    i.index = 30;
    i.name = "lead";
    i.length = 131070;
    i.finetune = -8;
    i.volume = 64;
    i.stored_loop_start = 2;
    i.stored_loop_length = 131068;
    i.loop_start = 2;
    i.loop_length = 100;
    i.sha256 = digest{};
    f.instruments = {i, instrument_facts{}};
    f.effects = {{"Arpeggio", 3}, {"PatternBreak", 1}};
    f.period_min = 113;
    f.period_max = 856;
    f.notes_outside_octaves = 2;
    f.repairs = {{"volume", 0}, {"truncated", -1}};
    sequence_time s;
    s.start_position = 3;
    s.duration_ms = 1234567;
    s.loops_to = 1;
    s.endless_loop = true;
    s.f00_rows = {{0, 63}, {127, 0}};
    f.sequences = {s, sequence_time{}};
    f.vblank_duration_ms = 99;
    return f;
}

TEST(FactsRecord, ReadsBackWhatItWrote)
{
    for (const module_facts& f : {every_field(), module_facts{}}) {
        const std::optional<module_facts> back = read_facts_record(facts_record(f));
        ASSERT_TRUE(back);
        EXPECT_EQ(facts_json(*back), facts_json(f));
        EXPECT_EQ(back->tag, f.tag);
        EXPECT_EQ(back->instruments.size(), f.instruments.size());
        EXPECT_EQ(back->sequences.size(), f.sequences.size());
        if (!f.sequences.empty()) {
            EXPECT_TRUE(back->sequences[0].endless_loop);
            EXPECT_EQ(back->sequences[0].f00_rows.size(), 2u);
            EXPECT_EQ(back->sequences[0].f00_rows[1].position, 127);
            EXPECT_EQ(back->instruments[0].stored_loop_length, 131068u);
        }
    }
}

TEST(FactsRecord, RefusesBytesItCannotHaveWritten)
{
    const std::string whole = facts_record(every_field());
    // Cut short anywhere, or with a byte after it.
    for (std::size_t size = 0; size < whole.size(); ++size)
        EXPECT_FALSE(read_facts_record(whole.substr(0, size))) << size;
    EXPECT_FALSE(read_facts_record(whole + '\0'));
    // A flag byte that is neither 0 nor 1: the path's length comes first
    // (8 bytes), then the path, then the flag of the size.
    std::string bad_flag = whole;
    bad_flag[8 + 13] = 2;
    EXPECT_FALSE(read_facts_record(bad_flag));
    // A count of instruments larger than the bytes could hold.
    std::string huge(8, '\xff');
    EXPECT_FALSE(read_facts_record(huge));
}

} // namespace
