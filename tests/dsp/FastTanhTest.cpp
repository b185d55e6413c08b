/*
 * Pins fastTanh to std::tanh, and its Lanes overload to its scalar one. The scalar version is
 * checked for exact saturation, odd symmetry and a largest error below 1e-7. The Lanes version is
 * then compared with it by exact equality, so a change to the arithmetic of one must give the same
 * doubles in the other.
 */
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
    // Steps of 1e-4 from -12 to 12, so the saturated stretches beyond 9 are measured too.
    for (int i = -120000; i <= 120000; ++i)
    {
        const double x = i * 1.0e-4;
        worst = std::max (worst, std::abs (fastTanh (x) - std::tanh (x)));
    }
    EXPECT_LT (worst, 1.0e-7);

    // Small arguments keep tanh's slope of 1.
    EXPECT_NEAR (fastTanh (1.0e-6) / 1.0e-6, 1.0, 1.0e-7);
}

TEST (FastTanh, LanesGiveTheScalarValues)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The nextafter values are the doubles next to 9 and -9 towards zero, so the lanes are
    // compared on both sides of the limit.
    const double special[] = { 9.0,  -9.0, std::nextafter (9.0, 0.0), std::nextafter (-9.0, 0.0), 0.0, -0.0, inf,
                               -inf, 1e300 };
    for (double x : special)
    {
        const auto both = fastTanh (nimbravesk::Lanes{ x, -x });
        EXPECT_EQ (both[0], fastTanh (x)) << "x = " << x;
        EXPECT_EQ (both[1], fastTanh (-x)) << "x = " << -x;
    }
    for (double x = -12.0; x < 12.0; x += 0.0173)
    {
        const auto both = fastTanh (nimbravesk::Lanes{ x, 0.37 * x });
        EXPECT_EQ (both[0], fastTanh (x)) << "x = " << x;
        EXPECT_EQ (both[1], fastTanh (0.37 * x)) << "x = " << 0.37 * x;
    }
    // A NaN stays in its own lane and must not be clamped to a limit.
    const auto nan = fastTanh (nimbravesk::Lanes{ std::nan (""), 0.5 });
    EXPECT_TRUE (std::isnan (nan[0]));
    EXPECT_EQ (nan[1], fastTanh (0.5));
}
