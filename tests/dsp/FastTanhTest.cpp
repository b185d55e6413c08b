#include "dsp/FastTanh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using nimbravesk::fastTanh;

TEST (FastTanh, ZeroAndExactLimitsFromNineOn)
{
    EXPECT_EQ (fastTanh (0.0), 0.0);
    EXPECT_EQ (fastTanh (9.0), 1.0);
    EXPECT_EQ (fastTanh (20.0), 1.0);
    EXPECT_EQ (fastTanh (1.0e300), 1.0);
    EXPECT_EQ (fastTanh (std::numeric_limits<double>::infinity()), 1.0);
    EXPECT_EQ (fastTanh (-9.0), -1.0);
    EXPECT_EQ (fastTanh (-20.0), -1.0);
    EXPECT_EQ (fastTanh (-std::numeric_limits<double>::infinity()), -1.0);
}

TEST (FastTanh, IsOdd)
{
    for (double x = 0.0; x < 10.0; x += 0.0137)
        EXPECT_EQ (fastTanh (-x), -fastTanh (x)) << "x = " << x;
}

TEST (FastTanh, StaysCloseToTanhOverTheWholeRange)
{
    double worst = 0.0;
    for (int i = -120000; i <= 120000; ++i)
    {
        const double x = i * 1.0e-4;
        worst = std::max (worst, std::abs (fastTanh (x) - std::tanh (x)));
    }
    EXPECT_LT (worst, 1.0e-7);

    // Small arguments keep tanh's slope of 1.
    EXPECT_NEAR (fastTanh (1.0e-6) / 1.0e-6, 1.0, 1.0e-7);
}
