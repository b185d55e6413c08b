#pragma once

struct _XDisplay;

namespace nimbravesk::webview::linuxengine
{
// The X connection JUCE's windows use in this process (a plug-in's JUCE opens its own, apart from
// the host's), or null when JUCE has none.
_XDisplay* juceDisplay();
} // namespace nimbravesk::webview::linuxengine
