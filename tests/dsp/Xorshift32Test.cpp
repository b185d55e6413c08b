#include "dsp/Xorshift32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

using nimbravesk::Xorshift32;

// Reference values of Marsaglia's 32-bit xorshift with shifts 13, 17, 5.
TEST (Xorshift32, MatchesReferenceSequences)
{
    struct Case
    {
        std::uint32_t seed;
        std::uint32_t expected[3];
    };
    const Case cases[] = {
        { 1u, { 270369u, 67634689u, 2647435461u } },
        { 2463534242u, { 723471715u, 2497366906u, 2064144800u } }, // the seed of Marsaglia's paper
        { 0xdeadbeefu, { 1199382711u, 2384302402u, 3129746520u } },
    };

    for (const auto& c : cases)
    {
        Xorshift32 generator{ c.seed };
        for (auto expected : c.expected)
            EXPECT_EQ (generator.next(), expected) << "seed " << c.seed;
    }
}

TEST (Xorshift32, UnitDrawIsTheNewStateOverTwoToThe32)
{
    Xorshift32 generator{ 1u };
    EXPECT_DOUBLE_EQ (generator.nextUnit(), 270369.0 / 4294967296.0);
    EXPECT_EQ (generator.state, 270369u);

    // Spread over [0, 1): the mean of many draws is close to one half and no draw reaches 1.
    Xorshift32 spread{ 0x7b142c4du };
    double sum = 0.0, lowest = 1.0, highest = 0.0;
    const int draws = 100000;
    for (int i = 0; i < draws; ++i)
    {
        const double u = spread.nextUnit();
        sum += u;
        lowest = std::min (lowest, u);
        highest = std::max (highest, u);
    }
    EXPECT_NEAR (sum / draws, 0.5, 0.005);
    EXPECT_GE (lowest, 0.0);
    EXPECT_LT (highest, 1.0);
    EXPECT_LT (lowest, 0.001);
    EXPECT_GT (highest, 0.999);
}
