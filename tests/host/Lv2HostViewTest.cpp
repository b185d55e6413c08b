#include <gtest/gtest.h>

#include "HostedPlugin.h"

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
