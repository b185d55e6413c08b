#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

// Our own small web-view layer (JUCE 7's browser component has no page bridge): options,
// the browser component, slider relays and their parameter attachments. The protocol is that
// of JUCE's web-view frontend library, which the page uses as it is.
namespace nimbravesk::webview
{
class WebBrowserComponent;

// One answer of the resource provider: the bytes and their MIME type.
struct Resource
{
    std::vector<std::byte> data;
    juce::String mimeType;
};

// Told when a browser built from the options comes and goes (message thread).
class WebViewLifetimeListener
{
public:
    virtual ~WebViewLifetimeListener() = default;
    virtual void webViewConstructed (WebBrowserComponent*) = 0;
    virtual void webViewDestructed (WebBrowserComponent*) = 0;
};

// Something that adds its own settings to a set of options (relays, receivers).
template <typename OptionsType>
class OptionsBuilder
{
public:
    virtual ~OptionsBuilder() = default;
    virtual OptionsType buildOptions (const OptionsType& initialOptions) = 0;
};

// What a browser is built with. Every `with...` returns a changed copy.
class Options
{
public:
    enum class Backend
    {
        defaultBackend,
        webview2 // honoured only where that engine exists; elsewhere the system web view is used
    };

    // Settings of the WebView2 engine; only the data folder is used here.
    class WinWebView2
    {
    public:
        WinWebView2 withUserDataFolder (const juce::File& folder) const;
        juce::File getUserDataFolder() const { return userDataFolder; }

    private:
        juce::File userDataFolder;
    };

    // Runs on the message thread with the event's payload.
    using EventListener = std::function<void (const juce::var&)>;
    // Gets the request's path ("/" for the root); an empty result means not found. The Linux
    // engine calls it on a thread of its own, one request at a time, so that serving a file
    // never holds the message thread: it must be safe to call from there.
    using ResourceProvider = std::function<std::optional<Resource> (const juce::String&)>;

    Options withBackend (Backend) const;
    Options withWinWebView2Options (const WinWebView2&) const;
    Options withNativeIntegrationEnabled (bool enabled = true) const;
    Options withResourceProvider (ResourceProvider provider,
                                  std::optional<juce::String> allowedOrigin = std::nullopt) const;
    Options withEventListener (const juce::Identifier& eventId, EventListener listener) const;
    // Values given under one name are collected, in order, into one array (the page reads the
    // first element of a plain key).
    Options withInitialisationData (const juce::String& name, const juce::var& value) const;
    Options withWebViewLifetimeListener (WebViewLifetimeListener* listener) const;
    // (Ours, not JUCE's.) An event the native side sends that carries a whole state, such as the
    // meters: while the page is slow to take events, a newer one takes the place of one still
    // waiting instead of queueing behind it.
    Options withLatestOnlyEvent (const juce::Identifier& eventId) const;
    Options withOptionsFrom (OptionsBuilder<Options>& builder) const;

    Backend getBackend() const { return backend; }
    const WinWebView2& getWinWebView2BackendOptions() const { return winWebView2; }
    bool getNativeIntegrationsEnabled() const { return nativeIntegrationEnabled; }
    const ResourceProvider& getResourceProvider() const { return resourceProvider; }
    const std::optional<juce::String>& getAllowedOrigin() const { return allowedOrigin; }
    const std::vector<std::pair<juce::Identifier, EventListener>>& getEventListeners() const { return eventListeners; }
    const std::vector<std::pair<juce::String, juce::Array<juce::var>>>& getInitialisationData() const { return initialisationData; }
    const std::vector<WebViewLifetimeListener*>& getLifetimeListeners() const { return lifetimeListeners; }
    const juce::StringArray& getLatestOnlyEvents() const { return latestOnlyEvents; }

private:
    Backend backend = Backend::defaultBackend;
    WinWebView2 winWebView2;
    bool nativeIntegrationEnabled = false;
    ResourceProvider resourceProvider;
    std::optional<juce::String> allowedOrigin;
    std::vector<std::pair<juce::Identifier, EventListener>> eventListeners;
    std::vector<std::pair<juce::String, juce::Array<juce::var>>> initialisationData;
    std::vector<WebViewLifetimeListener*> lifetimeListeners;
    juce::StringArray latestOnlyEvents;
};
} // namespace nimbravesk::webview
