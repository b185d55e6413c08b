#pragma once

#include <cfloat>
#include <cmath>

// Scans over a block of samples that run once or twice per block on the audio thread, written so
// that the compiler can keep several samples in one vector register: no branch on a sample and
// no chain from one sample to the next.
namespace qv::sampleScan
{
// The largest magnitude of at (0) .. at (n - 1), and 0 for none: what a plain loop of
// `peak = |x| > peak ? |x| : peak` gives (a NaN never wins, an infinity does), kept in eight
// running maxima. Taking a maximum is exact, so their order does not change the result.
template <typename SampleAt>
inline float largestMagnitude (int n, SampleAt&& at) noexcept
{
    constexpr int kLanes = 8;
    float lanes[kLanes] = {};
    int i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (int k = 0; k < kLanes; ++k)
        {
            const float magnitude = std::abs (at (i + k));
            lanes[k] = magnitude > lanes[k] ? magnitude : lanes[k];
        }

    float peak = 0.0f;
    for (float lane : lanes)
        peak = lane > peak ? lane : peak;
    for (; i < n; ++i)
    {
        const float magnitude = std::abs (at (i));
        peak = magnitude > peak ? magnitude : peak;
    }
    return peak;
}

inline float largestMagnitude (const float* samples, int n) noexcept
{
    return largestMagnitude (n, [samples] (int i) { return samples[i]; });
}

// Finite: neither infinite nor NaN (a NaN fails every comparison).
inline bool isFinite (float x) noexcept { return std::abs (x) <= FLT_MAX; }

// Whether any of the n samples is not finite.
inline bool anyNonFinite (const float* samples, int n) noexcept
{
    int found = 0;
    for (int i = 0; i < n; ++i)
        found |= isFinite (samples[i]) ? 0 : 1;
    return found != 0;
}

// Replaces every sample that is not finite by 0.
inline void zeroNonFinite (float* samples, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        samples[i] = isFinite (samples[i]) ? samples[i] : 0.0f;
}
} // namespace qv::sampleScan
