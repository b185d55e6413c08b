#include "dsp/LevelMatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST (LevelMatch, TargetIsTheLevelRatioWithinItsLimits)
{
    struct Case
    {
        double input, output;
        float expected;
    };
    const Case cases[] = {
        { 0.5, 0.25, 2.0f },     // plain ratio
        { 0.2, 0.8, 0.25f },     //
        { 0.2, 0.01, 8.0f },     // ratio 20 stops at 8
        { 0.001, 0.1, 0.125f },  // ratio 0.01 stops at 0.125
        { 0.5, 0.00001, 1.0f },  // the effect's output near silence: leave the level alone
        { 0.5, 0.000001, 1.0f }, //
        { 0.00001, 0.5, 1.0f },  // silent input
        { 0.0, 0.0, 1.0f },      //
        { 0.3, 0.3, 1.0f },      //
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (LevelMatch::targetGain (c.input, c.output), c.expected) << c.input << " / " << c.output;
}

TEST (LevelMatch, EnvelopesRiseInTwoAndFallInTwoHundredMilliseconds)
{
    const double rate = 48000.0;
    LevelMatch match;
    match.prepare (rate);

    // One time constant of a step: 1 - 1/e of the way.
    const int rise = (int) (0.002 * rate);
    std::vector<double> ones ((size_t) rise, 1.0), minusOnes ((size_t) rise, -1.0);
    match.followInput (ones.data(), minusOnes.data(), rise);
    EXPECT_NEAR (match.inputEnvelope, 1.0 - std::exp (-1.0), 1e-9);

    LevelMatch falling;
    falling.prepare (rate);
    falling.outputEnvelope = 1.0;
    const int fall = (int) (0.2 * rate);
    std::vector<double> silence ((size_t) fall, 0.0);
    falling.followOutput (silence.data(), silence.data(), fall);
    EXPECT_NEAR (falling.outputEnvelope, std::exp (-1.0), 1e-9);

    // The louder of the two channels counts.
    LevelMatch peaks;
    peaks.prepare (rate);
    std::vector<double> quiet ((size_t) rise, 0.1);
    peaks.followInput (quiet.data(), minusOnes.data(), rise);
    EXPECT_NEAR (peaks.inputEnvelope, 1.0 - std::exp (-1.0), 1e-9);
}

TEST (LevelMatch, GainMovesToItsTargetOnAHundredMillisecondRamp)
{
    const double rate = 44100.0;
    const int rampLength = 4410;
    LevelMatch match;
    match.prepare (rate);
    EXPECT_EQ (match.levelMatchGain.getCurrentValue(), 1.0f);

    match.inputEnvelope = 0.8;
    match.outputEnvelope = 0.2; // target 4
    std::vector<double> left ((size_t) rampLength, 1.0), right ((size_t) rampLength, -1.0);
    match.applyGain (left.data(), right.data(), rampLength / 2);
    EXPECT_NEAR (left[0], 1.0 + 3.0 / rampLength, 1e-5);
    EXPECT_NEAR (left[(size_t) rampLength / 2 - 1], 2.5, 1e-4);
    EXPECT_EQ (right[10], -left[10]);

    match.applyGain (left.data() + rampLength / 2, right.data() + rampLength / 2, rampLength / 2);
    EXPECT_EQ (left[(size_t) rampLength - 1], 4.0);

    match.reset();
    EXPECT_EQ (match.levelMatchGain.getCurrentValue(), 1.0f);
    EXPECT_FALSE (match.levelMatchGain.isSmoothing());
    EXPECT_EQ (match.inputEnvelope, 0.0);
    EXPECT_EQ (match.outputEnvelope, 0.0);
}
