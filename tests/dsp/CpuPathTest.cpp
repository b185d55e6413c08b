#include <gtest/gtest.h>

#include "dsp/CpuPath.h"
#include "dsp/NimbraVeskEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The hot stages run either as built for any x86-64 processor or for AVX2 with FMA. The two
// paths must sound the same: they may differ only in the rounding of fused multiply-adds.
namespace
{
using nimbravesk::cpuPath::Path;
using Snapshot = nimbravesk::ParameterSnapshot;

// Puts the processor's own path back whatever a test pinned.
struct PathPin
{
    ~PathPin() { nimbravesk::cpuPath::unpin(); }
};

struct Change
{
    double seconds;
    std::function<void (Snapshot&, int& order)> apply;
};

struct Setting
{
    const char* name;
    std::function<void (Snapshot&, int& order)> setup;
    std::vector<Change> changes;
};

// Every hot stage at work: the defaults, the worst case in two stage orders, each drive model
// with and without the band split, derez, the wow's random walk, and switches that run the
// crossfades and fades.
std::vector<Setting> settings()
{
    const auto worst = [] (Snapshot& p, int& order, int row)
    {
        p = {};
        p.driveTube = true;
        p.drive = 1.0f;
        p.driveBand = 2;
        p.driveSlope = 1;
        p.driveFreq = 1000.0f;
        p.nimbra = 1.0f;
        p.derez = 1.0f;
        order = row;
    };
    return {
        { "defaults",
          [] (Snapshot& p, int&)
          {
              p = {};
              p.driveBand = 3;
              p.driveFreq = 400.0f;
          },
          {} },
        { "worst, order 0", [worst] (Snapshot& p, int& o) { worst (p, o, 0); }, {} },
        { "worst, order 5", [worst] (Snapshot& p, int& o) { worst (p, o, 5); }, {} },
        { "tape at full drive, low-pass split",
          [] (Snapshot& p, int&)
          {
              p = {};
              p.drive = 1.0f;
              p.driveBand = 1;
              p.driveFreq = 800.0f;
              p.nimbra = 0.0f;
          },
          {} },
        { "derez half, nimbra full, random wow",
          [] (Snapshot& p, int&)
          {
              p = {};
              p.derez = 0.5f;
              p.nimbra = 1.0f;
              p.wowRate = 3.0f;
              p.wowRnd = 4.0f;
          },
          {} },
        { "switches",
          [] (Snapshot& p, int&) { p = {}; },
          { { 0.05, [] (Snapshot& p, int&) { p.driveTube = true; } },
            { 0.09,
              [] (Snapshot& p, int&)
              {
                  p.driveBand = 3;
                  p.drive = 0.8f;
              } },
            { 0.13, [] (Snapshot&, int& o) { o = 4; } },
            { 0.17,
              [] (Snapshot& p, int&)
              {
                  p.driveTube = false;
                  p.derez = 1.0f;
                  p.nimbra = 0.2f;
              } } } },
    };
}

// A quarter of a second of two sines and noise, with a loud stretch that drives the limiter and
// the clips.
float inputSample (int channel, int64_t i, double rate, uint32_t& noise)
{
    noise ^= noise << 13;
    noise ^= noise >> 17;
    noise ^= noise << 5;
    const double t = static_cast<double> (i) / rate;
    const double amplitude = t > 0.1 && t < 0.14 ? 1.5 : 0.3;
    const double tone = channel == 0
                            ? std::sin (6.283185307179586 * 110.0 * t) + 0.3 * std::sin (6.283185307179586 * 5100.0 * t)
                            : std::sin (6.283185307179586 * 151.0 * t);
    return static_cast<float> (amplitude * tone + (noise / 4294967296.0 - 0.5) * 0.05);
}

// Per sample: both outputs and both work arrays (the chain before the output gain and limiter).
std::vector<double> runEngine (const Setting& setting, double rate, int chunk)
{
    NimbraVeskEngine engine;
    engine.prepare (rate, chunk);
    setting.setup (engine.parameterSnapshot, engine.charOrderTarget);

    const auto total = static_cast<int64_t> (0.25 * rate);
    std::vector<double> recorded;
    juce::AudioBuffer<float> buffer (2, chunk);
    uint32_t noise = 0x2545f491u;
    size_t nextChange = 0;
    for (int64_t start = 0; start < total; start += chunk)
    {
        while (nextChange < setting.changes.size() && setting.changes[nextChange].seconds * rate <= start)
            setting.changes[nextChange++].apply (engine.parameterSnapshot, engine.charOrderTarget);
        for (int i = 0; i < chunk; ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, inputSample (ch, start + i, rate, noise));
        engine.processChunk (buffer);
        for (int i = 0; i < chunk; ++i)
        {
            recorded.push_back (buffer.getSample (0, i));
            recorded.push_back (buffer.getSample (1, i));
            recorded.push_back (engine.workL[static_cast<size_t> (i)]);
            recorded.push_back (engine.workR[static_cast<size_t> (i)]);
        }
    }
    return recorded;
}
} // namespace

TEST (CpuPath, PinningAPathTheProcessorLacksChangesNothing)
{
    const PathPin restore;
    ASSERT_TRUE (nimbravesk::cpuPath::pin (Path::baseline));
    EXPECT_EQ (nimbravesk::cpuPath::active(), Path::baseline);

    const bool supported = nimbravesk::cpuPath::avx2FmaSupported();
    EXPECT_EQ (nimbravesk::cpuPath::pin (Path::avx2Fma), supported);
    EXPECT_EQ (nimbravesk::cpuPath::active(), supported ? Path::avx2Fma : Path::baseline);

    nimbravesk::cpuPath::unpin();
    EXPECT_EQ (nimbravesk::cpuPath::active(), supported ? Path::avx2Fma : Path::baseline);
}

TEST (CpuPath, BothPathsSoundTheSameWithinOneTenMillionth)
{
    if (!nimbravesk::cpuPath::avx2FmaSupported())
        GTEST_SKIP() << "this processor has no AVX2 and FMA: only the baseline path can run here";

    const PathPin restore;
    double largestDifference = 0.0;
    for (const auto& setting : settings())
        for (double rate : { 44100.0, 96000.0 })
            for (int chunk : { 17, 512 })
            {
                SCOPED_TRACE (testing::Message() << setting.name << ", " << rate << " Hz, chunks of " << chunk);
                ASSERT_TRUE (nimbravesk::cpuPath::pin (Path::baseline));
                const auto baseline = runEngine (setting, rate, chunk);
                ASSERT_TRUE (nimbravesk::cpuPath::pin (Path::avx2Fma));
                const auto wide = runEngine (setting, rate, chunk);

                ASSERT_EQ (wide.size(), baseline.size());
                double worst = 0.0;
                size_t worstIndex = 0;
                for (size_t i = 0; i < wide.size(); ++i)
                {
                    const double difference = std::abs (wide[i] - baseline[i]);
                    ASSERT_FALSE (std::isnan (difference)) << "value " << i % 4 << " of sample " << i / 4;
                    if (difference > worst)
                    {
                        worst = difference;
                        worstIndex = i;
                    }
                }
                EXPECT_LE (worst, 1e-7) << "value " << worstIndex % 4 << " of sample " << worstIndex / 4;
                largestDifference = std::max (largestDifference, worst);
            }

    // The fused multiply-adds round differently: identical output would mean the AVX2 path never
    // ran, and this test compared the baseline with itself.
    EXPECT_GT (largestDifference, 0.0);
}
