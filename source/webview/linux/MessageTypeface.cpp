/*
 * Builds a JUCE typeface straight from the font bytes linked into the binary.
 */
#include "webview/linux/MessageTypeface.h"

namespace nimbravesk::webview::linuxengine
{
juce::Typeface::Ptr makeMessageTypeface()
{
    return juce::Typeface::createSystemTypefaceFor (messagetypeface::kData, messagetypeface::kSize);
}
} // namespace nimbravesk::webview::linuxengine
