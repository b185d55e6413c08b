#pragma once

#include "dsp/WowLfo.h"
#include "dsp/Xorshift32.h"

#include <memory>

// The Nimbra stage's wow: a short stereo delay of about one sample plus a modulation of up to
// 2 ms x depth, moved by three sine LFOs and, per channel, a slow random walk. The random walk
// is the only difference between the channels. Read with three-point quadratic interpolation.
// Audio thread only; prepare() allocates the rings while audio is stopped.
class WowDelay
{
public:
    // Rings of trunc(0.1 x rate) + 4 samples; a rate that is not positive counts as 44.1 kHz.
    void prepare (double newSampleRate);

    // Zeroes the rings and returns the LFO phases, walks, positions and generators to their start.
    void reset() noexcept;

    // Delays both channels in place by n samples. The depth and the random share move linearly
    // across the chunk from the previous chunk's values to `depth` and `randomAmount` (a jump would
    // move the signal by up to 9 samples at a chunk boundary: a click). While both are below 0.000001 the audio passes undelayed and is
    // only written into the rings.
    void process (double* left, double* right, int n) noexcept;

    // Reads `ring` (length samples, the newest sample just written at writePos) `delay` samples
    // back; delay must lie in 0.5 .. length - 4. Inline: it runs on every sample of both channels.
    static double readQuadratic (const double* ring, int length, int writePos, double delay) noexcept
    {
        const int k = static_cast<int> (delay);
        const double f = delay - k;

        auto at = [ring, length] (int index)
        {
            if (index < 0)
                index += length;
            else if (index >= length)
                index -= length;
            return ring[index];
        };

        const double y0 = at (writePos - k);
        const double older = at (writePos - k - 1);

        // Below one sample the newer neighbour would be the sample not yet written, and that ring
        // slot holds the oldest sample instead. Extrapolating it linearly from y0 and the older
        // neighbour turns the read into a linear interpolation between the two newest samples,
        // which joins the quadratic read without a step at a delay of one sample.
        const double newer = k == 0 ? 2.0 * y0 - older : at (writePos - k + 1);

        return y0 + f * ((older - newer) * 0.5 + f * ((newer + older) * 0.5 - y0));
    }

    static constexpr double kMinimumDepth = 0.000001;
    static constexpr std::uint32_t kSeeds[2] = { 501u, 607u };

    // Written by the stage every chunk.
    double depth = 0.0;        // the wow depth curve, cubed, reached at the chunk's last sample
    double rate = 0.001;       // LFO rate in hertz, 0.001..4
    double randomAmount = 0.0; // share of the random walk, 0..4, reached at the chunk's last sample

    int getLength() const noexcept { return length; }
    double getSampleRate() const noexcept { return sampleRate; }

    WowLfo lfo;
    nimbravesk::Xorshift32 generator[2]{ { kSeeds[0] }, { kSeeds[1] } };
    double walkPosition[2]{}, walkVelocity[2]{};

private:
    double sampleRate = 44100.0;
    int length = 0; // no rings before the first prepare
    // 2 L + 1 samples each: every sample is written at its position w and again at w + L, so
    // that a read never wraps (the last slot is read but never used).
    std::unique_ptr<double[]> ring[2];

    // process() once its arguments are checked.
    void processChecked (double* left, double* right, int n) noexcept;
    int writePosition[2]{};
    double previousDepth = -1.0; // depth at the end of the last chunk; negative: none since prepare or reset
    double previousRandomAmount = -1.0; // the same for the random share
};
