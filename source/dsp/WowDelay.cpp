#include "dsp/WowDelay.h"

#include <algorithm>
#include <cmath>

void WowDelay::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    length = static_cast<int> (0.1 * sampleRate) + 4;
    for (auto& r : ring)
        r = std::make_unique<double[]> (static_cast<size_t> (length)); // zeroed
    reset();
}

void WowDelay::reset() noexcept
{
    for (auto& r : ring)
        if (r != nullptr)
            std::fill (r.get(), r.get() + length, 0.0);

    writePosition[0] = writePosition[1] = 0;
    lfo.reset();
    for (int ch = 0; ch < 2; ++ch)
    {
        walkPosition[ch] = walkVelocity[ch] = 0.0;
        generator[ch].state = kSeeds[ch];
    }
}

double WowDelay::readQuadratic (const double* ring, int length, int writePos, double delay) noexcept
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

void WowDelay::process (double* left, double* right, int n) noexcept
{
    if (n <= 0 || left == nullptr || right == nullptr || length <= 0 || ring[0] == nullptr || ring[1] == nullptr)
        return;

    double* channels[2] = { left, right };

    if (depth < kMinimumDepth)
    {
        // Keep the rings current so that the delay starts from real history when depth returns.
        for (int ch = 0; ch < 2; ++ch)
        {
            double* r = ring[ch].get();
            int w = writePosition[ch];
            for (int i = 0; i < n; ++i)
            {
                r[w] = channels[ch][i];
                if (++w >= length)
                    w = 0;
            }
            writePosition[ch] = w;
        }
        return;
    }

    const double amplitude = depth * 0.002 * sampleRate; // in samples
    const double longestDelay = static_cast<double> (length - 4);
    lfo.setRate (rate, sampleRate);

    for (int i = 0; i < n; ++i)
    {
        if (i % 64 == 0)
            lfo.resync();
        const double modulation = lfo.next();

        for (int ch = 0; ch < 2; ++ch)
        {
            const double u = generator[ch].nextUnit();
            walkVelocity[ch] = 0.999 * (walkVelocity[ch] + 0.0002 * (u - 0.5));
            walkPosition[ch] = 0.9999 * (walkPosition[ch] + walkVelocity[ch]);
        }

        for (int ch = 0; ch < 2; ++ch)
        {
            double delay = 1.0 + amplitude * (modulation + randomAmount * walkPosition[ch]);
            delay = delay < 0.5 ? 0.5 : std::min (delay, longestDelay);

            double* r = ring[ch].get();
            const int w = writePosition[ch];
            r[w] = channels[ch][i];
            channels[ch][i] = readQuadratic (r, length, w, delay);
            writePosition[ch] = w + 1 >= length ? 0 : w + 1;
        }
    }
}
