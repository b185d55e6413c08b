/*
 * Turns corner frequency, gain and Q into biquad coefficients: each design warps the frequency to
 * a cosine and sine, then setNormalised stores the result for process().
 */
#include "dsp/DerezBiquad.h"

#include <algorithm>
#include <cmath>

namespace nimbravesk
{
namespace
{
constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kSqrtTwo = 1.4142135623730950488016887242097;

struct Warped
{
    double cs, sn;
};

Warped warp (double frequency, double sampleRate)
{
    // The cap keeps w0 at or below 0.9 pi, so for positive frequencies the sine, and with it
    // alpha, stays above 0; at 44100 Hz a 20000 Hz corner becomes 19845 Hz.
    const double f = std::min (frequency, 0.45 * sampleRate);
    const double w0 = kTwoPi * f / sampleRate;
    return { std::cos (w0), std::sin (w0) };
}
} // namespace

void DerezBiquad::setNormalised (double nb0, double nb1, double nb2, double na0, double na1, double na2)
{
    // s1 and s2 are left alone, so a redesign carries on from the old state unless reset() is
    // called.
    b0 = nb0 / na0;
    b1 = nb1 / na0;
    b2 = nb2 / na0;
    a1 = na1 / na0;
    a2 = na2 / na0;
}

void DerezBiquad::setHighPass (double frequency, double sampleRate)
{
    const auto [cs, sn] = warp (frequency, sampleRate);
    const double alpha = sn / kSqrtTwo;
    // The numerator sums to 0, so DC is fully blocked.
    setNormalised ((1.0 + cs) / 2.0, -(1.0 + cs), (1.0 + cs) / 2.0, 1.0 + alpha, -2.0 * cs, 1.0 - alpha);
}

void DerezBiquad::setLowPass (double frequency, double sampleRate)
{
    const auto [cs, sn] = warp (frequency, sampleRate);
    const double alpha = sn / kSqrtTwo;
    setNormalised ((1.0 - cs) / 2.0, 1.0 - cs, (1.0 - cs) / 2.0, 1.0 + alpha, -2.0 * cs, 1.0 - alpha);
}

void DerezBiquad::setPeak (double frequency, double sampleRate, double gainDb, double q)
{
    const auto [cs, sn] = warp (frequency, sampleRate);
    // Divided by 40, not 20, because a acts in both numerator and denominator: the centre gain is
    // a squared.
    const double a = std::pow (10.0, gainDb / 40.0);
    const double alpha = sn / (2.0 * q);
    setNormalised (1.0 + alpha * a, -2.0 * cs, 1.0 - alpha * a, 1.0 + alpha / a, -2.0 * cs, 1.0 - alpha / a);
}
} // namespace nimbravesk
