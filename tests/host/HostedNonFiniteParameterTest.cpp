#include <gtest/gtest.h>

#include "HostedPlugin.h"
#include "WrappedState.h"
#include "../support/Waiting.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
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
    bool gain;           // at 0 the gain law gives silence
    float before, after; // normalised values, away from the default and from the ends
};

const SoundingParameter kSoundingParameters[] = {
    { "Input", true, 0.6f, 0.7f },
    { "Output", true, 0.6f, 0.7f },
    { "Drive", false, 0.7f, 0.5f },
    { "Drive Mode", false, 1.0f, 1.0f },
    { "Drive Band", false, 2.0f / 3.0f, 1.0f / 3.0f },
    { "Drive Freq", false, 0.7f, 0.35f },
    { "Drive Slope", false, 1.0f, 1.0f },
    { "Nimbra", false, 0.9f, 0.3f },
    { "Derez", false, 0.5f, 0.25f },
    { "Character Order", false, 0.4f, 0.8f },
    { "Hiss", false, 0.3f, 0.6f },
    { "Saturation", false, 0.4f, 0.7f },
    { "Wow Rate", false, 0.8f, 0.6f },
    { "Wow Rnd", false, 0.8f, 0.5f },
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

// A transport that is always rolling. While it rolls, JUCE's VST3 wrapper hands a host's value to
// the parameter only from the audio callback, so each value the host sends arrives there once.
struct Rolling : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo position;
        position.setIsPlaying (true);
        return position;
    }
};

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
    Rolling transport;
    std::vector<std::unique_ptr<HostedPlugin>> plugins;
    const Format format;
    int64_t t = 0;

    Rig (Format formatIn, int count)
        : format (formatIn)
    {
        for (int i = 0; i < count; ++i)
        {
            plugins.push_back (std::make_unique<HostedPlugin> (format, kRate, kBlock));
            if (plugins.back()->instance != nullptr)
                plugins.back()->instance->setPlayHead (&transport);
        }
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

    // VST3: waits until the plug-in has told the host of the first instance the value it kept in
    // place of what the host sent. It does so from its own message thread, and JUCE's VST3 host
    // hands what it is told back to the plug-in: a value the test set while that telling was on
    // its way would be overtaken by it. (JUCE's LV2 host hands nothing back.)
    bool awaitKeptValueTold (const char* name)
    {
        auto* parameter = byName (*plugins[0], name);
        if (format == Format::lv2)
            return parameter != nullptr;
        return parameter != nullptr && testsupport::pumpUntil ([&] { return std::isfinite (parameter->getValue()); });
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
        // 0: given NaN, +inf and -inf; 1: given what they should amount to.
        Rig rig (GetParam(), 2);
        ASSERT_TRUE (rig.loaded()) << rig.plugins[0]->error;
        for (int which = 0; which < 2; ++which)
            rig.set (which, "Nimbra", 0.9f); // above 0.8, so that hiss sounds too
        rig.play();

        struct Step
        {
            float value;
            float amountsTo; // normalised, as the plug-in reads it
            const char* name;
        };
        // Not a number leaves the parameter where it was; an infinite normalised value is
        // clamped to an end of the range.
        const Step steps[] = {
            { nan, parameter.before, "NaN" },
            { infinity, 1.0f, "+inf" },
            { -infinity, 0.0f, "-inf" },
        };

        for (const auto& step : steps)
        {
            const std::string what =
                std::string (parameter.name) + " = " + step.name + " in the " + hosttest::formatName (GetParam());
            for (int which = 0; which < 2; ++which)
                rig.set (which, parameter.name, parameter.before);
            rig.play();

            rig.set (0, parameter.name, step.value);
            rig.set (1, parameter.name, step.amountsTo);
            const auto during = rig.play();
            ASSERT_TRUE (rig.awaitKeptValueTold (parameter.name)) << what;
            EXPECT_TRUE (during[0].finite) << what;
            EXPECT_LE (largestDifference (during[0], during[1]), 1e-6) << what;
            // A gain clamped to its lowest value is silence by the gain law; anything else sounds.
            if (!(parameter.gain && step.amountsTo == 0.0f))
            {
                EXPECT_GT (during[0].lastRms, 0.01) << what << ": not silent";
            }

            for (int which = 0; which < 2; ++which)
                rig.set (which, parameter.name, parameter.after);
            const auto after = rig.play();
            EXPECT_TRUE (after[0].finite) << what;
            EXPECT_GT (after[0].lastRms, 0.01) << what << ": not silent";
            EXPECT_LE (largestDifference (after[0], after[1]), 1e-6) << what << ": the next value takes effect";
        }
    }
}

TEST_P (HostedNonFiniteParameter, TheHostReadsBackTheKeptValueAndTheStateHoldsOnlyNumbers)
{
    // Every one of the plug-in's parameters, set to a value of its own and then handed NaN by the
    // host: the plug-in keeps its value, tells the host (which holds the NaN it sent until then),
    // and saves numbers only.
    HostedPlugin plugin (GetParam());
    ASSERT_NE (plugin.instance, nullptr) << plugin.error;
    const auto parameters = plugin.ownParameters();
    ASSERT_EQ (parameters.size(), 34);

    std::vector<float> kept;
    for (auto* parameter : parameters)
    {
        parameter->setValueNotifyingHost (parameter->getDefaultValue() < 0.5f ? 1.0f : 0.0f);
        kept.push_back (parameter->getValue());
    }
    plugin.runBlocks (2);

    for (auto* parameter : parameters)
        parameter->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE (std::isnan (parameters[0]->getValue())) << "the host holds what it sent";

    // The plug-in answers from its message-thread timer; an LV2 host hears it in the next block.
    const auto allFinite = [&]
    {
        return std::all_of (parameters.begin(), parameters.end(), [] (auto* p) { return std::isfinite (p->getValue()); });
    };
    const bool answered = testsupport::pumpUntil (
        [&]
        {
            plugin.runBlocks (1);
            return allFinite();
        });
    for (auto* parameter : parameters)
        EXPECT_TRUE (std::isfinite (parameter->getValue())) << parameter->getName (100) << ": the host never heard a number back";
    ASSERT_TRUE (answered);
    for (int i = 0; i < parameters.size(); ++i)
        EXPECT_NEAR (parameters[i]->getValue(), kept[(size_t) i], 1e-6f) << parameters[i]->getName (100);

    const auto xml = hosttest::pluginStateXml (GetParam(), *plugin.instance);
    ASSERT_NE (xml, nullptr);
    const auto text = xml->toString().toLowerCase();
    EXPECT_FALSE (text.contains ("nan")) << text;
    EXPECT_FALSE (text.contains ("inf")) << text;
    EXPECT_EQ (xml->getNumChildElements(), 35); // 34 PARAM and the mappings
}

// A VST3 host delivers MIDI controllers as the wrapper's "MIDI CC" parameters. A NaN handed to one
// sends no controller value, so the parameter learned on it stays; an infinity counts as the end
// of the controller's range.
TEST (HostedNonFiniteMidiController, ALearnedParameterIgnoresNaNAndTakesAnInfinityAsTheEnd)
{
    HostedPlugin plugin (Format::vst3);
    ASSERT_NE (plugin.instance, nullptr) << plugin.error;

    // Controller 1 drives Drive and controller 2 Hiss, as a project saved with them would hold.
    hosttest::WrappedState saved{ Format::vst3, {}, {} };
    plugin.instance->getStateInformation (saved.hostState);
    ASSERT_TRUE (saved.extract());
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.inner.getData(), (int) saved.inner.getSize());
    ASSERT_NE (xml, nullptr);
    auto* mappings = xml->getChildByName ("MidiMappings");
    ASSERT_NE (mappings, nullptr);
    for (const auto& [controller, id] : { std::pair<int, const char*> { 1, "drive" }, { 2, "hiss" } })
    {
        auto* map = mappings->createNewChildElement ("Map");
        map->setAttribute ("cc", controller);
        map->setAttribute ("param", id);
    }
    juce::MemoryBlock withMappings;
    juce::AudioProcessor::copyXmlToBinary (*xml, withMappings);
    const auto hostState = saved.replacedBy (withMappings);
    plugin.instance->setStateInformation (hostState.getData(), (int) hostState.getSize());
    plugin.runBlocks (1);

    auto* drive = byName (plugin, "Drive");
    auto* hiss = byName (plugin, "Hiss");
    juce::AudioProcessorParameter* controller1 = nullptr;
    juce::AudioProcessorParameter* controller2 = nullptr;
    for (auto* p : plugin.instance->getParameters())
    {
        if (p->getName (100) == "MIDI CC 0|1")
            controller1 = p;
        if (p->getName (100) == "MIDI CC 0|2")
            controller2 = p;
    }
    ASSERT_TRUE (drive != nullptr && hiss != nullptr && controller1 != nullptr && controller2 != nullptr);

    // The plug-in applies controller values on its message-thread timer and tells the host.
    auto sendAndAwait = [&] (juce::AudioProcessorParameter* controller, float value, juce::AudioProcessorParameter* moved,
                             float expected)
    {
        controller->setValueNotifyingHost (value);
        return testsupport::pumpUntil (
            [&]
            {
                plugin.runBlocks (1);
                return std::abs (moved->getValue() - expected) < 1e-3f;
            });
    };
    ASSERT_TRUE (sendAndAwait (controller1, 0.5f, drive, 64.0f / 127.0f));

    struct Case
    {
        float value;
        float driveAfter;
        const char* name;
    };
    const Case cases[] = {
        { std::numeric_limits<float>::quiet_NaN(), 64.0f / 127.0f, "NaN" },
        { std::numeric_limits<float>::infinity(), 1.0f, "+inf" },
        { -std::numeric_limits<float>::infinity(), 0.0f, "-inf" },
        { 1.0e12f, 1.0f, "1e12" },
    };
    float hissTarget = 0.0f;
    for (const auto& c : cases)
    {
        // Controller 2 moves Hiss afterwards: once Hiss has moved, the plug-in has handled
        // controller 1's value too.
        controller1->setValueNotifyingHost (c.value);
        plugin.runBlocks (1);
        hissTarget = hissTarget == 0.0f ? 1.0f : 0.0f;
        ASSERT_TRUE (sendAndAwait (controller2, hissTarget, hiss, hissTarget)) << c.name;
        plugin.runBlocks (1);
        EXPECT_NEAR (drive->getValue(), c.driveAfter, 1e-3f) << c.name;
    }
}

// The VST3 wrapper's own "Bypass" and its "MIDI CC" stand-ins follow the plug-in's rule: NaN leaves
// the value where it was, an infinity or a value beyond 0..1 goes to the nearer end, and the host
// reads back the value kept, not what it sent. Bypass takes effect as kept: a bypassed instance
// passes a sine unchanged, which the plug-in at its defaults does not.
TEST (HostedNonFiniteWrapperParameter, BypassAndTheControllerStandInsKeepFiniteValuesTheHostReadsBack)
{
    HostedPlugin plugin (Format::vst3);
    ASSERT_NE (plugin.instance, nullptr) << plugin.error;

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* parameter;
        float before, sent, kept;
        const char* name;
    };
    const Case cases[] = {
        { "Bypass", 1.0f, nan, 1.0f, "NaN" },
        { "Bypass", 0.0f, nan, 0.0f, "NaN" },
        { "Bypass", 0.0f, infinity, 1.0f, "+inf" },
        { "Bypass", 1.0f, -infinity, 0.0f, "-inf" },
        { "Bypass", 0.0f, 2.0f, 1.0f, "2" },
        { "Bypass", 1.0f, -0.5f, 0.0f, "-0.5" },
        { "MIDI CC 0|74", 0.5f, nan, 0.5f, "NaN" },
        { "MIDI CC 0|74", 0.5f, infinity, 1.0f, "+inf" },
        { "MIDI CC 0|74", 0.5f, -infinity, 0.0f, "-inf" },
        { "MIDI CC 0|74", 0.5f, 1.5f, 1.0f, "1.5" },
        { "MIDI CC 0|74", 0.5f, -2.0f, 0.0f, "-2" },
    };

    auto named = [&] (const char* name) -> juce::AudioProcessorParameter*
    {
        for (auto* p : plugin.instance->getParameters())
            if (p->getName (100) == name)
                return p;
        return nullptr;
    };
    // Whether a block of a sine comes out as it went in.
    int64_t t = 0;
    auto passesUnchanged = [&]
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int i = 0; i < 512; ++i, ++t)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, (float) (0.5 * std::sin (0.05 * (double) t)));
        juce::AudioBuffer<float> input (buffer);
        plugin.instance->processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                if (buffer.getSample (c, i) != input.getSample (c, i))
                    return false;
        return true;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.parameter) + " = " + c.name + " after " + std::to_string (c.before));
        auto* parameter = named (c.parameter);
        ASSERT_NE (parameter, nullptr);

        parameter->setValueNotifyingHost (c.before);
        plugin.runBlocks (2);
        ASSERT_EQ (parameter->getValue(), c.before);

        parameter->setValueNotifyingHost (c.sent);
        const bool answered = testsupport::pumpUntil (
            [&]
            {
                plugin.runBlocks (1);
                const auto value = parameter->getValue();
                return value >= 0.0f && value <= 1.0f; // false for NaN
            });
        ASSERT_TRUE (answered) << "the host reads " << parameter->getValue();
        EXPECT_EQ (parameter->getValue(), c.kept);

        if (std::string (c.parameter) == "Bypass")
        {
            passesUnchanged(); // the block that takes the change
            EXPECT_EQ (passesUnchanged(), c.kept == 1.0f) << "bypassed as kept";
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedNonFiniteParameter, ::testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& info) { return std::string (hosttest::formatName (info.param)); });
