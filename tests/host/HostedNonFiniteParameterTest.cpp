#include <gtest/gtest.h>

#include "HostedPlugin.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using hosttest::Format;
using hosttest::HostedPlugin;

// A host, an automation lane or a modulator may hand the plug-in a value that is not a number.
// Through the built binaries, each of the 14 parameters that reach the sound is set to NaN, +inf
// and -inf in turn while a sine plays, and the outcome is compared with instances that were given
// the value the plug-in should have worked with instead.
namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kBlocksPerPhase = 10;

struct SoundingParameter
{
    const char* name;
    bool choice;         // a choice parameter rounds a NaN to its first entry before the plug-in reads it
    bool gain;           // at 0 the gain law gives silence
    float before, after; // normalised values, away from the default and from the ends
};

const SoundingParameter kSoundingParameters[] = {
    { "Input", false, true, 0.6f, 0.7f },
    { "Output", false, true, 0.6f, 0.7f },
    { "Drive", false, false, 0.7f, 0.5f },
    { "Drive Mode", true, false, 1.0f, 1.0f },
    { "Drive Band", true, false, 2.0f / 3.0f, 1.0f / 3.0f },
    { "Drive Freq", false, false, 0.7f, 0.35f },
    { "Drive Slope", true, false, 1.0f, 1.0f },
    { "Nimbra", false, false, 0.9f, 0.3f },
    { "Derez", false, false, 0.5f, 0.25f },
    { "Character Order", true, false, 0.4f, 0.8f },
    { "Hiss", false, false, 0.3f, 0.6f },
    { "Saturation", false, false, 0.4f, 0.7f },
    { "Wow Rate", false, false, 0.8f, 0.6f },
    { "Wow Rnd", false, false, 0.8f, 0.5f },
};

juce::AudioProcessorParameter* byName (HostedPlugin& plugin, const juce::String& name)
{
    for (auto* p : plugin.ownParameters())
        if (p->getName (100) == name)
            return p;
    return nullptr;
}

struct Phase
{
    std::vector<float> out; // left and right interleaved
    bool finite = true;
    double lastRms = 0.0; // over the phase's last four blocks
};

// Plays one phase of a 1 kHz sine at half scale.
Phase play (HostedPlugin& plugin, int64_t& t)
{
    Phase phase;
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    double sum = 0.0;
    for (int b = 0; b < kBlocksPerPhase; ++b)
    {
        for (int i = 0; i < kBlock; ++i, ++t)
        {
            const auto s =
                (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) t / kRate));
            buffer.setSample (0, i, s);
            buffer.setSample (1, i, s);
        }
        plugin.instance->processBlock (buffer, midi);
        for (int i = 0; i < kBlock; ++i)
            for (int c = 0; c < 2; ++c)
            {
                const float v = buffer.getSample (c, i);
                phase.out.push_back (v);
                phase.finite = phase.finite && std::isfinite (v);
                if (b >= kBlocksPerPhase - 4)
                    sum += (double) v * v;
            }
    }
    phase.lastRms = std::sqrt (sum / (4.0 * kBlock * 2.0));
    return phase;
}

double largestDifference (const Phase& a, const Phase& b)
{
    double largest = 0.0;
    for (size_t i = 0; i < a.out.size(); ++i)
        largest = std::max (largest, (double) std::abs (a.out[i] - b.out[i]));
    return largest;
}

// Instances run side by side in step: one is given the non-finite values, the others what it
// should amount to.
struct Rig
{
    std::vector<std::unique_ptr<HostedPlugin>> plugins;
    int64_t t = 0;

    Rig (Format format, int count)
    {
        for (int i = 0; i < count; ++i)
            plugins.push_back (std::make_unique<HostedPlugin> (format, kRate, kBlock));
    }

    bool loaded() const
    {
        return std::all_of (plugins.begin(), plugins.end(), [] (const auto& p) { return p->instance != nullptr; });
    }

    void set (int which, const char* name, float normalised)
    {
        auto* p = byName (*plugins[(size_t) which], name);
        ASSERT_NE (p, nullptr) << name;
        p->setValueNotifyingHost (normalised);
    }

    std::vector<Phase> play()
    {
        std::vector<Phase> phases;
        for (auto& plugin : plugins)
        {
            int64_t start = t;
            phases.push_back (::play (*plugin, start));
        }
        t += (int64_t) kBlocksPerPhase * kBlock;
        return phases;
    }
};

class HostedNonFiniteParameter : public ::testing::TestWithParam<Format>
{
};
} // namespace

TEST_P (HostedNonFiniteParameter, EachSoundingParameterSurvivesNaNAndInfinityWhileASinePlays)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();

    for (const auto& parameter : kSoundingParameters)
    {
        // 0: given NaN, +inf and -inf; 1: given what they should amount to; 2: given nothing in
        // their place, to show that the NaN reached the plug-in and changed what it does.
        Rig rig (GetParam(), 3);
        ASSERT_TRUE (rig.loaded()) << rig.plugins[0]->error;
        for (int which = 0; which < 3; ++which)
            rig.set (which, "Nimbra", 0.9f); // above 0.8, so that hiss sounds too
        rig.play();

        struct Step
        {
            float value;
            float amountsTo; // normalised, as the plug-in reads it
            const char* name;
        };
        // Not a number counts as the default; a float parameter passes NaN on to the plug-in,
        // a choice parameter rounds it to its first entry first. An infinite normalised value
        // is clamped to an end of the range before the plug-in sees it.
        auto* reference = byName (*rig.plugins[1], parameter.name);
        ASSERT_NE (reference, nullptr) << parameter.name;
        const Step steps[] = {
            { nan, parameter.choice ? 0.0f : reference->getDefaultValue(), "NaN" },
            { infinity, 1.0f, "+inf" },
            { -infinity, 0.0f, "-inf" },
        };

        for (const auto& step : steps)
        {
            const std::string what =
                std::string (parameter.name) + " = " + step.name + " in the " + hosttest::formatName (GetParam());
            for (int which = 0; which < 3; ++which)
                rig.set (which, parameter.name, parameter.before);
            rig.play();

            rig.set (0, parameter.name, step.value);
            rig.set (1, parameter.name, step.amountsTo);
            const auto during = rig.play();
            EXPECT_TRUE (during[0].finite) << what;
            EXPECT_LE (largestDifference (during[0], during[1]), 1e-6) << what;
            if (std::isnan (step.value))
            {
                EXPECT_GT (largestDifference (during[0], during[2]), 1e-4) << what << ": the value reached the plug-in";
            }
            // A gain clamped to its lowest value is silence by the gain law; anything else sounds.
            if (!(parameter.gain && step.amountsTo == 0.0f))
            {
                EXPECT_GT (during[0].lastRms, 0.01) << what << ": not silent";
            }

            for (int which = 0; which < 3; ++which)
                rig.set (which, parameter.name, parameter.after);
            const auto after = rig.play();
            EXPECT_TRUE (after[0].finite) << what;
            EXPECT_GT (after[0].lastRms, 0.01) << what << ": not silent";
            EXPECT_LE (largestDifference (after[0], after[1]), 1e-6) << what << ": the next value takes effect";
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedNonFiniteParameter, ::testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& info) { return std::string (hosttest::formatName (info.param)); });
