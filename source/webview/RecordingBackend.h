#pragma once

#include "webview/WebViewBackend.h"

#include <functional>
#include <memory>
#include <vector>

namespace nimbravesk::webview
{
// An engine without a page: it records what the browser sends (addresses, events) and lets
// its owner play the page's part (send page events, request resources). For tests and for
// running the bridge headless.
class RecordingBackend final : public WebViewBackend
{
public:
    struct SentEvent
    {
        juce::String eventId;
        juce::String json;
        juce::var payload() const { return juce::JSON::parse (json); }
    };

    RecordingBackend (const Setup& setup, Client& client);
    ~RecordingBackend() override;

    void goToURL (const juce::String& url) override { visitedUrls.add (url); }
    void emitToPage (const juce::String& eventId, const juce::String& json) override { sentEvents.push_back ({ eventId, json }); }
    void visibilityChanged (bool isShowing) override { showing = isShowing; }
    bool isWindowViewable() override { return windowViewable; }
    void releaseKeyboardFocus() override { ++keyboardReleases; }
    void takeKeyboardFocus() override { ++keyboardTakes; }

    // The page's side.
    void sendFromPage (const juce::String& eventId, const juce::var& payload);
    void sendRawMessage (const juce::String& json) { client.handleMessageFromPage (json.toStdString()); }
    // Bytes as a page process may send them, well-formed UTF-8 or not.
    void sendRawBytes (std::string_view bytes) { client.handleMessageFromPage (bytes); }
    std::optional<Resource> requestResource (const juce::String& path) { return client.handleResourceRequest (path); }

    // What was sent, in order.
    std::vector<SentEvent> eventsNamed (const juce::String& eventId) const;
    int countOf (const juce::String& eventId) const { return (int) eventsNamed (eventId).size(); }
    void clearEvents() { sentEvents.clear(); }

    const Setup setup;
    juce::StringArray visitedUrls;
    std::vector<SentEvent> sentEvents;
    bool showing = false;
    bool windowViewable = true; // what the engine says of its window; a test may change it
    int keyboardReleases = 0;
    int keyboardTakes = 0;

    // Installs recording engines for every browser made while it lives, and keeps track of them.
    class Scope
    {
    public:
        Scope();
        ~Scope();

        // The most recently made engine that still exists, or null.
        RecordingBackend* latest() const { return live.empty() ? nullptr : live.back(); }
        const std::vector<RecordingBackend*>& all() const { return live; }

    private:
        friend class RecordingBackend;
        std::vector<RecordingBackend*> live;
        JUCE_DECLARE_NON_COPYABLE (Scope)
    };

private:
    Client& client;
    Scope* scope = nullptr;
};
} // namespace nimbravesk::webview
