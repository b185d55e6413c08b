#include <gtest/gtest.h>

#include "processor/NimbraVeskMiniProcessor.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

// Counts heap allocations made by the thread that armed the counter, so that the audio callback
// can be checked for allocations while everything else in the test binary allocates freely.
namespace
{
thread_local bool countingThisThread = false;
std::atomic<int> allocationsSeen { 0 };

void* countedAllocation (std::size_t size)
{
    if (countingThisThread)
        allocationsSeen.fetch_add (1);
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

struct AllocationCounter
{
    AllocationCounter()
    {
        allocationsSeen = 0;
        countingThisThread = true;
    }
    ~AllocationCounter() { countingThisThread = false; }
    int count() const { return allocationsSeen.load(); }
};
} // namespace

void* operator new (std::size_t size) { return countedAllocation (size); }
void* operator new[] (std::size_t size) { return countedAllocation (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

namespace
{
struct Setting
{
    const char* id;
    float value;
};

struct Configuration
{
    const char* name;
    std::vector<Setting> settings;
};

void apply (NimbraVeskMiniProcessor& processor, const std::vector<Setting>& settings)
{
    for (const auto& s : settings)
    {
        auto* p = processor.parameters.getParameter (s.id);
        p->setValueNotifyingHost (p->convertTo0to1 (s.value));
    }
}
} // namespace

TEST (NoAllocation, AudioCallbackAllocatesNothingAfterPrepare)
{
    const Configuration configurations[] = {
        { "defaults", {} },
        { "tube, band split, nimbra and derez full",
          { { "drive_mode", 1 }, { "drive_band", 2 }, { "drive_slope", 1 }, { "nimbra", 1 }, { "derez", 1 }, { "drive", 1 } } },
        { "tape, band off, order 5", { { "drive_band", 0 }, { "char_order", 5 }, { "wow_rnd", 4 }, { "derez", 0.5f } } },
    };
    const int blockSizes[] = { 1, 17, 512, 1300 };
    const double sampleRates[] = { 44100.0, 48000.0, 96000.0 };

    for (double rate : sampleRates)
        for (const auto& configuration : configurations)
            for (int blockSize : blockSizes)
            {
                NimbraVeskMiniProcessor processor;
                processor.prepareToPlay (rate, 512);
                apply (processor, configuration.settings);
                processor.spectrumEnabled = true;

                juce::AudioBuffer<float> buffer (2, blockSize);
                juce::MidiBuffer midi;
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, 100), 0);
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0);
                processor.midiLearnTarget = 6;

                int phase = 0;
                auto fill = [&]
                {
                    for (int i = 0; i < blockSize; ++i, ++phase)
                    {
                        const float s = 0.8f * (float) std::sin (0.05 * phase);
                        buffer.setSample (0, i, s);
                        buffer.setSample (1, i, -s);
                    }
                };

                // Settle first: parameter changes, order fades and mode crossfades all run.
                for (int block = 0; block < 8; ++block)
                {
                    fill();
                    processor.processBlock (buffer, midi);
                }

                int allocations = 0;
                for (int block = 0; block < 64; ++block)
                {
                    fill();
                    // Parameter changes come from the message thread, outside the count.
                    if (block == 10)
                        apply (processor, { { "char_order", 3 } });
                    if (block == 20)
                        apply (processor, { { "drive_mode", processor.engine.parameterSnapshot.driveTube ? 0.0f : 1.0f } });
                    if (block == 30)
                        apply (processor, { { "drive_band", 1 }, { "drive_freq", 5000 } });
                    const AllocationCounter counter;
                    processor.processBlock (buffer, midi);
                    allocations += counter.count();
                }
                EXPECT_EQ (allocations, 0) << configuration.name << " at " << rate << " Hz, blocks of " << blockSize;
            }
}
