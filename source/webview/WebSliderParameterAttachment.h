#pragma once

#include "webview/WebSliderRelay.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace nimbravesk::webview
{
// Binds a parameter to a slider relay: the page's drag becomes one host gesture, its values
// set the parameter, and the parameter's changes (host automation, state loads) go back to
// the page. Sends the parameter's properties and value at once and whenever the page asks.
// Message thread only.
class WebSliderParameterAttachment : private WebSliderRelay::Listener
{
public:
    WebSliderParameterAttachment (juce::RangedAudioParameter& parameter, WebSliderRelay& relay,
                                  juce::UndoManager* undoManager);
    ~WebSliderParameterAttachment() override;

    // Sends the properties ("propertiesChanged") and then the current value ("valueChanged").
    void sendInitialUpdate();

    bool isInGesture() const { return gestureActive; }

private:
    void setValue (float newDenormalisedValue);

    void sliderValueChanged (WebSliderRelay*) override;
    void sliderDragStarted (WebSliderRelay*) override;
    void sliderDragEnded (WebSliderRelay*) override;
    void initialUpdateRequested (WebSliderRelay*) override;

    juce::RangedAudioParameter& parameter;
    WebSliderRelay& relay;
    juce::ParameterAttachment attachment;
    bool gestureActive = false;

    JUCE_DECLARE_NON_COPYABLE (WebSliderParameterAttachment)
};
} // namespace nimbravesk::webview
