#pragma once

#include "webview/WebViewBackend.h"
#include "webview/WebViewOptions.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

namespace nimbravesk::webview
{
// A web view with a page bridge: it routes the page's events to the listeners of its options,
// sends events to the page, serves requests under getResourceProviderRoot() from the options'
// resource provider and hands the page its initialisation data. The engine that draws the page
// is a WebViewBackend; everything here is engine-independent. Message thread only.
class WebBrowserComponent : public juce::Component, private WebViewBackend::Client, private juce::Timer
{
public:
    using Options = webview::Options;
    using Resource = webview::Resource;

    // Page messages whose arrays and objects nest deeper than this are dropped.
    static constexpr int kMaxPageMessageNesting = 64;

    explicit WebBrowserComponent (const Options& options = {});
    ~WebBrowserComponent() override;

    void goToURL (const juce::String& url);

    // Sends an event to the page, unless this component is hidden (then the event is dropped).
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object);

    // The address under which the resource provider answers ("juce://juce.backend/" here).
    static juce::String getResourceProviderRoot();

    // The path part of an address under the root, as the resource provider receives it: a
    // leading "/" kept, query and fragment cut off; "/" for the root itself.
    static juce::String resourcePathForUrl (const juce::String& url);

    // The page's `window.__JUCE__.initialisationData`: every value wrapped in an array, plus the
    // frontend library's reserved keys, which must always be present.
    juce::var getInitialisationData() const { return initialisationData; }

    const Options& getOptions() const { return options; }
    WebViewBackend* getBackend() const { return backend.get(); }

    // Checks again whether the page can be seen: this component showing and the engine's window
    // on screen (a minimised or unmapped window around it tells no component). Tells the engine
    // when that changed, so that a page nobody can see stops drawing. Runs on component changes
    // and ten times a second on its own; the answer is cheap to ask for in between.
    bool updatePageVisibility();
    bool isPageVisible() const { return lastReportedShowing; }

    // Asks the engine to give the keyboard back to the host.
    void releaseKeyboardFocusToHost();
    // Asks the engine to let the page hold the keyboard (a text entry of it has focus).
    void takeKeyboardFocusForPage();

    // Called when the engine's process ended unexpectedly, with one line that says how and
    // what follows (the engine starts it again, or gives up). Message thread.
    std::function<void (const juce::String& description)> onPageProcessEnded;

    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

private:
    void handleMessageFromPage (std::string_view utf8Json) override;
    std::optional<Resource> handleResourceRequest (const juce::String& path) override;
    void pageProcessEnded (const juce::String& description) override;

    void timerCallback() override { updatePageVisibility(); }

    static juce::var buildInitialisationData (const Options&);

    const Options options;
    const juce::var initialisationData;
    std::unique_ptr<WebViewBackend> backend;
    bool lastReportedShowing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebBrowserComponent)
};
} // namespace nimbravesk::webview
