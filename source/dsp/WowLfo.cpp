#include "dsp/WowLfo.h"

#include <cmath>

namespace
{
constexpr double kTwoPi = 6.283185307179586476925286766559;
}

void WowLfo::reset() noexcept
{
    for (int k = 0; k < 3; ++k)
        phase[k] = kStartPhases[k];
    resync();
}

void WowLfo::setRate (double rateHz, double sampleRate) noexcept
{
    for (int k = 0; k < 3; ++k)
    {
        increment[k] = kTwoPi * kRateRatios[k] * rateHz / sampleRate;
        sinIncrement[k] = std::sin (increment[k]);
        cosIncrement[k] = std::cos (increment[k]);
    }
}

void WowLfo::resync() noexcept
{
    for (int k = 0; k < 3; ++k)
    {
        sine[k] = std::sin (phase[k]);
        cosine[k] = std::cos (phase[k]);
    }
}

double WowLfo::next() noexcept
{
    const double value = kWeights[0] * sine[0] + kWeights[1] * sine[1] + kWeights[2] * sine[2];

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
