#include "editor/EditorFixture.h"
#include "processor/ParameterTable.h"
#include "qv/KeyPassthrough.h"

using Editor = NimbraVeskMiniEditor;

TEST_F (EditorFixture, OpensAtTheSavedWidthWithTheDesignRatio)
{
    const struct { int saved; int w; int h; } cases[] = {
        { 0, 336, 431 }, { -20, 336, 431 }, { 200, 252, 323 }, { 1000, 1000, 1283 }, { 504, 504, 646 }, { 420, 420, 539 },
        { 4096, 4096, 5254 }, { 40000, 4096, 5254 }, { 2147483647, 4096, 5254 }, // beyond any screen: a damaged state
    };
    for (const auto& c : cases)
    {
        processor->editorWidth = c.saved;
        processor->editorHeight = 77; // never used for opening
        open();
        EXPECT_EQ (editor->getWidth(), c.w) << c.saved;
        EXPECT_EQ (editor->getHeight(), c.h) << c.saved;
        EXPECT_EQ (processor->editorWidth.load(), c.w);
        EXPECT_EQ (processor->editorHeight.load(), c.h);
        EXPECT_EQ (editor->webView->getBounds(), editor->getLocalBounds());
        editor.reset();
    }
}

TEST_F (EditorFixture, OpeningRecordsTheWindowAndLogsItsSize)
{
    const juce::int64 now = 1'800'000'000'000;
    processor->diagnostics.clock = [now] { return now; };
    open();
    EXPECT_EQ (processor->diagnostics.windowOpenedAt.load(), now);
    EXPECT_EQ (logged ("window opened"), juce::StringArray ("window opened 336 x 431 at scale 1.00"));
}

TEST_F (EditorFixture, BindsEveryParameterThroughItsOwnSliderRelay)
{
    open();
    ASSERT_EQ (editor->sliderRelays.size(), (size_t) nimbravesk::params::kNumParameters);
    EXPECT_EQ (editor->sliderAttachments.size(), (size_t) nimbravesk::params::kNumParameters);

    const auto sliders = juce::JSON::parse (page->setup.initialisationDataJson)["__juce__sliders"];
    ASSERT_EQ (sliders.size(), nimbravesk::params::kNumParameters);
    for (int i = 0; i < nimbravesk::params::kNumParameters; ++i)
    {
        const juce::String id = nimbravesk::params::kOrderedIds[i];
        EXPECT_EQ (editor->sliderRelays[(size_t) i]->getEventId().toString(), "__juce__slider" + id);
        EXPECT_EQ (sliders[i].toString(), id);
    }

    // The page is loaded from the resource root and nowhere else.
    EXPECT_EQ (page->visitedUrls, juce::StringArray ("juce://juce.backend/"));
}

TEST_F (EditorFixture, KnobDragMovesTheRealParameterAsOneGesture)
{
    open();
    editor->setVisible (true);
    auto* parameter = processor->parameters.getParameter ("drive");

    struct Counter : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override {}
        void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends)++; }
        int begins = 0, ends = 0;
    } counter;
    parameter->addListener (&counter);

    send ("__juce__sliderdrive", object ({ { "eventType", "sliderDragStarted" } }));
    send ("__juce__sliderdrive", object ({ { "eventType", "valueChanged" }, { "value", 0.3 } }));
    send ("__juce__sliderdrive", object ({ { "eventType", "valueChanged" }, { "value", 0.75 } }));
    send ("__juce__sliderdrive", object ({ { "eventType", "sliderDragEnded" } }));
    parameter->removeListener (&counter);

    EXPECT_EQ (counter.begins, 1);
    EXPECT_EQ (counter.ends, 1);
    EXPECT_NEAR (processor->parameters.getRawParameterValue ("drive")->load(), 0.75f, 1.0e-6f);
}

TEST_F (EditorFixture, ConstrainerLimitsFollowTheDesignSize)
{
    open();
    const auto& c = *editor->aspectConstrainer;
    EXPECT_EQ (c.getMinimumWidth(), 252);
    EXPECT_EQ (c.getMinimumHeight(), 323);
    EXPECT_EQ (c.getMaximumWidth(), 672);
    EXPECT_EQ (c.getMaximumHeight(), 862);
    EXPECT_DOUBLE_EQ (c.getFixedAspectRatio(), 336.0 / 431.0);

    Editor::AspectConstrainer odd;
    odd.configure (0, -5); // sides below 1 count as 1
    EXPECT_EQ (odd.designW, 1);
    EXPECT_EQ (odd.designH, 1);
    EXPECT_EQ (odd.getMaximumWidth(), 2);
}

TEST (AspectConstrainer, SnapsWithinFourteenPixelsOfTheFivePresetWidths)
{
    Editor::AspectConstrainer c;
    c.configure (336, 431);
    const juce::Rectangle<int> limits (0, 0, 100000, 100000);

    const struct { int width; int expectW; int expectH; } cases[] = {
        { 350, 336, 431 }, { 322, 336, 431 }, { 266, 252, 323 }, { 406, 420, 539 }, { 434, 420, 539 },
        { 490, 504, 646 }, { 518, 504, 646 }, { 686, 672, 862 }, { 200, 252, 323 }, { 900, 672, 862 },
    };
    for (const auto& k : cases)
    {
        juce::Rectangle<int> bounds (10, 20, k.width, juce::roundToInt (k.width * 431.0 / 336.0));
        c.checkBounds (bounds, { 10, 20, 336, 431 }, limits, false, false, true, true);
        EXPECT_EQ (bounds, juce::Rectangle<int> (10, 20, k.expectW, k.expectH)) << k.width;
    }

    // One pixel further than 14 keeps the ratio-constrained size of the base constraint.
    juce::Rectangle<int> bounds (0, 0, 351, 450);
    c.checkBounds (bounds, { 0, 0, 336, 431 }, limits, false, false, true, true);
    EXPECT_EQ (bounds.getWidth(), 351);
    EXPECT_NEAR (bounds.getHeight(), 351 * 431.0 / 336.0, 1.0);
}

TEST (AspectConstrainer, TheEditorStaysWhereItIsAskedToBeUnlessItsTopOrLeftIsDragged)
{
    Editor::AspectConstrainer c;
    c.configure (336, 431);
    const juce::Rectangle<int> limits (0, 0, 100000, 100000), old (10, 20, 336, 431);

    const struct { bool top, left, bottom, right; juce::Rectangle<int> asked, expected; } cases[] = {
        { false, false, false, true, { 10, 20, 392, 431 }, { 10, 20, 392, 503 } }, // wider only
        { false, false, true, false, { 10, 20, 336, 600 }, { 10, 20, 468, 600 } }, // taller only
        { false, false, false, false, { 10, 20, 392, 431 }, { 10, 20, 392, 503 } },
        { false, true, false, false, { -46, 20, 392, 431 }, { -46, 20, 392, 503 } }, // left edge dragged
        { true, false, false, false, { 10, -49, 336, 500 }, { 10, -49, 390, 500 } }, // top edge dragged
    };
    for (const auto& k : cases)
    {
        auto bounds = k.asked;
        c.checkBounds (bounds, old, limits, k.top, k.left, k.bottom, k.right);
        EXPECT_EQ (bounds, k.expected) << k.asked.toString();
    }
}

TEST (AspectConstrainer, SnapWindowsOfNeighbouringWidthsNeverOverlap)
{
    for (int designW = 300; designW <= 1400; ++designW)
    {
        const double factors[] = { 0.75, 1.0, 1.25, 1.5, 2.0 };
        for (int i = 0; i + 1 < 5; ++i)
            ASSERT_GT ((int) std::nearbyint (factors[i + 1] * designW) - (int) std::nearbyint (factors[i] * designW), 28) << designW;
    }
}

TEST_F (EditorFixture, EveryResizeStoresThePageSizeOnTheDesignRatio)
{
    open();

    // A host may give the editor any size (a VST3 host's onSize sets it without asking): the
    // page takes the largest area of the 336 : 431 ratio that fits, centred, and that size is
    // what the processor stores.
    const struct { int w, h; juce::Rectangle<int> page; } cases[] = {
        { 504, 646, { 0, 0, 504, 646 } },  // on the ratio: all of it
        { 392, 431, { 28, 0, 336, 431 } }, // wider: the full height, 56 pixels to spare
        { 600, 700, { 27, 0, 546, 700 } }, // 700 x 336 / 431 = 545.7 wide
        { 336, 600, { 0, 84, 336, 431 } }, // taller: the full width, centred
        { 500, 300, { 133, 0, 234, 300 } }, // below the limits: still whole, at 300 / 431
        { 252, 323, { 0, 0, 252, 323 } },
    };
    for (const auto& c : cases)
    {
        editor->setSize (c.w, c.h);
        EXPECT_EQ (editor->webView->getBounds(), c.page) << c.w << " x " << c.h;
        EXPECT_EQ (processor->editorWidth.load(), c.page.getWidth()) << c.w << " x " << c.h;
        EXPECT_EQ (processor->editorHeight.load(), c.page.getHeight()) << c.w << " x " << c.h;
        EXPECT_EQ (editor->cornerResizer->getBounds(),
                   juce::Rectangle<int> (c.page.getRight() - 16, c.page.getBottom() - 16, 16, 16));
    }

    // A second editor of the same processor opens at the stored width.
    editor.reset();
    open();
    EXPECT_EQ (editor->getWidth(), 252);
}

TEST_F (EditorFixture, AnEditorConstrainedBeyondItsWrapperShowsThePageInTheWrapper)
{
    // JUCE's LV2 UI keeps the size its host gave it and constrains the editor to it. The editor
    // takes the whole area the wrapper shows, off the page's ratio and beyond the editor's own
    // limits alike, and centres the page in it.
    open();
    juce::Component wrapper;
    wrapper.setSize (editor->getWidth(), editor->getHeight());
    wrapper.addAndMakeVisible (*editor);

    const struct { int w, h; juce::Rectangle<int> page; } hostAreas[] = {
        { 700, 500, { 155, 0, 390, 500 } },  // wider than twice the design width
        { 760, 1000, { 0, 12, 760, 975 } },  // beyond twice the design size both ways
        { 200, 200, { 22, 0, 156, 200 } },   // below the minimum
    };
    for (const auto& c : hostAreas)
    {
        wrapper.setSize (c.w, c.h);
        editor->setBoundsConstrained ({ 0, 0, c.w, c.h });
        EXPECT_EQ (editor->getBounds(), wrapper.getLocalBounds()) << c.w << " x " << c.h;
        EXPECT_EQ (wrapper.getLocalArea (editor.get(), editor->webView->getBounds()), c.page) << c.w << " x " << c.h;
    }

    // A size the wrapper does not show (the user's drag of a corner) keeps the editor's limits.
    editor->setBoundsConstrained ({ 0, 0, 900, 1000 });
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 672, 862));

    wrapper.setSize (392, 431);
    editor->setBoundsConstrained ({ 0, 0, 392, 431 });
    EXPECT_EQ (editor->getBounds(), wrapper.getLocalBounds());

    EXPECT_EQ (wrapper.getLocalArea (editor.get(), editor->webView->getBounds()), juce::Rectangle<int> (28, 0, 336, 431));
    EXPECT_EQ (processor->editorWidth, 336);
    EXPECT_EQ (processor->editorHeight, 431);

    // The wrapper alone changes: the page follows.
    wrapper.setSize (392, 300);
    const auto shown = wrapper.getLocalArea (editor.get(), editor->webView->getBounds());
    EXPECT_TRUE (wrapper.getLocalBounds().contains (shown)) << shown.toString();
    EXPECT_EQ (shown.getHeight(), 300);
    wrapper.removeChildComponent (editor.get());
}

TEST_F (EditorFixture, ClosingClearsTheWindowStateAndLogsHowLongItWasOpen)
{
    const struct { juce::int64 openMs; const char* line; } cases[] = {
        { (3 * 3600 + 4 * 60 + 5) * 1000 + 999, "window closed (open 03:04:05)" },
        { 125LL * 3600 * 1000, "window closed (open 125:00:00)" },
        { -5000, "window closed (open 00:00:00)" },
    };
    for (const auto& c : cases)
    {
        open();
        send ("webViewWantsKeys", object ({ { "on", true } }));
        processor->spectrumEnabled.store (true);
        const juce::int64 now = 1'800'000'000'000;
        processor->diagnostics.clock = [now] { return now; };
        processor->diagnostics.windowOpenedAt.store (now - c.openMs);

        const auto* closed = editor.get();
        editor.reset();

        EXPECT_EQ (processor->diagnostics.windowOpenedAt.load(), 0);
        EXPECT_FALSE (processor->spectrumEnabled.load());
        for (const auto& entry : qv::keyPassthrough::pages)
            EXPECT_NE (entry.owner, closed);
        EXPECT_EQ (logged ("window closed").joinIntoString ("|"), c.line);
        processor = std::make_unique<NimbraVeskMiniProcessor>(); // a fresh log for the next case
    }
}

TEST_F (EditorFixture, ControlParameterIndexComesFromThePage)
{
    open();
    auto& e = *editor;
    EXPECT_EQ (e.getControlParameterIndex (e), -1);
    send ("__juce__controlParameterIndexChanged", "6");
    EXPECT_EQ (e.getControlParameterIndex (e), 6);
    e.forcedControlParameterIndex = 12;
    EXPECT_EQ (e.getControlParameterIndex (e), 12);
}

TEST_F (EditorFixture, NeverTakesTheKeyboard)
{
    open();
    EXPECT_FALSE (editor->getWantsKeyboardFocus());
    EXPECT_FALSE (editor->webView->getWantsKeyboardFocus());
    EXPECT_FALSE (editor->webView->getMouseClickGrabsKeyboardFocus());
}
