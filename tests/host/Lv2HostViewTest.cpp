#include <gtest/gtest.h>

#include "HostedPlugin.h"

#include <cstring>

using hosttest::Format;
using hosttest::HostedPlugin;

// What an LV2 host knows of the plug-in comes only from the bundle's Turtle and from the values
// the plug-in sends it. These tests look through JUCE's LV2 hosting, which builds its menus from
// the Turtle's scale points and keeps its own copy of every value.
namespace
{
// The hosted parameter's id is the LV2 property URI, which ends in ":" and the plug-in's id.
juce::String idOf (juce::AudioProcessorParameter& parameter)
{
    auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (&parameter);
    return hosted == nullptr ? juce::String() : hosted->getParameterID().fromLastOccurrenceOf (":", false, false);
}

juce::AudioProcessorParameter* byId (HostedPlugin& plugin, const juce::String& id)
{
    for (auto* p : plugin.ownParameters())
        if (idOf (*p) == id)
            return p;
    return nullptr;
}

// The plug-in's own state inside the host's: one base64 literal of the Turtle text.
std::unique_ptr<juce::XmlElement> pluginStateIn (const juce::MemoryBlock& hostState)
{
    for (auto token : juce::StringArray::fromTokens (hostState.toString(), " \t\r\n;,", "\""))
    {
        juce::MemoryBlock decoded;
        if (decoded.fromBase64Encoding (token.unquoted()) && decoded.getSize() > 9
            && std::memcmp (decoded.getData(), "VC2!", 4) == 0)
            return juce::AudioProcessor::getXmlFromBinary (decoded.getData(), (int) decoded.getSize());
    }
    return nullptr;
}

// Where the host should hold a saved value: a choice or switch by its entry's text, anything
// else by its number in the parameter's own units.
float hostValueFor (juce::AudioProcessorParameter& parameter, const juce::String& savedValue)
{
    const auto entries = parameter.getAllValueStrings();
    if (parameter.isDiscrete() && !entries.isEmpty())
        return parameter.getValueForText (entries[savedValue.getIntValue()]);
    return parameter.getValueForText (savedValue);
}

struct ChoiceCase
{
    const char* id;
    juce::StringArray texts;
};
} // namespace

TEST (Lv2HostView, ChoiceMenusOfferEveryEntryAtItsIndex)
{
    HostedPlugin plugin (Format::lv2);
    ASSERT_NE (plugin.instance, nullptr) << plugin.error;

    const ChoiceCase cases[] = {
        { "char_order",
          { "Drive Nimbra Derez", "Drive Derez Nimbra", "Nimbra Drive Derez", "Nimbra Derez Drive",
            "Derez Drive Nimbra", "Derez Nimbra Drive" } },
        { "drive_mode", { "Tape", "Tube" } },
        { "drive_band", { "Off", "LPF", "BPF", "HPF" } },
        { "drive_slope", { "6 dB/oct", "12 dB/oct" } },
    };

    for (const auto& choice : cases)
    {
        SCOPED_TRACE (choice.id);
        auto* parameter = byId (plugin, choice.id);
        ASSERT_NE (parameter, nullptr);

        const int count = choice.texts.size();
        EXPECT_EQ (parameter->getNumSteps(), count);
        EXPECT_EQ (parameter->getAllValueStrings(), choice.texts);
        for (int index = 0; index < count; ++index)
        {
            // The host's menu entry at each step, and the step it picks for each entry.
            const float normalised = (float) index / (float) (count - 1);
            EXPECT_EQ (parameter->getText (normalised, 100), choice.texts[index]) << "index " << index;
            EXPECT_NEAR (parameter->getValueForText (choice.texts[index]), normalised, 1.0e-6f) << choice.texts[index];
        }
    }
}

TEST (Lv2HostView, TheHostHoldsEveryLoadedValueAfterAStateLoad)
{
    HostedPlugin plugin (Format::lv2);
    ASSERT_NE (plugin.instance, nullptr) << plugin.error;
    const auto own = plugin.ownParameters();
    ASSERT_EQ (own.size(), 34);

    // Values off the parameters' steps: the plug-in keeps the nearest step, the host its own number.
    juce::Random random (1804);
    SCOPED_TRACE ("random seed 1804");
    for (auto* p : own)
        p->setValueNotifyingHost (0.05f + 0.9f * random.nextFloat());
    plugin.runBlocks (2);

    juce::MemoryBlock saved;
    plugin.instance->getStateInformation (saved);
    const auto savedXml = pluginStateIn (saved);
    ASSERT_NE (savedXml, nullptr);

    // Move every other parameter, so the load changes some values and leaves the rest as they are.
    for (int i = 0; i < own.size(); i += 2)
        own[i]->setValueNotifyingHost (0.05f + 0.9f * random.nextFloat());
    plugin.runBlocks (2);

    plugin.instance->setStateInformation (saved.getData(), (int) saved.getSize());
    plugin.runBlocks (2);

    int compared = 0;
    for (auto* entry : savedXml->getChildWithTagNameIterator ("PARAM"))
    {
        if (!entry->hasAttribute ("value"))
            continue;
        const auto id = entry->getStringAttribute ("id");
        auto* parameter = byId (plugin, id);
        ASSERT_NE (parameter, nullptr) << id;
        EXPECT_NEAR (parameter->getValue(), hostValueFor (*parameter, entry->getStringAttribute ("value")), 1.0e-5f)
            << id << " saved as " << entry->getStringAttribute ("value") << ", host shows "
            << parameter->getText (parameter->getValue(), 100);
        ++compared;
    }
    EXPECT_EQ (compared, 34);
}
