#include "dsp/NimbraVeskEngine.h"

#include "dsp/CpuPath.h"
#include "dsp/StereoLanes.h"

#include <algorithm>
#include <cmath>
#include <limits>

// The Drive stage: the band split (two state-variable filters and a one-pole, faded in and out
// over 20 ms when the band or slope changes), the Tape/Tube models with their 20 ms linear
// crossfade, and the bypassed rest added back, delayed to line up with the Tube model.

namespace
{
constexpr double kPi = juce::MathConstants<double>::pi;
constexpr double kSqrt2 = 1.4142135623730951; // the double nearest the square root of 2

constexpr int kRingSize = 16; // restRing length; the delay D stays within 0..15
constexpr int kRingMask = kRingSize - 1;
constexpr int kGlideInterval = 16; // samples between updates of the filter frequency

// The band filters' coefficients: the state-variable filters' a1, a2, a3 and the one-pole's g,
// and from them each filter's state update as a linear map of the states and the input, so
// that every state moves by fused multiply-adds straight from the states before (the same
// filters as ic1 = 2 band - ic1, ic2 = 2 low - ic2 and s = s + 2 v, rounded differently).
struct BandCoefficients
{
    double a1, a2, a3, g;
    double ic1FromIc1, ic1FromIc2, ic1FromInput; // ic1' = (2 a1 - 1) ic1 - 2 a2 ic2 + 2 a2 x
    double ic2FromIc1, ic2FromIc2, ic2FromInput; // ic2' = 2 a2 ic1 + (1 - 2 a3) ic2 + 2 a3 x
    double onePoleKeep, onePoleInput;            // s' = (1 - 2 g) s + 2 g x

    BandCoefficients (double newA1, double newA2, double newA3, double newG)
        : a1 (newA1)
        , a2 (newA2)
        , a3 (newA3)
        , g (newG)
        , ic1FromIc1 (2.0 * newA1 - 1.0)
        , ic1FromIc2 (-2.0 * newA2)
        , ic1FromInput (2.0 * newA2)
        , ic2FromIc1 (2.0 * newA2)
        , ic2FromIc2 (1.0 - 2.0 * newA3)
        , ic2FromInput (2.0 * newA3)
        , onePoleKeep (1.0 - 2.0 * newG)
        , onePoleInput (2.0 * newG)
    {
    }
};

// Runs the three band filters on x and returns the band selected by band and slope, for both
// channels at once (left and right in SIMD lanes). state: first SVF ic1, ic2, second SVF ic1,
// ic2, one-pole.
using V = nimbravesk::Lanes;
V runBandFilters (V x, V* state, const BandCoefficients& c, int band, int slope)
{
    const V e1 = x - state[1];
    const V band1 = c.a1 * state[0] + c.a2 * e1;
    const V low1 = state[1] + c.a2 * state[0] + c.a3 * e1;
    const V next0 = c.ic1FromIc1 * state[0] + (c.ic1FromIc2 * state[1] + c.ic1FromInput * x);
    state[1] = c.ic2FromIc2 * state[1] + (c.ic2FromIc1 * state[0] + c.ic2FromInput * x);
    state[0] = next0;

    const V input2 = kSqrt2 * band1;
    const V e2 = input2 - state[3];
    const V band2 = c.a1 * state[2] + c.a2 * e2;
    const V next2 = c.ic1FromIc1 * state[2] + (c.ic1FromIc2 * state[3] + c.ic1FromInput * input2);
    state[3] = c.ic2FromIc2 * state[3] + (c.ic2FromIc1 * state[2] + c.ic2FromInput * input2);
    state[2] = next2;

    const V low0 = state[4] + (x - state[4]) * c.g;
    state[4] = c.onePoleKeep * state[4] + c.onePoleInput * x;

    switch (band)
    {
        case 1:
            return slope == 0 ? low0 : low1;
        case 2:
            return slope == 0 ? kSqrt2 * band1 : kSqrt2 * band2;
        case 3:
            return slope == 0 ? x - low0 : x - kSqrt2 * band1 - low1;
        default:
            return x; // no band: everything is driven
    }
}

double smoothstep (double p) { return p * p * (3.0 - 2.0 * p); }

// Delay D of the bypassed rest under the Tube model: the oversampler's latency plus the
// 1/(2 pi 16000) s low-frequency delay of the model's 16 kHz one-pole, in whole samples.
int restDelaySamples (const TubeDrive& tube)
{
    if (!tube.hasOversampler())
        return 0;
    const double delay = tube.getSampleRate() / (2.0 * kPi * 16000.0) + tube.getLatencyInSamples();
    return juce::jlimit (0, kRingMask, static_cast<int> (std::lround (delay)));
}
} // namespace

void NimbraVeskEngine::prepareDriveStage (int maximumBlockSize)
{
    driveEffect.prepare (sampleRate);
    tubeDrive.prepare (sampleRate, std::max (maximumBlockSize, 64));
    driveFirstRun = true;
    driveModeFadeStep = bandMixStep = 1.0 / std::max (0.02 * sampleRate, 1.0);
    logFreqCoeff = 1.0 - std::exp (-16.0 / (0.02 * sampleRate));
    coefficientsLogFreq = std::numeric_limits<double>::quiet_NaN(); // the rate may have changed
    bandFirstRun = true;
    std::fill (&restRing[0][0], &restRing[0][0] + 2 * kRingSize, 0.0);
    restRingPos = 0;
    std::fill (&bandState[0][0], &bandState[0][0] + 10, 0.0);
}

void NimbraVeskEngine::resetDriveStage()
{
    driveEffect.reset();
    tubeDrive.reset();
    driveFirstRun = true;
    bandFirstRun = true;
    std::fill (&restRing[0][0], &restRing[0][0] + 2 * kRingSize, 0.0);
    std::fill (&bandState[0][0], &bandState[0][0] + 10, 0.0);
}

void NimbraVeskEngine::stageDrive (int n)
{
    nimbravesk::cpuPath::run ([this, n] { runDriveStage (n); });
}

[[gnu::always_inline]] inline void NimbraVeskEngine::runDriveStage (int n)
{
    const auto& snapshot = parameterSnapshot;
    const double tubeTarget = snapshot.driveTube ? 1.0 : 0.0;

    // First chunk after construction, prepare or reset: take every choice at once.
    if (driveFirstRun)
    {
        driveModeFade = tubeTarget;
        driveFirstRun = false;
    }
    if (bandFirstRun)
    {
        bandInUse = snapshot.driveBand;
        slopeInUse = snapshot.driveSlope;
        bandMix = snapshot.driveBand != 0 ? 1.0 : 0.0;
        logFreq = std::log (static_cast<double> (snapshot.driveFreq));
        bandFirstRun = false;
    }

    if (snapshot.driveBand == 0 && bandMix <= 0.0)
    {
        driveCore (n, tubeTarget);
        return;
    }

    // A band switched on from Off is taken at once and faded in.
    if (bandInUse == 0)
    {
        bandInUse = snapshot.driveBand;
        slopeInUse = snapshot.driveSlope;
    }

    const double logTarget = std::log (static_cast<double> (snapshot.driveFreq));
    const bool splitWanted =
        snapshot.driveBand != 0 && snapshot.driveBand == bandInUse && snapshot.driveSlope == slopeInUse;
    const double mixTarget = splitWanted ? 1.0 : 0.0;

    double* work[] = { workL.get(), workR.get() };
    double* rest[] = { restL.get(), restR.get() };

    // Filter states, coefficients and the mix live in locals for the chunk: the work pointers
    // could alias the members, which would force a reload and store on every sample. Both
    // channels run at once, side by side in SIMD lanes (lane by lane the same operations).
    using nimbravesk::Lanes;
    Lanes state[5];
    for (int k = 0; k < 5; ++k)
        state[k] = Lanes{ bandState[0][k], bandState[1][k] };
    BandCoefficients coefficients (svfA1, svfA2, svfA3, onePoleG);
    double mix = bandMix, glide = logFreq;
    const double mixStep = bandMixStep, glideCoeff = logFreqCoeff;
    const int band = bandInUse, slope = slopeInUse;

    for (int i = 0; i < n; ++i)
    {
        if (i % kGlideInterval == 0)
        {
            glide += (logTarget - glide) * glideCoeff;
            // Once the glide has settled the coefficients no longer change: skip the exp and tan.
            if (!(glide == coefficientsLogFreq))
            {
                const double f = std::exp (glide);
                const double frequency = f < 20.0 ? 20.0 : std::min (f, 0.45 * sampleRate);
                const double g = std::tan (kPi * frequency / sampleRate);
                const double a1 = 1.0 / (g * (g + kSqrt2) + 1.0);
                const double a2 = a1 * g;
                coefficients = BandCoefficients (a1, a2, a2 * g, g / (1.0 + g));
                coefficientsLogFreq = glide;
            }
        }

        if (mix < mixTarget)
            mix = std::min (mixTarget, mix + mixStep);
        else if (mix > mixTarget)
            mix = std::max (mixTarget, mix - mixStep);

        const double w = smoothstep (mix);
        const Lanes x{ work[0][i], work[1][i] };
        const Lanes b = runBandFilters (x, state, coefficients, band, slope);
        const Lanes driven = x - w * (x - b);
        const Lanes bypassed = x - driven;
        for (int ch = 0; ch < 2; ++ch)
        {
            work[ch][i] = driven[ch];
            rest[ch][i] = bypassed[ch];
        }
    }

    for (int k = 0; k < 5; ++k)
        for (int ch = 0; ch < 2; ++ch)
            bandState[ch][k] = state[k][ch];
    svfA1 = coefficients.a1;
    svfA2 = coefficients.a2;
    svfA3 = coefficients.a3;
    onePoleG = coefficients.g;
    bandMix = mix;
    logFreq = glide;

    // The asked-for band and slope take over once the split has faded out.
    if (bandMix <= 0.0 && (snapshot.driveBand != bandInUse || snapshot.driveSlope != slopeInUse))
    {
        bandInUse = snapshot.driveBand;
        slopeInUse = snapshot.driveSlope;
    }

    const double fadeAtStart = driveModeFade;
    driveCore (n, tubeTarget);

    // The rest goes back undelayed under Tape and D samples late under Tube (the Tube model's
    // latency), crossfaded along the same trajectory as the models.
    const bool settled = (tubeTarget == 0.0 && fadeAtStart <= 0.0) || (fadeAtStart >= 1.0 && snapshot.driveTube);
    const double step = tubeTarget > fadeAtStart ? driveModeFadeStep : -driveModeFadeStep;
    const int delay = restDelaySamples (tubeDrive);

    double q = fadeAtStart;
    for (int i = 0; i < n; ++i)
    {
        const int k = restRingPos;
        const int j = (k - delay + kRingSize) & kRingMask;
        if (!settled)
            q = juce::jlimit (0.0, 1.0, q + step);
        for (int ch = 0; ch < 2; ++ch)
        {
            restRing[ch][k] = rest[ch][i];
            work[ch][i] += rest[ch][i] * (1.0 - q) + restRing[ch][j] * q;
        }
        restRingPos = (k + 1) & kRingMask;
    }
}

void NimbraVeskEngine::driveCore (int n, double tubeTarget)
{
    const float amountStart = driveRamp.getCurrentValue();
    const float amountEnd = driveRamp.skip (n);
    const double p = driveModeFade;

    double* left = workL.get();
    double* right = workR.get();

    if (tubeTarget == 0.0 && p <= 0.0)
    {
        driveEffect.setAmountRange (amountStart, amountEnd);
        driveEffect.process (left, right, n);
        return;
    }
    if (tubeTarget == 1.0 && p >= 1.0)
    {
        tubeDrive.setDrive (amountEnd);
        tubeDrive.process (left, right, n);
        return;
    }

    // A crossfade starts or runs: the model being faded in starts from a clean state, but only
    // when the fade leaves an end position (a reversal keeps both models as they are).
    if (p <= 0.0)
        tubeDrive.reset();
    if (p >= 1.0)
        driveEffect.reset();

    double* copyL = tubeCopyL.get();
    double* copyR = tubeCopyR.get();
    std::copy (left, left + n, copyL);
    std::copy (right, right + n, copyR);

    driveEffect.setAmountRange (amountStart, amountEnd);
    driveEffect.process (left, right, n);
    tubeDrive.setDrive (amountEnd);
    tubeDrive.process (copyL, copyR, n);

    const double step = p < tubeTarget ? driveModeFadeStep : -driveModeFadeStep;
    for (int i = 0; i < n; ++i)
    {
        driveModeFade = juce::jlimit (0.0, 1.0, driveModeFade + step);
        left[i] += driveModeFade * (copyL[i] - left[i]);
        right[i] += driveModeFade * (copyR[i] - right[i]);
    }
}
