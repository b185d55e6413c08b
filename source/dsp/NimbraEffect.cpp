#include "dsp/NimbraEffect.h"

#include "dsp/CpuPath.h"
#include "dsp/NimbraCurves.h"
#include "dsp/StereoLanes.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kActiveNimbra = 0.0001;
constexpr double kFullyWetNimbra = 0.01;

inline double unitClamp (double value) noexcept { return std::min (1.0, std::max (0.0, value)); }
} // namespace

void NimbraEffect::prepare (double newSampleRate, int maximumBlockSize)
{
    sampleRate = newSampleRate;
    maximumBlock = std::max (1, maximumBlockSize);

    for (int ch = 0; ch < 2; ++ch)
    {
        transport[ch].prepare (sampleRate, maximumBlockSize);
        heat[ch].prepare (sampleRate, ch);
        dry[ch] = std::make_unique<double[]> (static_cast<size_t> (maximumBlock));
    }

    dcCoeff = std::exp (-kTwoPi * 60.0 / sampleRate);
    // Over `span` samples from the first at 0 to the last at 1, as the fade across a chunk of that
    // length: such chunks, and longer ones, fade exactly as before.
    const int span = std::max (2, std::min (kOpenMaxSamples, static_cast<int> (kOpenSeconds * sampleRate)));
    openStep = 1.0 / (span - 1);
    tonePolesAmount = -1.0; // the rate may have changed
    clearFilterStates();
}

void NimbraEffect::reset()
{
    for (int ch = 0; ch < 2; ++ch)
    {
        transport[ch].reset();
        heat[ch].reset();
    }
    clearFilterStates();
}

void NimbraEffect::clearFilterStates() noexcept
{
    for (int ch = 0; ch < 2; ++ch)
    {
        for (auto& state : toneState[ch])
            state = 0.0;
        dcPreviousIn[ch] = dcPreviousOut[ch] = 0.0;
    }
    openPending = true;
}

void NimbraEffect::setControls (double newNimbraStart, double newNimbraEnd, double newHissStart, double newHissEnd,
                                double newSaturationStart, double newSaturationEnd) noexcept
{
    nimbraStart = unitClamp (newNimbraStart);
    nimbraEnd = unitClamp (newNimbraEnd);
    hissStart = unitClamp (newHissStart);
    hissEnd = unitClamp (newHissEnd);
    saturationStart = unitClamp (newSaturationStart);
    saturationEnd = unitClamp (newSaturationEnd);
}

void NimbraEffect::setHissEnabled (bool enabled) noexcept
{
    transport[0].hissEnabled = enabled;
    transport[1].hissEnabled = enabled;
}

void NimbraEffect::writeSubBlockSettings (double f, double saturation, double hiss) noexcept
{
    using nimbravesk::nimbraCurves::Curve;
    using nimbravesk::nimbraCurves::evaluate;

    const double emphasis = evaluate (Curve::tapeEmphasis, f);
    const double drive = 1.0 + 5.0 * evaluate (Curve::tapeDriveLevel, f) * saturation;
    const double hissWeight = evaluate (Curve::tapeHissWeight, f);
    const double hissLevel = std::min (1.0, hiss * hiss);

    const double q = evaluate (Curve::heatSaturation, f) * saturation;
    const double g = evaluate (Curve::heatHighCut, f);
    const double y = evaluate (Curve::heatCompression, f);

    for (int ch = 0; ch < 2; ++ch)
    {
        auto& t = transport[ch];
        t.emphasis = emphasis;
        t.drive = drive;
        t.hissWeight = hissWeight;
        t.hissLevel = hissLevel;

        auto& h = heat[ch];
        h.saturationAmount = q;
        h.biasAmount = f;
        h.highCutAmount = g;
        h.compressionAmount = y;
    }
}

void NimbraEffect::process (double* left, double* right, int n) noexcept
{
    if (n < 1 || left == nullptr || right == nullptr)
        return;
    if (nimbraStart < kActiveNimbra && nimbraEnd < kActiveNimbra)
        return;
    nimbravesk::cpuPath::run ([this, left, right, n] { processActive (left, right, n); });
}

[[gnu::always_inline]] inline void NimbraEffect::processActive (double* left, double* right, int n) noexcept
{
    using nimbravesk::nimbraCurves::Curve;

    transport[0].tone = transport[1].tone = 0.25;
    // The tone follows the larger end of the chunk: when nimbra falls to zero within one chunk, the
    // wet signal fades out with its tone still on rather than losing it at the chunk's start (a
    // step in the waveform: a click).
    const double toneAmount = nimbravesk::nimbraCurves::evaluate (Curve::toneAmount, std::max (nimbraStart, nimbraEnd));
    const double wetStart = std::min (1.0, nimbraStart / kFullyWetNimbra);
    const double wetEnd = std::min (1.0, nimbraEnd / kFullyWetNimbra);

    n = std::min (n, maximumBlock);
    double* channels[2] = { left, right };
    // Starting from rest with nimbra already past 0.01 (after prepare or reset), the effect is
    // fully wet at once; rising from zero, it opens from dry.
    if (openPending)
    {
        openPending = false;
        opened = wetStart < 1.0 ? 0.0 : 1.0;
    }
    // The dry copy is only read by the dry/wet fade.
    const bool fading = wetStart < 1.0 || wetEnd < 1.0 || opened < 1.0;
    if (fading)
        for (int ch = 0; ch < 2; ++ch)
            std::copy (channels[ch], channels[ch] + n, dry[ch].get());

    for (int j = 0; j < n; j += kSubBlock)
    {
        const int length = std::min (kSubBlock, n - j);
        const double m = n == 1 ? 0.0 : static_cast<double> (j) / n;
        writeSubBlockSettings (nimbraStart + (nimbraEnd - nimbraStart) * m,
                               saturationStart + (saturationEnd - saturationStart) * m,
                               hissStart + (hissEnd - hissStart) * m);

        // Left and right at once: the same as the left transport, the right transport, the
        // left heat channel and the right heat channel one after the other.
        TapeTransport::processPair (transport[0], transport[1], left + j, right + j, length);
        HeatChannel::processPair (heat[0], heat[1], left + j, right + j, length);
    }

    // DC blocker, then the tone section (only when o is above 0.0001), per sample for both
    // channels at once in SIMD lanes: lane by lane the same operations, in the same order, as
    // running each filter over one channel's whole chunk.
    using nimbravesk::Lanes;
    Lanes previousIn{ dcPreviousIn[0], dcPreviousIn[1] }, previousOut{ dcPreviousOut[0], dcPreviousOut[1] };
    const double dc = dcCoeff;
    if (toneAmount > 0.0001)
    {
        // The top closes from 20 kHz towards 800 Hz, the bottom opens from 20 Hz, and a shelf
        // above 1.2 kHz lifts some presence back.
        // The three poles depend on the tone amount and the rate alone: an unchanged amount
        // keeps them.
        if (!(toneAmount == tonePolesAmount))
        {
            tonePoles[0] = std::exp (-kTwoPi * std::max (800.0, 20000.0 * std::pow (0.05, toneAmount)) / sampleRate);
            tonePoles[1] = std::exp (-kTwoPi * (100.0 * toneAmount + 20.0) / sampleRate);
            tonePoles[2] = std::exp (-kTwoPi * 1200.0 / sampleRate);
            tonePolesAmount = toneAmount;
        }
        const double e = tonePoles[0], c = tonePoles[1], b = tonePoles[2];
        const double lift = 0.4 * toneAmount;

        Lanes state[5];
        for (int k = 0; k < 5; ++k)
            state[k] = Lanes{ toneState[0][k], toneState[1][k] };

        for (int i = 0; i < n; ++i)
        {
            const Lanes in{ left[i], right[i] };
            previousOut = in - previousIn + dc * previousOut;
            previousIn = in;

            state[0] = e * state[0] + (1.0 - e) * previousOut;
            state[1] = e * state[1] + (1.0 - e) * state[0];
            state[2] = e * state[2] + (1.0 - e) * state[1];
            Lanes y = state[2];
            state[3] = c * state[3] + (1.0 - c) * y;
            y -= state[3];
            state[4] = b * state[4] + (1.0 - b) * y;
            const Lanes out = y + lift * (y - state[4]);
            left[i] = out[0];
            right[i] = out[1];
        }

        for (int k = 0; k < 5; ++k)
            for (int ch = 0; ch < 2; ++ch)
                toneState[ch][k] = state[k][ch];
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            const Lanes in{ left[i], right[i] };
            previousOut = in - previousIn + dc * previousOut;
            previousIn = in;
            left[i] = previousOut[0];
            right[i] = previousOut[1];
        }
    }
    for (int ch = 0; ch < 2; ++ch)
    {
        dcPreviousIn[ch] = previousIn[ch];
        dcPreviousOut[ch] = previousOut[ch];
    }

    if (fading)
    {
        for (int ch = 0; ch < 2; ++ch)
            applyDryWetFade (dry[ch].get(), channels[ch], n, wetStart, wetEnd, opened, openStep);
        opened = std::min (1.0, opened + n * openStep);
    }
}

void NimbraEffect::applyDryWetFade (const double* dryIn, double* wet, int n, double wetStart, double wetEnd,
                                    double openedAtStart, double openStepPerSample) noexcept
{
    const double step = n >= 2 ? 1.0 / (n - 1) : 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double w = std::min (wetStart + i * step * (wetEnd - wetStart), openedAtStart + i * openStepPerSample);
        wet[i] = dryIn[i] * (1.0 - w) + wet[i] * w;
    }
}
