// The smallest whole run: one instrument, one note, every section of the
// listing at -v, byte for byte.
#include <gtest/gtest.h>

#include "support/listing_text.h"
#include "modkit/mod_builder.h"
#include "support/run_binary.h"

TEST(Smoke, MinimalModuleLists)
{
    modbuild::mod_builder m;
    m.song_name("smoke").sample(0, "one", 10);
    m.note(0, 0, 0, 1, 428, 12, 40);
    const modtest::run_result r = modtest::run_image(m.bytes(), {"-v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Tag: M.K.  Instruments: 31  Channels: 4\n");
    // The builder's ramp gives instrument 0 the bytes 0, 3, 6, ...; the
    // first word is left out.
    EXPECT_EQ(r.out,
              modtest::header_block("a.mod", "smoke", true) +
              "\n"
              "// Sample # 0, bytes: 18\n"
              "assume sample_number 0\n"
              " sample_name one\n"
              "\n"
              "// Pattern sequence for song\n"
              "pattern = {\t0 }\n"
              "\n"
              "// Pattern 0, note format [line]=sample:tune:effect\n"
              "assume pattern 0\n"
              " // Pattern 0 Track 0\n"
              " track 0 = {[0]=1:428:SetVolume(40) }\n"
              "\n"
              "// Data for Sample # 0, bytes: 18\n"
              "assume sample 0\n"
              " sample_data = {\n"
              " 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 42, 45, 48, 51,\n"
              " 54, 57,\n"
              " }\n");
}
