#include <gtest/gtest.h>

#include "EditorHarness.h"
#include "Vst3ViewHost.h"
#include "WrappedState.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using hosttest::Format;

// MIDI learn and CC control through the built VST3 in JUCE's VST3 hosting. VST3 has no controller
// events: the host turns a controller into a change of the parameter the plug-in's MIDI mapping
// names for it, on whatever channel it came. The real page sends no MIDI-learn events, so the
// editor runs with a page process of the test's own (ScriptedPageProcess.cpp) in a copy of the
// bundle, which arms learning as the editor's page protocol has it.
namespace
{
struct MidiLearnRig
{
    hosttest::TemporaryFolder work;
    juce::File lines;
    juce::VST3PluginFormat format;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::AudioProcessorEditor* editor = nullptr;
    std::unique_ptr<hosttest::HostWindow> window;
    juce::int64 traceStart = 0;
    juce::String problem;

    MidiLearnRig()
    {
        const juce::File original (NIMBRA_VST3_PATH);
        const auto bundle = work.folder.getChildFile (original.getFileName());
        if (!original.copyDirectoryTo (bundle))
        {
            problem = "cannot copy the bundle";
            return;
        }
        const auto helper = bundle.getChildFile ("Contents/x86_64-linux/nimbra-webview-host");
        if (!helper.existsAsFile() || !juce::File (NIMBRA_SCRIPTED_PAGE_PROCESS).copyFileTo (helper)
            || !helper.setExecutePermission (true))
        {
            problem = "cannot put the scripted page process in place of " + helper.getFullPathName();
            return;
        }

        lines = work.folder.getChildFile ("page-lines");
        lines.create();
        ::setenv ("NIMBRA_TEST_PAGE_LINES", lines.getFullPathName().toRawUTF8(), 1);
        traceStart = hosttest::traceFile().getSize();

        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundle.getFullPathName());
        if (found.isEmpty())
        {
            problem = "the copied bundle is not found";
            return;
        }
        instance = format.createInstanceFromDescription (*found.getFirst(), 48000.0, 512, problem);
        if (instance == nullptr)
            return;
        instance->enableAllBuses();
        instance->setPlayConfigDetails (2, 2, 48000.0, 512);
        instance->prepareToPlay (48000.0, 512);
    }

    ~MidiLearnRig()
    {
        if (editor != nullptr)
        {
            instance->editorBeingDeleted (editor);
            window.reset();
            hosttest::runQueuedMessages(); // the host's embedding answers queued X events first
            delete editor;
        }
        if (instance != nullptr)
            instance->releaseResources();
        ::unsetenv ("NIMBRA_TEST_PAGE_LINES");
    }

    // Opens the editor and waits until its page process has shown its window.
    bool openEditor()
    {
        editor = instance->createEditorIfNeeded();
        if (editor == nullptr)
            return false;
        window = std::make_unique<hosttest::HostWindow> (*editor);
        return hosttest::pumpUntil ([&] { return traceHas ("ready", ""); });
    }

    bool traceHas (const juce::String& kind, const juce::String& start) const
    {
        for (const auto& line : hosttest::readTrace (traceStart))
            if (line.kind == kind && line.rest.startsWith (start))
                return true;
        return false;
    }

    // What the page sends: one message, as the page's bridge posts it.
    void pageSends (const juce::String& eventId, const juce::String& payload)
    {
        lines.appendText ("{\"eventId\":\"" + eventId + "\",\"payload\":\"" + payload + "\"}\n");
    }

    // One block of silence, with what MIDI it carries.
    void runBlock (juce::MidiBuffer midi = {})
    {
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        instance->processBlock (buffer, midi);
    }

    void controlChange (int channel, int controller, int value)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::controllerEvent (channel, controller, value), 0);
        runBlock (midi);
    }

    juce::AudioProcessorParameter* parameterNamed (const juce::String& name) const
    {
        for (auto* p : instance->getParameters())
            if (p->getName (100) == name)
                return p;
        return nullptr;
    }

    // Runs blocks until the plug-in's timer has applied a controller value and told the host.
    bool awaitValue (juce::AudioProcessorParameter& parameter, float expected)
    {
        return hosttest::pumpUntil (
            [&]
            {
                runBlock();
                return std::abs (parameter.getValue() - expected) < 1.0e-3f;
            });
    }
};
} // namespace

TEST (HostedMidiLearn, ControllersFromChannels1_10And16AreLearnedAndMoveTheirParametersInAVst3Host)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs a display: run under xvfb-run";
    hosttest::installHostXErrorHandler();

    MidiLearnRig rig;
    ASSERT_TRUE (rig.problem.isEmpty() && rig.instance != nullptr) << rig.problem;
    ASSERT_TRUE (rig.openEditor()) << "the page process never showed its window";

    struct Case
    {
        int channel, controller;
        const char* id;
        const char* name;
        int value;
    };
    const Case cases[] = {
        { 1, 74, "drive", "Drive", 100 },
        { 10, 7, "hiss", "Hiss", 30 },
        { 16, 1, "derez", "Derez", 127 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("controller ") + juce::String (c.controller) + " on channel "
                      + juce::String (c.channel) + " for " + c.id);
        auto* parameter = rig.parameterNamed (c.name);
        ASSERT_NE (parameter, nullptr);

        // The editor arms learning as it takes the page's message.
        rig.pageSends ("midiLearnArm", c.id);
        ASSERT_TRUE (hosttest::pumpUntil (
            [&]
            { return rig.traceHas ("page", "{\"eventId\":\"midiLearnArm\",\"payload\":\"" + juce::String (c.id)); }))
            << "the page's message never reached the editor";

        // The first controller binds; the next moves the parameter.
        rig.controlChange (c.channel, c.controller, 5);
        rig.controlChange (c.channel, c.controller, c.value);
        EXPECT_TRUE (rig.awaitValue (*parameter, (float) c.value / 127.0f)) << "at " << parameter->getValue();
    }

    // Learning keys on the controller number: each moves its parameter from any channel.
    for (const auto& c : cases)
        for (int channel : { 1, 10, 16 })
        {
            SCOPED_TRACE (juce::String ("controller ") + juce::String (c.controller) + " on channel "
                          + juce::String (channel));
            auto* parameter = rig.parameterNamed (c.name);
            const int value = 20 + channel;
            rig.controlChange (channel, c.controller, value);
            EXPECT_TRUE (rig.awaitValue (*parameter, (float) value / 127.0f)) << "at " << parameter->getValue();
        }

    // The saved state holds the three bindings the page armed and the controllers made.
    hosttest::WrappedState saved{ Format::vst3, {}, {} };
    rig.instance->getStateInformation (saved.hostState);
    ASSERT_TRUE (saved.extract());
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.inner.getData(), (int) saved.inner.getSize());
    ASSERT_NE (xml, nullptr);
    const auto* mappings = xml->getChildByName ("MidiMappings");
    ASSERT_NE (mappings, nullptr);
    juce::StringArray bound;
    for (const auto* map : mappings->getChildIterator())
        bound.add (map->getStringAttribute ("cc") + "=" + map->getStringAttribute ("param"));
    EXPECT_EQ (bound.joinIntoString (","), "1=derez,7=hiss,74=drive");
}

// What a VST3 host asks the plug-in's MIDI mapping: a controller number on any of the 16 channels
// is mapped onto the one stand-in parameter for that number (aftertouch and pitch bend count as
// numbers 128 and 129); a channel or number outside those ranges is mapped onto nothing.
TEST (HostedMidiMapping, EveryChannelsControllerMapsOntoTheOneStandInForItsNumber)
{
    hosttest::HostedPlugin plugin (Format::vst3);
    ASSERT_NE (plugin.instance, nullptr) << plugin.error;
    Vst3ViewHost host (*plugin.instance,
                       juce::File (NIMBRA_VST3_PATH).getChildFile ("Contents/x86_64-linux/THE NIMBRA v1.5.so"));
    ASSERT_TRUE (host.problem.isEmpty()) << host.problem;

    // The stand-ins' ids as the host lists them, by name.
    auto listedId = [&] (const juce::String& name) -> std::optional<juce::uint32>
    {
        for (auto* p : plugin.instance->getParameters())
            if (p->getName (100) == name)
                if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
                    return (juce::uint32) hosted->getParameterID().getLargeIntValue();
        return std::nullopt;
    };

    struct Case
    {
        int channel, controller;
        bool mapped;
    };
    const Case cases[] = {
        { 0, 0, true },    { 0, 74, true },   { 9, 74, true },      { 15, 74, true },          { 15, 127, true },
        { 3, 128, true },  { 12, 129, true }, { 16, 74, false },    { -1, 74, false },         { 32767, 0, false },
        { 0, 130, false }, { 0, -1, false },  { 15, 32767, false }, { -32768, -32768, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("channel " + std::to_string (c.channel) + ", controller " + std::to_string (c.controller));
        const auto assigned = host.midiControllerAssignment (c.channel, c.controller);
        ASSERT_EQ (assigned.has_value(), c.mapped);
        if (c.mapped)
        {
            const auto listed = listedId ("MIDI CC 0|" + juce::String (c.controller));
            ASSERT_TRUE (listed.has_value());
            EXPECT_EQ (*assigned, *listed);
        }
    }
}
