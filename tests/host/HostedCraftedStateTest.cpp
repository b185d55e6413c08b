#include <gtest/gtest.h>

#include "HostedPlugin.h"
#include "WrappedState.h"

#include <functional>
#include <limits>
#include <vector>

using hosttest::Format;
using hosttest::HostedPlugin;
using hosttest::WrappedState;

// Saved projects come from anyone. Crafted and damaged states are handed to the built plug-ins the
// way a host hands over what a project holds: the VST3 component chunk (the plug-in's block, then
// the wrapper's private data with its size and mark at the end) and the LV2 state string (the block
// in JUCE's base64 text, a length, a dot and the characters). Each state that is not what it says
// it is must be refused: the plug-in's state stays as it was, the log gains exactly one
// "state NOT loaded" line, and the host goes on playing and saving. Each state in the table
// carries settings other than the instance's, so a state read in spite of its damage shows as a
// change.
namespace
{
const juce::String kRefusedPrefix = "state NOT loaded: ";
const juce::String kRefusedSuffix = " bytes, not readable";

juce::File logFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Mirel Tarn")
        .getChildFile ("THE NIMBRA")
        .getChildFile ("diagnostics.log");
}

// The lines about loading states that the log gained past `offset` bytes.
juce::StringArray stateLinesSince (juce::int64 offset)
{
    juce::FileInputStream in (logFile());
    juce::StringArray lines;
    if (!in.openedOk() || !in.setPosition (offset))
        return lines;
    lines.addLines (in.readString());
    juce::StringArray stateLines;
    for (const auto& line : lines)
        if (line.contains ("state loaded: ") || line.contains (kRefusedPrefix))
            stateLines.add (line.fromFirstOccurrenceOf ("state ", true, false));
    return stateLines;
}

juce::MemoryBlock hostStateOf (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock block;
    instance.getStateInformation (block);
    return block;
}

void setParameter (HostedPlugin& plugin, const juce::String& name, float value)
{
    for (auto* p : plugin.ownParameters())
        if (p->getName (100) == name)
            p->setValueNotifyingHost (value);
}

std::vector<float> parameterValues (HostedPlugin& plugin)
{
    std::vector<float> values;
    for (auto* p : plugin.ownParameters())
        values.push_back (p->getValue());
    return values;
}

//==============================================================================
// VST3: the component chunk inside JUCE's VST3 host state.

juce::MemoryBlock componentChunk (const juce::MemoryBlock& hostState)
{
    auto outer = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    juce::MemoryBlock chunk;
    if (outer != nullptr && outer->getChildByName ("IComponent") != nullptr)
        chunk.fromBase64Encoding (outer->getChildByName ("IComponent")->getAllSubText());
    return chunk;
}

juce::MemoryBlock withComponentChunk (const juce::MemoryBlock& hostState, const juce::MemoryBlock& chunk)
{
    auto outer = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    auto* element = outer->getChildByName ("IComponent");
    element->deleteAllTextElements();
    element->addTextElement (chunk.toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*outer, result);
    return result;
}

constexpr const char* kPrivateMark = "JUCEPrivateData";

// A chunk laid out as the VST3 wrapper writes it, with any block, private data and stated size.
juce::MemoryBlock chunkOf (const juce::MemoryBlock& block, const juce::MemoryBlock& privateData, juce::uint64 statedSize)
{
    juce::MemoryOutputStream out;
    out.write (block.getData(), block.getSize());
    out.writeInt64 (0);
    out.write (privateData.getData(), privateData.getSize());
    out.writeInt64 ((juce::int64) statedSize);
    out << kPrivateMark;
    return out.getMemoryBlock();
}

// The plug-in's own block at the start of a chunk, and the private data between it and the end.
struct ChunkParts
{
    juce::MemoryBlock block, privateData;
};

ChunkParts partsOf (const juce::MemoryBlock& chunk)
{
    const auto blockSize = WrappedState::ourBlockSize (chunk);
    const auto privateStart = blockSize + 8;
    const auto privateEnd = chunk.getSize() - std::strlen (kPrivateMark) - 8;
    return { juce::MemoryBlock (chunk.getData(), blockSize),
             juce::MemoryBlock (juce::addBytesToPointer (chunk.getData(), privateStart), privateEnd - privateStart) };
}

juce::MemoryBlock bytes (std::initializer_list<int> values)
{
    juce::MemoryBlock block;
    for (const auto v : values)
    {
        const auto byte = (char) v;
        block.append (&byte, 1);
    }
    return block;
}

juce::MemoryBlock operator+ (juce::MemoryBlock a, const juce::MemoryBlock& b)
{
    a.append (b.getData(), b.getSize());
    return a;
}

juce::MemoryBlock text (const char* s) { return juce::MemoryBlock (s, std::strlen (s) + 1); }

// Private data that fits its stated size but whose own counts do not fit it.
juce::MemoryBlock privateWithChildCount()
{
    return text (kPrivateMark) + bytes ({ 0x00, 0x04, 0xff, 0xff, 0xff, 0x7f });
}

juce::MemoryBlock privateWithArrayCount()
{
    // One property "Bypass": a value of 5 bytes, an array marker (7) and an element count.
    return text (kPrivateMark) + bytes ({ 0x01, 0x01 }) + text ("Bypass")
           + bytes ({ 0x01, 0x05, 0x07, 0x04, 0xff, 0xff, 0xff, 0x7f }) + bytes ({ 0x00 });
}

juce::MemoryBlock privateWithBinarySize()
{
    // One property "Bypass": a binary value (marker 8) that states 2^31 - 1 bytes.
    return text (kPrivateMark) + bytes ({ 0x01, 0x01 }) + text ("Bypass")
           + bytes ({ 0x04, 0xff, 0xff, 0xff, 0x7f, 0x08, 0x00 }) + bytes ({ 0x00 });
}

juce::MemoryBlock privateNestedDeep (int levels)
{
    juce::MemoryOutputStream out;
    for (int i = 0; i < levels; ++i)
    {
        out.writeString ("a");
        out.writeCompressedInt (0);
        out.writeCompressedInt (1);
    }
    out.writeString ("a");
    out.writeCompressedInt (0);
    out.writeCompressedInt (0);
    return out.getMemoryBlock();
}

juce::MemoryBlock privateArraysNestedDeep (int levels)
{
    juce::MemoryOutputStream out;
    out.writeString (kPrivateMark);
    out.writeCompressedInt (1);
    out.writeString ("Bypass");
    for (int i = 0; i < levels; ++i)
    {
        out.writeCompressedInt (1 + 2);
        out.writeByte (7);
        out.writeCompressedInt (1);
    }
    out.writeCompressedInt (1);
    out.writeByte (3);
    out.writeCompressedInt (0);
    return out.getMemoryBlock();
}

// The plug-in's block with its length field changed by `delta`.
juce::MemoryBlock withLengthChangedBy (juce::MemoryBlock block, int delta)
{
    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (block.getData(), 4));
    const auto changed = juce::ByteOrder::swapIfBigEndian ((juce::uint32) (length + delta));
    std::memcpy (juce::addBytesToPointer (block.getData(), 4), &changed, 4);
    return block;
}

// The plug-in's block with a root attribute in the framework's binary form ("base64:" name), whose
// text states a negative length: the framework decodes such attributes while it builds the tree.
juce::MemoryBlock withBase64Attribute (const juce::MemoryBlock& block)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    xml->setAttribute ("base64:extra", "-20.AAAAAAAA");
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*xml, result);
    return result;
}

struct CraftedChunk
{
    const char* name;
    std::function<juce::MemoryBlock (const ChunkParts&, const juce::MemoryBlock& chunk)> make;
    bool loads; // the plug-in's block is whole: it loads whatever the private data holds
};

const std::vector<CraftedChunk>& craftedChunks()
{
    static const std::vector<CraftedChunk> rows = {
        { "the chunk as saved", [] (const ChunkParts&, const juce::MemoryBlock& c) { return c; }, true },
        { "private size 2^63-1",
          [] (const ChunkParts& p, const juce::MemoryBlock&) {
              return chunkOf (p.block, p.privateData, (juce::uint64) std::numeric_limits<juce::int64>::max());
          },
          false },
        { "private size one byte more than the chunk holds",
          [] (const ChunkParts& p, const juce::MemoryBlock& c) {
              return chunkOf (p.block, p.privateData, c.getSize() - std::strlen (kPrivateMark) - 16 + 1);
          },
          false },
        { "private size that wraps the block's size to one byte past the chunk",
          [] (const ChunkParts& p, const juce::MemoryBlock&) {
              return chunkOf (p.block, p.privateData, ~(juce::uint64) 0 - std::strlen (kPrivateMark) - 8);
          },
          false },
        { "the wrapper's end alone: zero size and the mark",
          [] (const ChunkParts&, const juce::MemoryBlock&) {
              juce::MemoryOutputStream out;
              out.writeInt64 (0);
              out << kPrivateMark;
              return out.getMemoryBlock();
          },
          false },
        { "cut inside the plug-in's block",
          [] (const ChunkParts& p, const juce::MemoryBlock&) {
              return juce::MemoryBlock (p.block.getData(), p.block.getSize() - 40);
          },
          false },
        { "cut by its last byte",
          [] (const ChunkParts&, const juce::MemoryBlock& c) { return juce::MemoryBlock (c.getData(), c.getSize() - 1); },
          false },
        { "the plug-in's block alone, without its terminating zero: all its text is there",
          [] (const ChunkParts& p, const juce::MemoryBlock&) {
              return juce::MemoryBlock (p.block.getData(), p.block.getSize() - 1);
          },
          true },
        { "the plug-in's block alone, cut inside its text",
          [] (const ChunkParts& p, const juce::MemoryBlock&) {
              return juce::MemoryBlock (p.block.getData(), p.block.getSize() - 2);
          },
          false },
        { "bytes between the plug-in's block and the private data",
          [] (const ChunkParts& p, const juce::MemoryBlock&) {
              const auto padded = p.block + juce::MemoryBlock (100, true);
              return chunkOf (padded, p.privateData, p.privateData.getSize());
          },
          false },
        { "the block's length field says more than it holds",
          [] (const ChunkParts& p, const juce::MemoryBlock&) {
              return chunkOf (withLengthChangedBy (p.block, 1000), p.privateData, p.privateData.getSize());
          },
          false },
        { "the block's length field says less than it holds",
          [] (const ChunkParts& p, const juce::MemoryBlock&) {
              return chunkOf (withLengthChangedBy (p.block, -1), p.privateData, p.privateData.getSize());
          },
          false },
        { "a root attribute in binary form with a negative length",
          [] (const ChunkParts& p, const juce::MemoryBlock&) {
              return chunkOf (withBase64Attribute (p.block), p.privateData, p.privateData.getSize());
          },
          true },
        { "private data stating 2^31-1 children",
          [] (const ChunkParts& p, const juce::MemoryBlock&) {
              const auto data = privateWithChildCount();
              return chunkOf (p.block, data, data.getSize());
          },
          true },
        { "private data stating an array of 2^31-1 values",
          [] (const ChunkParts& p, const juce::MemoryBlock&) {
              const auto data = privateWithArrayCount();
              return chunkOf (p.block, data, data.getSize());
          },
          true },
        { "private data stating a value of 2^31-1 bytes",
          [] (const ChunkParts& p, const juce::MemoryBlock&) {
              const auto data = privateWithBinarySize();
              return chunkOf (p.block, data, data.getSize());
          },
          true },
        { "private data nested 200000 deep",
          [] (const ChunkParts& p, const juce::MemoryBlock&) {
              const auto data = privateNestedDeep (200000);
              return chunkOf (p.block, data, data.getSize());
          },
          true },
        { "private data with arrays nested 200000 deep",
          [] (const ChunkParts& p, const juce::MemoryBlock&) {
              const auto data = privateArraysNestedDeep (200000);
              return chunkOf (p.block, data, data.getSize());
          },
          true },
    };
    return rows;
}

//==============================================================================
// LV2: the state string inside JUCE's LV2 host state (Turtle text).

// The state string's literal in the host's Turtle, or empty when none is found.
juce::String stateString (const juce::MemoryBlock& hostState)
{
    WrappedState wrapped{ Format::lv2, hostState, {} };
    if (!wrapped.extract())
        return {};
    return wrapped.inner.toBase64Encoding();
}

// The host state with the state string's literal replaced; `datatype`, when given, types the new
// literal in the Turtle, so that the host hands it over as another kind of atom.
juce::MemoryBlock withStateString (const juce::MemoryBlock& hostState, const juce::String& original,
                                   const juce::String& replacement, const char* datatype = nullptr)
{
    auto literal = "\"" + replacement + "\"";
    if (datatype != nullptr)
        literal << "^^<" << datatype << ">";
    const auto turtle = hostState.toString().replace ("\"" + original + "\"", literal);
    return juce::MemoryBlock (turtle.toRawUTF8(), turtle.getNumBytesAsUTF8() + 1);
}

struct CraftedString
{
    const char* name;
    std::function<juce::String (const juce::String& saved, const juce::MemoryBlock& block)> make;
    bool loads;
    const char* datatype = nullptr;
};

juce::String afterDot (const juce::String& s) { return s.fromFirstOccurrenceOf (".", false, false); }

const std::vector<CraftedString>& craftedStrings()
{
    static const std::vector<CraftedString> rows = {
        { "the string as saved", [] (const juce::String& s, const juce::MemoryBlock&) { return s; }, true },
        { "a negative length: -20.", [] (const juce::String& s, const juce::MemoryBlock&) { return "-20." + afterDot (s); }, false },
        { "-20. alone", [] (const juce::String&, const juce::MemoryBlock&) { return juce::String ("-20."); }, false },
        { "length 2^31-1 with the saved characters",
          [] (const juce::String& s, const juce::MemoryBlock&) { return "2147483647." + afterDot (s); },
          false },
        { "a length beyond 32 bits",
          [] (const juce::String& s, const juce::MemoryBlock&) { return "4294967296." + afterDot (s); },
          false },
        { "a length of twenty digits",
          [] (const juce::String& s, const juce::MemoryBlock&) { return "18446744073709551596." + afterDot (s); },
          false },
        { "a length with a sign: +N.",
          [] (const juce::String& s, const juce::MemoryBlock&) { return "+" + s; },
          false },
        { "no length: .characters", [] (const juce::String& s, const juce::MemoryBlock&) { return "." + afterDot (s); }, false },
        { "no dot", [] (const juce::String& s, const juce::MemoryBlock&) { return afterDot (s); }, false },
        { "the characters cut short",
          [] (const juce::String& s, const juce::MemoryBlock&) { return s.dropLastCharacters (12); },
          false },
        { "characters beyond the length", [] (const juce::String& s, const juce::MemoryBlock&) { return s + "AAAA"; }, false },
        { "the length one byte short",
          [] (const juce::String& s, const juce::MemoryBlock& b) {
              return juce::String ((int) b.getSize() - 1) + "." + afterDot (s);
          },
          false },
        { "a block cut inside its text, encoded whole",
          [] (const juce::String&, const juce::MemoryBlock& b) {
              return juce::MemoryBlock (b.getData(), b.getSize() - 2).toBase64Encoding();
          },
          false },
        { "a block whose length field says more, encoded whole",
          [] (const juce::String&, const juce::MemoryBlock& b) { return withLengthChangedBy (b, 1000).toBase64Encoding(); },
          false },
        { "a root attribute in binary form with a negative length",
          [] (const juce::String&, const juce::MemoryBlock& b) { return withBase64Attribute (b).toBase64Encoding(); },
          true },
        { "the saved string typed as an integer",
          [] (const juce::String& s, const juce::MemoryBlock&) { return s; },
          false,
          "http://www.w3.org/2001/XMLSchema#int" },
        { "a block with bytes after it, encoded whole",
          [] (const juce::String&, const juce::MemoryBlock& b) {
              return (b + juce::MemoryBlock (16, true)).toBase64Encoding();
          },
          false },
    };
    return rows;
}

//==============================================================================
class HostedCraftedState : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        plugin = std::make_unique<HostedPlugin> (GetParam());
        ASSERT_NE (plugin->instance, nullptr) << plugin->error;

        // The settings every crafted state carries, saved first; then the instance's own.
        setParameter (*plugin, "Drive", 0.85f);
        setParameter (*plugin, "Hiss", 0.6f);
        setParameter (*plugin, "Character Order", 0.8f);
        plugin->runBlocks (2);
        otherState = hostStateOf (*plugin->instance);
        otherXml = hosttest::pluginStateXml (GetParam(), *plugin->instance);
        ASSERT_NE (otherXml, nullptr);
        otherValues = parameterValues (*plugin);

        setParameter (*plugin, "Drive", 0.2f);
        setParameter (*plugin, "Hiss", 0.1f);
        setParameter (*plugin, "Character Order", 0.2f);
        plugin->runBlocks (2);
        ownState = hostStateOf (*plugin->instance);
    }

    // Hands `hostState` to the instance and checks the outcome against `loads`.
    void load (const juce::MemoryBlock& hostState, bool loads)
    {
        auto& instance = *plugin->instance;
        instance.setStateInformation (ownState.getData(), (int) ownState.getSize());
        plugin->runBlocks (1);
        const auto before = hosttest::pluginStateXml (GetParam(), instance);
        ASSERT_NE (before, nullptr);
        ASSERT_FALSE (before->isEquivalentTo (otherXml.get(), false)) << "the fixture's two states are the same";
        const auto valuesBefore = parameterValues (*plugin);
        const auto logOffset = logFile().getSize();

        instance.setStateInformation (hostState.getData(), (int) hostState.getSize());

        const auto lines = stateLinesSince (logOffset);
        ASSERT_EQ (lines.size(), 1) << lines.joinIntoString ("\n");

        // The host goes on: it plays, and it saves a state that loads.
        plugin->runBlocks (2);
        const auto after = hosttest::pluginStateXml (GetParam(), instance);
        ASSERT_NE (after, nullptr) << "the plug-in no longer saves a readable state";

        if (loads)
        {
            EXPECT_TRUE (lines[0].startsWith ("state loaded: ")) << lines[0];
            EXPECT_EQ (parameterValues (*plugin), otherValues) << "the state was not loaded";
            return;
        }

        EXPECT_TRUE (lines[0].startsWith (kRefusedPrefix) && lines[0].endsWith (kRefusedSuffix)) << lines[0];
        const auto size = lines[0].fromFirstOccurrenceOf (kRefusedPrefix, false, false).upToFirstOccurrenceOf (" ", false, false);
        EXPECT_TRUE (size.containsOnly ("0123456789") && size.getLargeIntValue() <= (juce::int64) hostState.getSize())
            << "the refused size: " << size;
        EXPECT_TRUE (after->isEquivalentTo (before.get(), false))
            << "the state changed:\n" << before->toString() << "\n" << after->toString();
        EXPECT_EQ (parameterValues (*plugin), valuesBefore);
    }

    std::unique_ptr<HostedPlugin> plugin;
    juce::MemoryBlock ownState, otherState;
    std::unique_ptr<juce::XmlElement> otherXml;
    std::vector<float> otherValues;
};
} // namespace

TEST_P (HostedCraftedState, DamagedStatesAreRefusedAndChangeNothing)
{
    if (GetParam() == Format::vst3)
    {
        const auto chunk = componentChunk (otherState);
        ASSERT_TRUE (WrappedState::isOurBlock (chunk)) << "no component chunk in the VST3 host state";
        const auto parts = partsOf (chunk);
        ASSERT_TRUE (juce::MemoryBlock (chunk.getData(), chunk.getSize())
                     == chunkOf (parts.block, parts.privateData, parts.privateData.getSize()))
            << "the wrapper's chunk is not laid out as this test builds it";

        for (const auto& row : craftedChunks())
        {
            SCOPED_TRACE (row.name);
            load (withComponentChunk (otherState, row.make (parts, chunk)), row.loads);
        }
        return;
    }

    const auto saved = stateString (otherState);
    ASSERT_TRUE (saved.isNotEmpty()) << "no state string in the LV2 host state";
    juce::MemoryBlock block;
    ASSERT_TRUE (block.fromBase64Encoding (saved));

    for (const auto& row : craftedStrings())
    {
        SCOPED_TRACE (row.name);
        const auto crafted = withStateString (otherState, saved, row.make (saved, block), row.datatype);
        ASSERT_TRUE ((row.make (saved, block) == saved && row.datatype == nullptr) || crafted != otherState)
            << "the string was not replaced";
        load (crafted, row.loads);
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedCraftedState, ::testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& info) { return juce::String (hosttest::formatName (info.param)).toStdString(); });

// Not a test: writes the table's states as the seeds of the state fuzz targets, the bytes as a host
// hands them to each wrapper (tests/fuzz/vst3-corpus, tests/fuzz/lv2-corpus). Run by hand after the
// table changes:
//   NIMBRA_FUZZ_SEED_DIR=$PWD/tests/fuzz build/release/tests/host/plugin_host_tests \
//     --gtest_also_run_disabled_tests --gtest_filter='*DISABLED_WriteTheTableAsFuzzSeeds*'
TEST_P (HostedCraftedState, DISABLED_WriteTheTableAsFuzzSeeds)
{
    const char* folder = std::getenv ("NIMBRA_FUZZ_SEED_DIR");
    ASSERT_NE (folder, nullptr) << "NIMBRA_FUZZ_SEED_DIR names the folder that holds the corpora";
    const auto format = GetParam();
    const auto corpus = juce::File (folder).getChildFile (format == Format::vst3 ? "vst3-corpus" : "lv2-corpus");
    ASSERT_TRUE (corpus.createDirectory());

    const auto seedName = [] (const char* rowName) {
        return juce::String (rowName).toLowerCase().retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789 ").trim().replaceCharacter (' ', '-')
               + ".bin";
    };

    if (format == Format::vst3)
    {
        const auto chunk = componentChunk (otherState);
        const auto parts = partsOf (chunk);
        for (const auto& row : craftedChunks())
        {
            const auto seed = row.make (parts, chunk);
            ASSERT_TRUE (corpus.getChildFile (seedName (row.name)).replaceWithData (seed.getData(), seed.getSize()));
        }
        return;
    }

    const auto saved = stateString (otherState);
    juce::MemoryBlock block;
    ASSERT_TRUE (block.fromBase64Encoding (saved));
    for (const auto& row : craftedStrings())
    {
        // The host hands the string over with its terminating zero, as the wrapper stores it.
        const auto seed = row.make (saved, block);
        ASSERT_TRUE (corpus.getChildFile (seedName (row.name)).replaceWithData (seed.toRawUTF8(), seed.getNumBytesAsUTF8() + 1));
    }
}
