#include "dsp/Derez.h"

#include "dsp/CpuPath.h"
#include "dsp/StereoLanes.h"

#include <algorithm>
#include <cmath>

namespace nimbravesk
{
namespace
{
constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kRateA = 16000.0; // path A refreshes per second
constexpr double kRateB = 9000.0;  // path B refreshes per second

namespace lanes = nimbravesk::lanes;

// A huge value as +-64 and a non-finite one as 0, per channel: what the hold paths see of the
// input, and what the clips hand on. (x - x is 0 exactly for a finite x.)
nimbravesk::Lanes sanitise (nimbravesk::Lanes x)
{
    using nimbravesk::Lanes;
    const Lanes clamped =
        lanes::select (x < -64.0, lanes::both<Lanes> (-64.0), lanes::select (64.0 < x, lanes::both<Lanes> (64.0), x));
    return lanes::select (x - x == 0.0, clamped, lanes::both<Lanes> (0.0));
}

// Derez::rationalClip for both channels.
nimbravesk::Lanes rationalClipBoth (nimbravesk::Lanes z)
{
    using nimbravesk::Lanes;
    const Lanes z2 = z * z;
    const Lanes ratio = z * (z2 + 27.0) / (9.0 * z2 + 27.0);
    return lanes::select (z > 4.0, lanes::both<Lanes> (1.0),
                          lanes::select (z < -4.0, lanes::both<Lanes> (-1.0), ratio));
}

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
void Derez::HoldPath::setCorner (double frequency, double rate)
{
    const double w = kTwoPi * frequency / rate;
    const double coefficient = std::clamp (w / (1.0 + w), 0.0, 1.0);
    secondCoeff = firstCoeff = smoothCoeff = coefficient;
}

void Derez::HoldPath::clear() { secondPole = firstPole = smooth = held = 0.0; }

//==============================================================================
struct Derez::HoldPathLanes
{
    // The held value for a refresh, both channels: the second pole's output quantised against
    // the full scale to 15 levels, -7/7 .. 7/7, halves going away from zero; below -1 the level
    // is -1, and a NaN v counts as 1. No branch on the signal (a rounding branch that
    // goes either way at random costs more than the rounding); the integer part and the
    // fraction are exact, so the rounding is exactly std::round's.
    static nimbravesk::Lanes quantiseBoth (nimbravesk::Lanes secondPole, nimbravesk::Lanes fullScale)
    {
        using nimbravesk::Lanes;
        // Below -1 the bound -1 rounds to level -7/7 = -1 exactly.
        const Lanes v = secondPole / fullScale;
        const Lanes bounded =
            lanes::select (v < -1.0, lanes::both<Lanes> (-1.0), lanes::select (v < 1.0, v, lanes::both<Lanes> (1.0)));
        const Lanes scaled = 7.0 * bounded;
        const Lanes truncated{ static_cast<double> (static_cast<int> (scaled[0])),
                               static_cast<double> (static_cast<int> (scaled[1])) };
        const Lanes fraction = scaled - truncated;
        const Lanes rounded = truncated + lanes::select (fraction >= 0.5, lanes::both<Lanes> (1.0), Lanes{})
                              - lanes::select (fraction <= -0.5, lanes::both<Lanes> (1.0), Lanes{});
        return rounded / 7.0 * fullScale;
    }

    nimbravesk::Lanes firstPole, firstCoeff, secondPole, secondCoeff, smooth, smoothCoeff, held;

    HoldPathLanes (const HoldPath& l, const HoldPath& r)
        : firstPole{ l.firstPole, r.firstPole }
        , firstCoeff{ l.firstCoeff, r.firstCoeff }
        , secondPole{ l.secondPole, r.secondPole }
        , secondCoeff{ l.secondCoeff, r.secondCoeff }
        , smooth{ l.smooth, r.smooth }
        , smoothCoeff{ l.smoothCoeff, r.smoothCoeff }
        , held{ l.held, r.held }
    {
    }

    void store (HoldPath& l, HoldPath& r) const
    {
        HoldPath* paths[] = { &l, &r };
        for (int lane = 0; lane < 2; ++lane)
        {
            paths[lane]->firstPole = firstPole[lane];
            paths[lane]->secondPole = secondPole[lane];
            paths[lane]->smooth = smooth[lane];
            paths[lane]->held = held[lane];
        }
    }

    // Two chained one-poles, the sample-and-hold (refreshed for both channels at once) and the
    // smoother; returns the smoother's output.
    nimbravesk::Lanes process (nimbravesk::Lanes xf, bool refresh, nimbravesk::Lanes fullScale)
    {
        // s += (in - s) c as one fused multiply-add per state and sample, s (1 - c) + in c: the
        // same filters, rounded differently, on shorter chains from sample to sample.
        firstPole = (1.0 - firstCoeff) * firstPole + firstCoeff * xf;
        secondPole = (1.0 - secondCoeff) * secondPole + secondCoeff * firstPole;
        if (refresh)
            held = quantiseBoth (secondPole, fullScale);
        smooth = (1.0 - smoothCoeff) * smooth + smoothCoeff * held;
        return smooth;
    }
};

struct Derez::BiquadLanes
{
    nimbravesk::Lanes b0, b1, b2, a1, a2, s1, s2;

    BiquadLanes() = default;
    BiquadLanes (const DerezBiquad& l, const DerezBiquad& r)
        : b0{ l.b0, r.b0 }
        , b1{ l.b1, r.b1 }
        , b2{ l.b2, r.b2 }
        , a1{ l.a1, r.a1 }
        , a2{ l.a2, r.a2 }
        , s1{ l.s1, r.s1 }
        , s2{ l.s2, r.s2 }
    {
    }

    void store (DerezBiquad& l, DerezBiquad& r) const
    {
        l.s1 = s1[0];
        l.s2 = s2[0];
        r.s1 = s1[1];
        r.s2 = s2[1];
    }

    // DerezBiquad::process for both channels.
    nimbravesk::Lanes process (nimbravesk::Lanes x)
    {
        const nimbravesk::Lanes y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }
};

//==============================================================================
Derez::CompensationGains Derez::gainsFor (float amount) noexcept
{
    if (!(amount == gainsAmount))
    {
        gains = compensationGains (amount);
        gainsAmount = amount;
    }
    return gains;
}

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

    const auto gainsStart = gainsFor (amountStart);
    const auto gainsEnd = gainsFor (amountEnd);

    if (n < 1)
        return;

    nimbravesk::cpuPath::run ([this, left, right, n, amountStart, amountEnd, gainsStart, gainsEnd]
                              { processActive (left, right, n, amountStart, amountEnd, gainsStart, gainsEnd); });
}

[[gnu::always_inline]] inline void Derez::processActive (double* left, double* right, int n, float amountStart, float amountEnd,
                           CompensationGains gainsStart, CompensationGains gainsEnd) noexcept
{
    const double start = amountStart;
    const double end = amountEnd;
    const double amountStep = (end - start) / n;
    const double micStep = (gainsEnd.mic - gainsStart.mic) / n;
    const double rateStep = (gainsEnd.rate - gainsStart.rate) / n;

    // Both channels at once, left and right side by side in SIMD lanes: lane by lane the same
    // operations as one channel at a time. Every state and coefficient lives in a local for
    // the chunk, out of reach of the sample pointers.
    using nimbravesk::Lanes;
    HoldPathLanes pathA (channels[0].pathA, channels[1].pathA), pathB (channels[0].pathB, channels[1].pathB);
    BiquadLanes mic[4], speaker[4];
    for (int j = 0; j < 4; ++j)
    {
        mic[j] = BiquadLanes (channels[0].mic[j], channels[1].mic[j]);
        speaker[j] = BiquadLanes (channels[0].speaker[j], channels[1].speaker[j]);
    }
    Lanes envelope{ channels[0].envelope, channels[1].envelope };
    const double rise = envRise, fall = envFall, pA = periodA, pB = periodB;
    double holdA = counterA, holdB = counterB;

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
        holdA += 1.0;
        const bool refreshA = holdA >= pA;
        if (refreshA)
            holdA -= pA;

        holdB += 1.0;
        const bool refreshB = holdB >= pB;
        if (refreshB)
            holdB -= pB;

        const Lanes x{ left[k], right[k] };
        const Lanes xf = sanitise (x);

        // The envelope follows the sample as it is (1 ms up, 100 ms down); it is the
        // quantisers' full scale.
        const Lanes magnitude = lanes::abs (x);
        const Lanes risen = (1.0 - rise) * envelope + rise * magnitude;
        const Lanes fallen = (1.0 - fall) * envelope + fall * magnitude;
        envelope = lanes::select (magnitude > envelope, risen, fallen);
        const Lanes fullScale = lanes::max (envelope, lanes::both<Lanes> (kEnvelopeFloor));

        const Lanes heldA = pathA.process (xf, refreshA, fullScale);
        const Lanes heldB = pathB.process (xf, refreshB, fullScale);

        Lanes v = x + towardsA * (heldA - x);
        v += towardsB * (heldB - v);

        Lanes micOut = v;
        for (auto& biquad : mic)
            micOut = biquad.process (micOut);
        const Lanes micClipped = sanitise (rationalClipBoth (1.1 * micOut));
        const Lanes m = v + a * (micClipped * kMicT - v);

        Lanes speakerOut = m;
        for (auto& biquad : speaker)
            speakerOut = biquad.process (speakerOut);
        const Lanes speakerClipped = sanitise (1.55 * rationalClipBoth (1.6 * speakerOut));
        const Lanes out = (m + a * (speakerClipped * kSpkT - m)) * micGain * rateGain;

        left[k] = out[0];
        right[k] = out[1];
    }

    counterA = holdA;
    counterB = holdB;
    pathA.store (channels[0].pathA, channels[1].pathA);
    pathB.store (channels[0].pathB, channels[1].pathB);
    for (int j = 0; j < 4; ++j)
    {
        mic[j].store (channels[0].mic[j], channels[1].mic[j]);
        speaker[j].store (channels[0].speaker[j], channels[1].speaker[j]);
    }
    channels[0].envelope = envelope[0];
    channels[1].envelope = envelope[1];
}
} // namespace nimbravesk
