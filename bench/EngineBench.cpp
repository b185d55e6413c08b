// Cost of the signal chain per configuration, sample rate and block size. Each benchmark reports
// "realtime": seconds of stereo audio processed per second of one core.

#include <benchmark/benchmark.h>

#include "BenchSignals.h"
#include "WorstCaseSettings.h"
#include "dsp/NimbraVeskEngine.h"

#include <string>
#include <vector>

namespace
{
// One row of the table. The setup writes straight into an engine's snapshot and order target; a
// plain function pointer is enough because no setup carries state.
struct Configuration
{
    const char* name;
    void (*apply) (nimbravesk::ParameterSnapshot&, int& charOrder);
};

void defaults (nimbravesk::ParameterSnapshot& p, int&)
{
    p = {};
    p.driveBand = 3; // the parameter's default band (HPF) at its default frequency
    p.driveFreq = 400.0f;
}

// Builds on defaults, so driveFreq stays at 400 although the band is now 0.
void driveTapeFull (nimbravesk::ParameterSnapshot& p, int& order)
{
    defaults (p, order);
    p.drive = 1.0f;
    p.driveBand = 0;
    p.nimbra = 0.0f;
}

// Differs from driveTapeFull in driveTube alone, so the gap between their timings is the cost of
// that switch.
void driveTubeFull (nimbravesk::ParameterSnapshot& p, int& order)
{
    driveTapeFull (p, order);
    p.driveTube = true;
}

void nimbraFull (nimbravesk::ParameterSnapshot& p, int& order)
{
    defaults (p, order);
    p.drive = 0.0f;
    p.driveBand = 0;
    p.nimbra = 1.0f;
}

void derezFull (nimbravesk::ParameterSnapshot& p, int& order)
{
    defaults (p, order);
    p.drive = 0.0f;
    p.driveBand = 0;
    p.nimbra = 0.0f;
    p.derez = 1.0f;
}

// The order is a template argument so that each instance has the plain signature the table's
// pointer needs; a capturing lambda would not convert to it.
template <int Order>
void worstCase (nimbravesk::ParameterSnapshot& p, int& order)
{
    bench::applyWorstCase (p, order, Order);
}

const Configuration kConfigurations[] = {
    { "defaults", defaults },           { "drive_tape_full", driveTapeFull },
    { "drive_tube_full", driveTubeFull }, { "nimbra_full", nimbraFull },
    { "derez_full", derezFull },         { "worst_order0", worstCase<0> },
    { "worst_order1", worstCase<1> },    { "worst_order2", worstCase<2> },
    { "worst_order3", worstCase<3> },    { "worst_order4", worstCase<4> },
    { "worst_order5", worstCase<5> },
};

void runEngine (benchmark::State& state, const Configuration& configuration, double sampleRate, int blockSize)
{
    NimbraVeskEngine engine;
    engine.prepare (sampleRate, blockSize);
    configuration.apply (engine.parameterSnapshot, engine.charOrderTarget);

    juce::AudioBuffer<float> buffer (2, blockSize);
    int64_t position = 0;

    // Let every ramp and crossfade settle so that the steady state is measured.
    for (int i = 0; i < (int) (sampleRate / blockSize) + 1; ++i)
    {
        // At 48 kHz and 512 samples the loop makes 93 + 1 = 94 blocks, 48128 samples: more than
        // one second at any block size.
        bench::fillProgramme (buffer, position, sampleRate);
        engine.processChunk (buffer);
    }

    juce::AudioBuffer<float> input (2, blockSize);
    bench::fillProgramme (input, position, sampleRate);
    for (auto _ : state)
    {
        // The engine works in place, so the same input is restored before each call. The copy is
        // part of the measured time.
        buffer.makeCopyOf (input, true);
        engine.processChunk (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    // kIsRate divides by the measured time: 1000 blocks of 512 at 48 kHz are 10.67 s of audio,
    // which reads as about 107 if they took 0.1 s.
    const double seconds = (double) state.iterations() * blockSize / sampleRate;
    state.counters["realtime"] = benchmark::Counter (seconds, benchmark::Counter::kIsRate);
}

// Feeds silence after a loud burst: the tails decay towards denormal range, which must cost nothing.
void runDecayingTail (benchmark::State& state, double sampleRate, int blockSize)
{
    NimbraVeskEngine engine;
    engine.prepare (sampleRate, blockSize);
    worstCase<0> (engine.parameterSnapshot, engine.charOrderTarget);
    // Has to follow worstCase, which resets the whole snapshot.
    engine.parameterSnapshot.hiss = 0.0f;

    juce::AudioBuffer<float> buffer (2, blockSize);
    int64_t position = 0;
    for (int i = 0; i < (int) (sampleRate / blockSize) + 1; ++i)
    {
        bench::fillProgramme (buffer, position, sampleRate);
        buffer.applyGain (4.0f);
        engine.processChunk (buffer);
    }
    for (auto _ : state)
    {
        // The buffer still holds the last output, which would otherwise be fed back as input.
        buffer.clear();
        engine.processChunk (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    const double seconds = (double) state.iterations() * blockSize / sampleRate;
    state.counters["realtime"] = benchmark::Counter (seconds, benchmark::Counter::kIsRate);
}

// Its initialiser registers the benchmarks before main runs: 11 configurations by 3 rates by 5
// block sizes, and 6 decaying tails, 171 in total.
const bool registered = []
{
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    const int blocks[] = { 16, 32, 64, 512, 4096 };
    for (const auto& configuration : kConfigurations)
        for (double rate : rates)
            for (int block : blocks)
            {
                const std::string name = std::string ("Engine/") + configuration.name + "/" + std::to_string ((int) rate)
                                         + "/" + std::to_string (block);
                // The benchmark runs long after these loops, so rate and block are copied; the
                // configuration may be a reference because the table is static.
                benchmark::RegisterBenchmark (name.c_str(), [&configuration, rate, block] (benchmark::State& s)
                                              { runEngine (s, configuration, rate, block); });
            }
    for (double rate : rates)
        for (int block : { 64, 512 })
        {
            const std::string name = "Engine/decaying_tail/" + std::to_string ((int) rate) + "/" + std::to_string (block);
            benchmark::RegisterBenchmark (name.c_str(), [rate, block] (benchmark::State& s) { runDecayingTail (s, rate, block); });
        }
    return true;
}();
} // namespace
