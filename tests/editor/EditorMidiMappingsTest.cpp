/*
 * Checks how controller assignments in the processor's `ccToParam` array reach the page as a JSON
 * object from parameter id to controller number. The tests store parameter indices straight into
 * the array and then open an editor. What they compare is either the initialisation data or the
 * events the recording page received, and unlearning is also read back from the array, where -1
 * marks a free controller.
 */
#include "editor/EditorFixture.h"

// The mapping list the editor sends comes from the processor's snapshot: ascending controller
// order, so a parameter on several controllers is listed with the highest.

TEST_F (EditorFixture, InitialisationMappingsListEachParameterWithItsHighestController)
{
    processor->ccToParam[1].store (6);  // drive
    processor->ccToParam[7].store (6);  // drive again
    processor->ccToParam[20].store (7); // nimbra
    open();

    const auto data = juce::JSON::parse (page->setup.initialisationDataJson);
    EXPECT_EQ (juce::JSON::toString (data["midiMappings"][0], true), R"({"drive": 7, "nimbra": 20})");
}

TEST_F (EditorFixture, MidiUnlearnRemovesEveryControllerOfTheParameter)
{
    processor->ccToParam[1].store (6);
    processor->ccToParam[7].store (6);
    processor->ccToParam[9].store (7);
    open();
    editor->setVisible (true);
    processor->midiLearnTarget.store (3);

    // In this test only indices 6 (drive) and 7 (nimbra) hold controllers, so this request removes
    // nothing and no new list goes out.
    send ("midiUnlearn", "wow");
    EXPECT_EQ (page->countOf ("midiMappings"), 0);

    send ("midiUnlearn", "drive");
    EXPECT_EQ (processor->ccToParam[1].load(), -1);
    EXPECT_EQ (processor->ccToParam[7].load(), -1);
    EXPECT_EQ (processor->ccToParam[9].load(), 7);
    EXPECT_EQ (processor->midiLearnTarget.load(), 3); // the learn target is not touched

    const auto mappings = page->eventsNamed ("midiMappings");
    ASSERT_EQ (mappings.size(), 1u);
    EXPECT_EQ (mappings[0].json, R"({"nimbra": 9})");
}

TEST_F (EditorFixture, LearnNewsIsSentOncePerLearnedController)
{
    processor->ccToParam[64].store (6);
    open();
    editor->setVisible (true);
    page->clearEvents();

    processor->midiLearnEventPending.store (true);
    // The first tick consumes the pending flag and sends the list, then the ended learn state; the
    // second must add nothing.
    editor->tick (100);
    editor->tick (116);

    ASSERT_EQ (page->sentEvents.size(), 2u);
    EXPECT_EQ (page->sentEvents[0].eventId, "midiMappings");
    EXPECT_EQ (page->sentEvents[0].json, R"({"drive": 64})");
    EXPECT_EQ (page->sentEvents[1].eventId, "midiLearnState");
    EXPECT_EQ (page->sentEvents[1].json, "null");
    EXPECT_FALSE (processor->midiLearnEventPending.load());
}
