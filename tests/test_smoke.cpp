#include <gtest/gtest.h>

#include "support/mod_builder.h"
#include "support/run_binary.h"

TEST(Smoke, MinimalModuleLists)
{
    modtest::temp_dir dir;
    modbuild::mod_builder m;
    m.song_name("smoke").sample(0, "one", 10);
    m.note(0, 0, 0, 1, 428, 12, 40);
    ASSERT_TRUE(m.write(dir / "a.mod"));
    const auto r = modtest::run_brindle({"-v", dir / "a.mod"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::printf("%s----\n%s", r.out.c_str(), r.err.c_str());
}
