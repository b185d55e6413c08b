/*
 * Checks how the processor's state is written to and read back from a binary block: the header,
 * the XML inside it, the settings and controller mappings, the migration of older states, the
 * engine reset and the log line of each load. The tests build a block from hand-written XML or
 * from another instance's save, load it, then compare the live values or the next save with what
 * is expected. Many start from an instance moved off its defaults, so that a value the load failed
 * to touch shows up. The last tests go beyond single calls: audio run across a load, and a save on
 * one thread while another writes settings.
 */
#include <gtest/gtest.h>

#include "StateTestHelpers.h"
#include "processor/StateContents.h"
#include "qv/TempHome.h"

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace statetest;

namespace
{
using Attributes = std::vector<std::pair<juce::String, juce::String>>;
using Mappings = std::vector<std::pair<int, juce::String>>;

// Builds one parameter element; `drive` with 0.5 becomes <PARAM id="drive" value="0.5"/>. The id
// is pasted in without escaping, so it must not hold quotes or other XML special characters.
juce::String paramChild (const char* id, double value)
{
    return "<PARAM id=\"" + juce::String (id) + "\" value=\"" + juce::String (value) + "\"/>";
}

// A state with every parameter present, as a fresh instance would write it, around `inner`.
juce::String stateXml (const juce::String& rootAttributes, const juce::String& inner,
                       const char* tag = "NimbraVeskMiniParameters")
{
    // The values are read from a new instance at each call and not from a table here, so the text
    // follows the parameters' defaults when these change. They are in each parameter's own units,
    // not normalised to 0..1.
    NimbraVeskMiniProcessor reference;
    juce::String params;
    for (auto* id : nimbravesk::params::kOrderedIds)
        params << paramChild (id, reference.parameters.getRawParameterValue (id)->load());
    // `inner` comes after the full set of parameters. A PARAM in it that repeats an id therefore
    // stands second in the document, which some tests rely on to override a default. Empty
    // `rootAttributes` leave a blank before the bracket, which XML allows.
    return "<" + juce::String (tag) + " " + rootAttributes + ">" + params + inner + "</" + juce::String (tag) + ">";
}

// For states that leave parameters out: the root holds `inner` and nothing else, where stateXml
// would fill in all parameters first.
juce::String stateXmlWithoutParams (const juce::String& inner)
{
    return "<NimbraVeskMiniParameters>" + inner + "</NimbraVeskMiniParameters>";
}
} // namespace

TEST (SavedState, FreshInstanceSavesTheDocumentedBlock)
{
    NimbraVeskMiniProcessor processor;
    const auto block = save (processor);
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());
    const auto size = block.getSize();

    // Nine bytes are the frame without any text: four of magic, four of length and a closing zero.
    // Stopping here on a shorter block keeps the byte accesses below within its bounds.
    ASSERT_GT (size, 9u);
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    // Put together byte by byte, lowest first, so the check holds whatever the byte order of the
    // machine. Bytes A0 05 00 00, for example, give 0xA0 + 0x05 * 256 = 1440.
    const juce::uint32 length = (juce::uint32) bytes[4] | ((juce::uint32) bytes[5] << 8)
                                | ((juce::uint32) bytes[6] << 16) | ((juce::uint32) bytes[7] << 24);
    // The stored length counts the text alone, without the 8 header bytes and the closing zero.
    EXPECT_EQ (length, size - 9);
    EXPECT_EQ (bytes[size - 1], 0);

    const juce::String text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), (int) length);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <NimbraVeskMiniParameters ")) << text;
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));

    const auto xml = parseBlock (block);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "NimbraVeskMiniParameters");
    // The lists are vectors, so this compares the order of the attributes as well as their names
    // and values.
    EXPECT_EQ (attributesOf (*xml),
               (Attributes{ { "autoGainEnabled", "0" }, { "editorWidth", "0" }, { "editorHeight", "0" } }));

    // 34 parameters and the mappings element after them. It must stop the test on a mismatch,
    // since the code below uses children 0 to 34 without checking for null.
    ASSERT_EQ (xml->getNumChildElements(), 35);
    // A set, since the order of the parameters is not what is checked here; an id written twice
    // would leave it with fewer than 34 entries.
    std::set<juce::String> ids;
    for (int i = 0; i < 34; ++i)
    {
        const auto* child = xml->getChildElement (i);
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_EQ (attributesOf (*child).at (0).first, "id");
        EXPECT_EQ (attributesOf (*child).at (1).first, "value");
        ids.insert (child->getStringAttribute ("id"));
    }
    EXPECT_EQ (ids, std::set<juce::String> (std::begin (nimbravesk::params::kOrderedIds),
                                            std::end (nimbravesk::params::kOrderedIds)));

    const auto* last = xml->getChildElement (34);
    EXPECT_EQ (last->getTagName(), "MidiMappings");
    EXPECT_EQ (last->getNumChildElements(), 0);
    EXPECT_EQ (last->getNumAttributes(), 0);

    // Values are in the parameters' own units: the choice index and the frequency in Hz.
    EXPECT_EQ (xml->getChildByAttribute ("id", "drive_band")->getDoubleAttribute ("value"), 3.0);
    EXPECT_EQ (xml->getChildByAttribute ("id", "drive_freq")->getDoubleAttribute ("value"), 400.0);
    EXPECT_EQ (xml->getChildByAttribute ("id", "filter_path")->getDoubleAttribute ("value"), 0.0);
}

TEST (SavedState, SettingsAndMappingsAreWrittenAsAttributesAndMapsInControllerOrder)
{
    NimbraVeskMiniProcessor processor;
    processor.autoGainEnabled = true;
    processor.editorWidth = 420;
    processor.editorHeight = 539;
    // The index is the controller number and the value is the parameter's position in kOrderedIds.
    // Controller 74 is set before 1 so that the order expected below can come from the controller
    // numbers and not from the order of assignment.
    processor.ccToParam[74] = 6; // drive
    processor.ccToParam[1] = 20; // hiss

    auto block = save (processor);
    const auto xml = parseBlock (block);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (attributesOf (*xml),
               (Attributes{ { "autoGainEnabled", "1" }, { "editorWidth", "420" }, { "editorHeight", "539" } }));

    const auto* mappings = xml->getChildElement (xml->getNumChildElements() - 1);
    ASSERT_EQ (mappings->getTagName(), "MidiMappings");
    ASSERT_EQ (mappings->getNumChildElements(), 2);
    EXPECT_EQ (attributesOf (*mappings->getChildElement (0)), (Attributes{ { "cc", "1" }, { "param", "hiss" } }));
    EXPECT_EQ (attributesOf (*mappings->getChildElement (1)), (Attributes{ { "cc", "74" }, { "param", "drive" } }));
    EXPECT_EQ (mappings->getChildElement (0)->getTagName(), "Map");

    // Saving twice gives the same block, and the destination's previous bytes are replaced.
    juce::MemoryBlock again ("leftover bytes", 14);
    processor.getStateInformation (again);
    EXPECT_EQ (again, block);
}

// Compares source and target as a whole, then pins single values as literals. Without the
// literals, a source and a target that both stood at their defaults would also compare equal.
TEST (SavedState, RoundTripRestoresEverySetting)
{
    NimbraVeskMiniProcessor source;
    makeNonDefault (source);
    const auto block = save (source);

    NimbraVeskMiniProcessor target;
    load (target, block);

    auto expected = capture (source);
    auto actual = capture (target);
    EXPECT_EQ (actual.values, expected.values);
    EXPECT_TRUE (actual.autoGainEnabled);
    EXPECT_EQ (actual.editorWidth, 504);
    EXPECT_EQ (actual.editorHeight, 646);
    EXPECT_EQ (actual.ccToParam, expected.ccToParam);
    EXPECT_EQ (valueOf (target, "gate"), -20.5f);
    EXPECT_EQ (valueOf (target, "input_gain"), 0.95f);
    EXPECT_EQ (target.getMidiMappingSnapshot(), (Mappings{ { 3, "drive" }, { 100, "derez" } }));

    // And what the restored instance saves is what it was given.
    EXPECT_EQ (save (target), block);
}

// The accepted root differs from the real one in case alone. The refused ones include a name one
// letter short, so a matching beginning is not enough, and the tags of the state's own children.
TEST (SavedState, RootTagIsComparedIgnoringCaseAndForeignRootsChangeNothing)
{
    const auto inner = juce::String ("<MidiMappings><Map cc=\"5\" param=\"nimbra\"/></MidiMappings>");

    NimbraVeskMiniProcessor lower;
    load (lower, blockFromXml (stateXml ("autoGainEnabled=\"1\"", inner, "nimbraveskminiparameters")));
    EXPECT_TRUE (lower.autoGainEnabled.load());
    EXPECT_EQ (lower.getMidiMappingSnapshot(), (Mappings{ { 5, "nimbra" } }));
    EXPECT_TRUE (lower.engineResetRequested.load());

    for (const char* foreign : { "VST3PluginState", "NimbraVeskMiniParameter", "PARAM", "MidiMappings" })
    {
        NimbraVeskMiniProcessor processor;
        makeNonDefault (processor);
        // The refused state differs from this snapshot in the auto gain, the editor width and the
        // mappings, so a load that applied part of it before looking at the root would be caught.
        const auto before = capture (processor);
        load (processor, blockFromXml (stateXml ("autoGainEnabled=\"0\" editorWidth=\"300\"", inner, foreign)));
        EXPECT_TRUE (capture (processor) == before) << foreign;
    }
}

TEST (SavedState, OnlyWellFormedMapEntriesAreBound)
{
    // Traced through the list: controller 10 is given twice and the later entry, hiss, stays.
    // `drive` ends up on 11, 12 and 31, so one parameter may have several controllers. The tag is
    // matched ignoring case (MAP binds 12) but the parameter id is not (Drive leaves 20 unbound).
    // The entries without digits come after the one for controller 0 and name `mix`, so reading
    // them as 0 would replace drive_slope and show. Nothing is taken from the second mappings
    // element, so 40 stays unbound.
    const auto maps = juce::String ("<MidiMappings>"
                                    "<Map cc=\"128\" param=\"drive\"/>"
                                    "<Map cc=\"-1\" param=\"drive\"/>"
                                    "<Map cc=\"-2147483648\" param=\"drive\"/>" // the lowest int: not negated as one
                                    "<Map cc=\"4294967326\" param=\"drive\"/>"  // not wrapped to 30
                                    "<Map cc=\"-4294967246\" param=\"drive\"/>" // nor to 50
                                    "<Map cc=\" +31a\" param=\"drive\"/>"       // leading digits after blanks and sign
                                    "<Map param=\"drive\"/>"
                                    "<Map cc=\"20\" param=\"Drive\"/>"
                                    "<Map cc=\"21\"/>"
                                    "<Map cc=\"22\" param=\"\"/>"
                                    "<Other cc=\"23\" param=\"drive\"/>"
                                    "<Map cc=\"10\" param=\"mix\"/>"
                                    "<Map cc=\"10\" param=\"hiss\"/>"
                                    "<Map cc=\"11\" param=\"drive\"/>"
                                    "<MAP cc=\"12\" param=\"drive\"/>"
                                    "<Map cc=\"0\" param=\"drive_slope\"/>"
                                    "<Map cc=\"127\" param=\"mix\"/>"
                                    "<Map cc=\"abc\" param=\"mix\"/>" // no leading digits: not controller 0
                                    "<Map cc=\"nan\" param=\"mix\"/>"
                                    "<Map cc=\"\" param=\"mix\"/>"
                                    "<Map cc=\"-\" param=\"mix\"/>"
                                    "<Map cc=\"1e2\" param=\"nimbra\"/>" // its leading digits: controller 1
                                    "</MidiMappings>"
                                    "<midimappings><Map cc=\"40\" param=\"drive\"/></midimappings>");

    NimbraVeskMiniProcessor processor;
    // makeNonDefault binds controllers 3 and 100. Neither is in the expected list, so a load
    // replaces the whole mapping table and does not merge into it.
    makeNonDefault (processor);
    load (processor, blockFromXml (stateXml ({}, maps)));

    EXPECT_EQ (processor.getMidiMappingSnapshot(), (Mappings{ { 0, "drive_slope" },
                                                              { 1, "nimbra" },
                                                              { 10, "hiss" },
                                                              { 11, "drive" },
                                                              { 12, "drive" },
                                                              { 31, "drive" },
                                                              { 127, "mix" } }));
}

TEST (SavedState, MissingSettingsAndMappingsLoadAsNone)
{
    NimbraVeskMiniProcessor processor;
    // Starting away from the defaults makes the zeros below the work of the load: a missing
    // setting is cleared, not left as it was.
    makeNonDefault (processor);
    load (processor, blockFromXml (stateXml ({}, {})));

    EXPECT_FALSE (processor.autoGainEnabled.load());
    EXPECT_EQ (processor.editorWidth.load(), 0);
    EXPECT_EQ (processor.editorHeight.load(), 0);
    EXPECT_TRUE (processor.getMidiMappingSnapshot().empty());

    // Integer attributes read their leading digits; names are case-sensitive.
    load (processor,
          blockFromXml (stateXml ("autoGainEnabled=\" 7x\" editorWidth=\"512.9\" EditorHeight=\"600\"", {})));
    EXPECT_TRUE (processor.autoGainEnabled.load());
    EXPECT_EQ (processor.editorWidth.load(), 512);
    EXPECT_EQ (processor.editorHeight.load(), 0);
}

// Five parameters have a fixed value for states that lack them: char_order, drive_mode,
// drive_band, drive_freq and drive_slope. For drive_band and drive_freq it differs from the
// default of a new instance, so an old state does not pick up the newer default. Other missing
// parameters do take their default.
TEST (SavedState, StatesWithoutTheNewerParametersOpenWithTheirFixedValues)
{
    NimbraVeskMiniProcessor processor;
    makeNonDefault (processor);
    // Both are moved to 1 first, so that the 0 expected after the load cannot be a value that was
    // simply never touched.
    setValue (processor, "drive_mode", 1.0f);
    setValue (processor, "drive_slope", 1.0f);

    // An older state: only the first 29 parameters, no order / drive switches, no frequency.
    juce::String params;
    // Positions 0 to 28 are the older parameters, so the order of kOrderedIds matters here: a new
    // id put among them would shift this list. Position 6 is `drive`, the one value set apart from
    // zero, to show that entries which are present are read.
    for (int i = 0; i < 29; ++i)
        params << paramChild (nimbravesk::params::kOrderedIds[i], i == 6 ? 0.33 : 0.0);
    load (processor, blockFromXml (stateXmlWithoutParams (params)));

    EXPECT_EQ (valueOf (processor, "char_order"), 0.0f);
    EXPECT_EQ (valueOf (processor, "drive_mode"), 0.0f);    // "Tape"
    EXPECT_EQ (valueOf (processor, "drive_band"), 0.0f);    // "Off", not the fresh "HPF"
    EXPECT_EQ (valueOf (processor, "drive_freq"), 1000.0f); // not the fresh 400 Hz
    EXPECT_EQ (valueOf (processor, "drive_slope"), 0.0f);   // "6 dB/oct"
    EXPECT_FLOAT_EQ (valueOf (processor, "drive"), 0.33f);

    // The appended children are part of the tree from now on.
    const auto saved = parseBlock (save (processor));
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getChildByAttribute ("id", "drive_freq")->getDoubleAttribute ("value"), 1000.0);

    // Present entries win, whatever their tag; missing non-migrated parameters take their defaults.
    NimbraVeskMiniProcessor other;
    makeNonDefault (other);
    load (other, blockFromXml (stateXmlWithoutParams (paramChild ("drive_band", 2.0)
                                                      + "<Legacy id=\"drive_slope\" value=\"1\"/>")));
    EXPECT_EQ (valueOf (other, "drive_band"), 2.0f);
    EXPECT_EQ (valueOf (other, "drive_slope"), 1.0f) << "a child of another tag with the id counts as present";
    EXPECT_EQ (valueOf (other, "drive_freq"), 1000.0f);
    EXPECT_EQ (valueOf (other, "char_order"), 0.0f);
    EXPECT_FLOAT_EQ (valueOf (other, "drive"), 0.2f);
    EXPECT_FLOAT_EQ (valueOf (other, "gate"), -81.0f);
}

// For each kind of incomplete state, checks the save after the load, then the save of a second
// instance that was loaded from the first.
TEST (SavedState, EveryParameterIsSavedWithItsValueWhateverWasLoaded)
{
    // What a state leaves out, a parameter takes from its default or the fixed migrated values;
    // the next save and every save after it carries all 34 values.
    juce::String olderParams;
    for (int i = 0; i < 29; ++i)
        olderParams << paramChild (nimbravesk::params::kOrderedIds[i], i == 6 ? 0.33 : 0.0);

    struct Case
    {
        const char* name;
        juce::String xml;
        const char* leftOut; // a parameter the state does not give, or null
    };
    // The older state names no left-out parameter because the ones it lacks take fixed values, not
    // defaults: drive_freq would stand at 1000 and not at 400.
    const Case cases[] = {
        { "older state, 29 parameters", stateXmlWithoutParams (olderParams), nullptr },
        { "partial state, three parameters",
          stateXmlWithoutParams (paramChild ("drive", 0.5) + paramChild ("nimbra", 0.25) + paramChild ("mix", 0.4)),
          "dimension" },
        { "an entry with an unreadable value",
          stateXml ({}, {}).replace ("id=\"hiss\" value=\"", "id=\"hiss\" value=\"nan"), "hiss" },
        { "an entry without a value", stateXmlWithoutParams ("<PARAM id=\"derez\"/>"), "derez" },
        { "no parameters at all", stateXmlWithoutParams ({}), "mix" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        NimbraVeskMiniProcessor processor;
        load (processor, blockFromXml (c.xml));

        // A parameter the state left out stands at its default, and is saved so.
        if (c.leftOut != nullptr)
        {
            auto* parameter = processor.parameters.getParameter (c.leftOut);
            // getDefaultValue is normalised to 0..1 while valueOf is in the parameter's own units,
            // hence the conversion before comparing.
            EXPECT_FLOAT_EQ (valueOf (processor, c.leftOut), parameter->convertFrom0to1 (parameter->getDefaultValue()));
        }

        auto saved = parseBlock (save (processor));
        // The first pass looks at the save of `processor`; its end puts the save of `next` into
        // `saved`, which the second pass looks at. Both are compared with the values of
        // `processor`, so a drift between generations would show.
        for (int generation = 1; generation <= 2; ++generation)
        {
            SCOPED_TRACE (testing::Message() << "save " << generation);
            ASSERT_NE (saved, nullptr);
            int withValue = 0;
            for (auto* child : saved->getChildWithTagNameIterator ("PARAM"))
            {
                const auto id = child->getStringAttribute ("id");
                // A negative index means an id the plug-in does not know; such an element must not
                // count towards the 34.
                if (nimbravesk::params::indexFromId (id) < 0)
                    continue;
                EXPECT_TRUE (child->hasAttribute ("value")) << id;
                if (child->hasAttribute ("value"))
                {
                    ++withValue;
                    EXPECT_FLOAT_EQ ((float) child->getDoubleAttribute ("value"), valueOf (processor, id.toRawUTF8()))
                        << id;
                }
            }
            EXPECT_EQ (withValue, 34);

            // The saved block restores the same values in a fresh instance, whose save is again complete.
            NimbraVeskMiniProcessor next;
            load (next, save (processor));
            for (auto* id : nimbravesk::params::kOrderedIds)
                EXPECT_EQ (valueOf (next, id), valueOf (processor, id)) << id;
            saved = parseBlock (save (next));
        }
    }
}

TEST (SavedState, SavingAfterALoadHoldsOnlyWhatThePluginKnows)
{
    // stateXml has already written `drive` at its default, so the PARAM here is a second entry for
    // the same id, and its 0.6 is the one that takes effect. The save must hold a single clean
    // element for it, without the extra attribute and the nested child.
    const auto inner =
        juce::String ("<Extra note=\"dropped\"><Deeper/></Extra>"
                      "<PARAM id=\"retired_knob\" value=\"0.5\"/>"
                      "<PARAM id=\"drive\" value=\"0.6\" extra=\"x\"><Inside/></PARAM>"
                      "<MidiMappings note=\"x\"><Map cc=\"9\" param=\"derez\" extra=\"x\"/><Other/></MidiMappings>"
                      "<MIDIMAPPINGS><Map cc=\"8\" param=\"derez\"/></MIDIMAPPINGS>");
    NimbraVeskMiniProcessor processor;
    load (processor, blockFromXml (stateXml ("editorHeight=\"700\" custom=\"yes\" autoGainEnabled=\"1\"", inner)));
    EXPECT_EQ (processor.getMidiMappingSnapshot(), (Mappings{ { 9, "derez" } }));
    EXPECT_FLOAT_EQ (valueOf (processor, "drive"), 0.6f);

    const auto saved = parseBlock (save (processor));
    ASSERT_NE (saved, nullptr);

    // The three settings in their order; the rest of the loaded attributes and children are gone.
    EXPECT_EQ (attributesOf (*saved),
               (Attributes{ { "autoGainEnabled", "1" }, { "editorWidth", "0" }, { "editorHeight", "700" } }));
    ASSERT_EQ (saved->getNumChildElements(), 35);
    for (int i = 0; i < 34; ++i)
    {
        EXPECT_EQ (saved->getChildElement (i)->getTagName(), "PARAM");
        EXPECT_EQ (saved->getChildElement (i)->getNumAttributes(), 2);
        EXPECT_EQ (saved->getChildElement (i)->getNumChildElements(), 0);
    }
    const auto* mappings = saved->getChildElement (34);
    EXPECT_EQ (mappings->getTagName(), "MidiMappings");
    EXPECT_EQ (mappings->getNumAttributes(), 0);
    ASSERT_EQ (mappings->getNumChildElements(), 1);
    EXPECT_EQ (attributesOf (*mappings->getChildElement (0)), (Attributes{ { "cc", "9" }, { "param", "derez" } }));
    EXPECT_EQ (saved->getChildByAttribute ("id", "retired_knob"), nullptr);
}

// The load itself only raises a flag; the reset is carried out inside processBlock. The flag goes
// up even here, where the instance loads its own state and no setting changes.
TEST (SavedState, LoadRequestsAnEngineResetThatTheNextBlockCarriesOut)
{
    NimbraVeskMiniProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    EXPECT_FALSE (processor.engineResetRequested.load());

    load (processor, save (processor));
    EXPECT_TRUE (processor.engineResetRequested.load());

    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    EXPECT_FALSE (processor.engineResetRequested.load());
}

TEST (SavedState, ALoadFadesTheOldSoundOutAndRunsOnFromAResetEngine)
{
    // The seed fixes the samples, so two calls with the same number give identical input in the
    // range -0.5 to 0.5. The comparisons below depend on that.
    auto noise = [] (int seed)
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::Random random (seed);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (c, i, random.nextFloat() - 0.5f);
        return buffer;
    };
    // Takes the buffer by value, since processBlock overwrites its input with the output.
    auto run = [] (NimbraVeskMiniProcessor& processor, juce::AudioBuffer<float> buffer)
    {
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        return buffer;
    };
    // Rounded to the nearest sample; a fade of 4 ms would give 192. It must lie between 1 and 256,
    // as sample fadeEnd - 1 is read from the one block processed after the load.
    const int fadeEnd = (int) (ResetFade::kFadeSeconds * 48000.0 + 0.5); // the reset happens here
    // Compares bit-exact samples with no tolerance. Both buffers need the same length, as the end
    // is taken from `a` alone.
    auto equalFrom = [] (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = from; i < a.getNumSamples(); ++i)
                if (a.getSample (c, i) != b.getSample (c, i))
                    return false;
        return true;
    };

    // Three instances at the default settings, each with a history of its own: two load a state
    // holding those same settings, one does not.
    NimbraVeskMiniProcessor loaded, otherHistory, untouched;
    // Each instance gets a range of seeds of its own: 1000 to 1039, 2000 to 2039 and 3000 to 3039.
    // The histories therefore differ from one another and from the test blocks 40 to 45.
    int seed = 1000;
    for (auto* p : { &loaded, &otherHistory, &untouched })
    {
        p->prepareToPlay (48000.0, 256);
        for (int block = 0; block < 40; ++block)
            run (*p, noise (seed + block));
        seed += 1000;
    }
    load (loaded, save (loaded));
    load (otherHistory, save (otherHistory));

    // The old sound fades out to silence where the reset happens, without a step on the way.
    const auto afterLoad = run (loaded, noise (40));
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (afterLoad.getSample (c, fadeEnd - 1), 0.0f);

    // From there on nothing of the history shows: both run on alike, block after block.
    EXPECT_TRUE (equalFrom (afterLoad, run (otherHistory, noise (40)), fadeEnd));
    for (int block = 41; block < 45; ++block)
        EXPECT_TRUE (equalFrom (run (loaded, noise (block)), run (otherHistory, noise (block)), 0)) << block;
    // The counter-check: the instance that loaded nothing must differ on the same input. Otherwise
    // the equalities above could hold for an engine without any memory and would prove nothing
    // about the reset.
    EXPECT_FALSE (equalFrom (run (loaded, noise (45)), run (untouched, noise (45)), 0))
        << "the engine's history must show without a reset";
}

TEST (SavedState, EveryLoadLogsOneLineWithItsSizeAndRootTag)
{
    // Declared before the processor and so destroyed after it: the temporary home outlasts
    // everything the processor does, its destructor included.
    const qvtest::TempHome home;
    NimbraVeskMiniProcessor processor;
    const auto valid = save (processor);

    juce::MemoryBlock noMagic (valid);
    // Changes the second character of the magic, VC2! to VX2!, and leaves the length and the text
    // as they were.
    static_cast<char*> (noMagic.getData())[1] = 'X';
    const auto foreign = blockFromXml ("<Other/>");
    const auto lower = blockFromXml ("<nimbraveskminiparameters/>");
    const std::string duplicateText =
        "<NimbraVeskMiniParameters><PARAM id=\"drive\" value=\"0.8\" value=\"0.0\"/></NimbraVeskMiniParameters>";
    // Built by hand from the 8 header bytes of a valid block, the text and its closing zero. XML
    // allows an attribute name once per element, so the second `value` makes the text unreadable.
    juce::MemoryBlock duplicate (valid.getData(), 8);
    duplicate.append (duplicateText.c_str(), duplicateText.size() + 1);
    // Bytes 4 to 7 still hold the length of the valid state. They are overwritten with that of the
    // new text, without its zero and lowest byte first, so the header fits and the XML alone is
    // the reason for the refusal.
    static_cast<juce::uint32*> (duplicate.getData())[1] = juce::ByteOrder::swapIfBigEndian ((juce::uint32) duplicateText.size());

    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
        juce::String expected;
    };
    // One byte above the limit, with the added bytes zeroed. The front is still a complete valid
    // state, so the refusal can come from the size alone, and the message must say so instead of
    // "not readable".
    juce::MemoryBlock tooLarge (valid);
    tooLarge.setSize ((size_t) nimbravesk::kMaxStateBytes + 1, true);
    // 300 characters, of which the log line keeps 256 followed by three dots, so a state cannot
    // make the line as long as it likes.
    const auto longTag = blockFromXml ("<" + juce::String::repeatedString ("T", 300) + "/>");

    const Case cases[] = {
        { "own state", valid,
          "state loaded: " + juce::String ((int) valid.getSize()) + " bytes, <NimbraVeskMiniParameters>" },
        { "8 bytes", juce::MemoryBlock (valid.getData(), 8), "state NOT loaded: 8 bytes, not readable" },
        { "no magic", noMagic, "state NOT loaded: " + juce::String ((int) noMagic.getSize()) + " bytes, not readable" },
        { "foreign root", foreign, "state loaded: " + juce::String ((int) foreign.getSize()) + " bytes, <Other>" },
        { "lower-case root", lower,
          "state loaded: " + juce::String ((int) lower.getSize()) + " bytes, <nimbraveskminiparameters>" },
        { "duplicate attribute", duplicate,
          "state NOT loaded: " + juce::String ((int) duplicate.getSize()) + " bytes, not readable" },
        { "larger than any state", tooLarge,
          "state NOT loaded: " + juce::String ((int) tooLarge.getSize()) + " bytes, too large" },
        { "a root tag longer than any real one", longTag,
          "state loaded: " + juce::String ((int) longTag.getSize()) + " bytes, <"
              + juce::String::repeatedString ("T", 256) + "...>" },
    };

    for (const auto& c : cases)
    {
        const int before = processor.diagnostics.copyLines().size();
        load (processor, c.block);
        const auto lines = processor.diagnostics.copyLines();
        // Exactly one line more, whether the load succeeded or not. Stopping here on a mismatch
        // also keeps the next check from judging a line of an earlier case.
        ASSERT_EQ (lines.size(), before + 1) << c.name;
        EXPECT_EQ (qvtest::messageOf (lines[lines.size() - 1]), c.expected) << c.name;
    }

    processor.setStateInformation (nullptr, 0);
    EXPECT_EQ (qvtest::messageOf (processor.diagnostics.copyLines().strings.getLast()),
               "state NOT loaded: 0 bytes, not readable");
    // The VST3 and LV2 wrappers (patches/juce) hand over a state they cannot read as its size
    // without data, so that it is reported here like any other.
    processor.setStateInformation (nullptr, 1553);
    EXPECT_EQ (qvtest::messageOf (processor.diagnostics.copyLines().strings.getLast()),
               "state NOT loaded: 1553 bytes, not readable");
    // The pointer is valid and the size negative: the load must be refused on the sign, and the
    // number logged as it was given, not after a conversion to an unsigned size.
    processor.setStateInformation (valid.getData(), -5);
    EXPECT_EQ (qvtest::messageOf (processor.diagnostics.copyLines().strings.getLast()),
               "state NOT loaded: -5 bytes, not readable");
}

TEST (SavedState, SettingsTheEditorWritesWhileAHostThreadSavesAreNeitherTornNorLost)
{
    // The editor stores the window size on every resize (message thread) while a host saves the
    // state on a thread of its own. Each save sees some size the editor wrote, never a torn or
    // older one than an earlier save saw, and the last size written is the one saved after.
    NimbraVeskMiniProcessor processor;
    constexpr int kWrites = 2000;
    std::atomic<bool> editorDone{ false };
    // Filled by the host thread and read after join(), so it needs no lock. It may stay empty if
    // the writes are over before the first save; the checks after the loop still apply then.
    std::vector<int> savedWidths;

    std::thread host (
        [&]
        {
            while (!editorDone.load())
            {
                if (const auto xml = parseBlock (save (processor)))
                    savedWidths.push_back (xml->getIntAttribute ("editorWidth"));
            }
        });

    for (int width = 1; width <= kWrites; ++width)
    {
        // Each store is atomic by itself but the three are not one unit, so a save may pair the
        // width of one step with the height of another. That is why the widths alone are followed
        // during the run.
        processor.editorWidth.store (width, std::memory_order_relaxed);
        processor.editorHeight.store (width + 1, std::memory_order_relaxed);
        processor.autoGainEnabled.store (width % 2 == 1, std::memory_order_relaxed);
    }
    editorDone = true;
    host.join();

    for (size_t i = 0; i < savedWidths.size(); ++i)
    {
        // 0 is allowed because a save can come before the first write. Within one atomic variable
        // a later read never goes back to an older value, even with relaxed order, which is what
        // the non-decreasing check below rests on.
        ASSERT_TRUE (savedWidths[i] >= 0 && savedWidths[i] <= kWrites) << savedWidths[i];
        if (i > 0)
        {
            ASSERT_GE (savedWidths[i], savedWidths[i - 1]);
        }
    }

    // All writes are finished here, so the three settings must agree: width 2000, height 2001, and
    // auto gain 0 because 2000 is even.
    const auto last = parseBlock (save (processor));
    ASSERT_NE (last, nullptr);
    EXPECT_EQ (last->getIntAttribute ("editorWidth"), kWrites);
    EXPECT_EQ (last->getIntAttribute ("editorHeight"), kWrites + 1);
    EXPECT_EQ (last->getIntAttribute ("autoGainEnabled"), 0);
}
