#pragma once

#include <juce_core/juce_core.h>

namespace nimbravesk::webview::linuxengine
{
// The scripts the web-view process runs in the page. Every text from our side enters them as a
// JSON string literal, so no content can break out of its place in the script.

// Installed before any page script runs: `window.__JUCE__` with `initialisationData` parsed from
// `initialisationDataJson` (an empty object when that is not valid JSON) and a `postMessage`
// that hands its one argument to the web-view process's message handler "__juce__".
juce::String bridgeUserScript (const juce::String& initialisationDataJson);

// Delivers one event to the page's frontend library:
// window.__JUCE__.backend.emitByBackend (eventId, json), both passed as texts; dropped, without an
// error, while the page has no backend object yet.
juce::String emitScript (const juce::String& eventId, const juce::String& json);

// `text` as a JavaScript string literal that is also a JSON string, in ASCII only.
juce::String javascriptStringLiteral (const juce::String& text);
} // namespace nimbravesk::webview::linuxengine
