#include "editor/EditorFixture.h"
#include "processor/ParameterTable.h"
#include "qv/KeyPassthrough.h"

using Editor = NimbraVeskMiniEditor;

TEST_F (EditorFixture, OpensAtTheSavedWidthWithTheDesignRatio)
{
    const struct { int saved; int w; int h; } cases[] = {
        { 0, 336, 431 }, { -20, 336, 431 }, { 200, 252, 323 }, { 1000, 1000, 1283 }, { 504, 504, 646 }, { 420, 420, 539 },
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
    const auto before = juce::Time::currentTimeMillis();
    open();
    const auto openedAt = processor->diagnostics.windowOpenedAt.load();
    EXPECT_GE (openedAt, before);
    EXPECT_LE (openedAt, juce::Time::currentTimeMillis());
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

TEST (AspectConstrainer, SnapWindowsOfNeighbouringWidthsNeverOverlap)
{
    for (int designW = 300; designW <= 1400; ++designW)
    {
        const double factors[] = { 0.75, 1.0, 1.25, 1.5, 2.0 };
        for (int i = 0; i + 1 < 5; ++i)
            ASSERT_GT ((int) std::nearbyint (factors[i + 1] * designW) - (int) std::nearbyint (factors[i] * designW), 28) << designW;
    }
}

TEST_F (EditorFixture, EveryResizeIsStoredInTheProcessor)
{
    open();
    for (const auto& size : { juce::Point<int> (504, 646), juce::Point<int> (600, 700), juce::Point<int> (252, 323) })
    {
        editor->setSize (size.x, size.y);
        EXPECT_EQ (processor->editorWidth.load(), size.x);
        EXPECT_EQ (processor->editorHeight.load(), size.y);
        EXPECT_EQ (editor->webView->getBounds(), editor->getLocalBounds());
        EXPECT_EQ (editor->cornerResizer->getBounds(), juce::Rectangle<int> (size.x - 16, size.y - 16, 16, 16));
    }

    // A second editor of the same processor opens at the stored width.
    editor.reset();
    open();
    EXPECT_EQ (editor->getWidth(), 252);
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
        processor->diagnostics.windowOpenedAt.store (juce::Time::currentTimeMillis() - c.openMs);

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
