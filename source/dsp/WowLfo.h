#pragma once

// The wow delay's modulation: three sines at 0.5, 1.2 and 2.8 times the wow rate, weighted
// 0.55 / 0.3 / 0.15. The sines advance per sample by rotating their sine/cosine pairs, and are
// recomputed exactly from the stored phases whenever resync() is called (every 64 samples), so
// the rotation's rounding never builds up. Audio thread only; no allocation.
struct WowLfo
{
    static constexpr double kStartPhases[3] = { 0.0, 1.7, 3.2 };
    static constexpr double kRateRatios[3] = { 0.5, 1.2, 2.8 };
    static constexpr double kWeights[3] = { 0.55, 0.3, 0.15 };
    static constexpr double kTwoPi = 6.283185307179586476925286766559;

    double phase[3] = { kStartPhases[0], kStartPhases[1], kStartPhases[2] }; // radians, 0..2 pi

    // Back to the start phases.
    void reset() noexcept;

    // Sets the per-sample phase increments for a wow rate in hertz (libm, once per chunk).
    void setRate (double rateHz, double sampleRate) noexcept;

    // Recomputes the sines and cosines exactly from the stored phases.
    void resync() noexcept;

    // Returns the weighted sum of the sines at the current phases, then advances them one sample.
    // Inline: it runs on every sample of the wow delay.
    double next() noexcept
    {
        const double value = kWeights[0] * sine[0] + kWeights[1] * sine[1] + kWeights[2] * sine[2];

        // Unrolled, so that a copy of the LFO in a caller's locals stays in registers.
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k)
        {
            phase[k] += increment[k];
            while (phase[k] > kTwoPi)
                phase[k] -= kTwoPi;

            const double s = sine[k], c = cosine[k];
            sine[k] = s * cosIncrement[k] + c * sinIncrement[k];
            cosine[k] = c * cosIncrement[k] - s * sinIncrement[k];
        }
        return value;
    }

private:
    double increment[3]{};
    double incrementRate = -1.0, incrementSampleRate = -1.0; // what the increments were computed for (none yet)
    double sinIncrement[3]{}, cosIncrement[3]{ 1.0, 1.0, 1.0 };
    double sine[3]{}, cosine[3]{ 1.0, 1.0, 1.0 };
};
