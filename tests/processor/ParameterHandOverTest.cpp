/*
 * Checks what the engine receives when processBlock reads the parameters' value cells. A table
 * pairs each audio parameter with a function that reads the received value back from the engine.
 * Values arrive either through set, the normalised route a host uses, or through cellOf, which
 * writes the cell directly and so can hold what the normal route would refuse. The hand-over
 * happens inside processBlock, so each check first calls play to run at least one block.
 */
#include <gtest/gtest.h>

#include "processor/NimbraVeskMiniProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

// The audio callback's hand-over of the 14 audio parameters into the engine's snapshot.
namespace
{
using Processor = NimbraVeskMiniProcessor;

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

// What the engine received for one parameter, as a number.
using SnapshotReader = float (*) (const Processor&);

// Both before and after differ from tableDefault in every row, so a fall back to the default, and
// the recovery from it, can be told from a value that merely stayed. The two-state parameters use
// 1 for both, their default being 0.
struct AudioParameter
{
    const char* id;
    SnapshotReader received;
    float tableDefault;  // the default as the engine receives it
    float before, after; // two other values a host might set
};

// The lambdas capture nothing and so convert to plain function pointers. Switches and integers are
// cast to float to share one comparison, and char_order is read from charOrderTarget rather than
// from the snapshot.
const AudioParameter kAudioParameters[] = {
    { "input_gain", [] (const Processor& p) { return p.engine.parameterSnapshot.inputGain; }, 0.909f, 0.8f, 0.95f },
    { "drive", [] (const Processor& p) { return p.engine.parameterSnapshot.drive; }, 0.2f, 0.7f, 0.5f },
    { "drive_mode", [] (const Processor& p) { return p.engine.parameterSnapshot.driveTube ? 1.0f : 0.0f; }, 0.0f, 1.0f,
      1.0f },
    { "drive_band", [] (const Processor& p) { return (float) p.engine.parameterSnapshot.driveBand; }, 3.0f, 1.0f,
      2.0f },
    { "drive_freq", [] (const Processor& p) { return p.engine.parameterSnapshot.driveFreq; }, 400.0f, 2000.0f, 900.0f },
    { "drive_slope", [] (const Processor& p) { return (float) p.engine.parameterSnapshot.driveSlope; }, 0.0f, 1.0f,
      1.0f },
    { "nimbra", [] (const Processor& p) { return p.engine.parameterSnapshot.nimbra; }, 0.701f, 0.9f, 0.3f },
    { "derez", [] (const Processor& p) { return p.engine.parameterSnapshot.derez; }, 0.0f, 0.5f, 0.25f },
    { "char_order", [] (const Processor& p) { return (float) p.engine.charOrderTarget; }, 0.0f, 2.0f, 4.0f },
    { "hiss", [] (const Processor& p) { return p.engine.parameterSnapshot.hiss; }, 1.0f, 0.3f, 0.6f },
    { "saturation", [] (const Processor& p) { return p.engine.parameterSnapshot.saturation; }, 1.0f, 0.4f, 0.7f },
    { "wow_rate", [] (const Processor& p) { return p.engine.parameterSnapshot.wowRate; }, 0.028f, 2.0f, 1.0f },
    { "wow_rnd", [] (const Processor& p) { return p.engine.parameterSnapshot.wowRnd; }, 0.02f, 3.0f, 1.0f },
    { "output_gain", [] (const Processor& p) { return p.engine.parameterSnapshot.outputGain; }, 0.909f, 0.8f, 0.95f },
};

// A store through this reference skips the range, the snapping and the host notification.
std::atomic<float>& cellOf (Processor& p, const char* id) { return *p.parameters.getRawParameterValue (id); }

// The trip through the normalised value can round, so callers compare the result with a tolerance
// of 1e-4.
void set (Processor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

struct Played
{
    bool finite = true;
    double lastRms = 0.0; // over the last 40 ms
};

// Plays a 1 kHz sine at half scale through the processor.
Played play (Processor& p, int64_t& t, double seconds)
{
    Played played;
    // Rounded down to whole blocks: 0.05 s is 2400 samples, which gives 9 blocks of 256.
    const int blocks = (int) (seconds * kRate) / kBlock;
    // 0.04 s is 1920 samples, so the last 7 blocks are measured. A shorter run makes the lower
    // bound negative and all its blocks count.
    const int lastBlocks = (int) (0.04 * kRate) / kBlock;
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    double sum = 0.0;
    int summed = 0;
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < kBlock; ++i, ++t)
        {
            const auto s =
                (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) t / kRate));
            buffer.setSample (0, i, s);
            buffer.setSample (1, i, s);
        }
        p.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i)
            {
                const float v = buffer.getSample (c, i);
                // Once false it stays false, so one NaN or infinity anywhere in the run is
                // reported.
                played.finite = played.finite && std::isfinite (v);
                if (b >= blocks - lastBlocks)
                {
                    sum += (double) v * v;
                    ++summed;
                }
            }
    }
    // The lower bound of 1 avoids dividing by zero when the duration is shorter than one block.
    played.lastRms = std::sqrt (sum / std::max (summed, 1));
    return played;
}
} // namespace

TEST (ParameterHandOver, FiniteValuesConvertAsTheEngineExpects)
{
    // Written straight into the value cells, as the hand-over reads them: out-of-range values
    // are converted, not refused.
    struct Case
    {
        const char* id;
        float value;
        float received;
    };
    // Frequencies clamp to 20 and 20000, and the integer choices round and then clamp, so 7.6
    // becomes 3 and 2.5 becomes 3. drive_mode counts as tube only when it rounds to 1, hence 2.0
    // gives 0. The continuous values in the remaining rows pass through unchanged, even outside
    // their range.
    const Case cases[] = {
        { "drive_freq", 25000.0f, 20000.0f }, { "drive_freq", 5.0f, 20.0f }, { "drive_freq", 1234.5f, 1234.5f },
        { "drive_band", 7.6f, 3.0f },         { "drive_band", -2.0f, 0.0f }, { "drive_band", 1.4f, 1.0f },
        { "char_order", 9.0f, 5.0f },         { "char_order", -1.0f, 0.0f }, { "char_order", 2.5f, 3.0f },
        { "drive_mode", 1.4f, 1.0f },         { "drive_mode", 2.0f, 0.0f },  { "drive_slope", 0.6f, 1.0f },
        { "drive_slope", -3.0f, 0.0f },       { "drive", 1.5f, 1.5f },       { "nimbra", -0.5f, -0.5f },
        { "input_gain", 1.2f, 1.2f },         { "wow_rate", 9.0f, 9.0f },    { "hiss", 2.0f, 2.0f },
    };
    for (const auto& c : cases)
    {
        Processor p;
        p.prepareToPlay (kRate, kBlock);
        cellOf (p, c.id).store (c.value);
        int64_t t = 0;
        // Exactly one block, enough for the hand-over to run once.
        play (p, t, (double) kBlock / kRate);
        for (const auto& parameter : kAudioParameters)
        {
            if (std::string (parameter.id) == c.id)
            {
                // Compared exactly, since the stored value never went through normalisation.
                EXPECT_EQ (parameter.received (p), c.received) << c.id << " = " << c.value;
            }
        }
    }
}

TEST (ParameterHandOver, NonFiniteValuesCountAsTheDefaultWhileASinePlays)
{
    // Each sounding parameter in turn: a finite value, then NaN, +inf or -inf, then another
    // finite value. The parameters keep a number whatever they are handed, so the non-finite
    // value is also written into the value cell, which is what the hand-over reads: the
    // hand-over is the last guard should a cell ever hold one.
    const float nonFinite[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity() };
    // One processor serves all 42 combinations, so damage left in the engine by one bad value
    // would also show in the later ones.
    Processor p;
    p.prepareToPlay (kRate, kBlock);
    int64_t t = 0;
    play (p, t, 0.2);

    for (const auto& parameter : kAudioParameters)
        for (float bad : nonFinite)
        {
            const std::string what = std::string (parameter.id) + " = " + std::to_string (bad);
            set (p, parameter.id, parameter.before);
            play (p, t, 0.05);
            // Confirms that the engine has left the default; otherwise the later check for the
            // default could pass without any fallback.
            ASSERT_NEAR (parameter.received (p), parameter.before, 1e-4f) << what;

            auto& cell = cellOf (p, parameter.id);
            p.parameters.getParameter (parameter.id)->setValueNotifyingHost (bad);
            // Done after the host's route, which might write a finite number to the cell and undo
            // an earlier store.
            if (std::isfinite (cell.load()))
                cell.store (bad);
            ASSERT_FALSE (std::isfinite (cell.load())) << what;

            const auto during = play (p, t, 0.1);
            EXPECT_TRUE (during.finite) << what;
            // The sine going in has an RMS of about 0.35, so 0.01 only rules out near silence and
            // allows for whatever level the settings give.
            EXPECT_GT (during.lastRms, 0.01) << what << ": not silent";
            // Exact, because the fallback must be the default itself and not the last finite
            // value.
            EXPECT_EQ (parameter.received (p), parameter.tableDefault) << what;

            set (p, parameter.id, parameter.after);
            const auto after = play (p, t, 0.1);
            EXPECT_TRUE (after.finite) << what;
            EXPECT_GT (after.lastRms, 0.01) << what << ": not silent";
            EXPECT_NEAR (parameter.received (p), parameter.after, 1e-4f) << what << ": the next value takes effect";
        }
}
