/*
 * Pins the exact text of the settings dump, from its parts up to the whole. The first tests call
 * the helpers for numbers, quoted strings, parameter readouts and leftover XML directly. The next
 * ones run buildSettingsDump on a one-parameter processor whose saved state the test chooses, and
 * the last ones run it on the real plug-in under a temporary home. The expected strings are
 * compared to the character, so a change of wording, spacing or parameter table has to be made
 * here too.
 */
#include "qv/SettingsDump.h"
#include "StubProcessor.h"
#include "TempHome.h"
#include "processor/NimbraVeskMiniProcessor.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
namespace detail = qv::settings_copy_detail;

TEST (SettingsDumpNumber, ShortestTextThatReadsBackAsTheSameFloat)
{
    struct Case
    {
        float value;
        const char* text;
    };
    // The fewest significant digits win, not the fewest characters: 440 needs two digits and so
    // reads 4.4e+02, while 1234.5 needs five and stays plain. One third needs eight digits to read
    // back as the same float. Negative zero loses its sign.
    const Case cases[] = {
        { 0.5f, "0.5" },
        { 0.1f, "0.1" },
        { 2.0f, "2" },
        { 1234.5f, "1234.5" },
        { 440.0f, "4.4e+02" },
        { 1000.0f, "1e+03" },
        { 100.0f, "1e+02" },
        { 20000.0f, "2e+04" },
        { -0.0f, "0" },
        { 0.0f, "0" },
        { -12.25f, "-12.25" },
        { 0.3f, "0.3" },
        { 1.0f / 3.0f, "0.33333334" },
        { 16777216.0f, "16777216" },
        { std::numeric_limits<float>::quiet_NaN(), "nan" },
        { std::numeric_limits<float>::infinity(), "inf" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (detail::number (c.value), c.text) << c.text;
}

TEST (SettingsDumpQuoted, EscapesFiveCharactersAndLimitsTheLength)
{
    struct Case
    {
        juce::String text;
        juce::String quoted;
    };
    const Case cases[] = {
        { "plain", "\"plain\"" },
        { "", "\"\"" },
        { "back\\slash", "\"back\\\\slash\"" },
        { "say \"hi\"", "\"say \\\"hi\\\"\"" },
        { "a\r\nb\tc", "\"a\\r\\nb\\tc\"" },
        { "<xml & 'single'>", "\"<xml & 'single'>\"" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (detail::quoted (c.text), c.quoted) << c.text;

    const auto atLimit = juce::String::repeatedString ("a", 65536);
    EXPECT_EQ (detail::quoted (atLimit), "\"" + atLimit + "\"");
    // One character over the limit and the text is replaced by a note giving its length, without
    // quotes, rather than cut short.
    EXPECT_EQ (detail::quoted (atLimit + "a"), "(65537 characters -- embedded data, not copied)");

    // Counted in characters, not bytes.
    const auto accented = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 65536);
    // Each accented letter takes two bytes in UTF-8, so this text has 131072 bytes but 65536
    // characters. The expected 65538 is those characters plus the two quotes.
    EXPECT_EQ (detail::quoted (accented).length(), 65538);
}

TEST (SettingsDumpReadout, AddsTheLabelUnlessTheTextEndsWithIt)
{
    // The spaces around this label must not reach the readout, which is expected to be "1000 Hz"
    // with a single space.
    juce::AudioParameterFloat labelled ({ "freq", 1 }, "Freq", juce::NormalisableRange<float> (20.0f, 20000.0f, 1.0f),
                                        400.0f, juce::AudioParameterFloatAttributes().withLabel (" Hz "));
    // The text function already writes the unit, followed by a space. The check for the label has
    // to see past that space, or the result would be "1000 Hz Hz".
    juce::AudioParameterFloat alreadyLabelled (
        { "freq2", 1 }, "Freq 2", juce::NormalisableRange<float> (20.0f, 20000.0f, 1.0f), 400.0f,
        juce::AudioParameterFloatAttributes().withLabel ("Hz").withStringFromValueFunction (
            [] (float v, int) { return juce::String (juce::roundToInt (v)) + " Hz "; }));
    juce::AudioParameterFloat plain ({ "mix", 1 }, "Mix", juce::NormalisableRange<float> (0.0f, 1.0f, 0.001f), 0.16f);

    // readout takes the normalised value, here (1000 - 20) / 19980, about 0.049. Both frequency
    // parameters have the same range, so one value serves for both.
    const float at1000 = labelled.convertTo0to1 (1000.0f);
    EXPECT_EQ (detail::readout (labelled, at1000), "1000 Hz");
    EXPECT_EQ (detail::readout (alreadyLabelled, at1000), "1000 Hz");
    // On a range of 0 to 1 the normalised and the real value are the same; the step of 0.001 gives
    // the three decimals.
    EXPECT_EQ (detail::readout (plain, 0.3f), "0.300");
}

TEST (SettingsDumpOtherState, ListsAttributesByPathAndSkipsParams)
{
    // PARAM is skipped in any letter case and together with its children, so Inner must not
    // appear. Bare has no attributes and gives no line of its own, yet it stays in the path of
    // Deep. JUCE holds the text inside Note as a child element with an empty tag name and a "text"
    // attribute, hence the path "Note/".
    const auto xml =
        juce::parseXML ("<Root a=\"1\">"
                        "<PARAM id=\"x\" value=\"1\"><Inner k=\"v\"/></PARAM>"
                        "<param id=\"y\"/><Param id=\"z\"/>"
                        "<MidiMappings><Map cc=\"1\" param=\"hiss\"/><Map cc=\"74\" param=\"drive\"/></MidiMappings>"
                        "<Bare><Deep q=\"line\nfeed\"/></Bare>"
                        "<Note lang=\"en\">some text</Note>"
                        "</Root>");
    ASSERT_NE (xml, nullptr);

    juce::StringArray out;
    // The walk starts at the root's children, so the root's own attribute a is not expected in the
    // list.
    for (auto* child = xml->getFirstChildElement(); child != nullptr; child = child->getNextElement())
        detail::otherState (*child, child->getTagName(), out);

    const juce::StringArray expected{
        "  MidiMappings/Map: cc=\"1\" param=\"hiss\"",
        "  MidiMappings/Map: cc=\"74\" param=\"drive\"",
        "  Bare/Deep: q=\"line\\nfeed\"",
        "  Note: lang=\"en\"",
        "  Note/: text=\"some text\"",
    };
    EXPECT_EQ (out, expected);
}

//==============================================================================
// A processor whose saved state is whatever the test sets.
class StateProcessor : public qvtest::StubProcessor
{
public:
    StateProcessor()
    {
        // The processor takes ownership of the parameter.
        addParameter (
            new juce::AudioParameterFloat ({ "level", 1 }, "Level", juce::NormalisableRange<float> (0.0f, 1.0f), 0.5f));
    }

    const juce::String getName() const override { return "Tester"; }
    void getStateInformation (juce::MemoryBlock& destData) override
    {
        // Copying an empty MemoryBlock hands memcpy a null pointer in JUCE 7.
        if (state.isEmpty())
            destData.reset();
        else
            destData = state;
    }

    // Stores the XML in JUCE's binary wrapping, as a plug-in's saved state usually is. Text that
    // does not parse leaves the state empty.
    void setXmlState (const char* text)
    {
        state.reset();
        if (const auto xml = juce::parseXML (text))
            copyXmlToBinary (*xml, state);
    }

    juce::MemoryBlock state;
};

juce::StringArray linesOf (const juce::String& dump)
{
    // The empty set of quote characters matters: dump lines contain quotation marks, and none of
    // them may keep a line break from splitting.
    juce::StringArray lines;
    lines.addTokens (dump, "\n", "");
    return lines;
}

TEST (SettingsDumpState, OtherStateBlockFollowsTheSavedState)
{
    StateProcessor processor;

    // The shape this plug-in saves: three root attributes, PARAM children, an empty MidiMappings.
    processor.setXmlState ("<NimbraVeskMiniParameters autoGainEnabled=\"0\" editorWidth=\"0\" editorHeight=\"0\">"
                           "<PARAM id=\"level\" value=\"0.5\"/><MidiMappings/></NimbraVeskMiniParameters>");
    auto dump = qv::buildSettingsDump (processor);
    EXPECT_TRUE (dump.endsWith ("\n\n[OTHER STATE]  (saved with the session, not parameters)\n"
                                "  NimbraVeskMiniParameters: autoGainEnabled=\"0\"\n"
                                "  NimbraVeskMiniParameters: editorWidth=\"0\"\n"
                                "  NimbraVeskMiniParameters: editorHeight=\"0\"\n"))
        << dump;
    EXPECT_FALSE (dump.endsWith ("\n\n"));

    // A root of another name is listed by its attributes all the same.
    processor.setXmlState ("<Other v=\"2\"/>");
    EXPECT_TRUE (qv::buildSettingsDump (processor).endsWith ("[OTHER STATE]  (saved with the session, not parameters)\n"
                                                             "  Other: v=\"2\"\n"));

    // Writes 14 raw bytes without JUCE's binary wrapping, so no XML can be read back from them.
    processor.state.replaceAll ("not xml at all", 14);
    EXPECT_TRUE (qv::buildSettingsDump (processor).endsWith ("[OTHER STATE]  (saved with the session, not parameters)\n"
                                                             "  (the saved state is not XML -- not shown)\n"));

    // An empty state drops the whole section, unlike an unreadable one, which keeps the heading
    // and says so.
    processor.state.reset();
    dump = qv::buildSettingsDump (processor);
    EXPECT_FALSE (dump.contains ("[OTHER STATE]"));
    EXPECT_TRUE (dump.endsWith ("  (everything at default)\n"));
}

TEST (SettingsDumpState, MovedMeansAtLeastOneMillionthAway)
{
    StateProcessor processor;
    auto* level = processor.getParameters()[0];

    // The stored float does change, since floats near 0.5 lie about 6.0e-8 apart, but by less than
    // a millionth, so it still counts as default.
    level->setValueNotifyingHost (0.5f + 4.0e-7f);
    EXPECT_TRUE (qv::buildSettingsDump (processor).contains ("# 0 of 1 parameters moved"));

    level->setValueNotifyingHost (0.75f);
    // Automatable by default, so no "[no control]" mark.
    EXPECT_TRUE (qv::buildSettingsDump (processor).contains ("  level = 0.75  (0.7500000; default 0.5000000)\n"));

    level->setValueNotifyingHost (0.5f);
    EXPECT_TRUE (qv::buildSettingsDump (processor).contains ("  (everything at default)"));
}

//==============================================================================
class PluginSettingsDumpTest : public ::testing::Test
{
protected:
    // Takes the value in real units and normalises it, because setValueNotifyingHost expects 0 to
    // 1. An unknown id fails the test, but the assertion only leaves this helper, so the calling
    // test runs on.
    void set (const char* id, float plainValue)
    {
        auto* parameter = processor.parameters.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    // Must stay declared before the processor: members are built in this order and destroyed in
    // reverse, so the temporary home is there for the processor's whole life.
    qvtest::TempHome home;
    NimbraVeskMiniProcessor processor;
};

TEST_F (PluginSettingsDumpTest, FreshInstanceListsNothingMoved)
{
    const auto lines = linesOf (qv::buildSettingsDump (processor));
    ASSERT_GE (lines.size(), 6);
    EXPECT_EQ (lines[0], "# THE NIMBRA v1.5 1.5.0 -- settings");
    // Counts the plug-in's parameters, so adding or removing one changes this line and the same
    // count in the next test.
    EXPECT_EQ (lines[1], "# 0 of 34 parameters moved from default; the rest are at default and not listed.");
    EXPECT_EQ (lines[2],
               "# <id> = <value>  (<what the face shows>; default <...>)   value: real units, a choice's index");
    EXPECT_EQ (lines[3], "");
    EXPECT_EQ (lines[4], "[PARAMETERS]");
    EXPECT_EQ (lines[5], "  (everything at default)");
}

TEST_F (PluginSettingsDumpTest, MovedParametersAreAlignedInTableOrder)
{
    // Set in the opposite order to the one expected below, which shows that the lines do not
    // follow the order of the changes. Ids are padded to the longest one listed, drive_freq with
    // 10 characters, and values to the longest value, 1e+03 with 5.
    set ("drive_freq", 1000.0f);
    set ("mix", 0.3f);

    const auto lines = linesOf (qv::buildSettingsDump (processor));
    EXPECT_EQ (lines[1], "# 2 of 34 parameters moved from default; the rest are at default and not listed.");
    EXPECT_EQ (lines[5], "  mix        = 0.3    (0.300; default 0.160)  [no control]");
    EXPECT_EQ (lines[6], "  drive_freq = 1e+03  (1000 Hz; default 400 Hz)");
}

TEST_F (PluginSettingsDumpTest, ChoicesShowTheirIndexAndBoolsTheirTruth)
{
    // For the choice 1.0 is the index of its second entry, for the bool it is true. The left side
    // shows the raw index or truth, the brackets the names a user sees.
    set ("drive_mode", 1.0f);
    set ("filter_path", 1.0f);

    const auto lines = linesOf (qv::buildSettingsDump (processor));
    EXPECT_EQ (lines[5], "  filter_path = true  (On; default Off)  [no control]");
    EXPECT_EQ (lines[6], "  drive_mode  = 1     (Tube; default Tape)");
}
} // namespace
