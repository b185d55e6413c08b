#include "dsp/LevelMatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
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
// Runs one chunk of ones through the gain, the envelopes asking for `target` (the input at a
// steady 0.5); returns the gains.
std::vector<double> gainsOfAChunk (LevelMatch& match, int n, double target)
{
    match.inputEnvelope = 0.5;
    match.outputEnvelope = 0.5 / target;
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

    // Within 20 ms of coming in, each chunk reaches its own target linearly within 64 samples
    // (2 ms would be 96).
    auto g = gainsOfAChunk (match, 256, 0.3);
    EXPECT_NEAR (g[0], 0.25 + 0.05 / 64.0, 1e-7);
    EXPECT_NEAR (g[31], 0.275, 1e-7);
    EXPECT_NEAR (g[63], (double) 0.3f, 1e-7);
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

TEST (LevelMatch, APauseHoldsTheGainAndSoundReturnsFromIt)
{
    const double rate = 48000.0;
    struct Pause
    {
        const char* what;
        double input, output; // the envelopes through the pause
    };
    const Pause pauses[] = {
        { "digital silence", LevelMatch::kSilence / 2, LevelMatch::kSilence / 2 },
        { "a floor under the absolute floor", 0.0009, 0.0001 }, // its own ratio asks for 8
        { "a floor far below the last sound", 0.04, 0.004 },    // 22 dB below 0.5; ratio 10
        { "a floor just far enough below", 0.048, 0.0048 },     // 20.4 dB below
    };
    for (const auto& pause : pauses)
    {
        LevelMatch match;
        match.prepare (rate);
        for (int chunk = 0; chunk < 20; ++chunk)
            gainsOfAChunk (match, 512, 0.25); // sound at 0.25, pulled down by 12 dB

        for (int chunk = 0; chunk < 100; ++chunk) // a second
        {
            match.inputEnvelope = pause.input;
            match.outputEnvelope = pause.output;
            std::vector<double> left (512, 1.0), right (512, 1.0);
            match.applyGain (left.data(), right.data(), 512);
            for (double g : left)
                ASSERT_EQ (g, (double) 0.25f) << pause.what << ", chunk " << chunk;
        }

        // Sound returns asking for a little more: the onset joins the held gain and eases to the
        // target across its first chunk, then follows the next target within 2 ms.
        const auto first = gainsOfAChunk (match, 512, 0.3);
        EXPECT_GT (first[0], 0.25) << pause.what;
        EXPECT_LT (first[0], 0.252) << pause.what;
        EXPECT_EQ (first[511], (double) 0.3f) << pause.what;
        EXPECT_NEAR (gainsOfAChunk (match, 256, 0.35)[95], (double) 0.35f, 1e-7) << pause.what;
    }

    // A quieter sound, within 20 dB of the last, is sound: the gain follows it on its ramp.
    LevelMatch match;
    match.prepare (rate);
    for (int chunk = 0; chunk < 20; ++chunk)
        gainsOfAChunk (match, 512, 0.25);
    match.inputEnvelope = 0.06; // 18.4 dB below
    match.outputEnvelope = 0.12;
    std::vector<double> left (512, 1.0), right (512, 1.0);
    match.applyGain (left.data(), right.data(), 512);
    EXPECT_NEAR (left[511], 0.25 + 512 * 0.25 / 4800.0, 1e-5);
}

TEST (LevelMatch, WithNothingCarriedTheFirstInputAndSoundFarAboveItBeginAtTheirTargets)
{
    const double rate = 48000.0;
    LevelMatch match;
    match.prepare (rate);
    match.restart();

    // A noise floor first: nothing to hold yet, so it begins the onset at its own target.
    for (int chunk = 0; chunk < 10; ++chunk)
    {
        match.inputEnvelope = 0.003;
        match.outputEnvelope = 0.001;
        std::vector<double> left (512, 1.0), right (512, 1.0);
        match.applyGain (left.data(), right.data(), 512);
        if (chunk == 0)
        {
            for (double g : left)
                ASSERT_EQ (g, 3.0);
        }
    }

    // The first phrase, 38 dB above: the gain carried only the floor, so the phrase starts at
    // its target rather than 12 dB loud on a ramp from 3.
    for (double g : gainsOfAChunk (match, 512, 0.25))
        ASSERT_EQ (g, (double) 0.25f);
}

TEST (LevelMatch, TheFirstTargetIsTakenOverAMillisecondOfShortChunks)
{
    const double rate = 48000.0; // 1 ms = 48 samples
    // The targets of single-sample chunks, from envelopes that were just cleared: after prepare
    // anywhere between the limits at first; when the stage comes back in, near 1 while the
    // effect is still dry, then falling as it fades in.
    auto wild = [] (int k) { return k < 4 ? 8.0 : k < 8 ? 3.4 : k < 16 ? 1.7 : 0.3; };
    auto fadingIn = [] (int k) { return k < 8 ? 1.0 : std::max (0.3, 1.0 - 0.7 * (k - 8) / 20.0); };

    for (bool carried : { false, true })
    {
        const std::string what = carried ? "coming back in" : "after prepare";
        LevelMatch match;
        match.prepare (rate);
        if (carried)
            for (int chunk = 0; chunk < 20; ++chunk)
                gainsOfAChunk (match, 512, 0.289); // a stage switched off a moment ago
        match.restart();

        double previous = carried ? (double) 0.289f : 0.0;
        for (int k = 0; k < 48; ++k)
        {
            const double g = gainsOfAChunk (match, 1, carried ? fadingIn (k) : wild (k))[0];
            if (carried)
            {
                // Not the jump from 0.289 to the first target, 1.
                EXPECT_LT (std::abs (g - previous), 0.03) << what << ", sample " << k;
            }
            else
            {
                // In from silence, and the early targets of up to 8 make no burst.
                if (k == 0)
                {
                    EXPECT_LT (g, 0.01) << what;
                }
                EXPECT_LE (g, (double) 0.3f) << what << ", sample " << k;
            }
            previous = g;
        }
        EXPECT_EQ (previous, (double) 0.3f) << what << ": the span's end lands on the target";

        // Then the onset follows each target within 2 ms, still in single samples.
        EXPECT_EQ (gainsOfAChunk (match, 1, 0.31)[0], (double) 0.31f) << what;
    }
}
