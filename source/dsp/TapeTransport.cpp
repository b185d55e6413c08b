#include "dsp/TapeTransport.h"

#include "dsp/FastTanh.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kEmphasisHz = 3180.0;
constexpr double kNegativeSoftness = 1.15; // the negative half limits at -1/1.15
constexpr double kEmphasisDepth = 1.8;
} // namespace

TapeTransport::TapeTransport() { emphasisCoeff = std::exp (-kTwoPi * kEmphasisHz / sampleRate); }

void TapeTransport::prepare (double newSampleRate, int /*maxBlock*/)
{
    sampleRate = newSampleRate;
    emphasisCoeff = std::exp (-kTwoPi * kEmphasisHz / sampleRate);
    reset();
}

void TapeTransport::reset()
{
    emphasisState = deEmphasisState = toneState = 0.0;
    hiss1 = hiss2 = hiss3 = hissEnvelope = 0.0;
    generator.state = kGeneratorSeed;
}

void TapeTransport::process (double* samples, int n) noexcept
{
    if (samples == nullptr || n < 1)
        return;

    // Every libm call happens here, once per call; the per-sample loop runs none.
    toneCoeff = std::exp (-kTwoPi * std::max (2000.0, 10000.0 * tone + 8000.0) / sampleRate);

    const bool hissOn = hissEnabled && hissWeight >= 0.000001 && hissLevel >= 0.000001;
    if (hissOn)
    {
        hissA1 = std::exp (-kTwoPi * 1000.0 / sampleRate);
        hissA2 = std::exp (-kTwoPi * 100.0 / sampleRate);
        hissA3 = std::exp (-kTwoPi * (6000.0 * tone + 12000.0) / sampleRate);
        hissGain = std::pow (10.0, (26.0 * hissWeight - 66.0) / 20.0);
    }

    // Keeps the small-signal gain at `drive` while the shaper's ceiling grows with it.
    const double normaliser = std::max (1.0, 3.0 * std::tanh (drive / 3.0));
    const double outScale = 3.0 * drive / normaliser;
    const double m = emphasisCoeff;

    for (int i = 0; i < n; ++i)
    {
        const double s = samples[i] * drive / 3.0;
        const double y =
            s >= 0.0 ? nimbravesk::fastTanh (s) : nimbravesk::fastTanh (kNegativeSoftness * s) / kNegativeSoftness;
        double r = y * outScale;

        // Record emphasis lifts the top before the tape, playback de-emphasis takes it back out.
        emphasisState = m * emphasisState + (1.0 - m) * r;
        r = r + kEmphasisDepth * emphasis * (r - emphasisState);
        deEmphasisState = m * deEmphasisState + (1.0 - m) * r;
        const double d = r - kEmphasisDepth * emphasis * (r - deEmphasisState);

        toneState = toneCoeff * toneState + (1.0 - toneCoeff) * d;
        double out = toneState;

        if (hissOn)
        {
            const double noise = 2.0 * generator.nextUnit() - 1.0;
            hiss1 = hissA1 * hiss1 + (1.0 - hissA1) * noise;
            const double lifted = noise + 0.5 * (noise - hiss1); // lift above 1 kHz
            hiss2 = hissA2 * hiss2 + (1.0 - hissA2) * lifted;
            const double band = lifted - hiss2; // high-pass at 100 Hz
            hiss3 = hissA3 * hiss3 + (1.0 - hissA3) * band;

            // Modulation noise rides on the signal's own slow level.
            hissEnvelope += 0.001 * (std::abs (out) - hissEnvelope);
            const double modulation = 2.0 * generator.nextUnit() - 1.0;
            out += hissLevel * (hissWeight * 0.1 * modulation * hissEnvelope + hissGain * hiss3);
        }

        samples[i] = out;
    }
}
