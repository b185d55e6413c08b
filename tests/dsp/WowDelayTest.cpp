#include "dsp/WowDelay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr double kTwoPi = 6.283185307179586476925286766559;

// Runs a ramp x[t] = t through both channels in chunks; returns the per-sample delay of each
// channel, t - y[t]. Both reads (quadratic above one sample, linear below) are exact on a ramp.
struct MeasuredDelays
{
    std::vector<double> left, right;
};

MeasuredDelays measureDelays (WowDelay& wow, int total, int chunk, long startT = 0)
{
    MeasuredDelays result;
    std::vector<double> l ((size_t) chunk), r ((size_t) chunk);
    for (long start = startT; start < startT + total; start += chunk)
    {
        for (int i = 0; i < chunk; ++i)
            l[(size_t) i] = r[(size_t) i] = (double) (start + i);
        wow.process (l.data(), r.data(), chunk);
        for (int i = 0; i < chunk; ++i)
        {
            result.left.push_back ((double) (start + i) - l[(size_t) i]);
            result.right.push_back ((double) (start + i) - r[(size_t) i]);
        }
    }
    return result;
}

// The wow LFO at sample t after a reset: three sines at 0.5, 1.2 and 2.8 times the rate.
double lfoAt (long t, double rate, double sampleRate)
{
    const double ratios[3] = { 0.5, 1.2, 2.8 }, weights[3] = { 0.55, 0.3, 0.15 }, phases[3] = { 0.0, 1.7, 3.2 };
    double lfo = 0.0;
    for (int k = 0; k < 3; ++k)
        lfo += weights[k] * std::sin (phases[k] + kTwoPi * ratios[k] * rate * (double) t / sampleRate);
    return lfo;
}

// Feeds a ramp that starts far enough back that the rings are full of it, at the depth set (so
// that the measurement starts at a steady depth), then returns the modulation to its start.
void preroll (WowDelay& wow, long samples)
{
    measureDelays (wow, (int) samples, 1, -samples);
    wow.lfo.reset();
    for (int ch = 0; ch < 2; ++ch)
    {
        wow.walkPosition[ch] = wow.walkVelocity[ch] = 0.0;
        wow.generator[ch].state = WowDelay::kSeeds[ch];
    }
}
} // namespace

TEST (WowDelay, RingLengthFollowsTheSampleRate)
{
    struct Case
    {
        double rate;
        int length;
    };
    const Case cases[] = { { 44100.0, 4414 }, { 48000.0, 4804 }, { 96000.0, 9604 }, { 0.0, 4414 }, { -5.0, 4414 } };
    for (const auto& c : cases)
    {
        WowDelay wow;
        EXPECT_EQ (wow.getLength(), 0);
        wow.prepare (c.rate);
        EXPECT_EQ (wow.getLength(), c.length) << c.rate;
    }
}

TEST (WowDelay, QuadraticReadIsExactOnAQuadraticSignal)
{
    // ring holds x(age) for ages 0 .. length-1, newest at writePos.
    const int length = 64;
    const int writePos = 5;
    std::vector<double> ring ((size_t) length);
    auto signal = [] (double age) { return 3.0 - 0.75 * age + 0.125 * age * age; };
    for (int age = 0; age < length; ++age)
        ring[(size_t) ((writePos - age + length) % length)] = signal (age);

    for (double delay : { 1.0, 1.25, 2.5, 5.999, 6.0, 17.3, 59.0, 60.0 })
        EXPECT_NEAR (WowDelay::readQuadratic (ring.data(), length, writePos, delay), signal (delay), 1e-12) << delay;
}

TEST (WowDelay, BelowOneSampleTheReadIsLinearAndNeverTouchesTheOldestSample)
{
    const int length = 16;
    for (int writePos : { 0, 7, 15 })
    {
        std::vector<double> ring ((size_t) length, 0.0);
        ring[(size_t) writePos] = 2.0;                           // newest
        ring[(size_t) ((writePos - 1 + length) % length)] = 1.0; // one sample old
        ring[(size_t) ((writePos + 1) % length)] = 1.0e9;        // the oldest sample in the ring

        for (double delay : { 0.5, 0.6, 0.75, 0.999 })
            EXPECT_NEAR (WowDelay::readQuadratic (ring.data(), length, writePos, delay), 2.0 - delay, 1e-12)
                << "delay " << delay << " at " << writePos;

        // It meets the quadratic read without a step at one sample.
        EXPECT_NEAR (WowDelay::readQuadratic (ring.data(), length, writePos, 1.0 - 1e-12),
                     WowDelay::readQuadratic (ring.data(), length, writePos, 1.0), 1e-9);
    }
}

TEST (WowDelay, BelowTheDepthThresholdAudioPassesUndelayedAndStillFillsTheRing)
{
    WowDelay wow;
    wow.prepare (48000.0);
    wow.depth = 0.00000099;
    wow.rate = 4.0;
    wow.randomAmount = 4.0;
    const auto below = measureDelays (wow, 4800, 100);
    for (size_t i = 0; i < below.left.size(); ++i)
    {
        ASSERT_EQ (below.left[i], 0.0) << i;
        ASSERT_EQ (below.right[i], 0.0) << i;
    }
    EXPECT_EQ (wow.generator[0].state, WowDelay::kSeeds[0]);

    // Just above it the signal moves back by about one sample, reading the history the ring kept.
    wow.depth = 0.00000101;
    const auto above = measureDelays (wow, 4800, 100, 4800);
    for (size_t i = 0; i < above.left.size(); ++i)
    {
        ASSERT_NEAR (above.left[i], 1.0, 0.01) << i;
        ASSERT_NEAR (above.right[i], 1.0, 0.01) << i;
    }
}

TEST (WowDelay, DelayIsOneSamplePlusTheLfoTimesTwoMillisecondsOfDepth)
{
    const double sampleRate = 48000.0, rate = 3.0, depth = 0.0852;
    WowDelay wow;
    wow.prepare (sampleRate);
    wow.depth = depth;
    wow.rate = rate;
    wow.randomAmount = 0.0;
    preroll (wow, 1000);

    const double amplitude = depth * 0.002 * sampleRate;
    const auto measured = measureDelays (wow, 96000, 256);
    double lowest = 1.0e9, highest = -1.0e9;
    for (size_t t = 0; t < measured.left.size(); ++t)
    {
        double lfo = 0.0;
        const double ratios[3] = { 0.5, 1.2, 2.8 }, weights[3] = { 0.55, 0.3, 0.15 }, phases[3] = { 0.0, 1.7, 3.2 };
        for (int k = 0; k < 3; ++k)
            lfo += weights[k] * std::sin (phases[k] + kTwoPi * ratios[k] * rate * (double) t / sampleRate);
        const double expected = std::max (0.5, 1.0 + amplitude * lfo);
        ASSERT_NEAR (measured.left[t], expected, 1e-6) << t;
        ASSERT_EQ (measured.left[t], measured.right[t]) << t; // no random share: no difference
        lowest = std::min (lowest, measured.left[t]);
        highest = std::max (highest, measured.left[t]);
    }
    EXPECT_EQ (lowest, 0.5); // the LFO reaches below -1 / amplitude, so the floor holds
    EXPECT_GT (highest, 1.0 + 0.8 * amplitude);
}

TEST (WowDelay, TheRandomWalkAloneSetsTheChannelsApart)
{
    WowDelay wow;
    wow.prepare (44100.0);
    wow.depth = 0.05;
    wow.rate = 0.5;
    wow.randomAmount = 1.0;
    preroll (wow, 1000);
    const auto measured = measureDelays (wow, 44100, 441);
    double largestDifference = 0.0;
    for (size_t t = 0; t < measured.left.size(); ++t)
        largestDifference = std::max (largestDifference, std::abs (measured.left[t] - measured.right[t]));
    EXPECT_GT (largestDifference, 0.01);
}

TEST (WowDelay, ExtremeDelaysStayInsideTheRing)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        WowDelay wow;
        wow.prepare (rate);
        const int length = wow.getLength();
        wow.depth = 1000.0; // far beyond anything the stage writes
        wow.rate = 4.0;
        wow.randomAmount = 4.0;
        preroll (wow, 2L * length);
        const auto measured = measureDelays (wow, (int) rate, 500);
        bool reachedLongest = false;
        for (double d : measured.left)
        {
            ASSERT_GE (d, 0.5 - 1e-9);
            ASSERT_LE (d, length - 4 + 1e-6);
            reachedLongest = reachedLongest || std::abs (d - (length - 4)) < 1e-6;
        }
        EXPECT_TRUE (reachedLongest) << rate;
    }
}

TEST (WowDelay, ResetReturnsToTheStart)
{
    WowDelay fresh, used;
    for (auto* w : { &fresh, &used })
    {
        w->prepare (48000.0);
        w->depth = 0.07;
        w->rate = 2.0;
        w->randomAmount = 2.0;
    }
    measureDelays (used, 10000, 128);
    used.reset();
    const auto a = measureDelays (used, 5000, 128);
    const auto b = measureDelays (fresh, 5000, 128);
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);
}

TEST (WowDelay, DepthMovesLinearlyAcrossEachChunkFromThePreviousOne)
{
    // Held, changed, changed back, switched off and kept off: within each chunk the modulation's
    // amplitude moves linearly from the previous chunk's depth to the new one, reached on the
    // chunk's last sample; once both ends are below the threshold the audio passes undelayed.
    const double sampleRate = 48000.0, rate = 3.0;
    const int chunk = 480;
    const double depths[] = { 0.0852, 0.02, 0.0852, 0.0, 0.0 };

    WowDelay wow;
    wow.prepare (sampleRate);
    wow.depth = depths[0];
    wow.rate = rate;
    wow.randomAmount = 0.0;
    preroll (wow, 1000);

    double previous = depths[0];
    long t = 0;
    for (double depth : depths)
    {
        wow.depth = depth;
        const auto measured = measureDelays (wow, chunk, chunk, t);
        const bool bypassed = previous < WowDelay::kMinimumDepth && depth < WowDelay::kMinimumDepth;
        for (int i = 0; i < chunk; ++i)
        {
            const double amplitude = (previous + (depth - previous) * (i + 1) / chunk) * 0.002 * sampleRate;
            const double expected = bypassed ? 0.0 : std::max (0.5, 1.0 + amplitude * lfoAt (t + i, rate, sampleRate));
            ASSERT_NEAR (measured.left[(size_t) i], expected, 1e-6)
                << "depth " << previous << " -> " << depth << ", sample " << i;
        }
        previous = depth;
        t += chunk;
    }
}
