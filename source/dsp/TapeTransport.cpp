#include "dsp/TapeTransport.h"

#include "dsp/FastTanh.h"

#include <algorithm>
#include <cmath>
#include <limits>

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
    // The rate may have changed: the next call recomputes every coefficient.
    toneCoeffTone = hissCoeffTone = std::numeric_limits<double>::quiet_NaN();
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

    // Every libm call happens here, at most once per call and only when the setting it depends
    // on has moved since the call that computed it; the per-sample loop runs none.
    if (!(tone == toneCoeffTone))
    {
        toneCoeff = std::exp (-kTwoPi * std::max (2000.0, 10000.0 * tone + 8000.0) / sampleRate);
        toneCoeffTone = tone;
    }

    const bool hissOn = hissEnabled && hissWeight >= 0.000001 && hissLevel >= 0.000001;
    if (hissOn)
    {
        if (!(tone == hissCoeffTone))
        {
            hissA1 = std::exp (-kTwoPi * 1000.0 / sampleRate);
            hissA2 = std::exp (-kTwoPi * 100.0 / sampleRate);
            hissA3 = std::exp (-kTwoPi * (6000.0 * tone + 12000.0) / sampleRate);
            hissCoeffTone = tone;
        }
        if (!(hissWeight == hissGainWeight))
        {
            hissGain = std::pow (10.0, (26.0 * hissWeight - 66.0) / 20.0);
            hissGainWeight = hissWeight;
        }
    }

    // Keeps the small-signal gain at `drive` while the shaper's ceiling grows with it.
    if (!(drive == normaliserDrive))
    {
        normaliser = std::max (1.0, 3.0 * std::tanh (drive / 3.0));
        normaliserDrive = drive;
    }
    const double outScale = 3.0 * drive / normaliser;
    const double m = emphasisCoeff;
    const double driveNow = drive, emphasisNow = emphasis, toneC = toneCoeff;
    const double a1 = hissA1, a2 = hissA2, a3 = hissA3, gain = hissGain;
    const double weight = hissWeight, level = hissLevel;

    // The states live in locals for the call: the sample pointer could alias the members,
    // which would force a reload and store of every state on every sample.
    double emphasisS = emphasisState, deEmphasisS = deEmphasisState, toneS = toneState;
    double h1 = hiss1, h2 = hiss2, h3 = hiss3, envelope = hissEnvelope;
    nimbravesk::Xorshift32 noiseSource = generator;

    for (int i = 0; i < n; ++i)
    {
        const double s = samples[i] * driveNow / 3.0;
        const double y =
            s >= 0.0 ? nimbravesk::fastTanh (s) : nimbravesk::fastTanh (kNegativeSoftness * s) / kNegativeSoftness;
        double r = y * outScale;

        // Record emphasis lifts the top before the tape, playback de-emphasis takes it back out.
        emphasisS = m * emphasisS + (1.0 - m) * r;
        r = r + kEmphasisDepth * emphasisNow * (r - emphasisS);
        deEmphasisS = m * deEmphasisS + (1.0 - m) * r;
        const double d = r - kEmphasisDepth * emphasisNow * (r - deEmphasisS);

        toneS = toneC * toneS + (1.0 - toneC) * d;
        double out = toneS;

        if (hissOn)
        {
            const double noise = 2.0 * noiseSource.nextUnit() - 1.0;
            h1 = a1 * h1 + (1.0 - a1) * noise;
            const double lifted = noise + 0.5 * (noise - h1); // lift above 1 kHz
            h2 = a2 * h2 + (1.0 - a2) * lifted;
            const double band = lifted - h2; // high-pass at 100 Hz
            h3 = a3 * h3 + (1.0 - a3) * band;

            // Modulation noise rides on the signal's own slow level.
            envelope += 0.001 * (std::abs (out) - envelope);
            const double modulation = 2.0 * noiseSource.nextUnit() - 1.0;
            out += level * (weight * 0.1 * modulation * envelope + gain * h3);
        }

        samples[i] = out;
    }

    emphasisState = emphasisS;
    deEmphasisState = deEmphasisS;
    toneState = toneS;
    hiss1 = h1;
    hiss2 = h2;
    hiss3 = h3;
    hissEnvelope = envelope;
    generator = noiseSource;
}
