#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

// The plug-in's VST3 editor hosted the way hosts that embed the view themselves do (Ardour, for
// one): an edit controller of our own for an instance that JUCE's host made, the controller's
// view attached to a window of ours, and sizes set with the view's onSize without asking the
// view first (no checkSizeConstraint). On Linux the plug-in runs its GUI from the host's run
// loop, which this one supplies from JUCE's message loop. The controller also answers what a host
// asks without a view (its MIDI mapping). Message thread only.
class Vst3ViewHost
{
public:
    // `instance` is a VST3 instance of the binary at `modulePath` (the .so inside the bundle).
    Vst3ViewHost (juce::AudioPluginInstance& instance, const juce::File& modulePath);
    ~Vst3ViewHost();

    // Creates the view and attaches it to `window` (a component on the desktop), which then
    // follows the size the plug-in asks for. False, with `problem` set, when anything fails.
    bool open (juce::Component& window);

    // Tells the view its new size, as a host does after sizing its own window.
    bool setSize (int width, int height);

    // The parameter id the controller's MIDI mapping names for a controller number on a channel
    // (0 to 15) of the first event bus, as a host asks it; nothing when it names none.
    std::optional<juce::uint32> midiControllerAssignment (int channel, int controller) const;

    juce::String problem;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};
