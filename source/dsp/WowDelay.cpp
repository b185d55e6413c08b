#include "dsp/WowDelay.h"

#include "dsp/CpuPath.h"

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
    previousDepth = -1.0; // the first chunk starts at its own depth: there is no output to join
    lfo.reset();
    for (int ch = 0; ch < 2; ++ch)
    {
        walkPosition[ch] = walkVelocity[ch] = 0.0;
        generator[ch].state = kSeeds[ch];
    }
}

void WowDelay::process (double* left, double* right, int n) noexcept
{
    if (n <= 0 || left == nullptr || right == nullptr || length <= 0 || ring[0] == nullptr || ring[1] == nullptr)
        return;
    nimbravesk::cpuPath::run ([this, left, right, n] { processChecked (left, right, n); });
}

void WowDelay::processChecked (double* left, double* right, int n) noexcept
{

    double* channels[2] = { left, right };
    const double startDepth = previousDepth < 0.0 ? depth : previousDepth;
    previousDepth = depth;

    if (startDepth < kMinimumDepth && depth < kMinimumDepth)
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

    // Modulation amplitude in samples, moving from the previous depth to this one; a steady depth
    // adds exactly zero per sample.
    const double startAmplitude = startDepth * 0.002 * sampleRate;
    const double amplitudeStep = (depth * 0.002 * sampleRate - startAmplitude) / n;
    const double longestDelay = static_cast<double> (length - 4);
    const double random = randomAmount;
    lfo.setRate (rate, sampleRate);
    WowLfo modulator = lfo;

    // The LFO, walks, generators and write positions live in locals for the chunk: the sample
    // pointers could alias the members, which would force a reload and store on every sample.
    double position[2] = { walkPosition[0], walkPosition[1] };
    double velocity[2] = { walkVelocity[0], walkVelocity[1] };
    nimbravesk::Xorshift32 noise[2] = { generator[0], generator[1] };
    int write[2] = { writePosition[0], writePosition[1] };
    double* rings[2] = { ring[0].get(), ring[1].get() };
    const int ringLength = length;

    for (int i = 0; i < n; ++i)
    {
        if (i % 64 == 0)
            modulator.resync();
        const double modulation = modulator.next();
        const double amplitude = startAmplitude + amplitudeStep * (i + 1);

        for (int ch = 0; ch < 2; ++ch)
        {
            const double u = noise[ch].nextUnit();
            velocity[ch] = 0.999 * (velocity[ch] + 0.0002 * (u - 0.5));
            position[ch] = 0.9999 * (position[ch] + velocity[ch]);
        }

        for (int ch = 0; ch < 2; ++ch)
        {
            double delay = 1.0 + amplitude * (modulation + random * position[ch]);
            delay = delay < 0.5 ? 0.5 : std::min (delay, longestDelay);

            double* r = rings[ch];
            const int w = write[ch];
            r[w] = channels[ch][i];
            channels[ch][i] = readQuadratic (r, ringLength, w, delay);
            write[ch] = w + 1 >= ringLength ? 0 : w + 1;
        }
    }

    lfo = modulator;
    for (int ch = 0; ch < 2; ++ch)
    {
        walkPosition[ch] = position[ch];
        walkVelocity[ch] = velocity[ch];
        generator[ch] = noise[ch];
        writePosition[ch] = write[ch];
    }
}
