#pragma once

#include <cmath>
#include <complex>
#include <vector>

namespace drivetest
{
constexpr double kTwoPi = 6.283185307179586;

// The component of `samples` at `frequency` (Hz), as a complex amplitude: magnitude = peak
// amplitude, argument = phase of a cosine. Exact for whole periods over the stretch measured.
inline std::complex<double> toneAt (const std::vector<double>& samples, double frequency, double sampleRate,
                                    size_t from = 0)
{
    std::complex<double> sum{ 0.0, 0.0 };
    const size_t n = samples.size() - from;
    for (size_t i = 0; i < n; ++i)
    {
        const double phase = kTwoPi * frequency * static_cast<double> (from + i) / sampleRate;
        sum += samples[from + i] * std::complex<double> (std::cos (phase), -std::sin (phase));
    }
    return sum * (2.0 / static_cast<double> (n));
}

inline double amplitudeAt (const std::vector<double>& samples, double frequency, double sampleRate, size_t from = 0)
{
    return std::abs (toneAt (samples, frequency, sampleRate, from));
}

inline std::vector<double> sine (int length, double amplitude, double frequency, double sampleRate, int start = 0)
{
    std::vector<double> out (static_cast<size_t> (length));
    for (int i = 0; i < length; ++i)
        out[static_cast<size_t> (i)] = amplitude * std::sin (kTwoPi * frequency * (start + i) / sampleRate);
    return out;
}

inline double toDb (double gain) { return 20.0 * std::log10 (gain); }
} // namespace drivetest
