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

// The id a VST3 host knows a parameter by.
juce::uint32 idOf (juce::AudioProcessorParameter* parameter)
{
    const auto& hosted = dynamic_cast<juce::HostedAudioProcessorParameter&> (*parameter);
    return (juce::uint32) hosted.getParameterID().getLargeIntValue();
}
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

// A VST3 host lists the plug-in's 34 parameters, the wrapper's "Bypass" and one "MIDI CC" stand-in
// per controller number (with aftertouch and pitch bend: 130), through which it hands over a
// controller from any channel. Hosts store automation and controller assignments by these ids, so
// they are those that sessions saved with earlier versions hold.
TEST (PluginHostVst3, ListsTheParametersBypassAndOneStandInPerControllerUnderTheirSavedIds)
{
    // The ids of the 34 parameters in order (JUCE's hash of each id text), then Bypass's ('byps').
    const juce::uint32 kSavedIds[35] = {
        108124,     1052470630, 838006492,  1273812605, 738798794,  1556853930, 95852938,   1102037695, 2061464833,
        1386281684, 1322673149, 2105674566, 1523085309, 1317489605, 1437187330, 195904953,  724695349,  687440934,
        1914230990, 833079662,  3202849,    1916992466, 3165387,    167789696,  1529433608, 1257421964, 1261844901,
        648388771,  95473798,   1199187237, 577486648,  577145802,  577281037,  727679670,  1652125811,
    };

    HostedPlugin plugin (Format::vst3);
    ASSERT_NE (plugin.instance, nullptr) << plugin.error;
    const auto& parameters = plugin.instance->getParameters();
    ASSERT_EQ (parameters.size(), 34 + 1 + 130);

    for (int i = 0; i < 34; ++i)
    {
        EXPECT_EQ (parameters[i]->getName (100), kExpectedNames[i]);
        EXPECT_EQ (idOf (parameters[i]), kSavedIds[i]) << kExpectedNames[i];
    }
    EXPECT_EQ (parameters[34]->getName (100), "Bypass");
    EXPECT_EQ (idOf (parameters[34]), kSavedIds[34]);
    for (int n = 0; n < 130; ++n)
    {
        EXPECT_EQ (parameters[35 + n]->getName (100), "MIDI CC 0|" + juce::String (n));
        EXPECT_EQ (idOf (parameters[35 + n]), 0x6d636d00u + (juce::uint32) n); // 'mdm' and the number
        EXPECT_FALSE (parameters[35 + n]->isAutomatable());
    }
}
