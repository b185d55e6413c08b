#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>

namespace nimbravesk::webview::linuxengine
{
// The typeface of the message that stands in place of a page that stopped working: the page's
// own Inter, printable ASCII only, carried in the plug-in (MessageTypefaceData.cpp). Made from
// that data alone, it costs well under a millisecond whatever fonts the system has (looking up a
// system font makes JUCE open every font file installed). Message thread.
juce::Typeface::Ptr makeMessageTypeface();

namespace messagetypeface
{
extern const unsigned char kData[];
extern const std::size_t kSize;
} // namespace messagetypeface
} // namespace nimbravesk::webview::linuxengine
