/*
 * Builds a browser's settings as a chain of values: each `with...` copies the whole object,
 * changes the copy and returns it, so a result that is not kept changes nothing. Event listeners
 * add up, initialisation values are grouped by name, and latest-only names are held once. Lifetime
 * listeners are plain pointers that the options do not own.
 */
#include "webview/WebViewOptions.h"

namespace nimbravesk::webview
{
Options::WinWebView2 Options::WinWebView2::withUserDataFolder (const juce::File& folder) const
{
    auto copy = *this;
    copy.userDataFolder = folder;
    return copy;
}

Options Options::withBackend (Backend newBackend) const
{
    auto copy = *this;
    copy.backend = newBackend;
    return copy;
}

Options Options::withWinWebView2Options (const WinWebView2& options) const
{
    auto copy = *this;
    copy.winWebView2 = options;
    return copy;
}

Options Options::withNativeIntegrationEnabled (bool enabled) const
{
    auto copy = *this;
    copy.nativeIntegrationEnabled = enabled;
    return copy;
}

Options Options::withResourceProvider (ResourceProvider provider, std::optional<juce::String> origin) const
{
    auto copy = *this;
    copy.resourceProvider = std::move (provider);
    copy.allowedOrigin = std::move (origin);
    return copy;
}

Options Options::withEventListener (const juce::Identifier& eventId, EventListener listener) const
{
    auto copy = *this;
    // A second listener for the same event is added after the first, not put in its place.
    copy.eventListeners.emplace_back (eventId, std::move (listener));
    return copy;
}

Options Options::withInitialisationData (const juce::String& name, const juce::var& value) const
{
    auto copy = *this;

    // Giving "size" 1 and then "size" 2 leaves one entry, "size" with [1, 2]; names keep the order
    // in which they first came.
    for (auto& entry : copy.initialisationData)
    {
        if (entry.first == name)
        {
            entry.second.add (value);
            return copy;
        }
    }

    copy.initialisationData.emplace_back (name, juce::Array<juce::var> { value });
    return copy;
}

Options Options::withWebViewLifetimeListener (WebViewLifetimeListener* listener) const
{
    auto copy = *this;
    // Null is skipped, so the list holds no null pointers.
    if (listener != nullptr)
        copy.lifetimeListeners.push_back (listener);
    return copy;
}

Options Options::withLatestOnlyEvent (const juce::Identifier& eventId) const
{
    auto copy = *this;
    copy.latestOnlyEvents.addIfNotAlreadyThere (eventId.toString());
    return copy;
}

Options Options::withOptionsFrom (OptionsBuilder<Options>& builder) const
{
    return builder.buildOptions (*this);
}
} // namespace nimbravesk::webview
