#include "dsp/DriveEffect.h"

#include "dsp/AccurateTanh.h"
#include "dsp/CpuPath.h"
#include "dsp/StereoLanes.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
constexpr double kTwoPi = juce::MathConstants<double>::twoPi;
constexpr int kSubBlock = 32;
constexpr double kNegativeBend = 1.15;
constexpr double kEvenDepth = 0.08; // depth of the even term at full drive
} // namespace

void DriveEffect::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    dcCoeff = std::exp (-kTwoPi * 30.0 / sampleRate);
    lpCoeffAmount = std::numeric_limits<double>::quiet_NaN(); // the rate may have changed
    reset();
}

void DriveEffect::reset()
{
    amount = amountStart = amountEnd = 0.0;
    std::fill (std::begin (lpState), std::end (lpState), 0.0);
    std::fill (std::begin (dcIn), std::end (dcIn), 0.0);
    std::fill (std::begin (dcOut), std::end (dcOut), 0.0);
    preGain = invPreGain = trim = 1.0;
    lpCoeff = 0.0;
}

double DriveEffect::satTrimForAmount (double p)
{
    static constexpr double kTrim[21] = { 1.0257, 1.0268, 1.0292, 1.0351, 1.0447, 1.058,  1.0777,
                                          1.1041, 1.1389, 1.1844, 1.2417, 1.3107, 1.3948, 1.4928,
                                          1.6051, 1.7318, 1.8728, 2.0277, 2.1979, 2.3796, 2.5734 };
    const double u = p < 0.0 ? 0.0 : 20.0 * std::min (p, 1.0);
    const int k = std::min (static_cast<int> (u), 19);
    return kTrim[k] + (kTrim[k + 1] - kTrim[k]) * (u - k);
}

void DriveEffect::setAmount (double p)
{
    amount = p;
    preGain = 1.0 + 11.0 * p * p;
    invPreGain = 1.0 / preGain;
    trim = satTrimForAmount (p);
    // The coefficient depends on p and the rate alone: an unchanged amount keeps it.
    if (!(p == lpCoeffAmount))
    {
        lpCoeffPole = std::exp (-kTwoPi * 20000.0 * std::pow (0.3, p) / sampleRate);
        lpCoeffAmount = p;
    }
    lpCoeff = lpCoeffPole;
}

void DriveEffect::setAmountRange (float start, float end)
{
    amountStart = static_cast<double> (juce::jlimit (0.0f, 1.0f, start));
    amountEnd = static_cast<double> (juce::jlimit (0.0f, 1.0f, end));
    setAmount (amountStart);
}

namespace
{
// Four values at once (two SSE2 registers, or one AVX register): the shaper's unit of work.
using Quad = double __attribute__ ((vector_size (32)));

// The static waveshaper for a pre-gain g = 1 + 11 p^2, with k = 0.08 p^2 and 1/g passed in, on
// four samples. The tanh and the exponential are accurateTanhVector and accurateExpm1Vector: no
// library call, and within 1e-15 of it. At k = 0 (drive 0) the even term vanishes and its
// exponential is skipped. Always inlined, with the vectors by reference (see accurateTanhVector).
[[gnu::always_inline]] inline void shapeQuad (Quad& x, double preGain, double invPreGain, double k) noexcept
{
    const Quad u = x * preGain;
    const auto positive = u >= 0.0;
    // tanh (u), or tanh (1.15 u) / 1.15, with the 1.15 in the tanh's one division.
    Quad numerator, denominator;
    nimbravesk::accurateTanhFraction (Quad (positive ? u : kNegativeBend * u), numerator, denominator);
    const Quad y = numerator / (positive ? denominator : kNegativeBend * denominator);
    if (k == 0.0)
    {
        x = y * invPreGain;
        return;
    }
    // Even term k (exp (-u^2/2) - 1): 0 at u = 0, tending to -k for large |u|.
    Quad even;
    nimbravesk::accurateExpm1Vector (Quad (-u * u * 0.5), even);
    x = (y + k * even) * invPreGain;
}
} // namespace

double DriveEffect::shape (double x) const
{
    Quad v{ x, x, x, x };
    shapeQuad (v, preGain, invPreGain, (preGain - 1.0) * kEvenDepth / 11.0);
    return v[0];
}

void DriveEffect::process (double* left, double* right, int n)
{
    if (left == nullptr || right == nullptr || n <= 0)
        return;
    nimbravesk::cpuPath::run ([this, left, right, n] { processSubBlocks (left, right, n); });
}

[[gnu::always_inline]] inline void DriveEffect::processSubBlocks (double* left, double* right, int n) noexcept
{
    double* channels[] = { left, right };
    for (int i0 = 0; i0 < n; i0 += kSubBlock)
    {
        if (amountStart != amountEnd)
        {
            const double position = n < 2 ? 0.0 : static_cast<double> (i0) / n;
            setAmount (amountStart + (amountEnd - amountStart) * position);
        }

        // Settings in locals: the sample pointers could alias the members.
        const double g = preGain, invG = invPreGain, k = (preGain - 1.0) * kEvenDepth / 11.0;
        const double c = lpCoeff, r = dcCoeff, gain = trim;

        // The shaper first, four samples at a time (no sample needs the one before; the sub-block
        // is padded with zeros to a multiple of four), then the filters and the trim for both
        // channels at once in SIMD lanes: lane by lane the same operations as channel by channel.
        const int end = std::min (n, i0 + kSubBlock);
        const int m = end - i0;
        const int padded = (m + 3) & ~3;
        double shaped[2][kSubBlock];
        for (int ch = 0; ch < 2; ++ch)
        {
            std::copy (channels[ch] + i0, channels[ch] + end, shaped[ch]);
            std::fill (shaped[ch] + m, shaped[ch] + padded, 0.0);
            for (int i = 0; i < padded; i += 4)
            {
                Quad x;
                std::memcpy (&x, shaped[ch] + i, sizeof x);
                shapeQuad (x, g, invG, k);
                std::memcpy (shaped[ch] + i, &x, sizeof x);
            }
        }

        using nimbravesk::Lanes;
        Lanes lp{ lpState[0], lpState[1] };
        Lanes previousIn{ dcIn[0], dcIn[1] };
        Lanes previousOut{ dcOut[0], dcOut[1] };
        for (int i = 0; i < m; ++i)
        {
            lp = (1.0 - c) * Lanes{ shaped[0][i], shaped[1][i] } + c * lp;
            const Lanes out = r * previousOut + (lp - previousIn);
            previousIn = lp;
            previousOut = out;
            const Lanes trimmed = out * gain;
            left[i0 + i] = trimmed[0];
            right[i0 + i] = trimmed[1];
        }
        for (int ch = 0; ch < 2; ++ch)
        {
            lpState[ch] = lp[ch];
            dcIn[ch] = previousIn[ch];
            dcOut[ch] = previousOut[ch];
        }
    }
}
