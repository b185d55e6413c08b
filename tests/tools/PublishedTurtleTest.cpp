/*
 * Feeds small hand-written Turtle texts to the lv2turtle functions and compares what comes back
 * with the expected text as whole strings, so a changed tab, line feed or order of lines fails a
 * test. Placing scale points, adding the plug-in class and giving units return a text together
 * with an error, and where an error is expected the text must equal the input. Several tests also
 * feed in text that is already correct and expect it back unchanged. The last test uses no Turtle:
 * it builds the processor and holds the unit table against its parameters' labels.
 */
#include <gtest/gtest.h>

#include "lv2/ParameterUnits.h"
#include "lv2/PublishedTurtle.h"
#include "processor/NimbraVeskMiniProcessor.h"

// The build step's corrections, on Turtle shaped the way JUCE 7.0.5's generator writes it.
namespace
{
// A parameter block as the generator writes it, with the scale points' values given.
std::string choiceBlock (const char* maximum, const char* v0, const char* v1, const char* v2)
{
    // Input and expected text both come from this one builder, so they can differ only in the
    // maximum and the three point values.
    return std::string ("plug:drive_band\n"
                        "\ta lv2:Parameter ;\n"
                        "\trdfs:label \"Drive Band\" ;\n"
                        "\trdfs:range atom:Float ;\n"
                        "\tlv2:default 2 ;\n"
                        "\tlv2:minimum 0 ;\n"
                        "\tlv2:maximum ")
           + maximum
           + "\t ;\n"
             "\tlv2:portProperty lv2:enumeration ;\n"
             "\tlv2:scalePoint [\n"
             "\t\trdfs:label \"Off\" ;\n"
             "\t\trdf:value "
           + v0
           + " ;\n"
             "\t], [\n"
             "\t\trdfs:label \"LPF\" ;\n"
             "\t\trdf:value "
           + v1
           + " ;\n"
             "\t], [\n"
             "\t\trdfs:label \"HPF\" ;\n"
             "\t\trdf:value "
           + v2
           + " ;\n"
             "\t] .\n\n";
}

// This block has no scale points, so the scale point test uses it as a neighbour that must stay as
// it is; the unit test uses it as the block that gains a line.
const std::string kFloatBlock = "plug:drive_freq\n"
                                "\ta lv2:Parameter ;\n"
                                "\tlv2:default 400 ;\n"
                                "\tlv2:minimum 20 ;\n"
                                "\tlv2:maximum 20000 .\n\n";

struct ScalePointCase
{
    const char* name;
    std::string input;
    std::string expected; // empty: an error is expected
};
} // namespace

TEST (PublishedTurtle, ScalePointsMoveToTheParametersOwnSteps)
{
    // The inputs hold the points as fractions of the range, the expected texts as values within
    // it. Three points over 0..2 lie 2 / (3 - 1) = 1 apart, so 0, 0.5, 1 become 0, 1, 2; over 0..5
    // the middle one becomes 2.5. Over 0..1 fraction and value are the same. In the last case 0.7
    // is neither the fraction 0.5 nor the value 1, so an error is expected.
    const ScalePointCase cases[] = {
        { "a choice of three over 0..2", kFloatBlock + choiceBlock ("2", "0", "0.5", "1"),
          kFloatBlock + choiceBlock ("2", "0", "1", "2") },
        { "a switch over 0..1 stays", choiceBlock ("1", "0", "0.5", "1"), choiceBlock ("1", "0", "0.5", "1") },
        { "corrected text stays", choiceBlock ("2", "0", "1", "2"), choiceBlock ("2", "0", "1", "2") },
        { "non-integral steps", choiceBlock ("5", "0", "0.5", "1"), choiceBlock ("5", "0", "2.5", "5") },
        { "a point at neither place", choiceBlock ("2", "0", "0.7", "1"), "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = lv2turtle::placeScalePointsInRange (c.input);
        if (c.expected.empty())
        {
            EXPECT_FALSE (result.error.empty());
            EXPECT_EQ (result.text, c.input);
        }
        else
        {
            EXPECT_EQ (result.error, "");
            EXPECT_EQ (result.text, c.expected);
        }
    }
}

TEST (PublishedTurtle, OnlyAnEmptyMailboxIsDropped)
{
    const std::string person = "\tdoap:maintainer [\n"
                               "\t\ta foaf:Person ;\n"
                               "\t\tfoaf:name \"Mirel Tarn\" ;\n";
    const std::string rest = "\t] ;\n";

    // The whole line has to go, with its tabs and line feed, or the result would not equal the two
    // pieces joined directly.
    EXPECT_EQ (lv2turtle::dropEmptyMailbox (person + "\t\tfoaf:mbox <> ;\n" + rest), person + rest);
    const auto withAddress = person + "\t\tfoaf:mbox <mailto:someone@example.org> ;\n" + rest;
    EXPECT_EQ (lv2turtle::dropEmptyMailbox (withAddress), withAddress);
}

TEST (PublishedTurtle, OnlyUnnamedPresetsGetTheLabel)
{
    const auto preset = [] (const char* uri, const char* label)
    {
        return std::string ("<") + uri + ">\n\ta pset:Preset ;\n\tlv2:appliesTo <urn:plugin> ;\n\trdfs:label \"" + label
               + "\" ;\n\tstate:state [ <urn:plugin:Program> \"0\"^^xsd:int ; ] .\n\n";
    };
    // Some other subject with an empty label is no preset and stays as it is.
    const std::string other = "<urn:other>\n\ta lv2:Plugin ;\n\trdfs:label \"\" .\n\n";

    // One manifest holds all three cases, which also shows that filling in one label leaves the
    // subjects before and after it alone.
    const auto manifest = other + preset ("urn:plugin:preset1", "") + preset ("urn:plugin:preset2", "Warm");
    EXPECT_EQ (lv2turtle::labelUnnamedPresets (manifest, "Untitled"),
               other + preset ("urn:plugin:preset1", "Untitled") + preset ("urn:plugin:preset2", "Warm"));
}

TEST (PublishedTurtle, ThePluginGetsItsClassOnce)
{
    const std::string before = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n\n<urn:plugin>\n";
    // The parameter block after the plug-in is a second subject with a type of its own, which must
    // not gain the class.
    const std::string after = "\tdoap:name \"THE NIMBRA v1.5\" ;\n\tlv2:minorVersion 5 .\n\n" + kFloatBlock;
    const auto typed = [&] (const char* types) { return before + "\ta " + types + " ;\n" + after; };

    struct Case
    {
        const char* name;
        std::string input;
        std::string expected; // empty: an error is expected
    };
    const Case cases[] = {
        { "a plain plug-in", typed ("lv2:Plugin"), typed ("lv2:Plugin , lv2:DistortionPlugin") },
        { "corrected text stays", typed ("lv2:Plugin , lv2:DistortionPlugin"),
          typed ("lv2:Plugin , lv2:DistortionPlugin") },
        { "no plug-in subject", kFloatBlock, "" },
        { "two plug-in subjects", typed ("lv2:Plugin") + typed ("lv2:Plugin"), "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = lv2turtle::addPluginClass (c.input, "lv2:DistortionPlugin");
        // Exactly one of the two is empty in each case: an error goes with no expected text, and
        // an expected text with no error.
        EXPECT_EQ (result.error.empty(), !c.expected.empty()) << result.error;
        EXPECT_EQ (result.text, c.expected.empty() ? c.input : c.expected);
    }
}

TEST (PublishedTurtle, NamedParametersGetTheirUnitOnce)
{
    const std::string choice = choiceBlock ("2", "0", "1", "2");
    // The unit line is expected directly after the type line, ahead of the other properties.
    const std::string withUnit = "plug:drive_freq\n"
                                 "\ta lv2:Parameter ;\n"
                                 "\tunits:unit units:hz ;\n"
                                 "\tlv2:default 400 ;\n"
                                 "\tlv2:minimum 20 ;\n"
                                 "\tlv2:maximum 20000 .\n\n";
    // The key is the parameter's name without the "plug:" prefix that its subject carries in the
    // Turtle.
    const std::map<std::string, std::string> hz{ { "drive_freq", "units:hz" } };

    const auto once = lv2turtle::giveParameterUnits (choice + kFloatBlock, hz);
    EXPECT_EQ (once.error, "");
    EXPECT_EQ (once.text, choice + withUnit) << "only drive_freq gets a unit";
    EXPECT_EQ (lv2turtle::giveParameterUnits (once.text, hz).text, once.text) << "a second run adds nothing";

    // Here the map names drive_freq but the text has only drive_band, which must be reported as an
    // error.
    const auto missing = lv2turtle::giveParameterUnits (choice, hz);
    EXPECT_NE (missing.error, "");
    EXPECT_EQ (missing.text, choice);
}

TEST (PublishedTurtle, EveryParameterLabelIsPublishedAsItsUnit)
{
    // The bundle's unit table against the labels the parameters carry (the VST3 shows those);
    // the LV2 symbol of a parameter is its id.
    NimbraVeskMiniProcessor processor;
    std::map<std::string, std::string> fromLabels;
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        // Stops the test here, since the pointer is dereferenced on the next line.
        ASSERT_NE (ranged, nullptr);
        const auto label = ranged->getLabel().toStdString();
        // Parameters without a label stay out of the map, so the comparison at the end also fails
        // if the table gives one of them a unit.
        if (label.empty())
            continue;
        const auto unit = lv2turtle::unitForLabel (label);
        // Does not end the test, so a single run names each parameter whose label has no unit.
        EXPECT_NE (unit, "") << ranged->getParameterID() << ": no LV2 unit for the label \"" << label << "\"";
        fromLabels[ranged->getParameterID().toStdString()] = unit;
    }
    // Comparing whole maps catches both a labelled parameter missing from the table and a table
    // entry that no labelled parameter matches.
    EXPECT_EQ (lv2turtle::parameterUnits(), fromLabels);
}
