#pragma once

#include <juce_graphics/juce_graphics.h>

// Where the page goes inside whatever area a host gives the editor: the page keeps its design
// aspect ratio, so an area off that ratio shows it whole, as large as fits, centred.
namespace nimbravesk::sizing
{
// The page height for a width: round (designH × width / designW), ties to even.
int heightForWidth (int width, int designW, int designH);

// The largest area of the design ratio (its height from heightForWidth) that fits in `area`,
// centred in it. An empty area gives an empty result at its centre.
juce::Rectangle<int> fitToDesignRatio (juce::Rectangle<int> area, int designW, int designH);
} // namespace nimbravesk::sizing
