#include "model/crypto/random_values.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

TEST(random_bytes, gives_sixteen_bytes_per_block)
{
    for (int blocks : {0, 1, 2, 5, 64}) {
        const auto [bytes, ok] = random_bytes(blocks);
        EXPECT_TRUE(ok) << blocks;
        EXPECT_EQ(bytes.size(), 16 * blocks) << blocks;
    }
    const auto [block, ok] = random_block();
    EXPECT_TRUE(ok);
    EXPECT_EQ(block.size(), 16);
    EXPECT_NE(block, random_block().first);
}

TEST(random_number, never_repeats_over_many_draws)
{
    // A generator seeded with 32 bits yields at most 2^32 distinct values: 300,000 draws would
    // then collide about ten times. Draws of 64 independent bits practically never do.
    std::vector<quint64> draws(300000);
    for (auto& value : draws)
        value = random_number();
    EXPECT_EQ(std::count(draws.begin(), draws.end(), 0u), 0);
    std::sort(draws.begin(), draws.end());
    EXPECT_EQ(std::adjacent_find(draws.begin(), draws.end()), draws.end());
}

TEST(random_number, uses_every_bit)
{
    quint64 seen_set = 0;
    quint64 seen_clear = 0;
    for (int i = 0; i < 256; ++i) {
        const quint64 value = random_number();
        seen_set |= value;
        seen_clear |= ~value;
    }
    EXPECT_EQ(seen_set, ~quint64(0));
    EXPECT_EQ(seen_clear, ~quint64(0));
}
