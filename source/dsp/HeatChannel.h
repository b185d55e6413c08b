#pragma once

#include "dsp/Xorshift32.h"

#include <limits>

// Per-channel analog "heat" of the Nimbra stage, run after the channel's TapeTransport:
// a high cut that closes as its amount rises, a biased asymmetric saturation whose bias wanders
// at random, and a heat compression of the band below 800 Hz with a high cut that follows the
// accumulated heat. Left and right differ by fixed component tolerances and generator seeds.
// The amounts are plain fields written by NimbraEffect before every sub-block of at most
// 32 samples. Audio thread only; prepare() while audio is stopped. No allocation anywhere.
class HeatChannel
{
public:
    HeatChannel();

    // channel 0 = left, 1 = right: picks the tolerances and the generator seed.
    void prepare (double newSampleRate, int channel);

    // Clears every filter, walk and heat state; the generator keeps running from where it stands.
    void reset();

    // Processes n samples in place; returns at once for a null pointer, n below 1 or all
    // amounts at rest.
    void process (double* samples, int n) noexcept;

    // Processes the left and the right channel together, both at once in SIMD lanes: exactly
    // left.process (leftSamples, n) and right.process (rightSamples, n). The two must have the
    // same amounts and sub-block position, as NimbraEffect keeps them; otherwise they simply
    // run one after the other.
    static void processPair (HeatChannel& left, HeatChannel& right, double* leftSamples, double* rightSamples,
                             int n) noexcept;

    // Amounts, written before every call.
    double saturationAmount = 0.0;  // Q: 0..0.25
    double biasAmount = 0.0;        // S: the nimbra amount, 0..1
    double highCutAmount = 0.0;     // g: 0..0.45
    double compressionAmount = 0.0; // Y: 0..0.35

    nimbravesk::Xorshift32 generator{ 0x12345678u };

    // Per-channel component tolerances and seeds.
    struct Tolerances
    {
        double drive, bias, highCut, lowPassHz;
        std::uint32_t seed;
    };
    static const Tolerances kChannelTolerances[2];

    double getHeat() const noexcept { return heat; }
    double getCompressionGain() const noexcept { return compressionGain; }
    double getDynamicHighCutHz() const noexcept { return dynamicHighCutHz; }

private:
    double sampleRate = 44100.0;
    Tolerances tolerances{ 0.0, 0.0, 1.0, 8000.0, 0x12345678u };

    double highCutCoeff = 0.0, lowPassCoeff = 0.0;
    // The amounts the two coefficients above were computed for (NaN: not yet), so that a call
    // with unchanged amounts skips the exponentials.
    double highCutCoeffAmount = std::numeric_limits<double>::quiet_NaN();
    double lowPassCoeffAmount = std::numeric_limits<double>::quiet_NaN();
    double attackCoeff = 0.0, releaseCoeff = 0.0, lowBandCoeff = 0.0;
    double dynamicHighCutCoeff = 0.0, dynamicHighCutHz = 18000.0;
    double dynamicCoeffHz = std::numeric_limits<double>::quiet_NaN(); // what dynamicHighCutCoeff was computed for

    double highCutState = 0.0;
    double walkPosition = 0.0, walkVelocity = 0.0;
    double previousShaperInput = 0.0;
    double envelope = 0.0;
    double lowPassed = 0.0;
    double compressionGain = 1.0;
    double heat = 0.0;
    double dynamicHighCutState = 0.0;
    int counter = 0;
    double lowBandState = 0.0;

    bool wideShaping = false; // the CPU has AVX: the paired shaping runs two samples at a time (set by prepare)

    void setCompressionCoefficients() noexcept;
    // Recomputes the coefficients that depend on the amounts, when those have moved.
    void updateCoefficients() noexcept;
    bool isAtRest() const noexcept;

    // The per-sample work, one channel per lane of V (process() and processPair() both run
    // V = nimbravesk::Lanes).
    template <typename V>
    static void run (HeatChannel* const* channels, double* const* samples, int n) noexcept;
};
