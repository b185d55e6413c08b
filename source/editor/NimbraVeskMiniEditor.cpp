#include "editor/NimbraVeskMiniEditor.h"

#include "processor/ParameterTable.h"
#include "qv/KeyPassthrough.h"

#include <cmath>

namespace
{
// Nearest integer, ties to even (the default rounding mode).
int roundEven (double x) { return (int) std::nearbyint (x); }

// "%02d:%02d:%02d" of whole seconds; hours are not wrapped.
juce::String durationText (juce::int64 elapsedMs)
{
    const auto secs = juce::jmax ((juce::int64) 0, elapsedMs / 1000);
    return juce::String::formatted ("%02d:%02d:%02d", (int) (secs / 3600), (int) ((secs / 60) % 60), (int) (secs % 60));
}
} // namespace

NimbraVeskMiniEditor::NimbraVeskMiniEditor (NimbraVeskMiniProcessor& owner)
    : juce::AudioProcessorEditor (owner), processorRef (owner)
{
    setWantsKeyboardFocus (false);

    sliderRelays.reserve (nimbravesk::params::kNumParameters);
    for (const auto* id : nimbravesk::params::kOrderedIds)
        sliderRelays.push_back (std::make_unique<nimbravesk::webview::WebSliderRelay> (id));

    const auto options = buildOptions();

    auto self = std::make_shared<qv::SafeWebBrowser::Self>();
    webView = std::make_unique<qv::SafeWebBrowser> (qv::SafeWebBrowser::withMirelTarnDefaults (options, self), self);
    addAndMakeVisible (*webView);

    processorRef.diagnostics.windowOpenedAt.store (juce::Time::currentTimeMillis());

    sliderAttachments.reserve (nimbravesk::params::kNumParameters);
    for (int i = 0; i < nimbravesk::params::kNumParameters; ++i)
        if (auto* parameter = processorRef.parameters.getParameter (nimbravesk::params::kOrderedIds[i]))
            sliderAttachments.push_back (std::make_unique<nimbravesk::webview::WebSliderParameterAttachment> (
                *parameter, *sliderRelays[(size_t) i], nullptr));

    webView->goToURL (nimbravesk::webview::WebBrowserComponent::getResourceProviderRoot());

    startTimerHz (60);

    aspectConstrainer = std::make_unique<AspectConstrainer>();
    aspectConstrainer->configure (designWidth, designHeight);
    setConstrainer (aspectConstrainer.get());
    setResizable (true, true);

    cornerResizer = std::make_unique<juce::ResizableCornerComponent> (this, aspectConstrainer.get());
    addAndMakeVisible (*cornerResizer);

    // The saved width (no maximum, no snapping here); the height follows the design ratio.
    const int savedWidth = processorRef.editorWidth.load (std::memory_order_relaxed);
    int width = savedWidth > 0 ? savedWidth : designWidth;
    width = juce::jmax (width, aspectConstrainer->getMinimumWidth());
    const int height = roundEven ((double) designHeight * (double) width / (double) designWidth);
    setSize (width, height);

    const auto scale = juce::Component::getApproximateScaleFactorForComponent (this);
    processorRef.diagnostics.log ("window opened " + juce::String (width) + " x " + juce::String (height)
                                  + " at scale " + juce::String (scale, 2));
}

NimbraVeskMiniEditor::~NimbraVeskMiniEditor()
{
    qv::forgetPage (*this);

    const auto openedAt = processorRef.diagnostics.windowOpenedAt.load();
    processorRef.diagnostics.log ("window closed (open " + durationText (juce::Time::currentTimeMillis() - openedAt) + ")");
    processorRef.diagnostics.windowOpenedAt.store (0);

    stopTimer();
    processorRef.spectrumEnabled.store (false, std::memory_order_relaxed);
}

void NimbraVeskMiniEditor::resized()
{
    if (webView != nullptr)
        webView->setBounds (0, 0, getWidth(), getHeight());

    if (cornerResizer != nullptr)
    {
        cornerResizer->setBounds (getWidth() - 16, getHeight() - 16, 16, 16);
        cornerResizer->toFront (false);
    }

    processorRef.editorWidth.store (getWidth(), std::memory_order_relaxed);
    processorRef.editorHeight.store (getHeight(), std::memory_order_relaxed);
}

int NimbraVeskMiniEditor::getControlParameterIndex (juce::Component&)
{
    if (forcedControlParameterIndex >= 0)
        return forcedControlParameterIndex;
    return controlParameterIndexReceiver.getControlParameterIndex();
}

void NimbraVeskMiniEditor::AspectConstrainer::configure (int w, int h)
{
    designW = juce::jmax (1, w);
    designH = juce::jmax (1, h);
    setFixedAspectRatio (juce::jmax (0.0, (double) designW / (double) designH));

    const int minWidth = juce::jmax (0, roundEven (0.75 * designW));
    const int minHeight = juce::jmax (0, roundEven (0.75 * designH));
    setSizeLimits (minWidth, minHeight, juce::jmax (minWidth, 2 * designW), juce::jmax (minHeight, 2 * designH));
}

void NimbraVeskMiniEditor::AspectConstrainer::checkBounds (juce::Rectangle<int>& bounds,
                                                            const juce::Rectangle<int>& previousBounds,
                                                            const juce::Rectangle<int>& limits, bool isStretchingTop,
                                                            bool isStretchingLeft, bool isStretchingBottom,
                                                            bool isStretchingRight)
{
    juce::ComponentBoundsConstrainer::checkBounds (bounds, previousBounds, limits, isStretchingTop, isStretchingLeft,
                                                   isStretchingBottom, isStretchingRight);

    for (const double factor : { 0.75, 1.0, 1.25, 1.5, 2.0 })
    {
        const int target = roundEven (factor * designW);
        if (std::abs (bounds.getWidth() - target) <= 14)
        {
            bounds.setSize (target, roundEven ((double) designH * (double) target / (double) designW));
            return;
        }
    }
}
