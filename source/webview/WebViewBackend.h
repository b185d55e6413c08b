#pragma once

#include "webview/WebViewOptions.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace nimbravesk::webview
{
// A browser engine behind WebBrowserComponent. Everything crosses as text or bytes, so an
// engine can live in a child process and speak through a pipe:
//  - before the page runs, the engine installs `window.__JUCE__` with `initialisationData` set
//    to Setup::initialisationDataJson (when native integration is on) and a `postMessage`
//    function that hands its one string argument to Client::handleMessageFromPage. The page
//    tells a real bridge from the library's placeholder by the function's source text being
//    longer than 30 characters;
//  - emitToPage (eventId, json) must run
//    `window.__JUCE__.backend.emitByBackend (eventId, json)` with both passed as JS strings;
//  - requests under WebBrowserComponent::getResourceProviderRoot() are answered with
//    Client::handleResourceRequest (the URL's path), or Setup::resourceProvider on a thread of
//    the engine's own - bytes and MIME type, or "not found";
//    a request from Setup::allowedOrigin may read them too.
// All calls, both ways, happen on the message thread; only an engine's own thread may call
// Setup::resourceProvider.
class WebViewBackend
{
public:
    struct Setup
    {
        bool nativeIntegration = false;
        juce::String initialisationDataJson;      // a JSON object, one line
        bool hasResourceProvider = false;
        std::optional<juce::String> allowedOrigin;
        juce::File userDataFolder;                // empty = the engine's default
        Options::Backend preferredBackend = Options::Backend::defaultBackend;
        juce::StringArray latestOnlyEvents;       // Options::withLatestOnlyEvent
        // The options' provider, for an engine that answers requests on a thread of its own
        // (the Linux engine); others ask Client::handleResourceRequest on the message thread.
        Options::ResourceProvider resourceProvider;
    };

    // The browser side the engine reports to.
    class Client
    {
    public:
        virtual ~Client() = default;
        // One message of the page, as the page posted it: JSON text {"eventId": ..., "payload": ...}
        // in UTF-8, or whatever bytes a broken or hostile page sends in its place.
        virtual void handleMessageFromPage (std::string_view utf8Json) = 0;
        // The path of a request under the resource root ("/" for the root itself).
        virtual std::optional<Resource> handleResourceRequest (const juce::String& path) = 0;
        // The engine's process ended unexpectedly; `description` says how and what follows, as
        // one line for a log.
        virtual void pageProcessEnded (const juce::String& /*description*/) {}
    };

    virtual ~WebViewBackend() = default;

    // The component that shows the page (an embedding window), or null when the engine draws
    // nothing. The browser adds it as a child covering its whole area.
    virtual juce::Component* getViewComponent() { return nullptr; }

    virtual void goToURL (const juce::String& url) = 0;
    virtual void emitToPage (const juce::String& eventId, const juce::String& json) = 0;

    virtual void visibilityChanged (bool /*isShowing*/) {}
    // False while the engine's window cannot be seen although its component is showing (a window
    // around it minimised or unmapped, which no component notice reports). Polled.
    virtual bool isWindowViewable() { return true; }
    virtual void boundsChanged (juce::Rectangle<int> /*boundsInBrowser*/) {}
    // The page should drop the keyboard (the host gets it back).
    virtual void releaseKeyboardFocus() {}
    // A text entry of the page has focus: the page should hold the keyboard while the window
    // that holds the editor has it.
    virtual void takeKeyboardFocus() {}
};

using BackendFactory = std::function<std::unique_ptr<WebViewBackend> (const WebViewBackend::Setup&,
                                                                      WebViewBackend::Client&)>;

// Makes the engine for a new browser: the installed factory, or the platform's own engine.
std::unique_ptr<WebViewBackend> createBackend (const WebViewBackend::Setup&, WebViewBackend::Client&);

// Replaces the engine for browsers made from now on (null restores the platform's engine).
// Message thread; used by tests and by hosts of the layer that bring their own engine.
void setBackendFactory (BackendFactory factory);
} // namespace nimbravesk::webview
