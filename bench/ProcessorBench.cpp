// The whole audio callback at default settings, as a host drives it.

#include <benchmark/benchmark.h>

#include "BenchSignals.h"
#include "processor/NimbraVeskMiniProcessor.h"

namespace
{
void processorDefaults (benchmark::State& state)
{
    const double sampleRate = 48000.0;
    const int blockSize = (int) state.range (0);
    NimbraVeskMiniProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> input (2, blockSize), buffer (2, blockSize);
    juce::MidiBuffer midi;
    int64_t position = 0;
    // Warms up by blocks, not by time: 200 blocks are 0.27 s of audio at 64 samples and 2.1 s at
    // 512.
    for (int i = 0; i < 200; ++i)
    {
        bench::fillProgramme (buffer, position, sampleRate);
        processor.processBlock (buffer, midi);
    }
    bench::fillProgramme (input, position, sampleRate);
    for (auto _ : state)
    {
        // processBlock overwrites the buffer with its output, so each pass starts again from the
        // same input.
        buffer.makeCopyOf (input, true);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    const double seconds = (double) state.iterations() * blockSize / sampleRate;
    state.counters["realtime"] = benchmark::Counter (seconds, benchmark::Counter::kIsRate);
}
// Each Arg is a block size, which the function reads back through range (0), so this line makes
// two benchmarks.
BENCHMARK (processorDefaults)->Name ("Processor/defaults/48000")->Arg (64)->Arg (512);
} // namespace
