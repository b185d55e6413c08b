/*
 * Pins the parameter table to fixed expectations: the id lookup, the order and automation flags of
 * the layout, the defaults, and the shape of the ranges. Some checks call the table's own
 * functions, others build a processor and read the parameters it exposes, so a table entry and the
 * live parameter cannot drift apart unnoticed. Hosts and saved sessions can depend on these ids
 * and ranges, so a failure here may mean a compatibility change.
 */
#include <gtest/gtest.h>

#include "processor/NimbraVeskMiniProcessor.h"
#include "processor/ParameterTable.h"

using nimbravesk::params::indexFromId;
using nimbravesk::params::kOrderedIds;

// The lookup is case-sensitive and trims nothing, and -1 marks an id that is not in the table.
TEST (ParameterTable, IndexFromIdMatchesExactIdsOnly)
{
    struct Case
    {
        const char* id;
        int expected;
    };
    const Case cases[] = { { "drive_slope", 33 }, { "mix", 0 },   { "drive", 6 },  { "Mix", -1 },
                           { "", -1 },            { "mix ", -1 }, { " mix", -1 },  { "wow_rnd", 24 } };
    for (const auto& c : cases)
        EXPECT_EQ (indexFromId (c.id), c.expected) << "'" << c.id << "'";
}

TEST (ParameterTable, LayoutOrderIdsAndAutomationMatchTheTable)
{
    NimbraVeskMiniProcessor processor;
    const auto& params = processor.getParameters();
    // Stops the test on a mismatch, because the loop below indexes all 34 entries.
    ASSERT_EQ (params.size(), 34);

    juce::StringArray automatable;
    for (int i = 0; i < 34; ++i)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), kOrderedIds[i]) << i;
        EXPECT_EQ (ranged->getVersionHint(), 1) << i;
        EXPECT_EQ (indexFromId (kOrderedIds[i]), i);
        if (ranged->isAutomatable())
            automatable.add (ranged->getParameterID());
        EXPECT_EQ (ranged->getLabel(), i == 32 ? "Hz" : "") << kOrderedIds[i];
    }
    // StringArray equality includes order, so the names must be listed in table order.
    EXPECT_EQ (automatable, juce::StringArray ({ "drive", "nimbra", "hiss", "wow_rnd", "derez", "drive_mode",
                                                  "drive_band", "drive_freq" }));
}

TEST (ParameterTable, DefaultsInTheirOwnUnits)
{
    NimbraVeskMiniProcessor processor;
    auto& state = processor.parameters;
    struct Case
    {
        const char* id;
        float value;
    };
    const Case cases[] = { { "mix", 0.16f },      { "nimbra", 0.701f },     { "input_gain", 0.909f },
                           { "wow_rate", 0.028f }, { "wow_rnd", 0.02f },     { "drive_band", 3.0f },
                           { "drive_freq", 400.0f }, { "gate", -81.0f },     { "char_order", 0.0f },
                           { "hiss", 1.0f },      { "filter_path", 0.0f } };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (state.getRawParameterValue (c.id)->load(), c.value) << c.id;

    // The default of 3 above is a choice index; this ties it to the text shown for it.
    auto* band = dynamic_cast<juce::AudioParameterChoice*> (state.getParameter ("drive_band"));
    ASSERT_NE (band, nullptr);
    EXPECT_EQ (band->getCurrentChoiceName(), "HPF");
}

TEST (ParameterTable, GainRangeMapsThreeQuartersToUnityDefault)
{
    const auto range = nimbravesk::params::gainRange();
    EXPECT_FLOAT_EQ (range.convertFrom0to1 (0.0f), 0.0f);
    EXPECT_FLOAT_EQ (range.convertFrom0to1 (0.5f), 0.606f);
    EXPECT_FLOAT_EQ (range.convertFrom0to1 (1.0f), 1.0f);
    EXPECT_FLOAT_EQ (range.convertFrom0to1 (0.75f), 0.909f);
    EXPECT_EQ (range.convertTo0to1 (0.909f), 0.75f);
    EXPECT_FLOAT_EQ (range.convertTo0to1 (0.95f), 0.8626374f);
    EXPECT_FLOAT_EQ (range.snapToLegalValue (0.12345f), 0.123f);

    NimbraVeskMiniProcessor processor;
    auto* gain = processor.parameters.getParameter ("input_gain");
    EXPECT_EQ (gain->getValue(), 0.75f);
    gain->setValueNotifyingHost (gain->convertTo0to1 (0.12345f));
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("input_gain")->load(), 0.123f);
}

TEST (ParameterTable, CentredSkewsPutTheCentreAtMidTravel)
{
    NimbraVeskMiniProcessor processor;
    struct Case
    {
        const char* id;
        float centre;
    };
    const Case cases[] = { { "dimension", 2.0f }, { "wow_rate", 0.1f }, { "drive_freq", 632.0f } };
    for (const auto& c : cases)
    {
        auto* p = processor.parameters.getParameter (c.id);
        // The tolerance scales with the centre, so 0.1 and 632 are held to the same relative
        // accuracy.
        EXPECT_NEAR (p->convertFrom0to1 (0.5f), c.centre, c.centre * 1e-5f) << c.id;
    }
    // The skew is log(0.5) / log(p), where p is the centre's linear position in the range. From 20
    // to 20000, 632 lies at about 0.0306, which gives 0.19885.
    EXPECT_FLOAT_EQ (processor.parameters.getParameter ("drive_freq")->getNormalisableRange().skew, 0.198851392f);
    EXPECT_FLOAT_EQ (processor.parameters.getParameter ("dimension")->getNormalisableRange().skew, 0.630929768f);
    EXPECT_FLOAT_EQ (processor.parameters.getParameter ("wow_rate")->getNormalisableRange().skew, 0.187901825f);
}
