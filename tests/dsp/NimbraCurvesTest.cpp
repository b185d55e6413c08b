/*
 * Checks evaluate against a hand-written table of what each listed curve must return at seven
 * shared breakpoints. One test walks the table at the breakpoints and between them, another pins
 * down where the hiss begins, and the last goes outside 0 to 1. A curve changed on purpose needs
 * its row changed here too.
 */
#include "dsp/NimbraCurves.h"

#include <gtest/gtest.h>

#include <limits>

using nimbravesk::nimbraCurves::Curve;
using nimbravesk::nimbraCurves::evaluate;

namespace
{
// values[i] is the expected result at kBreakpoints[i], so the two arrays must keep the same length
// and order.
struct Row
{
    Curve curve;
    const char* name;
    double values[7];
};

const double kBreakpoints[7] = { 0.0, 0.1, 0.35, 0.5, 0.65, 0.8, 1.0 };
const Row kRows[] = {
    { Curve::wowDepthBase, "wow depth base", { 0, 0.24, 0.40, 0.40, 0.40, 0.44, 0.44 } },
    { Curve::toneAmount, "tone amount", { 0, 0.1, 0.35, 0.45, 0.45, 0.45, 0.45 } },
    { Curve::tapeEmphasis, "tape emphasis", { 0, 0.1, 0.2, 0.275, 0.3, 0.375, 0.375 } },
    { Curve::tapeDriveLevel, "tape drive level", { 0, 0.1, 0.28, 0.36, 0.40, 0.425, 0.45 } },
    { Curve::heatSaturation, "heat saturation", { 0, 0.08, 0.10, 0.16, 0.201, 0.25, 0.25 } },
    { Curve::heatHighCut, "heat high cut", { 0, 0.1, 0.28, 0.35, 0.35, 0.45, 0.45 } },
    { Curve::heatCompression, "heat compression", { 0, 0.1, 0.2, 0.25, 0.3, 0.35, 0.35 } },
    { Curve::tapeHissWeight, "tape hiss weight", { 0, 0, 0, 0, 0, 0, 0.03 } },
};
} // namespace

TEST (NimbraCurves, HitEveryBreakpointAndRunStraightBetween)
{
    for (const auto& row : kRows)
    {
        for (int i = 0; i < 7; ++i)
            EXPECT_NEAR (evaluate (row.curve, kBreakpoints[i]), row.values[i], 1e-15)
                << row.name << " at " << kBreakpoints[i];

        for (int i = 0; i < 6; ++i)
        {
            // A quarter of the way is used because a symmetric S-shaped curve would also meet the
            // straight line at the midpoint. For wow depth base between 0.1 and 0.35 this gives
            // 0.1625, where 0.24 + 0.25 * 0.16 = 0.28 is expected.
            const double quarter = kBreakpoints[i] + 0.25 * (kBreakpoints[i + 1] - kBreakpoints[i]);
            const double expected = row.values[i] + 0.25 * (row.values[i + 1] - row.values[i]);
            EXPECT_NEAR (evaluate (row.curve, quarter), expected, 1e-12) << row.name << " at " << quarter;
        }
    }
}

TEST (NimbraCurves, HissOnlyAboveZeroPointEight)
{
    EXPECT_EQ (evaluate (Curve::tapeHissWeight, 0.8), 0.0);
    EXPECT_GT (evaluate (Curve::tapeHissWeight, 0.8001), 0.0);
    EXPECT_NEAR (evaluate (Curve::tapeHissWeight, 0.9), 0.015, 1e-15);
}

TEST (NimbraCurves, ArgumentsOutsideTheRangeTakeTheEnds)
{
    for (const auto& row : kRows)
    {
        EXPECT_EQ (evaluate (row.curve, -0.5), 0.0) << row.name;
        // NaN fails every ordered comparison, so it needs its own check: it must come out as 0,
        // like a negative argument.
        EXPECT_EQ (evaluate (row.curve, std::numeric_limits<double>::quiet_NaN()), 0.0) << row.name;
        EXPECT_NEAR (evaluate (row.curve, 7.0), row.values[6], 1e-15) << row.name;
    }
}
