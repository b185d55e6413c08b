#pragma once

#include "webview/WebViewOptions.h"

#include <juce_events/juce_events.h>

namespace nimbravesk::webview
{
// The native end of one slider of the page (the frontend library's SliderState of the same
// name): it carries value, drag and property events under "__juce__slider" + name. The value is
// in the parameter's own units. Message thread only; must outlive the browser it is given to.
class WebSliderRelay : public OptionsBuilder<Options>, private WebViewLifetimeListener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void sliderValueChanged (WebSliderRelay*) = 0;
        virtual void sliderDragStarted (WebSliderRelay*) = 0;
        virtual void sliderDragEnded (WebSliderRelay*) = 0;
        virtual void initialUpdateRequested (WebSliderRelay*) = 0;
    };

    explicit WebSliderRelay (juce::StringRef name);
    ~WebSliderRelay() override;

    // Sets the value and sends it to the page (listeners are not told).
    void setValue (float newValue);
    float getValue() const { return value; }

    const juce::String& getName() const { return name; }
    juce::Identifier getEventId() const { return eventId; }

    // Sends an event of this slider to the page (an object carrying "eventType").
    void emitEvent (const juce::var& object);

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    // Registers the slider's event listener and its name under "__juce__sliders".
    Options buildOptions (const Options& initialOptions) override;

private:
    void webViewConstructed (WebBrowserComponent*) override;
    void webViewDestructed (WebBrowserComponent*) override;
    void handleEvent (const juce::var& event);

    const juce::String name;
    const juce::Identifier eventId;
    WebBrowserComponent* browser = nullptr;
    float value = 0.0f;
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE (WebSliderRelay)
};
} // namespace nimbravesk::webview
