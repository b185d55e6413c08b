#include "EditorHarness.h"
#include "Vst3ViewHost.h"
#include "WrappedState.h"
#include "XWindows.h"

#include <optional>

// The editor's size in hosts: sizes off the page's ratio, whether the host asks first or imposes
// them, and the page's own resize corner dragged in several steps, in the built VST3 and LV2 and
// in the Standalone. The page's window (the web view's X window, a child of the host's) shows
// what the user sees. ctest runs them once more under a window manager (editor_sizing_with_openbox,
// through tests/host/with-openbox.sh).

using namespace hosttest;

namespace
{
// The page's design size: its height for a width keeps 336 : 431 to within half a pixel.
bool keepsDesignRatio (juce::Rectangle<int> page)
{
    return page.getWidth() > 0 && std::abs (page.getHeight() * 336.0 - page.getWidth() * 431.0) <= 168.0;
}

// The maker's logo sits centred at (168, 382) of the 336 x 431 design, 176 x 34 (ivory on dark).
juce::Rectangle<int> logoArea (juce::Rectangle<int> page)
{
    const double zoom = page.getWidth() / 336.0;
    return juce::Rectangle<double> (80.0, 365.0, 176.0, 34.0)
        .transformedBy (
            juce::AffineTransform::scale ((float) zoom).translated ((float) page.getX(), (float) page.getY()))
        .toNearestInt();
}

int brightPixels (const juce::Image& image, juce::Rectangle<int> area)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += image.getPixelAt (x, y).getBrightness() > 0.75f ? 1 : 0;
    return count;
}

// A picture of a window, kept under test-artefacts/ as `name`.png.
juce::Image screenshot (xwindows::Id windowId, const juce::String& name)
{
    const auto shot = artefactsFolder().getChildFile (name + ".png");
    shot.deleteFile();
    if (!runTool ({ "import", "-window", juce::String (windowId), shot.getFullPathName() }))
        return {};
    return wholeScreenshot (shot);
}

// What is wrong with a picture of the host's window that should show the whole page at `page`:
// the logo at the bottom of the card must be where the page's scale puts it, and around the
// page there must be only one flat dark colour. Empty when nothing is.
juce::String wholePageProblems (const juce::Image& image, juce::Rectangle<int> page)
{
    if (!image.isValid())
        return "no picture";
    const auto logo = logoArea (page);
    if (!image.getBounds().contains (logo))
        return "the logo's place " + logo.toString() + " is outside the picture";
    if (brightPixels (image, logo) <= logo.getWidth() * logo.getHeight() / 100)
        return "no logo at " + logo.toString();

    // JUCE's own corner handle of a resizable editor may show in the bottom-right corner.
    const auto handle = image.getBounds().removeFromBottom (18).removeFromRight (18);
    std::optional<juce::Colour> margin;
    int odd = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            if (page.contains (x, y) || handle.contains (x, y))
                continue;
            const auto c = image.getPixelAt (x, y);
            if (!margin.has_value())
                margin = c;
            odd += std::abs (c.getRed() - margin->getRed()) + std::abs (c.getGreen() - margin->getGreen())
                               + std::abs (c.getBlue() - margin->getBlue())
                           > 6
                       ? 1
                       : 0;
        }
    if (odd > 0)
        return juce::String (odd) + " pixels around the page differ from its fill";
    if (margin.has_value() && margin->getBrightness() >= 0.15f)
        return "the fill around the page is not dark";
    return {};
}

class EditorSizing : public HostedEditorTest
{
protected:
    void TearDown() override
    {
        viewHost.reset();
        plainWindow.reset();
        HostedEditorTest::TearDown();
    }

    // The host's window: JUCE's (openEditor) or the plain one of a view this test embeds itself.
    xwindows::Id hostWindow() const
    {
        const auto* host =
            plainWindow != nullptr ? plainWindow.get() : static_cast<const juce::Component*> (window.get());
        return host != nullptr && host->getPeer() != nullptr
                   ? (xwindows::Id) (juce::pointer_sized_uint) host->getPeer()->getNativeHandle()
                   : 0;
    }

    // Opens the VST3 editor in a plain window of ours, through a view this test hosts itself.
    void openViewInPlainWindow()
    {
        plainWindow = std::make_unique<juce::Component>();
        plainWindow->setBounds (700, 300, 336, 431);
        plainWindow->addToDesktop (0);
        plainWindow->setVisible (true);
        viewHost = std::make_unique<Vst3ViewHost> (
            *plugin->instance, juce::File (NIMBRA_VST3_PATH).getChildFile ("Contents/x86_64-linux/THE NIMBRA v1.5.so"));
        ASSERT_TRUE (viewHost->open (*plainWindow)) << viewHost->problem;
        ASSERT_TRUE (pumpUntil ([&] { return !named ("setDesignSize").empty(); })) << "the page did not start; trace:\n"
                                                                                   << traceText();
        pumpFor (300);
    }

    // The page's X window, inside the host's window (0 until the page has one).
    xwindows::Id pageWindow() const
    {
        const auto found = xwindows::findByName (hostWindow(), "nimbra-webview-host");
        return found.size() == 1 ? found.front() : 0;
    }

    juce::Rectangle<int> hostArea() const { return xwindows::screenBounds (hostWindow()); }

    // Where the page is, relative to the host's window.
    juce::Rectangle<int> pageInHost() const { return xwindows::screenBounds (pageWindow()) - hostArea().getPosition(); }

    // Waits until the page is where `arrived` says it should be and has stayed there for half a
    // second (the web view's process may still move it once more); the last place seen otherwise.
    template <typename Arrived>
    juce::Rectangle<int> settledPage (Arrived arrived)
    {
        auto last = pageInHost();
        auto since = juce::Time::getMillisecondCounter();
        pumpUntil (
            [&]
            {
                const auto now = pageInHost();
                if (now != last || !arrived (now))
                {
                    last = now;
                    since = juce::Time::getMillisecondCounter();
                }
                return juce::Time::getMillisecondCounter() - since > 500;
            });
        return last;
    }

    // Every window from the host's down to the page's has either the host's size or the page's.
    bool windowsAgree() const
    {
        const auto host = hostArea();
        const auto page = xwindows::screenBounds (pageWindow());
        const auto path = xwindows::pathDown (hostWindow(), pageWindow());
        for (const auto id : path)
        {
            const auto area = xwindows::screenBounds (id);
            if (area.getWidth() * area.getHeight() == 0
                || (area.withZeroOrigin() != host.withZeroOrigin() && area.withZeroOrigin() != page.withZeroOrigin()))
                return false;
        }
        return !path.empty();
    }

    // Sizes the host's editor, as a user dragging the host's window would. JUCE's LV2 host nests
    // two embedding windows and now and then leaves the inner one at the previous size when the
    // plug-in's window changes at the same moment; asking again (by way of another size) brings it.
    void sizeHostEditor (juce::Point<int> size)
    {
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            editor->setSize (size.x, size.y);
            if (pumpUntil ([&] { return windowsAgree(); }, testsupport::kWaitCeilingMs / 3))
                return;
            editor->setSize (size.x, size.y - 1);
            pumpFor (200);
        }
    }

    juce::Point<int> savedEditorSize() const
    {
        const auto xml = pluginStateXml (GetParam(), *plugin->instance);
        if (xml == nullptr)
            return {};
        return { xml->getIntAttribute ("editorWidth"), xml->getIntAttribute ("editorHeight") };
    }

    // The page is whole, as large as the host's area allows, centred, and the state keeps its
    // size (on the design ratio).
    void expectWholePage (const juce::String& name)
    {
        const auto host = hostArea().withZeroOrigin();
        const auto page = settledPage (
            [&] (juce::Rectangle<int> p)
            {
                return host.contains (p) && std::abs (p.getX() - (host.getRight() - p.getRight())) <= 1
                       && std::abs (p.getY() - (host.getBottom() - p.getBottom())) <= 1;
            });
        SCOPED_TRACE (name + ": host " + host.toString() + ", page " + page.toString());

        EXPECT_TRUE (host.contains (page));
        EXPECT_TRUE (keepsDesignRatio (page));
        EXPECT_TRUE (page.getWidth() == host.getWidth() || page.getHeight() >= host.getHeight() - 1)
            << "smaller than the host's area allows";
        EXPECT_LE (std::abs (page.getX() - (host.getRight() - page.getRight())), 1) << "not centred";
        EXPECT_LE (std::abs (page.getY() - (host.getBottom() - page.getBottom())), 1) << "not centred";
        EXPECT_EQ (savedEditorSize(), juce::Point<int> (page.getWidth(), page.getHeight()));

        // The web view's process draws the moved page in its own time: look until it has.
        juce::String problems;
        const auto lookingSince = juce::Time::getMillisecondCounter();
        for (int attempt = 0; juce::Time::getMillisecondCounter() - lookingSince < (juce::uint32) testsupport::kWaitCeilingMs;
             ++attempt)
        {
            problems = wholePageProblems (screenshot (hostWindow(), "sizing-" + formatName() + "-" + name), page);
            if (problems.isEmpty())
                break;

            // JUCE's LV2 host nests two embedding windows, and now and then the area they uncover
            // as they grow is never redrawn by anyone (its own background, the plug-in's window and
            // the page's alike); mapping the host's window again redraws it all, as a desktop's next
            // exposure of the window would.
            if (GetParam() == Format::lv2 && attempt == 3)
            {
                xdotool ("windowunmap --sync " + juce::String (hostWindow()));
                xdotool ("windowmap --sync " + juce::String (hostWindow()));
            }
            pumpFor (1000);
        }
        EXPECT_TRUE (problems.isEmpty()) << problems;
    }

    std::unique_ptr<juce::Component> plainWindow;
    std::unique_ptr<Vst3ViewHost> viewHost;
};

// Pointer offsets from the page's corner and the page size each one asks for: the start size plus
// the offset, on the design ratio, none near a snap width.
struct CornerStep
{
    int dx, dy, width, height;
};
constexpr CornerStep kCornerSteps[] = {
    { 40, 51, 376, 482 },
    { 120, 154, 456, 585 },
    { 200, 257, 536, 688 },
    { -60, -77, 276, 354 },
};

// Drags the page's corner (a window of the page at `pageOnScreen`) through the steps, holding the
// button down; after each one the page must have followed the pointer.
void dragCornerInSteps (std::function<juce::Rectangle<int>()> pageOnScreen)
{
    const auto start = pageOnScreen();
    ASSERT_EQ (start.getWidth(), 336) << start.toString();
    const auto grip = start.getBottomRight() - juce::Point<int> (6, 6);
    const auto at = [&] (int dx, int dy) { return juce::String (grip.x + dx) + " " + juce::String (grip.y + dy); };

    ASSERT_TRUE (xdotool ("mousemove " + at (0, 0) + " sleep 0.3 mousedown 1 sleep 0.2"));
    for (const auto& step : kCornerSteps)
    {
        ASSERT_TRUE (
            xdotool ("mousemove " + at (step.dx / 2, step.dy / 2) + " sleep 0.05 mousemove " + at (step.dx, step.dy)));
        EXPECT_TRUE (pumpUntil (
            [&]
            {
                const auto page = pageOnScreen();
                return page.getWidth() == step.width && page.getHeight() == step.height;
            }))
            << "step " << step.dx << ", " << step.dy << ": the page is " << pageOnScreen().toString();

        // The corner is where the pointer is.
        const auto page = pageOnScreen();
        EXPECT_EQ (page.getBottomRight() - juce::Point<int> (6, 6), grip + juce::Point<int> (step.dx, step.dy));
    }
    ASSERT_TRUE (xdotool ("mouseup 1"));
}
} // namespace

TEST_P (EditorSizing, SizesOffTheRatioThatTheHostAsksAboutShowTheWholePage)
{
    openEditor();

    // Through the host's editor: JUCE's VST3 host asks the plug-in first and takes its answer,
    // its LV2 host tells the plug-in's UI its new size. 700 is wider than the editor's own limit
    // (twice the design width): the host's area is still the one to fill.
    for (const auto size : { juce::Point<int> (392, 431), juce::Point<int> (500, 300), juce::Point<int> (700, 500) })
    {
        sizeHostEditor (size);
        expectWholePage ("asked-" + juce::String (size.x) + "x" + juce::String (size.y));
    }
}

TEST_P (EditorSizing, ThePageCornerResizesTheEditorInSeveralSteps)
{
    openEditor();
    dragCornerInSteps ([&] { return xwindows::screenBounds (pageWindow()); });

    // The host's window followed, and the state keeps the last size.
    const auto last = kCornerSteps[std::size (kCornerSteps) - 1];
    EXPECT_TRUE (
        pumpUntil ([&] { return hostArea().getWidth() == last.width && hostArea().getHeight() == last.height; }))
        << hostArea().toString();
    EXPECT_EQ (savedEditorSize(), juce::Point<int> (last.width, last.height));
}

// A project whose saved editor width is beyond any screen (damaged or crafted): 40000 made the
// framework's renderer overflow its image when the editor opened, ending the host.
TEST_P (EditorSizing, ASavedWidthBeyondAnyScreenOpensTheEditorAndTheHostGoesOn)
{
    WrappedState state{ GetParam(), {}, {} };
    plugin->instance->getStateInformation (state.hostState);
    ASSERT_TRUE (state.extract());
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.inner.getData(), (int) state.inner.getSize());
    ASSERT_NE (xml, nullptr);
    xml->setAttribute ("editorWidth", 40000);
    juce::MemoryBlock inner;
    juce::AudioProcessor::copyXmlToBinary (*xml, inner);
    const auto crafted = state.replacedBy (inner);
    plugin->instance->setStateInformation (crafted.getData(), (int) crafted.getSize());

    openEditor();
    pumpFor (500); // a few paints at the size it opened with
    EXPECT_LE (editor->getWidth(), 4096);
    EXPECT_GT (editor->getWidth(), 0);
}

INSTANTIATE_TEST_SUITE_P (Formats, EditorSizing, ::testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& info) { return std::string (hosttest::formatName (info.param)); });

// A host that sizes the plug-in's view itself, without asking (as Ardour's VST3 support does).
class EditorSizingImposed : public EditorSizing
{
};

TEST_P (EditorSizingImposed, SizesOffTheRatioThatTheHostImposesShowTheWholePage)
{
    openViewInPlainWindow();
    for (const auto size : { juce::Point<int> (392, 431), juce::Point<int> (500, 300), juce::Point<int> (700, 500) })
    {
        ASSERT_TRUE (viewHost->setSize (size.x, size.y));
        ASSERT_TRUE (
            pumpUntil ([&] { return hostArea().getWidth() == size.x && hostArea().getHeight() == size.y; }));
        expectWholePage ("imposed-" + juce::String (size.x) + "x" + juce::String (size.y));
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, EditorSizingImposed, ::testing::Values (Format::vst3),
                          [] (const auto& info) { return std::string (hosttest::formatName (info.param)); });

TEST (EditorSizingStandalone, ThePageCornerResizesTheWindowInSeveralSteps)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs a display: run under xvfb-run";
    ASSERT_TRUE (toolAvailable ("xdotool")) << "scripts/setup.sh installs xdotool";

    StandaloneApp app;
    ASSERT_TRUE (app.start()) << app.problem;

    // Out of the way of other tests' windows, with room to grow.
    const auto appWindow = app.window();
    ASSERT_NE (appWindow, 0u);
    ASSERT_TRUE (xdotool ("windowmove " + juce::String (appWindow) + " 700 240"));
    const auto page = [&]
    {
        const auto found = xwindows::findByName (appWindow, "nimbra-webview-host");
        return found.size() == 1 ? xwindows::screenBounds (found.front()) : juce::Rectangle<int>();
    };
    ASSERT_TRUE (pumpUntil ([&] { return page().getX() >= 700; })) << page().toString();

    dragCornerInSteps (page);
}
