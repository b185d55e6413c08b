#include "dsp/WowDelay.h"

#include "dsp/CpuPath.h"
#include "dsp/StereoLanes.h"

#include <algorithm>
#include <cmath>

void WowDelay::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    length = static_cast<int> (0.1 * sampleRate) + 4;
    for (auto& r : ring)
        r = std::make_unique<double[]> (static_cast<size_t> (2 * length + 1)); // zeroed
    reset();
}

void WowDelay::reset() noexcept
{
    for (auto& r : ring)
        if (r != nullptr)
            std::fill (r.get(), r.get() + 2 * length + 1, 0.0);

    writePosition[0] = writePosition[1] = 0;
    previousDepth = -1.0; // the first chunk starts at its own depth: there is no output to join
    previousRandomAmount = -1.0;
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

[[gnu::always_inline]] inline void WowDelay::processChecked (double* left, double* right, int n) noexcept
{
    double* channels[2] = { left, right };
    const double startDepth = previousDepth < 0.0 ? depth : previousDepth;
    previousDepth = depth;
    const double startRandom = previousRandomAmount < 0.0 ? randomAmount : previousRandomAmount;
    previousRandomAmount = randomAmount;
    const int ringLength = length;

    if (startDepth < kMinimumDepth && depth < kMinimumDepth)
    {
        // Keep the rings current so that the delay starts from real history when depth returns.
        for (int ch = 0; ch < 2; ++ch)
        {
            double* r = ring[ch].get();
            int w = writePosition[ch];
            for (int i = 0; i < n; ++i)
            {
                r[w] = r[w + ringLength] = channels[ch][i];
                if (++w >= ringLength)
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
    // The random walk's share moves the same way, from the previous chunk's to this one's.
    const double randomStep = (randomAmount - startRandom) / n;
    lfo.setRate (rate, sampleRate);
    WowLfo modulator = lfo;

    // Both channels at once, side by side in SIMD lanes (lane by lane the operations of one
    // channel). The LFO, walks, generators and write position live in locals for the chunk: the
    // sample pointers could alias the members, which would force a reload and store on every
    // sample. The two write positions always move together.
    using nimbravesk::Lanes;
    namespace lanes = nimbravesk::lanes;
    Lanes position{ walkPosition[0], walkPosition[1] };
    Lanes velocity{ walkVelocity[0], walkVelocity[1] };
    nimbravesk::Xorshift32 noise[2] = { generator[0], generator[1] };
    int w = writePosition[0];
    double* const ringL = ring[0].get();
    double* const ringR = ring[1].get();

    // Blocks of 64 samples, the LFO's resync interval: the LFO alone first (its states stay in
    // registers), then the walks, the delays and the reads.
    constexpr int kLfoBlock = 64;
    double modulations[kLfoBlock];
    for (int start = 0; start < n; start += kLfoBlock)
    {
        const int m = std::min (kLfoBlock, n - start);
        modulator.resync();
        for (int j = 0; j < m; ++j)
            modulations[j] = modulator.next();

        for (int j = 0; j < m; ++j)
        {
            const int i = start + j;
            const double modulation = modulations[j];
            const double amplitude = startAmplitude + amplitudeStep * (i + 1);
            const double random = startRandom + randomStep * (i + 1);

            const double uL = noise[0].nextUnit();
            const Lanes u{ uL, noise[1].nextUnit() };
            // One fused multiply-add per state and sample (the same walk, rounded differently).
            velocity = 0.999 * velocity + 0.999 * (0.0002 * (u - 0.5));
            position = 0.9999 * position + 0.9999 * velocity;

            Lanes delay = 1.0 + amplitude * (modulation + random * position);
            delay = lanes::select (delay < 0.5, lanes::both<Lanes> (0.5),
                                   lanes::min (delay, lanes::both<Lanes> (longestDelay)));

            // Each sample goes in twice, at w and w + L, so that every read below lands in
            // w + 4 .. w + L (one slot past it, never used, when the delay is below one sample)
            // without wrapping.
            ringL[w] = ringL[w + ringLength] = left[i];
            ringR[w] = ringR[w + ringLength] = right[i];

            const int kL = static_cast<int> (delay[0]), kR = static_cast<int> (delay[1]);
            const Lanes f = delay - Lanes{ static_cast<double> (kL), static_cast<double> (kR) };
            const int bL = w - kL + ringLength, bR = w - kR + ringLength;
            const Lanes y0{ ringL[bL], ringR[bR] };
            const Lanes older{ ringL[bL - 1], ringR[bR - 1] };
            // Below one sample the newer neighbour is the sample not yet written: extrapolated
            // linearly instead (see readQuadratic).
            const Lanes stored{ ringL[bL + 1], ringR[bR + 1] };
            const Lanes newer = lanes::select (delay < 1.0, 2.0 * y0 - older, stored);

            const Lanes out = y0 + f * ((older - newer) * 0.5 + f * ((newer + older) * 0.5 - y0));
            left[i] = out[0];
            right[i] = out[1];
            w = w + 1 >= ringLength ? 0 : w + 1;
        }
    }

    lfo = modulator;
    for (int ch = 0; ch < 2; ++ch)
    {
        walkPosition[ch] = position[ch];
        walkVelocity[ch] = velocity[ch];
        generator[ch] = noise[ch];
        writePosition[ch] = w;
    }
}
