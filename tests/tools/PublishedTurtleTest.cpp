#include <gtest/gtest.h>

#include "lv2/PublishedTurtle.h"

// The build step's corrections, on Turtle shaped the way JUCE 7.0.5's generator writes it.
namespace
{
// A parameter block as the generator writes it, with the scale points' values given.
std::string choiceBlock (const char* maximum, const char* v0, const char* v1, const char* v2)
{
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

    const auto manifest = other + preset ("urn:plugin:preset1", "") + preset ("urn:plugin:preset2", "Warm");
    EXPECT_EQ (lv2turtle::labelUnnamedPresets (manifest, "Untitled"),
               other + preset ("urn:plugin:preset1", "Untitled") + preset ("urn:plugin:preset2", "Warm"));
}
