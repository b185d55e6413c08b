/*
 * Carries one slider's events between a page and its listeners. buildOptions() registers the event
 * listener, the slider's name and this relay as lifetime listener, and the browser made from those
 * options then reports itself. Values set here go out as events; page events are sorted by
 * "eventType" and passed on.
 */
#include "webview/WebSliderRelay.h"

#include "webview/WebBrowserComponent.h"

#include <cmath>

namespace nimbravesk::webview
{
WebSliderRelay::WebSliderRelay (juce::StringRef nameIn)
    : name (nameIn), eventId ("__juce__slider" + juce::String (nameIn))
{
}

WebSliderRelay::~WebSliderRelay() = default;

void WebSliderRelay::setValue (float newValue)
{
    // Kept even when no event goes out, because there is no browser or it is hidden.
    value = newValue;

    auto* object = new juce::DynamicObject();
    object->setProperty ("eventType", "valueChanged");
    object->setProperty ("value", (double) value);
    emitEvent (juce::var (object));
}

void WebSliderRelay::emitEvent (const juce::var& object)
{
    if (browser != nullptr)
        browser->emitEventIfBrowserIsVisible (eventId, object);
}

Options WebSliderRelay::buildOptions (const Options& initialOptions)
{
    // The callback and the lifetime listener both hold this relay's address, so it must outlive
    // the browser.
    return initialOptions.withEventListener (eventId, [this] (const juce::var& event) { handleEvent (event); })
        .withInitialisationData ("__juce__sliders", name)
        .withWebViewLifetimeListener (this);
}

void WebSliderRelay::webViewConstructed (WebBrowserComponent* newBrowser) { browser = newBrowser; }

void WebSliderRelay::webViewDestructed (WebBrowserComponent* oldBrowser)
{
    // If a new browser was constructed before the old one went, the pointer already names the new
    // one and must stay.
    if (browser == oldBrowser)
        browser = nullptr;
}

void WebSliderRelay::handleEvent (const juce::var& event)
{
    const auto type = event.getProperty ("eventType", {}).toString();

    if (type == "valueChanged")
    {
        // A value that is missing or not a finite number cannot move a parameter: ignored.
        const auto newValue = event.getProperty ("value", {});
        // The type is checked before the conversion, so a text such as "0.5" or a boolean is
        // dropped too.
        if (! (newValue.isDouble() || newValue.isInt() || newValue.isInt64()) || ! std::isfinite ((double) newValue))
            return;

        // Stored before the call, since listeners read it back with getValue().
        value = (float) (double) newValue;
        listeners.call ([this] (Listener& l) { l.sliderValueChanged (this); });
    }
    else if (type == "sliderDragStarted")
    {
        listeners.call ([this] (Listener& l) { l.sliderDragStarted (this); });
    }
    else if (type == "sliderDragEnded")
    {
        listeners.call ([this] (Listener& l) { l.sliderDragEnded (this); });
    }
    else if (type == "requestInitialUpdate")
    {
        listeners.call ([this] (Listener& l) { l.initialUpdateRequested (this); });
    }
}
} // namespace nimbravesk::webview
