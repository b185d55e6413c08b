/*
 * Checks the LFO's per-sample output against directly computed sines. One test pins the first
 * value after a reset; the other runs the LFO for three minutes per case, calling setRate at the
 * start of each chunk and resync at least every 64 samples. It compares the output with two
 * references: phases summed step by step in double, and phases computed afresh from the sample
 * index.
 */
#include "dsp/WowLfo.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// The LFO from exact sines of phases computed in long double, t samples after the start phases.
double exactLfo (long double t, double rateHz, double sampleRate)
{
    const long double twoPi = 6.283185307179586476925286766559L;
    long double sum = 0.0L;
    for (int k = 0; k < 3; ++k)
    {
        const double increment = 6.283185307179586476925286766559 * WowLfo::kRateRatios[k] * rateHz / sampleRate;
        // Multiplying by t instead of summing steps keeps rounding from building up.
        const long double phase =
            std::fmod ((long double) WowLfo::kStartPhases[k] + t * (long double) increment, twoPi);
        sum += (long double) WowLfo::kWeights[k] * std::sin (phase);
    }
    return (double) sum;
}
} // namespace

TEST (WowLfo, StartsFromItsPhasesWithTheirWeights)
{
    WowLfo lfo;
    lfo.reset();
    lfo.setRate (1.0, 48000.0);
    // The first value comes from the start phases before any advance, so the rate has no effect on
    // it: 0 + 0.2975 - 0.0088, about 0.2887.
    EXPECT_NEAR (lfo.next(), 0.55 * std::sin (0.0) + 0.3 * std::sin (1.7) + 0.15 * std::sin (3.2), 1e-15);
}

TEST (WowLfo, RotationStaysOnExactSinesOverLongRuns)
{
    struct Case
    {
        double rate, sampleRate;
        int chunk;
    };
    // Chunks that are and are not multiples of 64; three minutes each.
    const Case cases[] = { { 4.0, 48000.0, 512 },
                           { 0.028, 44100.0, 100 },
                           { 1.3, 96000.0, 63 },
                           { 4.0, 44100.0, 4096 } };

    for (const auto& c : cases)
    {
        WowLfo lfo;
        lfo.reset();
        const long long total = (long long) (180.0 * c.sampleRate);
        // The phases advance by adding the increment and wrapping; the rotation must stay on the
        // exact sines of those phases, and the phases on exact time.
        double phases[3] = { WowLfo::kStartPhases[0], WowLfo::kStartPhases[1], WowLfo::kStartPhases[2] };
        double increments[3];
        for (int k = 0; k < 3; ++k)
            increments[k] = 6.283185307179586476925286766559 * WowLfo::kRateRatios[k] * c.rate / c.sampleRate;
        double worstRotation = 0.0, worstDrift = 0.0;
        long long t = 0;
        while (t < total)
        {
            // Repeating the same rate must leave the running phases alone, or the drift check
            // would fail.
            lfo.setRate (c.rate, c.sampleRate);
            for (int i = 0; i < c.chunk; ++i, ++t)
            {
                // The count restarts with each chunk: 100-sample chunks resync at 0 and 64, so the
                // gaps alternate between 64 and 36 samples.
                if (i % 64 == 0)
                    lfo.resync();
                const double value = lfo.next();
                if (t % 7 == 0)
                {
                    double ofPhases = 0.0;
                    for (int k = 0; k < 3; ++k)
                        ofPhases += WowLfo::kWeights[k] * std::sin (phases[k]);
                    worstRotation = std::max (worstRotation, std::abs (value - ofPhases));
                }
                for (int k = 0; k < 3; ++k)
                {
                    // Advancing after the comparison keeps these phases on the sample that next()
                    // just returned.
                    phases[k] += increments[k];
                    while (phases[k] > 6.283185307179586476925286766559)
                        phases[k] -= 6.283185307179586476925286766559;
                }
                if (t % 97 == 0)
                    worstDrift =
                        std::max (worstDrift, std::abs (value - exactLfo ((long double) t, c.rate, c.sampleRate)));
            }
        }
        // The drift limit is looser because each addition to a phase rounds, and the errors add up
        // over millions of samples.
        EXPECT_LT (worstRotation, 1e-13) << c.rate << " Hz at " << c.sampleRate << ", chunks of " << c.chunk;
        EXPECT_LT (worstDrift, 1e-7) << c.rate << " Hz at " << c.sampleRate << ", chunks of " << c.chunk;
        for (double p : lfo.phase)
        {
            EXPECT_GE (p, 0.0);
            EXPECT_LE (p, 6.283185307179586);
        }
    }
}
