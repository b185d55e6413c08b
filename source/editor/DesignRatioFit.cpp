/*
 * Fits the page by choosing a width and deriving the height from it, so both functions round
 * alike.
 */
#include "editor/DesignRatioFit.h"

#include <cmath>

namespace nimbravesk::sizing
{
int heightForWidth (int width, int designW, int designH)
{
    return (int) std::nearbyint ((double) designH * (double) width / (double) juce::jmax (1, designW));
}

juce::Rectangle<int> fitToDesignRatio (juce::Rectangle<int> area, int designW, int designH)
{
    designW = juce::jmax (1, designW);
    designH = juce::jmax (1, designH);

    int width = area.getWidth();
    if (heightForWidth (width, designW, designH) > area.getHeight())
    {
        // Too tall at the full width: the height decides; take the widest width whose height fits.
        width = juce::jmin (width, (int) std::nearbyint ((double) designW * area.getHeight() / designH));
        // The rounded width can still be a pixel too wide: for a 100 x 300 design in a height of
        // 200, 66.67 becomes 67, whose height is 201, so it steps down to 66 and 198.
        while (width > 0 && heightForWidth (width, designW, designH) > area.getHeight())
            --width;
    }

    width = juce::jmax (0, width);
    const int height = juce::jmax (0, heightForWidth (width, designW, designH));
    // Halving drops an odd spare pixel to the right or bottom.
    return { area.getX() + (area.getWidth() - width) / 2, area.getY() + (area.getHeight() - height) / 2, width,
             height };
}
} // namespace nimbravesk::sizing
