#pragma once

#include <juce_core/juce_core.h>

namespace nimbravesk::webview
{
// True when the JSON text opens more than `limit` arrays and objects inside one another. One pass
// without recursion, so any length is safe to ask about; brackets inside strings do not count.
// juce::JSON::parse recurses once per level without a limit, so untrusted text is asked first.
bool jsonNestsDeeperThan (const juce::String& json, int limit);
} // namespace nimbravesk::webview
