#include <gtest/gtest.h>

#include "HostedPlugin.h"

#include <cmath>

using hosttest::Format;
using hosttest::HostedPlugin;

namespace
{
const char* const kExpectedNames[34] = {
    "Mix",       "Dimension",  "Expanse",   "Timbre",     "Ascend",      "Descend",      "Drive",
    "Nimbra",    "Shimmer",    "Input",     "Output",     "Mod Depth",   "Mod Rate",     "Diffusion",
    "Damping",   "HPF",        "LPF",       "Early Mod",  "Ducking",     "Tilt EQ",      "Hiss",
    "Saturation", "Gate",      "Wow Rate",  "Wow Rnd",    "Filter Path", "Nimbra Path",  "Shimmer Path",
    "Derez",     "Character Order", "Drive Mode", "Drive Band", "Drive Freq", "Drive Slope",
};

class PluginHost : public ::testing::TestWithParam<Format>
{
};
} // namespace

TEST_P (PluginHost, LoadsWithItsIdentityAndStereoBuses)
{
    HostedPlugin plugin (GetParam());
    ASSERT_NE (plugin.instance, nullptr) << plugin.error;

    EXPECT_EQ (plugin.instance->getName(), "THE NIMBRA v1.5");
    EXPECT_EQ (plugin.description->manufacturerName, "Mirel Tarn");
    if (GetParam() == Format::vst3)
        EXPECT_EQ (plugin.description->version, "1.5.0"); // JUCE's LV2 hosting reads no version
    EXPECT_EQ (plugin.instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ (plugin.instance->getTotalNumOutputChannels(), 2);
    EXPECT_EQ (plugin.instance->getLatencySamples(), 0);
}

TEST_P (PluginHost, ShowsTheThirtyFourParametersWithEightAutomatable)
{
    HostedPlugin plugin (GetParam());
    ASSERT_NE (plugin.instance, nullptr) << plugin.error;

    const auto own = plugin.ownParameters();
    ASSERT_EQ (own.size(), 34);

    juce::StringArray names, automatable;
    for (auto* p : own)
    {
        names.add (p->getName (100));
        if (p->isAutomatable())
            automatable.add (p->getName (100));
    }

    if (GetParam() == Format::vst3)
    {
        // VST3 keeps the plug-in's own order.
        for (int i = 0; i < 34; ++i)
            EXPECT_EQ (names[i], kExpectedNames[i]) << "index " << i;
    }
    else
    {
        // JUCE's LV2 hosting lists the ports in its own order: compare as sets.
        for (auto* expected : kExpectedNames)
            EXPECT_TRUE (names.contains (expected)) << expected;
    }

    automatable.sort (true);
    const juce::StringArray expectedAutomatable { "Derez", "Drive", "Drive Band", "Drive Freq",
                                                  "Drive Mode", "Hiss", "Nimbra", "Wow Rnd" };
    // LV2 has no notion of a non-automatable control port, so only VST3 can show the flag.
    if (GetParam() == Format::vst3)
        EXPECT_EQ (automatable, expectedAutomatable);
}

TEST_P (PluginHost, ProcessesABlockToFiniteAudio)
{
    HostedPlugin plugin (GetParam());
    ASSERT_NE (plugin.instance, nullptr) << plugin.error;

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    double energy = 0.0;
    for (int block = 0; block < 20; ++block)
    {
        for (int i = 0; i < 512; ++i)
        {
            const float s = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * (block * 512 + i) / 48000.0);
            buffer.setSample (0, i, s);
            buffer.setSample (1, i, s);
        }
        plugin.instance->processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
            {
                const float v = buffer.getSample (c, i);
                ASSERT_TRUE (std::isfinite (v));
                energy += (double) v * v;
            }
    }
    EXPECT_GT (energy, 1.0) << "a loud sine should come out audible";
}

INSTANTIATE_TEST_SUITE_P (Formats, PluginHost, ::testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& info) { return std::string (hosttest::formatName (info.param)); });
