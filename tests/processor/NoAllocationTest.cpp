/*
 * Replaces the global operator new and delete for the whole test binary, so that heap use inside
 * processBlock can be counted. The new forms all go through countedAllocationOrNull, which adds to
 * allocationsSeen while the calling thread is armed, and an AllocationCounter arms that thread for
 * the length of its scope. The test prepares a processor, lets it settle on a sine, then opens one
 * counter per block and expects the total to be zero. Memory taken by calling malloc directly does
 * not pass through here and is not counted.
 */
#include <gtest/gtest.h>

#include "processor/NimbraVeskMiniProcessor.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <new>

#include <stdlib.h>

// Counts heap allocations made by the thread that armed the counter, so that the audio callback
// can be checked for allocations while everything else in the test binary allocates freely.
namespace
{
// Thread-local, so an allocation on another thread while a block is being measured leaves the
// count alone, and the flag itself needs no synchronisation.
thread_local bool countingThisThread = false;
std::atomic<int> allocationsSeen { 0 };

// Every form of operator new below ends here and every form of operator delete in std::free, so
// that memory from any of them may be released through any other, as the library expects.
void* countedAllocationOrNull (std::size_t size, std::size_t alignment = 0) noexcept
{
    if (countingThisThread)
        allocationsSeen.fetch_add (1);
    // malloc may return null for zero bytes, which countedAllocation would turn into bad_alloc,
    // yet operator new must return a usable pointer for size 0.
    size = size == 0 ? 1 : size;
    // malloc already guarantees alignment up to max_align_t. The default of 0 from the forms
    // without an alignment takes this path too.
    if (alignment <= alignof (std::max_align_t))
        return std::malloc (size);
    void* p = nullptr;
    // posix_memalign reports failure through its return value, and what it hands out may be
    // released with std::free, which the delete forms rely on.
    return ::posix_memalign (&p, alignment, size) == 0 ? p : nullptr;
}

void* countedAllocation (std::size_t size, std::size_t alignment = 0)
{
    if (void* p = countedAllocationOrNull (size, alignment))
        return p;
    throw std::bad_alloc();
}

// Counters must not be nested on one thread: an inner one would zero the shared count, and its
// destructor would disarm the outer one.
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

// The whole replaceable family: a form left to the library (or to a sanitizer's runtime) would hand
// out memory that the forms here release with std::free.
void* operator new (std::size_t size) { return countedAllocation (size); }
void* operator new[] (std::size_t size) { return countedAllocation (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return countedAllocationOrNull (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return countedAllocationOrNull (size); }
void* operator new (std::size_t size, std::align_val_t a) { return countedAllocation (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return countedAllocation (size, (std::size_t) a); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return countedAllocationOrNull (size, (std::size_t) a);
}
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return countedAllocationOrNull (size, (std::size_t) a);
}

void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
// The size and alignment passed to the delete forms are ignored, because std::free needs only the
// pointer.
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }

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

// Takes values in each parameter's own units and normalises them first, because
// setValueNotifyingHost expects 0 to 1. The ids must exist, as the pointer is used unchecked.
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
    // 1300 is longer than the 512 given to prepareToPlay, so blocks above the announced size must
    // not allocate either.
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
                // Both events sit at sample 0, the one position that is valid even in a block of
                // 1.
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, 100), 0);
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0);
                processor.midiLearnTarget = 6;

                // Runs on across blocks, so the sine has no jump at block boundaries whatever
                // their length.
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
                    // Flips whatever mode the engine holds, so a mode change falls inside the
                    // measured blocks in every configuration: the tube one goes to 0, the others
                    // to 1.
                    if (block == 20)
                        apply (processor, { { "drive_mode", processor.engine.parameterSnapshot.driveTube ? 0.0f : 1.0f } });
                    if (block == 30)
                        apply (processor, { { "drive_band", 1 }, { "drive_freq", 5000 } });
                    // Created after fill and apply, so only processBlock is measured.
                    const AllocationCounter counter;
                    processor.processBlock (buffer, midi);
                    // Summed here because the next counter starts again from zero.
                    allocations += counter.count();
                }
                EXPECT_EQ (allocations, 0) << configuration.name << " at " << rate << " Hz, blocks of " << blockSize;
            }
}
