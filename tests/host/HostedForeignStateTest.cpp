#include <gtest/gtest.h>

#include "HostedPlugin.h"
#include "support/CraftedStates.h"
#include "support/StateLogLines.h"

// The SDK's interfaces have virtual functions and no virtual destructors, by design.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wnon-virtual-dtor", "-Wshadow", "-Wconversion", "-Wsign-conversion")
#include <pluginterfaces/vst/ivstcomponent.h>
#include <public.sdk/source/common/memorystream.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <algorithm>
#include <cmath>
#include <string>

using hosttest::Format;
using hosttest::HostedPlugin;

// Foreign and crafted states handed to the built VST3 as a host hands over a project's component
// chunk (IComponent::setState; the LV2's are in lilv/Lv2StateTest.cpp): each is loaded or refused
// with one line, and what the plug-in saves next holds only what it knows. A loaded state with
// additions saves exactly what the same state without them saves.
namespace
{
// The plug-in's audio-effect component, as the host holds it.
Steinberg::Vst::IComponent* componentOf (juce::AudioPluginInstance& instance)
{
    struct Finder : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } finder;
    instance.getExtensions (finder);
    return finder.component;
}

class Vst3Component
{
public:
    Vst3Component()
        : plugin (Format::vst3)
    {
        if (plugin.instance != nullptr)
            component = componentOf (*plugin.instance);
    }

    void load (const std::string& chunk)
    {
        Steinberg::MemoryStream stream (const_cast<char*> (chunk.data()), (Steinberg::TSize) chunk.size());
        component->setState (&stream);
    }

    std::string save()
    {
        Steinberg::MemoryStream stream;
        component->getState (&stream);
        return std::string (stream.getData(), (size_t) stream.getSize());
    }

    HostedPlugin plugin;
    Steinberg::Vst::IComponent* component = nullptr;
};

std::string blockIn (const std::string& chunk)
{
    const auto length = (std::size_t) (unsigned char) chunk[4] | (std::size_t) (unsigned char) chunk[5] << 8
                        | (std::size_t) (unsigned char) chunk[6] << 16 | (std::size_t) (unsigned char) chunk[7] << 24;
    return chunk.substr (0, 9 + length);
}
} // namespace

TEST (HostedForeignState, Vst3LoadsOnlyWhatThePluginKnows)
{
    using namespace craftedstates;
    const auto withBypass = privateDataNaming (0);

    Vst3Component clean;
    ASSERT_NE (clean.component, nullptr) << clean.plugin.error;
    const auto freshChunk = clean.save();
    clean.load (vst3Chunk (blockOf (stateText()), withBypass));
    const auto cleanChunk = clean.save();
    ASSERT_NE (cleanChunk, freshChunk) << "the state without additions did not load";

    for (const auto& row : table())
    {
        SCOPED_TRACE (row.name);
        Vst3Component hosted;
        ASSERT_NE (hosted.component, nullptr);
        const auto before = hosted.save();
        const auto offset = testsupport::diagnosticsLogSize();

        const auto block = row.block();
        hosted.load (vst3Chunk (block, privateDataNaming (row.privateNames)));

        const auto lines = testsupport::stateLinesSince (offset);
        ASSERT_EQ (lines.size(), 1u);
        hosted.plugin.runBlocks (1);
        if (row.loads)
        {
            EXPECT_EQ (lines[0],
                       "state loaded: " + std::to_string (block.size()) + " bytes, <NimbraVeskMiniParameters>");
            EXPECT_EQ (hosted.save(), cleanChunk);
        }
        else
        {
            EXPECT_EQ (lines[0].rfind ("state NOT loaded: " + std::to_string (block.size()) + " bytes, ", 0), 0u)
                << lines[0];
            EXPECT_EQ (hosted.save(), before);
        }
    }
}

TEST (HostedForeignState, Vst3SavesFiniteNumbersWhateverTextAFieldHeld)
{
    // An older state with the text in every field, loaded twice (a value text that did not move
    // its parameter used to be saved back as it was read): the save holds numbers only, and
    // loading it again, here or in a fresh instance, changes nothing.
    using namespace craftedstates;
    const auto withBypass = privateDataNaming (0);
    Vst3Component reference;
    ASSERT_NE (reference.component, nullptr) << reference.plugin.error;
    const auto ids = idsIn (blockIn (reference.save()));
    ASSERT_EQ (ids.size(), 34u);

    for (const auto& text : oddTexts())
    {
        SCOPED_TRACE ("text \"" + text + "\"");
        Vst3Component hosted;
        const auto crafted = vst3Chunk (everyFieldAs (text, ids), withBypass);
        hosted.load (crafted);
        hosted.load (crafted);
        const auto saved = hosted.save();

        const auto values = attributeTexts (blockIn (saved), "value");
        EXPECT_EQ (values.size(), 34u);
        for (const auto& value : values)
            EXPECT_TRUE (!value.empty() && value.find_first_not_of ("0123456789.-+e") == std::string::npos
                         && std::isfinite (std::stod (value)))
                << value;
        for (const auto* setting : { "autoGainEnabled", "editorWidth", "editorHeight", "cc" })
            for (const auto& value : attributeTexts (blockIn (saved), setting))
                EXPECT_TRUE (!value.empty() && value.find_first_not_of ("0123456789-") == std::string::npos)
                    << setting << " = " << value;

        hosted.load (saved);
        EXPECT_EQ (hosted.save(), saved);
        Vst3Component fresh;
        fresh.load (saved);
        EXPECT_EQ (fresh.save(), saved);
    }
}

namespace
{
// A host's stream that hands the chunk over at most `pieceBytes` bytes a read, as a stream over a
// file or a socket may; `tellsItsSize` makes it answer for its size too, as many hosts' streams do.
class StreamInPieces : public Steinberg::MemoryStream, public Steinberg::ISizeableStream
{
public:
    StreamInPieces (const std::string& chunk, Steinberg::int32 pieceBytes, bool tellsItsSize)
        : Steinberg::MemoryStream (const_cast<char*> (chunk.data()), (Steinberg::TSize) chunk.size())
        , piece (pieceBytes)
        , sized (tellsItsSize)
    {
    }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** object) override
    {
        if (sized && Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::ISizeableStream::iid))
        {
            addRef();
            *object = static_cast<Steinberg::ISizeableStream*> (this);
            return Steinberg::kResultOk;
        }
        return Steinberg::MemoryStream::queryInterface (iid, object);
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return Steinberg::MemoryStream::addRef(); }
    Steinberg::uint32 PLUGIN_API release() override { return Steinberg::MemoryStream::release(); }

    Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 numBytes,
                                        Steinberg::int32* numBytesRead) override
    {
        return Steinberg::MemoryStream::read (buffer, std::min (numBytes, piece), numBytesRead);
    }

    Steinberg::tresult PLUGIN_API getStreamSize (Steinberg::int64& size) override
    {
        size = getSize();
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API setStreamSize (Steinberg::int64) override { return Steinberg::kNotImplemented; }

private:
    Steinberg::int32 piece;
    bool sized;
};
} // namespace

// What the host's stream holds reaches the plug-in whole, however the stream hands it over, and
// an empty chunk is reported like any other the plug-in cannot read.
TEST (HostedForeignState, Vst3ReadsTheHostsStreamWholeAndReportsAnEmptyChunk)
{
    using namespace craftedstates;
    Vst3Component reference;
    ASSERT_NE (reference.component, nullptr) << reference.plugin.error;
    const auto fresh = reference.save();
    reference.load (vst3Chunk (blockOf (stateText()), privateDataNaming (0)));
    const auto chunk = reference.save();
    ASSERT_NE (chunk, fresh);

    for (const bool tellsItsSize : { true, false })
        for (const Steinberg::int32 piece : { 1, 1000, 4096, 1 << 30 })
        {
            SCOPED_TRACE ("pieces of " + std::to_string (piece) + " bytes" + (tellsItsSize ? ", sized stream" : ""));
            Vst3Component hosted;
            const auto offset = testsupport::diagnosticsLogSize();
            StreamInPieces stream (chunk, piece, tellsItsSize);
            hosted.component->setState (&stream);
            const auto lines = testsupport::stateLinesSince (offset);
            ASSERT_EQ (lines.size(), 1u);
            EXPECT_EQ (lines[0].rfind ("state loaded: ", 0), 0u) << lines[0];
            EXPECT_EQ (hosted.save(), chunk);
        }

    Vst3Component hosted;
    const auto before = hosted.save();
    const auto offset = testsupport::diagnosticsLogSize();
    hosted.load ("");
    const auto lines = testsupport::stateLinesSince (offset);
    ASSERT_EQ (lines.size(), 1u);
    EXPECT_EQ (lines[0].rfind ("state NOT loaded: 0 bytes", 0), 0u) << lines[0];
    EXPECT_EQ (hosted.save(), before);
}
