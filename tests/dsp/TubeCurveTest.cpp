#include <gtest/gtest.h>

#include "dsp/TubeTables.h"

#include <algorithm>
#include <cmath>
#include <iterator>

using nimbravesk::tube::kCurve;

namespace
{
constexpr int kColumns = 257;

int lowestColumn (int row)
{
    return static_cast<int> (std::min_element (std::begin (kCurve[row]), std::end (kCurve[row]))
                             - std::begin (kCurve[row]));
}

int highestColumn (int row)
{
    return static_cast<int> (std::max_element (std::begin (kCurve[row]), std::end (kCurve[row]))
                             - std::begin (kCurve[row]));
}

// True when the row strictly rises from column `from` to column `to` (from < to) or strictly
// falls (from > to, read right to left as rising towards `from`).
bool strictlyRises (int row, int from, int to)
{
    for (int k = from; k < to; ++k)
        if (!(kCurve[row][k + 1] > kCurve[row][k]))
            return false;
    return true;
}

bool strictlyFalls (int row, int from, int to)
{
    for (int k = from; k < to; ++k)
        if (!(kCurve[row][k + 1] < kCurve[row][k]))
            return false;
    return true;
}
} // namespace

TEST (TubeCurve, PassesThroughTheTabulatedPoints)
{
    const int columns[] = { 0, 64, 128, 192, 256 };
    const double tabulated[9][5] = {
        { -0.711479, -0.386336, -0.023857, 0.363248, 0.759667 },
        { -0.667080, -0.381171, -0.026564, 0.365790, 0.694258 },
        { -0.557040, -0.353018, -0.011224, 0.380942, 0.537384 },
        { -0.388971, -0.317453, -0.002623, 0.334964, 0.383825 },
        { -0.254103, -0.257667, -0.003907, 0.244771, 0.262197 },
        { -0.167005, -0.175991, -0.005055, 0.168946, 0.173996 },
        { -0.109118, -0.114988, -0.004030, 0.115456, 0.112013 },
        { -0.071114, -0.074939, -0.002787, 0.075997, 0.072408 },
        { -0.046287, -0.048776, -0.001723, 0.049220, 0.046893 },
    };

    // "To six decimals": within half a unit of the sixth decimal.
    for (int row = 0; row < 9; ++row)
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR (kCurve[row][columns[i]], tabulated[row][i], 5e-7) << "row " << row << " column " << columns[i];

    EXPECT_NEAR (kCurve[8][111], -0.050864, 5e-7);
    EXPECT_NEAR (kCurve[8][161], 0.050555, 5e-7);
}

TEST (TubeCurve, EveryValueIsFiniteAndWithinUnity)
{
    for (int row = 0; row < 9; ++row)
        for (int k = 0; k < kColumns; ++k)
        {
            ASSERT_TRUE (std::isfinite (kCurve[row][k])) << row << ", " << k;
            ASSERT_LT (std::abs (kCurve[row][k]), 1.0f) << row << ", " << k;
        }
}

TEST (TubeCurve, RowsZeroToTwoRiseOverTheWholeRange)
{
    for (int row = 0; row <= 2; ++row)
        EXPECT_TRUE (strictlyRises (row, 0, kColumns - 1)) << "row " << row;
}

TEST (TubeCurve, RowsThreeAndFourTurnBackOnlyTowardsTheNegativeEnd)
{
    const struct
    {
        int row;
        int lowest;
    } cases[] = { { 3, 9 }, { 4, 48 } };

    for (const auto& c : cases)
    {
        EXPECT_EQ (lowestColumn (c.row), c.lowest) << "row " << c.row;
        EXPECT_TRUE (strictlyFalls (c.row, 0, c.lowest)) << "row " << c.row << " rises again towards column 0";
        EXPECT_TRUE (strictlyRises (c.row, c.lowest, kColumns - 1)) << "row " << c.row;
        EXPECT_EQ (highestColumn (c.row), kColumns - 1) << "row " << c.row;
    }
}

TEST (TubeCurve, RowsFiveToEightTurnBackTowardsBothEnds)
{
    for (int row = 5; row <= 8; ++row)
    {
        const int lowest = lowestColumn (row);
        const int highest = highestColumn (row);
        EXPECT_GT (lowest, 0) << "row " << row;
        EXPECT_LT (lowest, 128) << "row " << row;
        EXPECT_GT (highest, 128) << "row " << row;
        EXPECT_LT (highest, kColumns - 1) << "row " << row;
        // Falling from the lowest point towards column 0, rising to the highest, falling after it.
        EXPECT_TRUE (strictlyFalls (row, 0, lowest)) << "row " << row;
        EXPECT_TRUE (strictlyRises (row, lowest, highest)) << "row " << row;
        EXPECT_TRUE (strictlyFalls (row, highest, kColumns - 1)) << "row " << row;
    }

    EXPECT_EQ (lowestColumn (8), 111);
    EXPECT_EQ (highestColumn (8), 161);
}

TEST (TubeCurve, EveryRowHasASmallNegativeOutputForSilence)
{
    for (int row = 0; row < 9; ++row)
    {
        EXPECT_LT (kCurve[row][128], 0.0f) << "row " << row;
        EXPECT_GT (kCurve[row][128], -0.03f) << "row " << row;
    }
}

TEST (TubeCurve, FurtherRowsAreMoreCompressed)
{
    // Output range of each row shrinks as the drive level rises.
    for (int row = 1; row < 9; ++row)
    {
        const float range = kCurve[row][highestColumn (row)] - kCurve[row][lowestColumn (row)];
        const float previous = kCurve[row - 1][highestColumn (row - 1)] - kCurve[row - 1][lowestColumn (row - 1)];
        EXPECT_LT (range, previous) << "row " << row;
    }
}

TEST (TubeCurve, RowsAreSmoothWithoutKinks)
{
    // A kink shows as a slope that jumps between neighbouring columns, a stray value as a
    // curvature that jumps. Neither may happen anywhere in a row, turning points included.
    for (int row = 0; row < 9; ++row)
    {
        double maxSlope = 0.0, maxCurvature = 0.0, maxCurvatureChange = 0.0;
        for (int k = 0; k + 3 < kColumns; ++k)
        {
            const double y0 = kCurve[row][k], y1 = kCurve[row][k + 1], y2 = kCurve[row][k + 2], y3 = kCurve[row][k + 3];
            maxSlope = std::max (maxSlope, std::abs (y1 - y0));
            maxCurvature = std::max (maxCurvature, std::abs (y2 - 2.0 * y1 + y0));
            maxCurvatureChange = std::max (maxCurvatureChange, std::abs (y3 - 3.0 * y2 + 3.0 * y1 - y0));
        }
        EXPECT_LT (maxCurvature, 0.25 * maxSlope) << "row " << row;
        EXPECT_LT (maxCurvatureChange, 0.6 * maxCurvature) << "row " << row;
    }
}
