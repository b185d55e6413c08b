/*
 * Compares the vector tanh and expm1 with the standard library's over a shared set of arguments,
 * and checks exact results at zero, at large magnitudes and for NaN. The scalar helpers fill a
 * whole vector with one value and read back lane 0, so the accuracy tests don't notice faults in
 * other lanes. The last test covers that by comparing two widths lane against lane.
 */
#include "dsp/AccurateTanh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
using Pair = double __attribute__ ((vector_size (16)));
using Quad = double __attribute__ ((vector_size (32)));

double tanhOf (double x)
{
    Quad result;
    nimbravesk::accurateTanhVector (Quad{ x, x, x, x }, result);
    return result[0];
}

double expm1Of (double x)
{
    Quad result;
    nimbravesk::accurateExpm1Vector (Quad{ x, x, x, x }, result);
    return result[0];
}

// Arguments from 1e-300 to 30 and their negatives: dense around 0 and through the knee of tanh.
std::vector<double> arguments()
{
    std::vector<double> values;
    // Geometric steps reach every magnitude up to 1e-3 in about two thousand values, where even
    // steps would miss the tiny ones.
    for (double x = 1e-300; x < 1e-3; x *= 1.37)
        values.push_back (x);
    for (int i = 0; i <= 300000; ++i)
        values.push_back (i * 1.0e-4);
    const size_t positives = values.size();
    // The count is taken beforehand because the loop grows the vector it reads; negating the 0.0
    // entry also adds -0.0.
    for (size_t i = 0; i < positives; ++i)
        values.push_back (-values[i]);
    return values;
}
} // namespace

TEST (AccurateTanh, MatchesTheLibraryTanhToTheLastBits)
{
    double worstAbsolute = 0.0, worstRelative = 0.0;
    for (double x : arguments())
    {
        const double expected = std::tanh (x), got = tanhOf (x);
        worstAbsolute = std::max (worstAbsolute, std::abs (got - expected));
        // At ±0 the expected value is 0, so only the absolute error counts there.
        if (expected != 0.0)
            worstRelative = std::max (worstRelative, std::abs (got - expected) / std::abs (expected));
    }
    EXPECT_LE (worstAbsolute, 4.5e-16); // two units in the last place of 1
    EXPECT_LE (worstRelative, 4e-15);
}

TEST (AccurateTanh, IsOddExactAtZeroAndOneFromTwentyOn)
{
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ (tanhOf (0.0), 0.0);
    // -0.0 == 0.0 holds, so only signbit can show that the sign survived.
    EXPECT_TRUE (std::signbit (tanhOf (-0.0)));
    for (double x : { 20.0, 25.0, 1e300, inf })
    {
        EXPECT_EQ (tanhOf (x), 1.0) << x;
        EXPECT_EQ (tanhOf (-x), -1.0) << x;
    }
    for (double x = 0.0; x < 21.0; x += 0.0173)
        EXPECT_EQ (tanhOf (-x), -tanhOf (x)) << x;
    EXPECT_TRUE (std::isnan (tanhOf (std::numeric_limits<double>::quiet_NaN())));
}

TEST (AccurateTanh, Expm1MatchesTheLibraryOverItsRange)
{
    double worstRelative = 0.0;
    for (double x : arguments())
    {
        const double expected = std::expm1 (x);
        worstRelative =
            std::max (worstRelative, std::abs (expm1Of (x) - expected) / std::abs (expected == 0.0 ? 1.0 : expected));
    }
    // Stops at 709 because e^x overflows a double just below 709.8; no step lands on 0, so the
    // division needs no guard.
    for (double x = -708.0; x <= 709.0; x += 0.0371)
    {
        const double expected = std::expm1 (x);
        worstRelative = std::max (worstRelative, std::abs (expm1Of (x) - expected) / std::abs (expected));
    }
    EXPECT_LE (worstRelative, 4e-15);

    // Far below the range the result is exactly -1 (the library's is -1 + a denormal or -1).
    for (double x : { -708.5, -800.0, -1e300, -std::numeric_limits<double>::infinity() })
        EXPECT_EQ (expm1Of (x), -1.0) << x;
    EXPECT_TRUE (std::isnan (expm1Of (std::numeric_limits<double>::quiet_NaN())));
}

TEST (AccurateTanh, EveryVectorWidthGivesTheSameValues)
{
    for (double x = -25.0; x < 25.0; x += 0.0137)
    {
        Pair pairTanh, pairExp;
        Quad quadTanh, quadExp;
        nimbravesk::accurateTanhVector (Pair{ x, 0.5 * x }, pairTanh);
        // x sits in lane 0 of the pair but lane 1 here, among different neighbours, so a result
        // that depends on lane or neighbour shows up as a mismatch.
        nimbravesk::accurateTanhVector (Quad{ 0.5 * x, x, -x, 2.0 * x }, quadTanh);
        nimbravesk::accurateExpm1Vector (Pair{ x, 0.5 * x }, pairExp);
        nimbravesk::accurateExpm1Vector (Quad{ 0.5 * x, x, -x, 2.0 * x }, quadExp);
        EXPECT_EQ (pairTanh[0], quadTanh[1]) << x;
        EXPECT_EQ (pairTanh[1], quadTanh[0]) << x;
        EXPECT_EQ (pairExp[0], quadExp[1]) << x;
        EXPECT_EQ (pairExp[1], quadExp[0]) << x;
    }
}
