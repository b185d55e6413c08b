#include "editor/EditorFixture.h"

// The window size travels with the plug-in's saved state: a project reopened later opens the
// editor at the width the user left it.
TEST_F (EditorFixture, ResizedWindowIsSavedWithTheStateAndReopensThere)
{
    open();
    send ("resizeWindowTo", object ({ { "w", 506 }, { "h", 649 } })); // snaps to 1.5 design widths
    ASSERT_EQ (editor->getWidth(), 504);
    editor.reset();

    juce::MemoryBlock state;
    processor->getStateInformation (state);

    processor = std::make_unique<NimbraVeskMiniProcessor>();
    processor->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (processor->editorWidth.load(), 504);
    EXPECT_EQ (processor->editorHeight.load(), 646);

    open();
    EXPECT_EQ (editor->getWidth(), 504);
    EXPECT_EQ (editor->getHeight(), 646);
}
