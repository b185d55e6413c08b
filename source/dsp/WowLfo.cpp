/*
 * The stored phases are the reference: the sine and cosine pairs that next() rotates are rebuilt
 * from them here.
 */
#include "dsp/WowLfo.h"

#include <cmath>

void WowLfo::reset() noexcept
{
    for (int k = 0; k < 3; ++k)
        phase[k] = kStartPhases[k];
    // Without this the pairs would still stand at the old phases.
    resync();
}

void WowLfo::setRate (double rateHz, double sampleRate) noexcept
{
    // The increments depend on these two alone: an unchanged rate keeps them.
    if (rateHz == incrementRate && sampleRate == incrementSampleRate)
        return;
    incrementRate = rateHz;
    incrementSampleRate = sampleRate;
    for (int k = 0; k < 3; ++k)
    {
        increment[k] = kTwoPi * kRateRatios[k] * rateHz / sampleRate;
        // next() turns each pair by this angle with the angle-sum formulas, so it needs no libm
        // call.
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
