/*
 * Feeds state blocks into plug-in processors and checks what comes back out. The usual path is to
 * build a block as text or XML, load it, save the processor, and compare the result either byte
 * for byte with another save or field by field through expectOnlyWhatThePluginKnows, which reads
 * the expected values from the live processor. The byte comparisons need saving to be
 * deterministic: two processors with the same settings must give the same bytes. One test runs
 * loads and saves against an audio and a parameter thread that share a processor, so its threads
 * are joined before the shared result is read. The last test is skipped by default and writes
 * files instead of checking the plug-in.
 */
#include <gtest/gtest.h>

#include "StateTestHelpers.h"
#include "processor/StateContents.h"
#include "qv/TempHome.h"
#include "support/CraftedStates.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace statetest;

// A state holds what the plug-in knows and nothing else: its 34 parameters as finite numbers equal
// to what plays, its mappings, the editor's size and the auto-gain switch. Whatever else a loaded
// state brought along is not kept, whatever text stood in a field is saved as a number, and saving
// what was loaded and loading it again changes nothing.
namespace
{
using Attributes = std::vector<std::pair<juce::String, juce::String>>;

// The length is passed explicitly, so zero bytes inside the string reach the processor too. It is
// cast to int because that is what the JUCE call takes.
void loadBytes (NimbraVeskMiniProcessor& processor, const std::string& block)
{
    processor.setStateInformation (block.data(), (int) block.size());
}

// Checks that a saved block holds exactly what the plug-in knows, each value finite and equal to
// the value `processor` plays with.
void expectOnlyWhatThePluginKnows (const juce::MemoryBlock& block, NimbraVeskMiniProcessor& processor,
                                   const std::string& what)
{
    const auto xml = parseBlock (block);
    // A fatal assertion here returns from this helper only, and the calling test carries on with
    // its next statement.
    ASSERT_NE (xml, nullptr) << what;
    EXPECT_EQ (xml->getTagName(), "NimbraVeskMiniParameters") << what;

    const auto attributes = attributesOf (*xml);
    ASSERT_EQ (attributes.size(), 3u) << what;
    // The comparison is of whole vectors, so the order counts as well as the names and texts:
    // auto-gain first, then width, then height. Auto-gain is expected as "1" or "0", not as a
    // word.
    const Attributes expected{ { "autoGainEnabled", processor.autoGainEnabled.load() ? "1" : "0" },
                               { "editorWidth", juce::String (processor.editorWidth.load()) },
                               { "editorHeight", juce::String (processor.editorHeight.load()) } };
    EXPECT_EQ (attributes, expected) << what;

    // One child per parameter and one for the mappings. The count has to be fatal because
    // getChildElement gives null past the end and the code below dereferences its result.
    ASSERT_EQ (xml->getNumChildElements(), nimbravesk::params::kNumParameters + 1) << what;
    for (int i = 0; i < nimbravesk::params::kNumParameters; ++i)
    {
        const auto* child = xml->getChildElement (i);
        EXPECT_EQ (child->getTagName(), "PARAM") << what;
        ASSERT_EQ (child->getNumAttributes(), 2) << what;
        const auto id = child->getStringAttribute ("id");
        // The id is checked before it is used to look up a playing value, so an unknown id ends
        // the helper with a message.
        ASSERT_GE (nimbravesk::params::indexFromId (id), 0) << what << ": " << id;
        const auto text = child->getStringAttribute ("value");
        const double value = text.getDoubleValue();
        // Finite alone is not enough, since a text such as "0.5x" parses as 0.5. The character
        // list rejects leftovers like that, along with words such as "inf" and "nan".
        EXPECT_TRUE (std::isfinite (value) && text.containsOnly ("0123456789.-+e"))
            << what << ": " << id << " = " << text;
        // The text is parsed as a double and then narrowed to float, so the comparison can be
        // exact. A saved text that rounds to a neighbouring float fails.
        EXPECT_EQ ((float) value, valueOf (processor, id.toRawUTF8())) << what << ": " << id << " = " << text;
    }

    // The mappings are read at the index just after the last parameter, so saving has to write
    // them as the final child.
    const auto* mappings = xml->getChildElement (nimbravesk::params::kNumParameters);
    EXPECT_EQ (mappings->getTagName(), "MidiMappings") << what;
    EXPECT_EQ (mappings->getNumAttributes(), 0) << what;
    std::vector<std::pair<int, juce::String>> maps;
    for (auto* map : mappings->getChildIterator())
    {
        EXPECT_EQ (map->getTagName(), "Map") << what;
        EXPECT_EQ (map->getNumAttributes(), 2) << what;
        maps.emplace_back (map->getIntAttribute ("cc"), map->getStringAttribute ("param"));
    }
    // Pairs are collected in file order, so the saved order of the mappings must match the
    // snapshot's order.
    EXPECT_EQ (maps, processor.getMidiMappingSnapshot()) << what;
}

// Goes through an XmlElement so that the text is the one JUCE writes for a double attribute.
// Another number formatter could give a different length, and length is what the size test
// measures.
juce::String serialised (double value)
{
    juce::XmlElement e ("e");
    e.setAttribute ("v", value);
    return e.getStringAttribute ("v");
}
} // namespace

TEST (SavedStateContents, ForeignAndCraftedStatesLoadOnlyWhatThePluginKnows)
{
    // Declared before the processors, so it is destroyed after them.
    const qvtest::TempHome home;

    // What the same state gives without the additions.
    NimbraVeskMiniProcessor clean;
    loadBytes (clean, craftedstates::blockOf (craftedstates::stateText()));
    // The reference for the table below: an accepted row must save to exactly these bytes.
    const auto cleanSave = save (clean);
    expectOnlyWhatThePluginKnows (cleanSave, clean, "the state without additions");
    EXPECT_FLOAT_EQ (valueOf (clean, "drive"), 0.85f);
    EXPECT_EQ (clean.getMidiMappingSnapshot().size(), 2u);

    for (const auto& row : craftedstates::table())
    {
        SCOPED_TRACE (row.name);
        NimbraVeskMiniProcessor processor;
        // Starting away from the defaults means that an accepted load has to replace the old
        // values, and a refused one has something to preserve.
        makeNonDefault (processor);
        // Given a known value before the snapshot is taken, because a load can raise this flag.
        processor.engineResetRequested = false;
        const auto before = capture (processor);
        // Lines may already have been logged by this point, so the test counts from here. A load
        // must add exactly one line, whether it succeeds or not.
        const int linesBefore = processor.diagnostics.copyLines().size();

        const auto block = row.block();
        loadBytes (processor, block);

        const auto lines = processor.diagnostics.copyLines();
        ASSERT_EQ (lines.size(), linesBefore + 1);
        const auto line = qvtest::messageOf (lines[lines.size() - 1]);
        if (!row.loads)
        {
            // The limit itself is still allowed: a refused block of exactly kLargestReadBlock
            // bytes must be reported as not readable, and one byte more as too large.
            const auto tooLarge = block.size() > craftedstates::kLargestReadBlock;
            EXPECT_EQ (line, "state NOT loaded: " + juce::String ((int) block.size())
                                 + (tooLarge ? " bytes, too large" : " bytes, not readable"));
            EXPECT_TRUE (capture (processor) == before);
            continue;
        }

        EXPECT_EQ (line, "state loaded: " + juce::String ((int) block.size()) + " bytes, <NimbraVeskMiniParameters>");
        EXPECT_EQ (save (processor), cleanSave);
        // The live tree is checked as well as the save. Foreign children could otherwise stay in
        // memory and merely be filtered out on writing.
        EXPECT_EQ (processor.parameters.copyState().getNumChildren(), nimbravesk::params::kNumParameters);
    }
}

TEST (SavedStateContents, AnyTextInAnyFieldSavesFiniteNumbersEqualToWhatPlays)
{
    // Each text stands in every field at once: every parameter's value, the three settings and a
    // map entry's controller.
    const char* texts[] = {
        "inf",
        "-inf",
        "Infinity",
        "nan",
        "-nan",
        "NaN",
        "1e9999999999",
        "-1e9999999999",
        "5e-9999999999",
        "abc",
        "",
        " ",
        "base64:",
        "base64:AAAAAAAA",
        "1e300",
        "-1e300",
        "3.5e38",
        "-3.5e38",
        "1e-320",
        "2147483648",
        "-2147483649",
        "99999999999999999999",
        "1000",
        "-1000",
        "0.5",
        "  +0.25x",
        ".5",
        "1e2",
        "-0",
        "0x7f",
        "\xd9\xa3", // an Arabic-Indic digit three
    };

    for (const auto* text : texts)
    {
        SCOPED_TRACE (std::string ("text \"") + text + "\"");
        // The last text is not ASCII, so it has to be decoded as UTF-8 explicitly.
        const juce::String value = juce::String::fromUTF8 (text);

        juce::XmlElement root ("NimbraVeskMiniParameters");
        for (const auto* name : { "autoGainEnabled", "editorWidth", "editorHeight" })
            root.setAttribute (name, value);
        for (const auto* id : nimbravesk::params::kOrderedIds)
        {
            auto* param = root.createNewChildElement ("PARAM");
            param->setAttribute ("id", id);
            param->setAttribute ("value", value);
        }
        auto* map = root.createNewChildElement ("MidiMappings")->createNewChildElement ("Map");
        map->setAttribute ("cc", value);
        // The target is a real parameter, so only the controller text is odd. Whether the entry
        // survives is not fixed here; the saved mappings just have to match the processor's own
        // snapshot.
        map->setAttribute ("param", "drive");
        juce::MemoryBlock crafted;
        juce::AudioProcessor::copyXmlToBinary (root, crafted);

        NimbraVeskMiniProcessor processor;
        load (processor, crafted);
        // Even a block made up of odd texts has to leave an engine reset requested. The test stops
        // otherwise, before it takes a save as its reference.
        ASSERT_TRUE (processor.engineResetRequested.load());
        const auto first = save (processor);
        expectOnlyWhatThePluginKnows (first, processor, text);

        // Loaded again, the same state and the saved one change nothing, in this instance and in
        // a fresh one.
        load (processor, crafted);
        EXPECT_EQ (save (processor), first);
        load (processor, first);
        EXPECT_EQ (save (processor), first);
        NimbraVeskMiniProcessor fresh;
        load (fresh, first);
        EXPECT_EQ (save (fresh), first);
    }

    // Attribute names in the framework's binary form ("base64:" and the name) are not the names
    // the plug-in reads: the parameters take their defaults.
    juce::String params;
    for (const auto* id : nimbravesk::params::kOrderedIds)
        params << "<PARAM id=\"" << id << "\" base64:value=\"AAAAAAAA\"/>";
    // The auto-gain switch and the editor height are absent altogether, so this block also covers
    // missing settings. The save must still write all three.
    const auto named = blockFromXml ("<NimbraVeskMiniParameters base64:editorWidth=\"AAAAAAAA\">" + params
                                     + "</NimbraVeskMiniParameters>");
    NimbraVeskMiniProcessor processor, fresh;
    // Moved off the defaults first, so that the defaults found afterwards must come from the load.
    // The other processor is never loaded and supplies the values to compare with.
    makeNonDefault (processor);
    load (processor, named);
    const auto saved = save (processor);
    expectOnlyWhatThePluginKnows (saved, processor, "binary-form names");
    EXPECT_EQ (processor.editorWidth.load(), 0);
    for (const auto* id : nimbravesk::params::kOrderedIds)
        EXPECT_EQ (valueOf (processor, id), valueOf (fresh, id)) << id;
}

TEST (SavedStateContents, SavingLoadingAndSavingAgainChangesNoValue)
{
    // Every parameter at positions all over its travel: the value saved loads back to itself, so
    // a project saved, loaded and saved again holds the same bytes.
    const auto seed = (juce::int64) 4711;
    // The seed appears in the failure message, so the same sequence can be run again.
    SCOPED_TRACE ("seed " + std::to_string (seed));
    juce::Random random (seed);

    // Both processors live through all the rounds, so each load after the first lands on the
    // previous round's values. A parameter that the load skipped would show up as a stale value.
    NimbraVeskMiniProcessor source, target;
    for (int round = 0; round < 400; ++round)
    {
        for (int i = 0; i < nimbravesk::params::kNumParameters; ++i)
        {
            // The first three rounds put all the parameters at the bottom, the top and the middle
            // of their travel. The remaining 397 use random positions.
            const float position = round == 0 ? 0.0f : round == 1 ? 1.0f : round == 2 ? 0.5f : random.nextFloat();
            source.parameterByIndex[(size_t) i]->setValueNotifyingHost (position);
        }
        const auto first = save (source);
        load (target, first);
        const auto second = save (target);
        ASSERT_EQ (second, first) << "round " << round << "\n"
                                  << parseBlock (first)->toString() << "\n"
                                  << parseBlock (second)->toString();
        // Equal bytes only show that the two saves agree with each other. Comparing the live
        // values also catches a text that is stable but differs from what the source plays.
        for (const auto* id : nimbravesk::params::kOrderedIds)
            ASSERT_EQ (valueOf (target, id), valueOf (source, id)) << id << ", round " << round;
    }
}

TEST (SavedStateContents, TheLargestStateThePluginWritesIsFarBelowTheLimitAndLoads)
{
    // Every setting at its longest text: mappings for all 128 controllers to the longest id, the
    // lowest int as the editor's size, each parameter at a value with one of its longest texts.
    NimbraVeskMiniProcessor processor;
    processor.autoGainEnabled = true;
    // The lowest int takes 11 characters, "-2147483648", one more than the highest, because of its
    // sign.
    processor.editorWidth = std::numeric_limits<int>::min();
    processor.editorHeight = std::numeric_limits<int>::min();
    int longestId = 0;
    for (int i = 0; i < nimbravesk::params::kNumParameters; ++i)
        if (std::strlen (nimbravesk::params::kOrderedIds[i]) > std::strlen (nimbravesk::params::kOrderedIds[longestId]))
            longestId = i;
    // The entries hold parameter indices, and all of them get the same one. Several controllers
    // may share a parameter, and the reload below must keep every such mapping.
    for (auto& entry : processor.ccToParam)
        entry = longestId;

    juce::Random random (99);
    for (auto* parameter : processor.parameterByIndex)
    {
        // Holds a position from 0 to 1, not a plain value. Of 2000 random positions the one whose
        // converted value has the longest text wins, and the first found is kept on a tie. This
        // samples long texts rather than proving a maximum; the fixed seed makes the search
        // repeatable.
        float longest = 0.0f;
        for (int i = 0; i < 2000; ++i)
        {
            const float position = random.nextFloat();
            const auto length = serialised (parameter->convertFrom0to1 (position)).length();
            if (length > serialised (parameter->convertFrom0to1 (longest)).length())
                longest = position;
        }
        parameter->setValueNotifyingHost (longest);
    }

    const auto block = save (processor);
    std::cout << "largest state written: " << block.getSize() << " bytes\n";
    // Multiplying the size avoids the rounding that dividing the limit would bring. The block must
    // be strictly smaller than a hundredth of the limit.
    EXPECT_LT (block.getSize() * 100, (size_t) nimbravesk::kMaxStateBytes);

    NimbraVeskMiniProcessor reloaded;
    load (reloaded, block);
    EXPECT_EQ (save (reloaded), block);
}

TEST (SavedStateContents, IntegerTextsReadTheirLeadingDigits)
{
    // An empty optional means that no digits were found, which differs from a zero that was read:
    // "abc" gives nothing, while "0x10" gives 0 because reading stops at the x.
    struct Case
    {
        const char* text;
        std::optional<juce::int64> expected;
    };
    // Leading white space and one sign are accepted, and reading ends at the first character that
    // is not a digit, so " +31a" gives 31 and "1e2" gives 1. 4294967326 is 2^32 + 30 and must come
    // back whole: cut to 32 bits it would turn into 30, a valid controller number. A text too long
    // for 64 bits gives 2^40 instead of overflowing.
    const Case cases[] = {
        { "74", 74 },
        { " +31a", 31 },
        { "\t-5", -5 },
        { "1e2", 1 },
        { "127.9", 127 },
        { "007", 7 },
        { "abc", std::nullopt },
        { "nan", std::nullopt },
        { "", std::nullopt },
        { " ", std::nullopt },
        { "-", std::nullopt },
        { "+x", std::nullopt },
        { "0x10", 0 },
        { "\xd9\xa3", std::nullopt },
        { "-2147483648", -2147483648LL },
        { "4294967326", 4294967326LL },
        { "99999999999999999999999", (juce::int64) 1 << 40 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (nimbravesk::leadingInteger (juce::CharPointer_UTF8 (c.text)), c.expected) << '"' << c.text << '"';
}

TEST (SavedStateContents, LoadsAndSavesWhileAudioPlaysAndParametersMove)
{
    // A host loads and saves on its own thread while the audio thread plays and another thread
    // moves parameters (NaN among the values): every block stays finite, and every save holds
    // the three settings, the 34 parameters as numbers and the mappings. Run under the thread
    // sanitizer, a race among these shows here.
    using namespace craftedstates;
    NimbraVeskMiniProcessor processor;
    // Done before the threads start, with the same block size of 256 that the audio thread uses.
    processor.prepareToPlay (48000.0, 256);
    NimbraVeskMiniProcessor reference;
    const auto referenceSave = save (reference);
    const auto allIds =
        idsIn (std::string (static_cast<const char*> (referenceSave.getData()), referenceSave.getSize()));
    // Built up front so that the loop below only loads and saves. With 200 rounds over four
    // states, each is loaded 50 times, and neighbouring rounds switch between ordinary values and
    // odd texts.
    const std::string states[] = { blockOf (stateText()), blockOf (stateText ({}, repeated ("<c/>", 1000))),
                                   everyFieldAs ("inf", allIds), everyFieldAs ("abc", allIds) };

    // The audio thread only ever turns audioFinite from true to false, so one bad sample in any
    // block is remembered until the end.
    std::atomic<bool> done{ false }, audioFinite{ true };
    std::thread audio (
        [&]
        {
            juce::Random random (1);
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            while (!done.load())
            {
                // processBlock works in place, so the buffer gets fresh noise between -0.5 and 0.5
                // each time. Otherwise one block's output would become the next block's input.
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 256; ++i)
                        buffer.setSample (c, i, random.nextFloat() - 0.5f);
                processor.processBlock (buffer, midi);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 256; ++i)
                        if (!std::isfinite (buffer.getSample (c, i)))
                            audioFinite = false;
            }
        });
    std::thread knobs (
        [&]
        {
            juce::Random random (2);
            while (!done.load())
            {
                auto* parameter =
                    processor.parameterByIndex[(size_t) random.nextInt (nimbravesk::params::kNumParameters)];
                // About one move in ten sends NaN; the others send a position from 0 up to 1.
                parameter->setValueNotifyingHost (random.nextInt (10) == 0 ? std::numeric_limits<float>::quiet_NaN()
                                                                           : random.nextFloat());
            }
        });

    for (int round = 0; round < 200; ++round)
    {
        loadBytes (processor, states[round % 4]);
        const auto xml = parseBlock (save (processor));
        ASSERT_NE (xml, nullptr);
        ASSERT_EQ (xml->getNumAttributes(), 3);
        ASSERT_EQ (xml->getNumChildElements(), nimbravesk::params::kNumParameters + 1);
        // NaN is the fallback for a missing attribute, so a parameter saved without a value fails
        // here instead of passing as zero.
        for (int i = 0; i < nimbravesk::params::kNumParameters; ++i)
            ASSERT_TRUE (std::isfinite (xml->getChildElement (i)->getDoubleAttribute ("value", std::nan (""))));
    }
    // Both threads loop until this is set, so it has to come before the joins. Reading audioFinite
    // after them takes in the last block played.
    done = true;
    audio.join();
    knobs.join();
    EXPECT_TRUE (audioFinite.load());
}

// Not a test: writes seeds for the three state fuzz targets (tests/fuzz/corpus: the plug-in's
// block; vst3-corpus: a component chunk; lv2-corpus: the state string with its terminating zero):
// the crafted states at a hundredth of their size, texts in every field, odd map entries and
// encodings. Run by hand after the table changes:
//   NIMBRA_FUZZ_SEED_DIR=$PWD/tests/fuzz build/release/tests/nimbra_tests
//     --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_WriteTheStateSeeds*'
TEST (SavedStateContents, DISABLED_WriteTheStateSeeds)
{
    using namespace craftedstates;
    const char* folder = std::getenv ("NIMBRA_FUZZ_SEED_DIR");
    ASSERT_NE (folder, nullptr) << "NIMBRA_FUZZ_SEED_DIR names the folder that holds the corpora";
    // juce::File expects an absolute path, which is why the command above starts the folder with
    // $PWD.
    const juce::File root (folder);

    NimbraVeskMiniProcessor reference;
    const auto saved = save (reference);
    // The ids come from a real save, so the seeds that fill every field follow the current
    // parameter list.
    const auto ids = idsIn (std::string (static_cast<const char*> (saved.getData()), saved.getSize()));

    // The first string becomes the file name in all three folders, so it must be unique, and the
    // second is the block. The UTF-16 entry gives its length of 10 because it contains zero bytes;
    // without it the string would end after three.
    std::vector<std::pair<std::string, std::string>> blocks = {
        { "1000-attributes-on-the-root", blockOf (stateText (manyAttributes (1000))) },
        { "1000-attributes-on-an-unknown-child", blockOf (stateText ({}, "<x" + manyAttributes (1000) + "/>")) },
        { "1000-unknown-children", blockOf (stateText ({}, repeated ("<c/>", 1000))) },
        { "1000-junk-param-entries", blockOf (stateText ({}, junkParams (1000))) },
        { "a-10-kb-attribute", blockOf (stateText (bigAttribute (10000))) },
        { "map-entries-without-digits",
          blockOf (stateText ({}, "<MidiMappings><Map cc=\"abc\" param=\"mix\"/><Map cc=\"nan\" param=\"mix\"/>"
                                  "<Map cc=\"\" param=\"mix\"/><Map cc=\"1e2\" param=\"hiss\"/></MidiMappings>")) },
        { "a-root-tag-of-300-characters", blockOf ("<" + std::string (300, 'T') + "/>") },
        { "utf-16-with-its-byte-order-mark", blockOf (std::string ("\xff\xfe<\0R\0/\0>\0", 10)) },
        { "attribute-names-in-binary-form",
          blockOf ("<NimbraVeskMiniParameters base64:editorWidth=\"AAAA\">"
                   "<PARAM id=\"drive\" base64:value=\"AAAAAAAA\"/></NimbraVeskMiniParameters>") },
    };
    // File names keep only lower-case letters, digits and a few signs, so a text "NaN" would be
    // filed under "every-field-a". Texts need to differ in the characters kept to get files of
    // their own.
    for (const auto& text : oddTexts())
        blocks.emplace_back ("every-field-"
                                 + (text.empty() ? std::string ("empty")
                                                 : juce::String (text)
                                                       .retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789-+.")
                                                       .toStdString()),
                             everyFieldAs (text, ids));

    for (const auto& entry : blocks)
    {
        const auto& name = entry.first;
        const auto& block = entry.second;
        // The assertions inside return from this lambda only. A failed write is reported and the
        // loop goes on to the next file.
        const auto write = [&] (const char* corpus, const std::string& bytes)
        {
            const auto folderFile = root.getChildFile (corpus);
            ASSERT_TRUE (folderFile.createDirectory());
            ASSERT_TRUE (folderFile.getChildFile (name + ".bin").replaceWithData (bytes.data(), bytes.size()));
        };
        write ("corpus", block);
        write ("vst3-corpus", vst3Chunk (block, privateDataNaming (0)));
        const auto text = lv2StateString (block);
        // The extra byte takes in the terminating zero, which size() does not count.
        write ("lv2-corpus", std::string (text.c_str(), text.size() + 1));
    }
    // Needs no createDirectory call because the loop above has already made the folder. It stands
    // apart since the long private data belongs to the VST3 chunk and has no counterpart in the
    // other two forms.
    const auto chunk = vst3Chunk (blockOf (stateText()), privateDataNaming (3000));
    ASSERT_TRUE (root.getChildFile ("vst3-corpus/private-data-naming-3000-properties.bin")
                     .replaceWithData (chunk.data(), chunk.size()));
}
