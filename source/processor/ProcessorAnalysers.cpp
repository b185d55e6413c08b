#include "processor/NimbraVeskMiniProcessor.h"
#include "qv/SampleScan.h"

#include <algorithm>
#include <cmath>

// Level meters and the spectrum analyser. Everything here runs on the audio thread except
// prepareAnalyser; the editor's timer reads the levels one by one, so each is a relaxed atomic.

namespace
{
constexpr int kLastBin = NimbraVeskMiniProcessor::kFftSize / 2 - 1; // bins 1..1023 are analysed

struct BlockPeaks
{
    float left = 0.0f, right = 0.0f, mid = 0.0f;
};

// Largest absolute left, right and mid (L + R) / 2 of a block. A one-channel buffer meters
// its channel as both sides; channels beyond the second are not metered.
BlockPeaks measureBlockPeaks (const juce::AudioBuffer<float>& buffer)
{
    BlockPeaks peaks;
    const int numChannels = buffer.getNumChannels();
    if (numChannels == 0)
        return peaks;

    const float* left = buffer.getReadPointer (0);
    const float* right = numChannels >= 2 ? buffer.getReadPointer (1) : left;
    const int n = buffer.getNumSamples();
    peaks.left = qv::sampleScan::largestMagnitude (left, n);
    peaks.right = right == left ? peaks.left : qv::sampleScan::largestMagnitude (right, n);
    peaks.mid = qv::sampleScan::largestMagnitude (n, [left, right] (int i) { return (left[i] + right[i]) * 0.5f; });
    return peaks;
}

// Instant rise, a fall of 5 % of the distance per block.
void smoothMeter (std::atomic<float>& level, float peak)
{
    const float current = level.load (std::memory_order_relaxed);
    level.store (current < peak ? peak : current * 0.95f + peak * 0.05f, std::memory_order_relaxed);
}

// Instant rise, a fall per frame towards the new value: level * keep + value * take.
void smoothLevel (std::atomic<float>& level, float value, float keep, float take)
{
    const float current = level.load (std::memory_order_relaxed);
    level.store (current < value ? value : current * keep + value * take, std::memory_order_relaxed);
}
} // namespace

void NimbraVeskMiniProcessor::updateInputMeters (const juce::AudioBuffer<float>& buffer)
{
    const auto peaks = measureBlockPeaks (buffer);
    smoothMeter (inRms, peaks.mid);
    smoothMeter (inL, peaks.left);
    smoothMeter (inR, peaks.right);
}

void NimbraVeskMiniProcessor::updateOutputMeters (const juce::AudioBuffer<float>& buffer)
{
    const auto peaks = measureBlockPeaks (buffer);
    smoothMeter (outRms, peaks.mid);
    smoothMeter (outL, peaks.left);
    smoothMeter (outR, peaks.right);
}

void NimbraVeskMiniProcessor::prepareAnalyser (double sampleRate)
{
    const float binHz = (float) sampleRate / (float) kFftSize;

    // The first frame after a prepare holds only new samples; the levels themselves stay.
    std::fill (std::begin (fftData), std::end (fftData), 0.0f);
    fftFifoIndex = 0;

    bassEndBin = std::min ((int) (300.0f / binHz), kFftSize / 2);
    midEndBin = std::min ((int) (2000.0f / binHz), kFftSize / 2);

    // 60 bands of equal frequency ratio from 40 Hz to half the sample rate. Each band runs from
    // the bin holding its lower edge to the bin holding its upper edge, so neighbours share a bin
    // and even the narrowest low band has one.
    const float logLow = std::log (40.0f);
    const float logSpan = std::log ((float) (0.5 * sampleRate)) - logLow;
    for (int band = 0; band < kNumDisplayBands; ++band)
    {
        const float lowHz = std::exp ((logSpan * (float) band) / (float) kNumDisplayBands + logLow);
        const float highHz = std::exp ((logSpan * (float) (band + 1)) / (float) kNumDisplayBands + logLow);
        const int firstBin = std::max ((int) (lowHz / binHz), 1);
        const int lastBin = std::max (std::min ((int) (highHz / binHz), kLastBin), firstBin);
        displayBandFirstBin[band] = firstBin;
        displayBandEndBin[band] = lastBin + 1;
    }
}

void NimbraVeskMiniProcessor::pushSampleToFFT (float sample)
{
    fftData[fftFifoIndex++] = sample;
    if (fftFifoIndex < kFftSize)
        return;

    // Frames do not overlap and carry no window: the display wants movement, not precision.
    fftFifoIndex = 0;
    fft.performFrequencyOnlyForwardTransform (fftData);

    float sums[3] = {};
    int counts[3] = {};
    for (int bin = 1; bin <= kLastBin; ++bin)
    {
        const int band = bin < bassEndBin ? 0 : (bin < midEndBin ? 1 : 2);
        sums[band] += fftData[bin];
        ++counts[band];
    }

    std::atomic<float>* levels[3] = { &bass, &mid, &high };
    for (int band = 0; band < 3; ++band)
    {
        const float mean = counts[band] > 0 ? sums[band] / (float) counts[band] : 0.0f;
        smoothLevel (*levels[band], juce::jlimit (0.0f, 1.0f, mean * 0.04f * 5.0f), 0.92f, 0.08f);
    }

    for (int band = 0; band < kNumDisplayBands; ++band)
    {
        const int first = displayBandFirstBin[band];
        const int end = displayBandEndBin[band];
        float value = 0.0f;
        if (end > first)
        {
            float sum = 0.0f;
            for (int bin = first; bin < end; ++bin)
                sum += fftData[bin];
            value = juce::jlimit (0.0f, 1.0f, sum / (float) (end - first) * 0.25f);
        }
        smoothLevel (spectrumBands[(size_t) band], value, 0.88f, 0.12f);
    }
}
