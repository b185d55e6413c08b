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

    // Sound has been flowing at a ratio of 1 since well before: its onset is over.
    std::vector<double> flowing (4096, 1.0);
    match.inputEnvelope = match.outputEnvelope = 0.5;
    for (int chunk = 0; chunk < 2; ++chunk)
        match.applyGain (flowing.data(), flowing.data(), (int) flowing.size());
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

namespace
{
// Runs one chunk of ones through the gain, the envelopes asking for `target`; returns the gains.
std::vector<double> gainsOfAChunk (LevelMatch& match, int n, double target)
{
    match.inputEnvelope = target;
    match.outputEnvelope = 1.0;
    std::vector<double> left ((size_t) n, 1.0), right ((size_t) n, -1.0);
    match.applyGain (left.data(), right.data(), n);
    for (size_t i = 0; i < left.size(); ++i)
        EXPECT_EQ (right[i], -left[i]);
    return left;
}
} // namespace

TEST (LevelMatch, ComingInAfterPrepareStartsAtTheFirstTargetAndFollowsTheNextOnesQuickly)
{
    const double rate = 48000.0; // 20 ms = 960 samples, 2 ms = 96, 100 ms = 4800
    LevelMatch match;
    match.prepare (rate);
    match.restart();

    // No earlier output to join: the whole first chunk at its target.
    for (double g : gainsOfAChunk (match, 64, 0.25))
        ASSERT_EQ (g, (double) 0.25f);

    // Within 20 ms of coming in, each chunk reaches its own target linearly within 2 ms.
    auto g = gainsOfAChunk (match, 256, 0.3);
    EXPECT_NEAR (g[0], 0.25 + 0.05 / 96.0, 1e-7);
    EXPECT_NEAR (g[47], 0.275, 1e-7);
    EXPECT_NEAR (g[95], (double) 0.3f, 1e-7);
    EXPECT_EQ (g[255], (double) 0.3f);
    gainsOfAChunk (match, 700, 0.3); // starts at 320 samples: still within 20 ms

    // From 20 ms on, the 100 ms ramp as before.
    g = gainsOfAChunk (match, 256, 0.5);
    EXPECT_NEAR (g[0], (double) 0.3f + 0.2 / 4800.0, 1e-6);
    EXPECT_NEAR (g[255], (double) 0.3f + 256 * 0.2 / 4800.0, 1e-5);
}

TEST (LevelMatch, ComingBackInEasesFromWhereTheGainWas)
{
    const double rate = 48000.0;
    LevelMatch match;
    match.prepare (rate);
    for (int chunk = 0; chunk < 20; ++chunk)
        gainsOfAChunk (match, 512, 1.0); // output flowing at a gain of 1

    // The effect fades in across this chunk: the gain leaves 1 without a step, falls fastest
    // at first, and lands on the target on the chunk's last sample.
    match.restart();
    EXPECT_EQ (match.inputEnvelope, 0.0);
    EXPECT_EQ (match.outputEnvelope, 0.0);
    const int n = 2048; // longer than the 20 ms of the onset
    auto g = gainsOfAChunk (match, n, 0.25);
    EXPECT_GT (g[0], 0.99);
    for (int i = 1; i < n; ++i)
        ASSERT_LT (g[(size_t) i], g[(size_t) i - 1]) << i;
    EXPECT_LE (g[n / 2 - 1], 1.0 - 0.75 * 0.75 + 1e-12); // three quarters of the way at half the chunk
    EXPECT_EQ (g[n - 1], (double) 0.25f);

    // However long the first chunk was, the next one still reaches its target within 2 ms.
    g = gainsOfAChunk (match, 256, 0.3);
    EXPECT_NEAR (g[95], (double) 0.3f, 1e-7);

    // A reset forgets the earlier output: coming in next starts at the target again.
    match.reset();
    match.restart();
    for (double gain : gainsOfAChunk (match, 64, 0.5))
        ASSERT_EQ (gain, (double) 0.5f);
}

TEST (LevelMatch, SoundAfterSilenceStartsAtItsTarget)
{
    const double rate = 48000.0;
    LevelMatch match;
    match.prepare (rate);
    for (int chunk = 0; chunk < 20; ++chunk)
        gainsOfAChunk (match, 512, 0.25); // sound flowing, pulled down by 12 dB

    // Silence: the ratio means nothing, so the gain goes back to 1 on its 100 ms ramp.
    std::vector<double> silence (512, 0.0);
    for (int chunk = 0; chunk < 20; ++chunk)
    {
        match.inputEnvelope = match.outputEnvelope = LevelMatch::kSilence / 2;
        match.applyGain (silence.data(), silence.data(), 512);
    }
    EXPECT_EQ (match.levelMatchGain.getCurrentValue(), 1.0f);

    // Sound arrives: the gain only carried silence, so the whole chunk takes the target, and the
    // onset follows the next targets within 2 ms as after prepare.
    for (double g : gainsOfAChunk (match, 64, 0.25))
        ASSERT_EQ (g, (double) 0.25f);
    EXPECT_NEAR (gainsOfAChunk (match, 256, 0.3)[95], (double) 0.3f, 1e-7);
}
