/*
 * Fills a stereo block with a repeatable test signal; the caller keeps the running sample
 * position, so successive calls with the same variable continue the sines without a break.
 */
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>

namespace bench
{
// Deterministic stereo programme material: two detuned sines and a little noise, about -12 dBFS.
inline void fillProgramme (juce::AudioBuffer<float>& buffer, int64_t& position, double sampleRate)
{
    // The seed follows the position, so a block's noise depends only on where it starts.
    uint32_t noise = 0x1234567u + (uint32_t) position;
    for (int i = 0; i < buffer.getNumSamples(); ++i, ++position)
    {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        const double t = (double) position / sampleRate;
        const double n = ((double) noise / 4294967296.0 - 0.5) * 0.02;
        buffer.setSample (0, i, (float) (0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * t) + n));
        buffer.setSample (1, i, (float) (0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 111.3 * t) - n));
    }
}
} // namespace bench
