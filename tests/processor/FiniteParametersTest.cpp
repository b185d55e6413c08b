#include <gtest/gtest.h>

#include "processor/NimbraVeskMiniProcessor.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

// A host may hand any parameter a value that is not a number, through the wrappers' setValue or
// setValueNotifyingHost. Through the processor's own parameter objects: the parameter keeps the
// value it had, the host is told that value on the message thread, and the saved state holds
// only numbers. (In the sanitizer build this also shows that saving never formats a NaN.)
namespace
{
using nimbravesk::params::kNumParameters;
using nimbravesk::params::kOrderedIds;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInfinity = std::numeric_limits<float>::infinity();

// The ways the framework's wrappers hand a parameter a value.
enum class Road
{
    setValue,              // a normalised value, as JUCE's VST3 wrapper hands it over in places
    setValueNotifyingHost, // a normalised value, as the VST3 wrapper and the page's relays hand it over
    plainValue,            // a value in the parameter's own units, converted as JUCE's LV2 wrapper does
};

const char* nameOf (Road road)
{
    return road == Road::setValue ? "setValue" : road == Road::setValueNotifyingHost ? "setValueNotifyingHost" : "plain value";
}

void hand (juce::AudioProcessorParameter& parameter, Road road, float value)
{
    if (road == Road::setValue)
        parameter.setValue (value);
    else if (road == Road::setValueNotifyingHost)
        parameter.setValueNotifyingHost (value);
    else
        parameter.setValueNotifyingHost (dynamic_cast<juce::RangedAudioParameter&> (parameter).convertTo0to1 (value));
}

// Every parameter moved away from its default, to a value of its own.
std::vector<float> setDistinctValues (NimbraVeskMiniProcessor& p)
{
    std::vector<float> values;
    for (int i = 0; i < kNumParameters; ++i)
    {
        auto* parameter = p.parameterByIndex[(size_t) i];
        // A legal value of the parameter's own, so that a save and a load keep it exactly.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        const float wanted = ranged->convertTo0to1 (ranged->convertFrom0to1 (parameter->getDefaultValue() < 0.5f ? 0.77f : 0.23f));
        parameter->setValueNotifyingHost (wanted);
        values.push_back (parameter->getValue());
        EXPECT_NE (values.back(), parameter->getDefaultValue()) << kOrderedIds[i];
    }
    return values;
}

// What the processor's listeners (the wrappers) are told.
struct ToldValues : juce::AudioProcessorListener
{
    std::vector<std::pair<int, float>> told;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        told.emplace_back (index, value);
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};

std::string savedText (NimbraVeskMiniProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return std::string (static_cast<const char*> (block.getData()) + 8, block.getSize() - 9);
}
} // namespace

TEST (FiniteParameters, NaNLeavesEveryParameterAtItsLastValue)
{
    for (const auto road : { Road::setValue, Road::setValueNotifyingHost, Road::plainValue })
    {
        SCOPED_TRACE (nameOf (road));
        NimbraVeskMiniProcessor p;
        const auto values = setDistinctValues (p);

        for (int i = 0; i < kNumParameters; ++i)
        {
            auto* parameter = p.parameterByIndex[(size_t) i];
            const float cellBefore = p.parameters.getRawParameterValue (kOrderedIds[i])->load();
            hand (*parameter, road, kNaN);
            hand (*parameter, road, -kNaN);
            EXPECT_EQ (parameter->getValue(), values[(size_t) i]) << kOrderedIds[i];
            EXPECT_EQ (p.parameters.getRawParameterValue (kOrderedIds[i])->load(), cellBefore) << kOrderedIds[i];
            EXPECT_EQ (parameter->getCurrentValueAsText(), parameter->getText (values[(size_t) i], 100))
                << kOrderedIds[i];
        }

        // The next number is taken as usual.
        for (int i = 0; i < kNumParameters; ++i)
        {
            auto* parameter = p.parameterByIndex[(size_t) i];
            const float lowest = road == Road::plainValue ? p.parameterByIndex[(size_t) i]->getNormalisableRange().start : 0.0f;
            hand (*parameter, road, lowest);
            EXPECT_EQ (parameter->getValue(), 0.0f) << kOrderedIds[i];
        }
    }
}

TEST (FiniteParameters, AFreshParameterHandedNaNKeepsItsDefault)
{
    NimbraVeskMiniProcessor p;
    for (int i = 0; i < kNumParameters; ++i)
    {
        auto* parameter = p.parameterByIndex[(size_t) i];
        parameter->setValueNotifyingHost (kNaN);
        EXPECT_EQ (parameter->getValue(), parameter->getDefaultValue()) << kOrderedIds[i];
    }
}

TEST (FiniteParameters, InfinitiesGoToTheEndsOfTheRange)
{
    NimbraVeskMiniProcessor p;
    setDistinctValues (p);
    for (int i = 0; i < kNumParameters; ++i)
    {
        auto* parameter = p.parameterByIndex[(size_t) i];
        parameter->setValue (kInfinity);
        EXPECT_NEAR (parameter->getValue(), 1.0f, 1e-6f) << kOrderedIds[i];
        parameter->setValue (-kInfinity);
        EXPECT_EQ (parameter->getValue(), 0.0f) << kOrderedIds[i];
    }
}

TEST (FiniteParameters, TheHostIsToldTheValueInForceOnceOnTheTimer)
{
    NimbraVeskMiniProcessor p;
    const auto values = setDistinctValues (p);
    ToldValues listener;
    p.addListener (&listener);

    struct Case
    {
        const char* id;
        float handed;
        float told; // normalised; < 0: the value set before
    };
    const Case cases[] = {
        { "drive", kNaN, -1.0f },       { "drive_band", kNaN, -1.0f },   { "shimmer_path", kNaN, -1.0f },
        { "input_gain", kNaN, -1.0f },  { "hiss", kInfinity, 1.0f },     { "char_order", -kInfinity, 0.0f },
        { "nimbra_path", kInfinity, 1.0f },
    };

    for (const auto& c : cases)
    {
        const int index = nimbravesk::params::indexFromId (c.id);
        auto* parameter = p.parameterByIndex[(size_t) index];
        const float expected = c.told < 0.0f ? values[(size_t) index] : c.told;
        const std::string what = std::string (c.id) + " handed " + std::to_string (c.handed);

        // The wrappers hand values over without listening to what comes back in the same call.
        parameter->setValue (c.handed);
        parameter->setValue (c.handed);
        listener.told.clear();

        p.timerCallback();
        ASSERT_EQ (listener.told.size(), 1u) << what;
        EXPECT_EQ (listener.told[0].first, index) << what;
        EXPECT_EQ (listener.told[0].second, expected) << what;

        // Once only, and never for numbers.
        parameter->setValue (0.5f);
        listener.told.clear();
        p.timerCallback();
        EXPECT_TRUE (listener.told.empty()) << what;
    }

    p.removeListener (&listener);
}

TEST (FiniteParameters, TheSavedStateHoldsOnlyNumbersAfterNaNEverywhere)
{
    NimbraVeskMiniProcessor p;
    const auto values = setDistinctValues (p);
    for (auto* parameter : p.parameterByIndex)
    {
        parameter->setValueNotifyingHost (kNaN);
        parameter->setValue (kNaN);
    }

    const auto text = savedText (p);
    const auto lower = juce::String (text).toLowerCase();
    EXPECT_FALSE (lower.contains ("nan")) << text;
    EXPECT_FALSE (lower.contains ("inf")) << text;

    auto xml = juce::parseXML (juce::String (text));
    ASSERT_NE (xml, nullptr);
    for (int i = 0; i < kNumParameters; ++i)
    {
        auto* entry = xml->getChildByAttribute ("id", kOrderedIds[i]);
        ASSERT_NE (entry, nullptr) << kOrderedIds[i];
        const auto* parameter = p.parameterByIndex[(size_t) i];
        EXPECT_FLOAT_EQ (parameter->convertTo0to1 ((float) entry->getDoubleAttribute ("value")), values[(size_t) i])
            << kOrderedIds[i];
    }

    // And it loads again to the same values.
    NimbraVeskMiniProcessor reloaded;
    juce::MemoryBlock block;
    p.getStateInformation (block);
    reloaded.setStateInformation (block.getData(), (int) block.getSize());
    for (int i = 0; i < kNumParameters; ++i)
        EXPECT_FLOAT_EQ (reloaded.parameterByIndex[(size_t) i]->getValue(), values[(size_t) i]) << kOrderedIds[i];
}
