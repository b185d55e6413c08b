#include "editor/NimbraVeskMiniEditor.h"

#include "editor/DesignRatioFit.h"
#include "processor/ParameterTable.h"
#include "qv/KeyPassthrough.h"

#include <cmath>

namespace
{
// Nearest integer, ties to even (the default rounding mode).
int roundEven (double x) { return (int) std::nearbyint (x); }

// The page's own background, shown around the page when a host gives the editor an area off the
// page's ratio.
const juce::Colour kPageBackground (0xff181617);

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
    webView->onPageProcessEnded = [this] (const juce::String& description) { processorRef.diagnostics.log (description); };

    processorRef.diagnostics.windowOpenedAt.store (processorRef.diagnostics.clock());

    sliderAttachments.reserve (nimbravesk::params::kNumParameters);
    for (int i = 0; i < nimbravesk::params::kNumParameters; ++i)
        if (auto* parameter = processorRef.parameters.getParameter (nimbravesk::params::kOrderedIds[i]))
            sliderAttachments.push_back (std::make_unique<nimbravesk::webview::WebSliderParameterAttachment> (
                *parameter, *sliderRelays[(size_t) i], nullptr));

    webView->goToURL (nimbravesk::webview::WebBrowserComponent::getResourceProviderRoot());

    startTimerHz (60);

    aspectConstrainer = std::make_unique<AspectConstrainer> (this);
    aspectConstrainer->configure (designWidth, designHeight);
    setConstrainer (aspectConstrainer.get());
    setResizable (true, true);

    cornerResizer = std::make_unique<juce::ResizableCornerComponent> (this, aspectConstrainer.get());
    addAndMakeVisible (*cornerResizer);

    // The saved width (no snapping here); the height follows the design ratio. Widths beyond any
    // screen come only from a damaged or crafted state, and one of 40000 made the framework's
    // renderer overflow its image and end the host: they open at kWidestOpening.
    const int savedWidth = processorRef.editorWidth.load (std::memory_order_relaxed);
    int width = savedWidth > 0 ? juce::jmin (savedWidth, kWidestOpening) : designWidth;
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
    processorRef.diagnostics.log ("window closed (open " + durationText (processorRef.diagnostics.clock() - openedAt) + ")");
    processorRef.diagnostics.windowOpenedAt.store (0);

    stopTimer();
    processorRef.spectrumEnabled.store (false, std::memory_order_relaxed);
}

void NimbraVeskMiniEditor::resized()
{
    // Hosts may impose a size off the page's ratio (or constrain the editor beyond the area they
    // show): the page is scaled to the largest area of its ratio that can be seen, centred, and
    // only that size is stored, so the saved state keeps the ratio.
    const auto page = nimbravesk::sizing::fitToDesignRatio (visibleArea(), designWidth, designHeight);

    if (webView != nullptr)
        webView->setBounds (page);

    if (cornerResizer != nullptr)
    {
        cornerResizer->setBounds (page.getRight() - 16, page.getBottom() - 16, 16, 16);
        cornerResizer->toFront (false);
    }

    processorRef.editorWidth.store (page.getWidth(), std::memory_order_relaxed);
    processorRef.editorHeight.store (page.getHeight(), std::memory_order_relaxed);
}

void NimbraVeskMiniEditor::parentSizeChanged() { resized(); }

void NimbraVeskMiniEditor::paint (juce::Graphics& g) { g.fillAll (kPageBackground); }

juce::Rectangle<int> NimbraVeskMiniEditor::visibleArea() const
{
    // A wrapper that constrains the editor may leave it larger than the area it shows (JUCE's
    // LV2 UI keeps the host's size and puts the constrained editor at its top left).
    auto area = getLocalBounds();
    if (const auto* parent = getParentComponent())
        area = area.getIntersection (getLocalArea (parent, parent->getLocalBounds()));
    return area.isEmpty() ? getLocalBounds() : area;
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
    const auto requested = bounds;
    if (coversTheWholeParent (requested))
        return;

    juce::ComponentBoundsConstrainer::checkBounds (bounds, previousBounds, limits, isStretchingTop, isStretchingLeft,
                                                   isStretchingBottom, isStretchingRight);

    // JUCE centres the new size across an edge that is not dragged, as suits a window; the
    // editor's place belongs to its host (JUCE's LV2 UI puts it at its top left), so it stays
    // where it was asked to be unless its top or left edge is the one being dragged.
    if (!isStretchingLeft)
        bounds.setX (requested.getX());
    if (!isStretchingTop)
        bounds.setY (requested.getY());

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

bool NimbraVeskMiniEditor::AspectConstrainer::coversTheWholeParent (juce::Rectangle<int> bounds) const
{
    const auto* parent = editor != nullptr ? editor->getParentComponent() : nullptr;
    if (parent == nullptr || bounds.isEmpty())
        return false;

    const auto shown = bounds.toFloat().transformedBy (editor->getTransform());
    const auto whole = parent->getLocalBounds().toFloat();
    return std::abs (shown.getX() - whole.getX()) <= 1.0f && std::abs (shown.getY() - whole.getY()) <= 1.0f
           && std::abs (shown.getRight() - whole.getRight()) <= 1.0f
           && std::abs (shown.getBottom() - whole.getBottom()) <= 1.0f;
}
