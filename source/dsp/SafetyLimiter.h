#pragma once

#include <algorithm>
#include <cmath>

namespace nimbravesk
{
// Stereo peak limiter with a ceiling of 1.0: 1 ms attack / 50 ms release envelope, gain falling
// with 1 ms and recovering with 50 ms. No look-ahead, so a fast transient can pass above 1.0
// for the first few milliseconds. Audio thread only.
struct SafetyLimiter
{
    double limiterEnv = 0.0;
    double limiterGain = 1.0;
    double envAttack = 0.0, envRelease = 0.0, gainFall = 0.0, gainRise = 0.0;

    void prepare (double sampleRate)
    {
        envAttack = gainFall = std::exp (-1.0 / (0.001 * sampleRate));
        envRelease = gainRise = std::exp (-1.0 / (0.05 * sampleRate));
        reset();
    }

    void reset()
    {
        limiterEnv = 0.0;
        limiterGain = 1.0;
    }

    // Returns the gain to apply to both samples.
    double process (double left, double right)
    {
        // Both candidates, then the choice: the comparisons leave the chains from one sample's
        // envelope and gain to the next (the same operations as choosing first).
        const double peak = std::max (std::abs (left), std::abs (right));
        const double attacked = limiterEnv * envAttack + peak * (1.0 - envAttack);
        const double released = limiterEnv * envRelease + peak * (1.0 - envRelease);
        limiterEnv = peak > limiterEnv ? attacked : released;

        const double target = limiterEnv > 1.0 ? 1.0 / limiterEnv : 1.0;
        const double fallen = limiterGain * gainFall + target * (1.0 - gainFall);
        const double risen = limiterGain * gainRise + target * (1.0 - gainRise);
        limiterGain = limiterGain > target ? fallen : risen;
        return limiterGain;
    }
};
} // namespace nimbravesk
