/*
 * Plays the page's part for a client: a message is built as JSON text and handed over as bytes
 * through handleMessageFromPage. While a Scope lives, the backend factory makes these engines and
 * lists them in live. Engine and scope point at each other, and whichever is destroyed first
 * clears the other's link.
 */
#include "webview/RecordingBackend.h"

#include <algorithm>

namespace nimbravesk::webview
{
RecordingBackend::RecordingBackend (const Setup& setupIn, Client& clientIn) : setup (setupIn), client (clientIn) {}

RecordingBackend::~RecordingBackend()
{
    if (scope != nullptr)
        scope->live.erase (std::remove (scope->live.begin(), scope->live.end(), this), scope->live.end());
}

void RecordingBackend::sendFromPage (const juce::String& eventId, const juce::var& payload)
{
    auto* message = new juce::DynamicObject();
    message->setProperty ("eventId", eventId);
    message->setProperty ("payload", payload);
    client.handleMessageFromPage (juce::JSON::toString (juce::var (message), true).toStdString());
}

std::vector<RecordingBackend::SentEvent> RecordingBackend::eventsNamed (const juce::String& eventId) const
{
    std::vector<SentEvent> result;
    for (const auto& event : sentEvents)
        if (event.eventId == eventId)
            result.push_back (event);
    return result;
}

RecordingBackend::Scope::Scope()
{
    setBackendFactory ([this] (const Setup& setupIn, Client& clientIn) -> std::unique_ptr<WebViewBackend> {
        auto backend = std::make_unique<RecordingBackend> (setupIn, clientIn);
        backend->scope = this;
        live.push_back (backend.get());
        return backend;
    });
}

RecordingBackend::Scope::~Scope()
{
    // The installed factory captures this scope, so it is replaced first. Engines that outlive the
    // scope get a null pointer, which makes their destructor skip the erase.
    setBackendFactory (nullptr);
    for (auto* backend : live)
        backend->scope = nullptr;
}
} // namespace nimbravesk::webview
