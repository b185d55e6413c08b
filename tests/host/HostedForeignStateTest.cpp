#include <gtest/gtest.h>

#include "HostedPlugin.h"
#include "support/CraftedStates.h"
#include "support/StateLogLines.h"

// The SDK's interfaces have virtual functions and no virtual destructors, by design.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wnon-virtual-dtor", "-Wshadow", "-Wconversion", "-Wsign-conversion")
#include <pluginterfaces/vst/ivstcomponent.h>
#include <public.sdk/source/common/memorystream.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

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
