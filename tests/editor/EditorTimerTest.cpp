/*
 * Drives the editor's timer by hand, passing made-up millisecond times to tick and then reading
 * what it left in the processor's atomics and which events reached the page. The meters must drop
 * to zero once the block count has stood still for too long. Sending them and keeping the spectrum
 * enabled both depend on the editor being on screen, so the on-screen tests call open, then
 * showOnScreen, and clear the page's events before a tick whose messages they count.
 */
#include "editor/EditorFixture.h"

namespace
{
void setMeters (NimbraVeskMiniProcessor& p, float value)
{
    for (auto* level : { &p.inRms, &p.outRms, &p.inL, &p.inR, &p.outL, &p.outR, &p.bass, &p.mid, &p.high })
        level->store (value);
    for (auto& band : p.spectrumBands)
        band.store (value);
}

bool allMetersAre (const NimbraVeskMiniProcessor& p, float value)
{
    // Exact comparison works because the values used, 0, 0.25 and 0.5, are stored and read back
    // with no arithmetic in between.
    for (const auto* level : { &p.inRms, &p.outRms, &p.inL, &p.inR, &p.outL, &p.outR, &p.bass, &p.mid, &p.high })
        if (level->load() != value)
            return false;
    for (const auto& band : p.spectrumBands)
        if (band.load() != value)
            return false;
    return true;
}
} // namespace

TEST_F (EditorFixture, MetersAreZeroedAfterThreeHundredAndOneMillisecondsWithoutABlock)
{
    open();
    // From 0xffffff00 the counter has 256 ms left, so start + 300 wraps to 44 and start + 301 to
    // 45. Unsigned subtraction still gives 300 and 301; comparing the raw times would not.
    const juce::uint32 starts[] = { 1000u, 0xffffff00u }; // the second wraps the counter
    int blocks = 0;
    for (const auto start : starts)
    {
        // The count must differ from the previous pass, or the tick would see no new block and go
        // on measuring from the earlier start.
        processor->processedBlockCount.store (++blocks);
        setMeters (*processor, 0.5f);
        editor->tick (start); // a new block: the watch restarts
        EXPECT_TRUE (allMetersAre (*processor, 0.5f));

        editor->tick (start + 300u);
        EXPECT_TRUE (allMetersAre (*processor, 0.5f)) << start;

        editor->tick (start + 301u);
        EXPECT_TRUE (allMetersAre (*processor, 0.0f)) << start;

        setMeters (*processor, 0.25f); // stays zeroed on every tick until a block comes
        editor->tick (start + 400u);
        EXPECT_TRUE (allMetersAre (*processor, 0.0f));
    }
}

TEST_F (EditorFixture, HiddenEditorSendsNoMetersAndStopsTheSpectrum)
{
    open();
    editor->setVisible (true);
    processor->spectrumEnabled.store (true);
    editor->tick (10);
    EXPECT_FALSE (processor->spectrumEnabled.load()); // no window
    EXPECT_EQ (page->countOf ("meters"), 0);
}

TEST_F (EditorFixture, OnScreenEveryTickSendsTheMetersBuiltFromTheProcessor)
{
    NIMBRA_REQUIRE_DISPLAY();
    open();
    showOnScreen();
    processor->processedBlockCount.store (3);

    const float levels[] = { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f };
    std::atomic<float>* cells[] = { &processor->inRms, &processor->outRms, &processor->inL, &processor->inR, &processor->outL,
                                    &processor->outR, &processor->bass, &processor->mid, &processor->high };
    for (int i = 0; i < 9; ++i)
        cells[i]->store (levels[i]);
    // Sixty-fourths are exact in a float, so the comparison with i / 64.0 below needs no
    // tolerance.
    for (size_t i = 0; i < processor->spectrumBands.size(); ++i)
        processor->spectrumBands[i].store ((float) i / 64.0f);

    page->clearEvents();
    editor->tick (5000);
    EXPECT_TRUE (processor->spectrumEnabled.load());
    const auto meters = page->eventsNamed ("meters");
    ASSERT_EQ (meters.size(), 1u);

    const char* keys[] = { "inRms", "outRms", "inL", "inR", "outL", "outR", "bass", "mid", "high", "spectrum" };
    int lastPosition = -1;
    // Starting at -1 also catches a missing key: indexOf then returns -1, which is not greater.
    for (const auto* key : keys)
    {
        const int position = meters[0].json.indexOf ("\"" + juce::String (key) + "\"");
        EXPECT_GT (position, lastPosition) << key; // in this order
        lastPosition = position;
    }

    const auto payload = meters[0].payload();
    // 0.1f widened to double is about 0.1000000015, so a payload rounded to 0.1 would fail.
    for (int i = 0; i < 9; ++i)
        EXPECT_DOUBLE_EQ ((double) payload[keys[i]], (double) levels[i]) << keys[i]; // widened, not rounded
    ASSERT_EQ (payload["spectrum"].size(), 60);
    for (int i = 0; i < 60; ++i)
        EXPECT_DOUBLE_EQ ((double) payload["spectrum"][i], i / 64.0);

    // Hidden again: the spectrum stops and no meters go out.
    editor->setVisible (false);
    page->clearEvents();
    editor->tick (5016);
    EXPECT_FALSE (processor->spectrumEnabled.load());
    EXPECT_EQ (page->countOf ("meters"), 0);
}

TEST_F (EditorFixture, AWindowNobodyCanSeeHidesThePageAndStopsTheMeters)
{
    // A window around the editor minimised or unmapped tells no component: only the engine's
    // window knows it cannot be seen, and the timer asks it.
    NIMBRA_REQUIRE_DISPLAY();
    open();
    showOnScreen();
    editor->tick (1000);
    // Both must be true first, or the false results below would prove no change.
    ASSERT_TRUE (page->showing);
    ASSERT_TRUE (processor->spectrumEnabled.load());

    page->windowViewable = false;
    page->clearEvents();
    editor->tick (1016);
    EXPECT_FALSE (page->showing);
    EXPECT_FALSE (processor->spectrumEnabled.load());
    EXPECT_EQ (page->countOf ("meters"), 0);

    // One tick is enough to recover: it shows the page, enables the spectrum and sends one meters
    // event.
    page->windowViewable = true;
    editor->tick (1032);
    EXPECT_TRUE (page->showing);
    EXPECT_TRUE (processor->spectrumEnabled.load());
    EXPECT_EQ (page->countOf ("meters"), 1);
}
