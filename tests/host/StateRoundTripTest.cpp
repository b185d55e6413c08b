/*
 * Checks that the plug-in takes back what it saved, working on its own block of XML inside the
 * host's state. Each test runs once per format and builds its own instances, so the tests share
 * nothing. A state is taken from the host, WrappedState::extract() fills inner with the plug-in's
 * block, the XML is edited, and replacedBy() puts it back for loading; extract() has to succeed
 * before inner is read. One test loads into a second instance and compares, the other loads a
 * damaged block into the same instance and expects no change.
 */
#include <gtest/gtest.h>

#include "HostedPlugin.h"
#include "WrappedState.h"

#include <cstring>
#include <map>

using hosttest::Format;
using hosttest::HostedPlugin;
using hosttest::WrappedState;

// Saves a hosted instance's state, loads it into a fresh instance and compares, through the built
// VST3 and LV2 binaries. The MIDI mappings cannot be learned from the host side, so the test
// writes them into the plug-in's own block inside the host's state, as a saved project would
// carry them.
namespace
{
class StateRoundTrip : public ::testing::TestWithParam<Format>
{
};

// Matches the name the host shows, not the id in the saved XML, and takes the first hit; null when
// nothing matches.
juce::AudioProcessorParameter* parameterNamed (HostedPlugin& plugin, const juce::String& name)
{
    for (auto* p : plugin.ownParameters())
        if (p->getName (100) == name)
            return p;
    return nullptr;
}

juce::MemoryBlock hostStateOf (HostedPlugin& plugin)
{
    juce::MemoryBlock block;
    plugin.instance->getStateInformation (block);
    return block;
}

// Keyed by id, so two blocks compare equal whatever the order of their PARAM elements; values stay
// text, so the comparison is exact. A repeated id keeps its last value.
std::map<juce::String, juce::String> paramValues (const juce::XmlElement& root)
{
    std::map<juce::String, juce::String> values;
    for (auto* child : root.getChildWithTagNameIterator ("PARAM"))
        values[child->getStringAttribute ("id")] = child->getStringAttribute ("value");
    return values;
}
} // namespace

TEST_P (StateRoundTrip, ParametersMappingsAndSettingsComeBackInAFreshInstance)
{
    const auto format = GetParam();

    HostedPlugin source (format);
    ASSERT_NE (source.instance, nullptr) << source.error;

    // Normalised 0..1 values under the host's parameter names; the same map drives the setting
    // here and the comparison after the load.
    const std::map<juce::String, float> settings = {
        { "Drive", 0.8f },
        { "Nimbra", 0.25f },
        { "Hiss", 0.5f },
        { "Drive Band", 1.0f / 3.0f },
        { "Drive Freq", 0.3f },
        { "Input", 0.6f },
        { "Character Order", 0.6f },
        { "Gate", 0.4f },
        { "Filter Path", 1.0f },
        { "Wow Rnd", 0.125f },
    };
    for (const auto& [name, value] : settings)
    {
        auto* parameter = parameterNamed (source, name);
        ASSERT_NE (parameter, nullptr) << name;
        parameter->setValueNotifyingHost (value);
    }
    // Parameter changes reach a hosted plug-in along with its audio blocks, so the state is taken
    // after some have run.
    source.runBlocks (2);

    WrappedState saved{ format, hostStateOf (source), {} };
    ASSERT_TRUE (saved.extract()) << "the plug-in's block was not found in the host's state";
    auto sourceXml = juce::AudioProcessor::getXmlFromBinary (saved.inner.getData(), (int) saved.inner.getSize());
    ASSERT_NE (sourceXml, nullptr);
    EXPECT_EQ (sourceXml->getTagName(), "NimbraVeskMiniParameters");

    // The host's settings reached the plug-in (both knobs run 0..1 linearly in either format).
    ASSERT_NE (sourceXml->getChildByAttribute ("id", "drive"), nullptr);
    EXPECT_NEAR (sourceXml->getChildByAttribute ("id", "drive")->getDoubleAttribute ("value"), 0.8, 1.0e-3);
    EXPECT_NEAR (sourceXml->getChildByAttribute ("id", "hiss")->getDoubleAttribute ("value"), 0.5, 1.0e-3);

    // Mappings and settings as a project saved with them would hold.
    sourceXml->setAttribute ("editorWidth", 420);
    sourceXml->setAttribute ("editorHeight", 539);
    auto* mappings = sourceXml->getChildByName ("MidiMappings");
    ASSERT_NE (mappings, nullptr);
    // New children are appended, so the indexes 0 and 1 used here hold only while the fresh
    // instance's element starts empty. Controller 74 goes in before 1; the checks at the end
    // expect them the other way round.
    mappings->createNewChildElement ("Map")->setAttribute ("cc", 74);
    mappings->getChildElement (0)->setAttribute ("param", "drive");
    mappings->createNewChildElement ("Map")->setAttribute ("cc", 1);
    mappings->getChildElement (1)->setAttribute ("param", "hiss");
    juce::MemoryBlock injected;
    juce::AudioProcessor::copyXmlToBinary (*sourceXml, injected);

    HostedPlugin target (format);
    ASSERT_NE (target.instance, nullptr) << target.error;
    target.instance->setStateInformation (saved.replacedBy (injected).getData(),
                                          (int) saved.replacedBy (injected).getSize());
    target.runBlocks (2);

    // The host sees the same parameter values.
    for (const auto& [name, value] : settings)
    {
        auto* before = parameterNamed (source, name);
        auto* after = parameterNamed (target, name);
        ASSERT_NE (after, nullptr) << name;
        // Compared with what the source reports, not with the number in settings, so a parameter
        // that rounds to a step passes as long as both instances round alike.
        EXPECT_NEAR (after->getValue(), before->getValue(), 1.0e-3f) << name;
    }

    // And the restored plug-in saves the same values, settings and mappings it was given.
    WrappedState restored{ format, hostStateOf (target), {} };
    ASSERT_TRUE (restored.extract());
    auto targetXml = juce::AudioProcessor::getXmlFromBinary (restored.inner.getData(), (int) restored.inner.getSize());
    ASSERT_NE (targetXml, nullptr);
    EXPECT_EQ (paramValues (*targetXml), paramValues (*sourceXml));
    EXPECT_EQ (targetXml->getIntAttribute ("editorWidth"), 420);
    EXPECT_EQ (targetXml->getIntAttribute ("editorHeight"), 539);
    // Read as text because a missing attribute would give an empty string and fail, while
    // getIntAttribute() would turn it into 0 and hide the loss.
    EXPECT_EQ (targetXml->getStringAttribute ("autoGainEnabled"), "0");

    // Picks the last child, so the position of the mappings in the block is checked too.
    auto* restoredMappings = targetXml->getChildElement (targetXml->getNumChildElements() - 1);
    ASSERT_EQ (restoredMappings->getTagName(), "MidiMappings");
    ASSERT_EQ (restoredMappings->getNumChildElements(), 2);
    // Ascending by controller, 1 then 74, though they were written as 74 then 1.
    EXPECT_EQ (restoredMappings->getChildElement (0)->getIntAttribute ("cc"), 1);
    EXPECT_EQ (restoredMappings->getChildElement (0)->getStringAttribute ("param"), "hiss");
    EXPECT_EQ (restoredMappings->getChildElement (1)->getIntAttribute ("cc"), 74);
    EXPECT_EQ (restoredMappings->getChildElement (1)->getStringAttribute ("param"), "drive");
}

TEST_P (StateRoundTrip, AnUnreadableBlockLeavesTheInstanceAsItWas)
{
    const auto format = GetParam();
    HostedPlugin plugin (format);
    ASSERT_NE (plugin.instance, nullptr) << plugin.error;
    plugin.runBlocks (1);

    // Give the instance a mapping and a window size, which only the plug-in's own block carries.
    WrappedState fresh{ format, hostStateOf (plugin), {} };
    ASSERT_TRUE (fresh.extract());
    auto xml = juce::AudioProcessor::getXmlFromBinary (fresh.inner.getData(), (int) fresh.inner.getSize());
    ASSERT_NE (xml, nullptr);
    xml->setAttribute ("editorWidth", 500);
    auto* map = xml->getChildByName ("MidiMappings")->createNewChildElement ("Map");
    map->setAttribute ("cc", 5);
    map->setAttribute ("param", "nimbra");
    juce::MemoryBlock mapped;
    juce::AudioProcessor::copyXmlToBinary (*xml, mapped);
    const auto mappedHostState = fresh.replacedBy (mapped);
    // The good load comes first: without a state of its own in place, a reset to defaults by the
    // damaged block would go unnoticed.
    plugin.instance->setStateInformation (mappedHostState.getData(), (int) mappedHostState.getSize());
    plugin.runBlocks (1);

    // Now the plug-in's block without its magic, inside an otherwise valid host state.
    WrappedState saved{ format, hostStateOf (plugin), {} };
    ASSERT_TRUE (saved.extract());
    juce::MemoryBlock corrupt (saved.inner);
    // getXmlFromBinary() rejects a block whose leading magic number is wrong. One byte of a copy
    // changes, so the length still fits the wrapper around it.
    static_cast<char*> (corrupt.getData())[0] = 'X';
    const auto corruptHostState = saved.replacedBy (corrupt);
    plugin.instance->setStateInformation (corruptHostState.getData(), (int) corruptHostState.getSize());
    plugin.runBlocks (1);

    WrappedState after{ format, hostStateOf (plugin), {} };
    ASSERT_TRUE (after.extract());
    auto afterXml = juce::AudioProcessor::getXmlFromBinary (after.inner.getData(), (int) after.inner.getSize());
    ASSERT_NE (afterXml, nullptr);
    EXPECT_EQ (afterXml->getIntAttribute ("editorWidth"), 500);
    auto* mappings = afterXml->getChildByName ("MidiMappings");
    ASSERT_NE (mappings, nullptr);
    // Exactly one mapping: none would mean the failed load cleared them, two that it added to
    // them.
    ASSERT_EQ (mappings->getNumChildElements(), 1);
    EXPECT_EQ (mappings->getChildElement (0)->getIntAttribute ("cc"), 5);
    EXPECT_EQ (mappings->getChildElement (0)->getStringAttribute ("param"), "nimbra");
}

INSTANTIATE_TEST_SUITE_P (Formats, StateRoundTrip, ::testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& info) { return std::string (hosttest::formatName (info.param)); });
