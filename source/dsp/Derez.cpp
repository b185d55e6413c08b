#include "dsp/Derez.h"

#include <algorithm>
#include <cmath>

namespace nimbravesk
{
namespace
{
constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kRateA = 16000.0; // path A refreshes per second
constexpr double kRateB = 9000.0;  // path B refreshes per second

// A huge value as +-64 and a non-finite one as 0: what the hold paths see of the input, and what
// the clips hand on.
double sanitise (double x) { return std::isfinite (x) ? std::clamp (x, -64.0, 64.0) : 0.0; }

double interpolate (const double (&table)[13], int index, double fraction)
{
    return table[index] + fraction * (table[index + 1] - table[index]);
}

double gainForDelta (double deltaDb) { return std::pow (10.0, -std::clamp (deltaDb, -12.0, 12.0) / 20.0); }
} // namespace

//==============================================================================
Derez::CompensationGains Derez::compensationGains (float amount)
{
    const double p = 12.0 * std::clamp (static_cast<double> (amount), 0.0, 1.0);
    const int index = std::min (11, static_cast<int> (p));
    const double fraction = p - index;
    return { gainForDelta (interpolate (kMicroDryDeltaDb, index, fraction)),
             gainForDelta (interpolate (kRateDeltaDb4Bit, index, fraction)) };
}

double Derez::rationalClip (double z)
{
    if (z > 4.0)
        return 1.0;
    if (z < -4.0)
        return -1.0;
    const double z2 = z * z;
    return z * (z2 + 27.0) / (9.0 * z2 + 27.0);
}

//==============================================================================
void Derez::HoldPath::setCorner (double frequency, double sampleRate)
{
    const double w = kTwoPi * frequency / sampleRate;
    const double coefficient = std::clamp (w / (1.0 + w), 0.0, 1.0);
    secondCoeff = firstCoeff = smoothCoeff = coefficient;
}

void Derez::HoldPath::clear() { secondPole = firstPole = smooth = held = 0.0; }

double Derez::HoldPath::process (double xf, bool refresh, double fullScale)
{
    firstPole += (xf - firstPole) * firstCoeff;
    secondPole += (firstPole - secondPole) * secondCoeff;

    if (refresh)
    {
        // 15 levels, -7/7 .. 7/7 of the full scale; std::round takes halves away from zero.
        const double v = secondPole / fullScale;
        const double level = v < -1.0 ? -1.0 : std::round (7.0 * std::min (1.0, v)) / 7.0;
        held = level * fullScale;
    }

    smooth += (held - smooth) * smoothCoeff;
    return smooth;
}

//==============================================================================
void Derez::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    periodA = sampleRate / kRateA;
    periodB = sampleRate / kRateB;
    envRise = 1.0 - std::exp (-1.0 / std::max (1.0, 0.001 * sampleRate));
    envFall = 1.0 - std::exp (-1.0 / std::max (1.0, 0.1 * sampleRate));

    for (auto& channel : channels)
    {
        channel.pathA.setCorner (7200.0, sampleRate);
        channel.pathB.setCorner (4050.0, sampleRate);

        channel.mic[0].setHighPass (50.0, sampleRate);
        channel.mic[1].setPeak (5000.0, sampleRate, 3.5, 1.0);
        channel.mic[2].setLowPass (7000.0, sampleRate);
        channel.mic[3].setLowPass (7000.0, sampleRate);

        channel.speaker[0].setHighPass (220.0, sampleRate);
        channel.speaker[1].setPeak (1200.0, sampleRate, 6.0, 1.8);
        channel.speaker[2].setPeak (2600.0, sampleRate, 3.0, 3.0);
        channel.speaker[3].setLowPass (7000.0, sampleRate);
    }

    reset();
}

void Derez::reset()
{
    for (auto& channel : channels)
    {
        channel.pathA.clear();
        channel.pathB.clear();
        channel.envelope = 0.0;
        for (auto& biquad : channel.mic)
            biquad.reset();
        for (auto& biquad : channel.speaker)
            biquad.reset();
    }

    counterA = counterB = 0.0;
    active = false;
}

void Derez::processStereo (double* left, double* right, int n, float amountStart, float amountEnd)
{
    if (amountStart < kActiveThreshold && amountEnd < kActiveThreshold)
    {
        active = false;
        return;
    }

    // Coming back from off starts clean rather than from whatever was frozen.
    if (!active)
    {
        reset();
        active = true;
    }

    const auto gainsStart = compensationGains (amountStart);
    const auto gainsEnd = compensationGains (amountEnd);

    if (n < 1)
        return;

    const double start = amountStart;
    const double end = amountEnd;
    const double amountStep = (end - start) / n;
    const double micStep = (gainsEnd.mic - gainsStart.mic) / n;
    const double rateStep = (gainsEnd.rate - gainsStart.rate) / n;

    for (int k = 0; k < n; ++k)
    {
        // The last sample takes the end values themselves, so that a ramp lands exactly.
        const bool last = k == n - 1;
        const double steps = k + 1;
        const double amount = last ? end : start + steps * amountStep;
        const double micGain = last ? gainsEnd.mic : gainsStart.mic + steps * micStep;
        const double rateGain = last ? gainsEnd.rate : gainsStart.rate + steps * rateStep;

        const double a = std::clamp (amount, 0.0, 1.0);
        const double towardsA = std::min (1.0, 2.0 * a);
        const double towardsB = std::max (0.0, 2.0 * a - 1.0);

        // One pair of refresh decisions for both channels; the counters keep their fractions.
        counterA += 1.0;
        const bool refreshA = counterA >= periodA;
        if (refreshA)
            counterA -= periodA;

        counterB += 1.0;
        const bool refreshB = counterB >= periodB;
        if (refreshB)
            counterB -= periodB;

        left[k] = processSample (channels[0], left[k], refreshA, refreshB, a, towardsA, towardsB) * micGain * rateGain;
        right[k] =
            processSample (channels[1], right[k], refreshA, refreshB, a, towardsA, towardsB) * micGain * rateGain;
    }
}

double Derez::processSample (Channel& channel, double x, bool refreshA, bool refreshB, double amount, double towardsA,
                             double towardsB) const
{
    const double xf = sanitise (x);

    // The envelope follows the sample as it is (1 ms up, 100 ms down); it is the quantisers' full scale.
    const double magnitude = std::abs (x);
    channel.envelope += (magnitude > channel.envelope ? envRise : envFall) * (magnitude - channel.envelope);
    const double fullScale = std::max (channel.envelope, kEnvelopeFloor);

    const double a = channel.pathA.process (xf, refreshA, fullScale);
    const double b = channel.pathB.process (xf, refreshB, fullScale);

    double v = x + towardsA * (a - x);
    v += towardsB * (b - v);

    double micOut = v;
    for (auto& biquad : channel.mic)
        micOut = biquad.process (micOut);
    const double micClipped = sanitise (rationalClip (1.1 * micOut));
    const double m = v + amount * (micClipped * kMicT - v);

    double speakerOut = m;
    for (auto& biquad : channel.speaker)
        speakerOut = biquad.process (speakerOut);
    const double speakerClipped = sanitise (1.55 * rationalClip (1.6 * speakerOut));
    return m + amount * (speakerClipped * kSpkT - m);
}
} // namespace nimbravesk
