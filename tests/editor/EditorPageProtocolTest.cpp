/*
 * Drives the editor from the page's side: a test opens an editor, sends an event as the page
 * would, and compares the editor, the processor, the log or the events sent back. Before that, the
 * options and the initialisation data are checked against the parameter table, because the page
 * depends on their order and shape. Many tests run a table of payloads through one editor, so a
 * case can start from the state the previous one left. Tests that need a real window are skipped
 * without a display, and a test that needs another wrapper type replaces the processor before
 * opening the editor.
 */
#include "editor/EditorFixture.h"
#include "editor/ExternalLinks.h"
#include "processor/ParameterTable.h"
#include "qv/KeyPassthrough.h"

#include <unistd.h>

namespace
{
// The order counts: entry i is compared with listener 1 + i of the web view's options, so a new
// page event has to be added here at the same place as in the editor.
const char* const kPageEvents[] = { "qvBugReport",      "qvDiagLog",    "logDpr",          "setAutoGainEnabled",
                                    "setDesignSize",    "resizeWindowTo", "openExternalUrl", "midiLearnArm",
                                    "midiLearnCancel",  "midiUnlearn",  "releaseKeyboardToHost", "webViewWantsKeys",
                                    "proToolsArmClick" };

// Records the addresses the editor would open, instead of starting a browser.
struct OpenedUrls
{
    // The installed function captures `this`, so the destructor has to take it out again before
    // `urls` is gone.
    OpenedUrls() { nimbravesk::links::setUrlOpener ([this] (const juce::String& url) { urls.add (url); }); }
    ~OpenedUrls() { nimbravesk::links::setUrlOpener (nullptr); }
    juce::StringArray urls;
};
} // namespace

TEST_F (EditorFixture, OptionsCarryTheEngineSettingsListenersAndRelaysInOrder)
{
    open();
    const auto& options = editor->webView->getOptions();

    EXPECT_EQ (options.getBackend(), NimbraVeskMiniEditor::Options::Backend::webview2);
    EXPECT_TRUE (options.getNativeIntegrationsEnabled());
    ASSERT_TRUE (options.getAllowedOrigin().has_value());
    EXPECT_EQ (*options.getAllowedOrigin(), "http://localhost:5173");

    const auto folder = options.getWinWebView2BackendOptions().getUserDataFolder();
    EXPECT_TRUE (folder.isDirectory());
    // The last folder carries the process id, which keeps the browser data of processes running
    // side by side apart.
    EXPECT_EQ (folder.getFileName(), juce::String ((int) ::getpid()));
    EXPECT_EQ (folder.getParentDirectory().getFileName(), "com.mireltarn.nimbraveskmini.webview2");
    EXPECT_EQ (folder.getParentDirectory().getParentDirectory(), juce::File::getSpecialLocation (juce::File::tempDirectory));
    EXPECT_EQ (page->setup.userDataFolder, folder);

    // The receiver's listener, the thirteen page events, then one per relay.
    juce::StringArray ids;
    for (const auto& listener : options.getEventListeners())
        ids.add (listener.first.toString());
    ASSERT_EQ (ids.size(), 1 + 13 + nimbravesk::params::kNumParameters);
    EXPECT_EQ (ids[0], "__juce__controlParameterIndexChanged");
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ (ids[1 + i], kPageEvents[i]);
    // 14 is 1 + 13, the first place after the receiver's listener and the page events, so the
    // first relay belongs to `mix`.
    EXPECT_EQ (ids[14], "__juce__slidermix");
    EXPECT_EQ (ids[ids.size() - 1], "__juce__sliderdrive_slope");

    // The page itself is served by the resource provider.
    const auto root = page->requestResource ("/");
    ASSERT_TRUE (root.has_value());
    EXPECT_EQ (root->mimeType, "text/html; charset=utf-8");
}

TEST_F (EditorFixture, InitialisationDataHoldsTheFiveKeys)
{
    processor->autoGainEnabled = true;
    open();

    // Every value of the initialisation data is wrapped in an array, hence the [0] after each key.
    const auto data = juce::JSON::parse (page->setup.initialisationDataJson);
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    // Without a display the editor is expected to report a scale of 1, which lets this test run
    // headless.
    EXPECT_DOUBLE_EQ ((double) data["systemDpr"][0], display != nullptr ? display->scale : 1.0);
    EXPECT_EQ (data["pluginVersion"][0].toString(), "1.5.0");
    EXPECT_TRUE (data["autoGainEnabled"][0].isBool());
    EXPECT_TRUE ((bool) data["autoGainEnabled"][0]);
    EXPECT_NE (data["midiMappings"][0].getDynamicObject(), nullptr);

    const auto indices = data["paramIndices"][0];
    ASSERT_NE (indices.getDynamicObject(), nullptr);
    EXPECT_EQ (indices.getDynamicObject()->getProperties().size(), nimbravesk::params::kNumParameters);
    // The page gets the position in `kOrderedIds` as the index of a parameter, so reordering that
    // table changes what the page is told.
    for (int i = 0; i < nimbravesk::params::kNumParameters; ++i)
        EXPECT_EQ ((int) indices[nimbravesk::params::kOrderedIds[i]], i);
}

TEST_F (EditorFixture, DiagLogLinesAreCutToThreeHundredCharacters)
{
    open();
    const auto longText = juce::String::repeatedString ("x", 500);
    const auto accented = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 310); // é, 2 bytes each

    // The five payloads cover a short text, one over the limit, a missing text, a payload that is
    // no object, and a text of 310 characters in 620 bytes.
    send ("qvDiagLog", object ({ { "text", "loaded" } }));
    send ("qvDiagLog", object ({ { "text", longText } }));
    send ("qvDiagLog", object ({}));
    send ("qvDiagLog", "not an object");
    send ("qvDiagLog", object ({ { "text", accented } }));

    const auto lines = logged ("page: ");
    // A payload without a text still logs a line, with nothing after the prefix.
    ASSERT_EQ (lines.size(), 5);
    EXPECT_EQ (lines[0], "page: loaded");
    EXPECT_EQ (lines[1], "page: " + longText.substring (0, 300));
    EXPECT_EQ (lines[2], "page: ");
    EXPECT_EQ (lines[3], "page: ");
    // The prefix "page: " has 6 characters and 300 of the 310 are kept. A cut by bytes would leave
    // only about half of them.
    EXPECT_EQ (lines[4].length(), 6 + 300);
}

TEST_F (EditorFixture, AutoGainFollowsThePageAndLogDprChangesNothing)
{
    open();
    editor->setVisible (true);
    const auto logBefore = log().size();

    send ("logDpr", R"({"dpr":2})");
    EXPECT_EQ (log().size(), logBefore);
    EXPECT_TRUE (page->sentEvents.empty() || page->eventsNamed ("logDpr").empty());

    const struct { juce::var payload; bool expected; } cases[] = {
        { true, true }, { false, false }, { 1, true }, { "true", true }, { 0, false }, { juce::var(), false },
    };
    for (const auto& c : cases)
    {
        // Starts from the opposite value, so a payload that was ignored would fail the comparison
        // instead of passing by luck.
        processor->autoGainEnabled = ! c.expected;
        send ("setAutoGainEnabled", c.payload);
        EXPECT_EQ (processor->autoGainEnabled.load(), c.expected) << juce::JSON::toString (c.payload);
    }
}

TEST_F (EditorFixture, DesignSizeIsClampedAndResizesTheWindow)
{
    open();
    struct Case { juce::var payload; int designW, designH, windowW, windowH; };
    // The cases build on each other. A missing side keeps its current design value: the fifth case
    // gives no h and stays at the 300 that the fourth left, not at 431. Its "wide" reads as 0 and
    // is raised to the lower limit of 300, while 2000 in the fourth is lowered to 1400.
    const Case cases[] = {
        { object ({ { "w", 336 }, { "h", 431 } }), 336, 431, 336, 431 },        // unchanged: no resize
        { object ({}), 336, 431, 336, 431 },
        { juce::var ("w"), 336, 431, 336, 431 },
        { object ({ { "w", 2000 }, { "h", 100 } }), 1400, 300, 1400, 300 },
        { object ({ { "w", "wide" } }), 300, 300, 300, 300 },                   // a text reads as 0
        { object ({ { "w", 500.9 }, { "h", 640.99 } }), 500, 640, 500, 640 },   // truncated
        { object ({ { "w", 1.0e12 }, { "h", -1.0e12 } }), 300, 300, 300, 300 }, // huge: smallest int, clamped
        { object ({ { "w", " 512.7px" }, { "h", "+640" } }), 512, 640, 512, 640 }, // a text's leading number
        { object ({ { "w", "9e99999999999" }, { "h", "1e-99999999999" } }), 300, 300, 300, 300 },
    };
    for (const auto& c : cases)
    {
        send ("setDesignSize", c.payload);
        EXPECT_EQ (editor->designWidth, c.designW) << juce::JSON::toString (c.payload);
        EXPECT_EQ (editor->designHeight, c.designH);
        EXPECT_EQ (editor->aspectConstrainer->designW, c.designW);
        EXPECT_EQ (editor->getWidth(), c.windowW);
        EXPECT_EQ (editor->getHeight(), c.windowH);
        EXPECT_EQ (processor->editorWidth.load(), c.windowW);
    }
    // The last case left a design of 300 x 300, and the window may range from 0.75 to 2 times
    // that: 225 to 600.
    EXPECT_EQ (editor->aspectConstrainer->getMinimumWidth(), 225);
    EXPECT_EQ (editor->aspectConstrainer->getMaximumWidth(), 600);
}

TEST_F (EditorFixture, UnchangedDesignSizeDoesNotResize)
{
    open();
    // One and a half times the design width of 336. A page that repeats the design size it already
    // has must not throw away the scale the user chose.
    editor->setSize (504, 646);
    send ("setDesignSize", object ({ { "w", 336 }, { "h", 431 } }));
    EXPECT_EQ (editor->getBounds().getWidth(), 504);
}

TEST_F (EditorFixture, ResizeRequestsGoThroughTheAspectConstraint)
{
    open();
    editor->setSize (504, 646);

    struct Case { juce::var payload; int w, h; };
    // Each case starts from the size the previous one left. The smallest window is 0.75 times the
    // 336 x 431 design, so 100 x 100 becomes 252 x 323. The last case then takes 323 as its
    // height, but the width decides: 420 * 431 / 336 is 538.75, rounded to 539.
    const Case cases[] = {
        { object ({ { "w", 345 }, { "h", 440 } }), 336, 431 }, // snaps
        { object ({ { "w", 0 }, { "h", 500 } }), 336, 431 },   // ignored
        { object ({ { "w", 500 }, { "h", -1 } }), 336, 431 },  // ignored
        { object ({ { "w", "big" }, { "h", 700 } }), 336, 431 }, // text reads as 0: ignored
        { object ({ { "w", 5000 }, { "h", 5000 } }), 672, 862 }, // limited to twice the design size
        { object ({ { "w", 100 }, { "h", 100 } }), 252, 323 },
        { object ({ { "w", 420.7 } }), 420, 539 },               // h defaults to the current height
    };
    for (const auto& c : cases)
    {
        send ("resizeWindowTo", c.payload);
        EXPECT_EQ (editor->getWidth(), c.w) << juce::JSON::toString (c.payload);
        EXPECT_EQ (editor->getHeight(), c.h) << juce::JSON::toString (c.payload);
        EXPECT_EQ (processor->editorWidth.load(), c.w);
        EXPECT_EQ (processor->editorHeight.load(), c.h);
    }
}

TEST_F (EditorFixture, OnlyTheMakersAddressesAreOpened)
{
    OpenedUrls opened;
    open();
    const auto logBefore = log().size();

    // Only the first two are expected to pass. The comparison is case-sensitive, wants https,
    // allows no leading space and needs the slash after the host name, without which a longer host
    // name could begin the same way.
    for (const auto& url : { "https://mireltarn.example/", "https://www.mireltarn.example/about?from=nimbra",
                             "HTTPS://mireltarn.example/", "https://MIRELTARN.example/", "http://mireltarn.example/",
                             "https://mireltarn.example", "https://mireltarn.example.evil.test/",
                             " https://mireltarn.example/", "javascript:alert(1)", "file:///etc/passwd", "" })
        send ("openExternalUrl", object ({ { "url", url } }));
    send ("openExternalUrl", object ({}));
    send ("openExternalUrl", "https://mireltarn.example/"); // not an object: no "url"

    EXPECT_EQ (opened.urls, juce::StringArray ({ "https://mireltarn.example/", "https://www.mireltarn.example/about?from=nimbra" }));
    EXPECT_EQ (log().size(), logBefore); // nothing is logged either way
}

TEST_F (EditorFixture, MidiLearnArmAndCancelReportTheLearnState)
{
    open();
    editor->setVisible (true);
    page->clearEvents();

    send ("midiLearnArm", "drive");
    EXPECT_EQ (processor->midiLearnTarget.load(), 6);
    auto states = page->eventsNamed ("midiLearnState");
    ASSERT_EQ (states.size(), 1u);
    EXPECT_EQ (states[0].json, "\"drive\"");

    // Only the exact id given as a string arms a parameter. The number 6 is refused although it is
    // the index of drive, and a refused payload neither disturbs the learn already armed nor sends
    // a state.
    for (const auto& bad : { juce::var ("Drive"), juce::var ("nope"), juce::var (6), juce::var(), object ({ { "id", "drive" } }) })
        send ("midiLearnArm", bad);
    EXPECT_EQ (processor->midiLearnTarget.load(), 6);
    EXPECT_EQ (page->countOf ("midiLearnState"), 1);

    // Cancelling does not look at its payload; it sets the target to -1 and reports the state as
    // null.
    send ("midiLearnCancel", object ({ { "anything", 1 } }));
    EXPECT_EQ (processor->midiLearnTarget.load(), -1);
    states = page->eventsNamed ("midiLearnState");
    ASSERT_EQ (states.size(), 2u);
    EXPECT_EQ (states[1].json, "null");
    EXPECT_EQ (page->countOf ("midiMappings"), 0);
}

TEST_F (EditorFixture, KeyboardWishesAreRecordedForThisEditor)
{
    open();
    // Searches the shared list by owner each time it is called, so no pointer into the list is
    // kept from one event to the next.
    auto entry = [this]() -> const qv::keyPassthrough::Page* {
        for (const auto& p : qv::keyPassthrough::pages)
            if (p.owner == editor.get())
                return &p;
        return nullptr;
    };

    send ("webViewWantsKeys", object ({ { "on", true } }));
    ASSERT_NE (entry(), nullptr);
    EXPECT_TRUE (entry()->wantsKeys);
    EXPECT_EQ (entry()->webView, nullptr); // not on screen yet

    for (const auto& off : { object ({ { "on", false } }), object ({}), juce::var ("on"), juce::var (true) })
    {
        // Switched on before every case, so the false that follows can only come from the payload
        // under test.
        send ("webViewWantsKeys", object ({ { "on", true } }));
        send ("webViewWantsKeys", off);
        EXPECT_FALSE (entry()->wantsKeys) << juce::JSON::toString (off);
    }

    // Off screen a release does nothing.
    send ("releaseKeyboardToHost", object ({}));
    EXPECT_EQ (page->keyboardReleases, 0);
}

TEST_F (EditorFixture, OnScreenTheKeyboardEntryNamesTheWebViewAndReleaseReachesTheEngine)
{
    NIMBRA_REQUIRE_DISPLAY();
    open();
    showOnScreen();
    // The value does not matter here. The event has to come after the window is shown, because an
    // entry recorded off screen has a null web view.
    send ("webViewWantsKeys", object ({ { "on", false } }));
    bool found = false;
    for (const auto& p : qv::keyPassthrough::pages)
        if (p.owner == editor.get())
            found = p.webView == editor->webView.get();
    EXPECT_TRUE (found);

    send ("releaseKeyboardToHost");
    EXPECT_EQ (page->keyboardReleases, 1);
}

TEST_F (EditorFixture, ArmClickDoesNothingOutsideTheStandaloneAndAaxWrappers)
{
    NIMBRA_REQUIRE_DISPLAY();
    open();
    showOnScreen();

    struct Clicks : juce::MouseListener
    {
        void mouseDown (const juce::MouseEvent&) override { ++downs; }
        int downs = 0;
    } clicks;
    editor->webView->addMouseListener (&clicks, false);

    // Guards the premise: under the standalone wrapper the click would be delivered and the check
    // below would mean nothing.
    ASSERT_NE (processor->wrapperType, juce::AudioProcessor::wrapperType_Standalone);
    send ("proToolsArmClick", object ({ { "x", 10 }, { "y", 10 }, { "index", 6 } }));
    EXPECT_EQ (clicks.downs, 0);
    editor->webView->removeMouseListener (&clicks);
}

TEST_F (EditorFixture, ArmClickUnderTheStandaloneClicksTheWebViewWithTheForcedIndex)
{
    NIMBRA_REQUIRE_DISPLAY();
    // The type is taken up when a processor is constructed, so it is set just before and put back
    // just after; otherwise processors made later would also count as standalone. The swap has to
    // happen before open(), since the editor is built on the processor it is given.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    processor = std::make_unique<NimbraVeskMiniProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    ASSERT_EQ (processor->wrapperType, juce::AudioProcessor::wrapperType_Standalone);

    open();
    showOnScreen();

    struct Clicks : juce::MouseListener
    {
        explicit Clicks (NimbraVeskMiniEditor& e) : editor (e) {}
        void mouseDown (const juce::MouseEvent& e) override
        {
            downs.add (e.position);
            // Read inside the click because the forced index holds only while the click is
            // delivered; afterwards the editor answers -1 again.
            indexDuringClick = editor.getControlParameterIndex (editor);
            leftButton = e.mods.isLeftButtonDown();
        }
        void mouseUp (const juce::MouseEvent&) override { ++ups; }
        NimbraVeskMiniEditor& editor;
        juce::Array<juce::Point<float>> downs;
        // -100 stands for "no click seen", so it cannot be confused with -1, which is a real
        // answer.
        int ups = 0, indexDuringClick = -100;
        bool leftButton = false;
    } clicks (*editor);
    editor->webView->addMouseListener (&clicks, false);

    send ("proToolsArmClick", object ({ { "x", 40 }, { "y", 50 }, { "index", 7 } }));
    ASSERT_EQ (clicks.downs.size(), 1);
    EXPECT_EQ (clicks.ups, 1);
    EXPECT_EQ (clicks.downs[0], juce::Point<float> (40.0f, 50.0f));
    EXPECT_EQ (clicks.indexDuringClick, 7);
    EXPECT_TRUE (clicks.leftButton);
    EXPECT_EQ (editor->getControlParameterIndex (*editor), -1); // restored afterwards

    // Points outside the web view are clamped into it; a missing point is its centre.
    send ("proToolsArmClick", object ({ { "x", -50 }, { "y", 10000 } }));
    send ("proToolsArmClick", object ({}));
    ASSERT_EQ (clicks.downs.size(), 3);
    // The last point inside lies one pixel short of the edge. In a view of 336 x 431, (-50, 10000)
    // becomes (0, 430), and the centre used for a missing point is (168, 215.5).
    EXPECT_EQ (clicks.downs[1], juce::Point<float> (0.0f, (float) editor->getHeight() - 1.0f));
    EXPECT_EQ (clicks.downs[2], juce::Point<float> (0.5f * (float) editor->getWidth(), 0.5f * (float) editor->getHeight()));
    // Neither of these two events named an index, so none is forced.
    EXPECT_EQ (clicks.indexDuringClick, -1);

    // Numbers far beyond a float's range are clamped the same way.
    send ("proToolsArmClick", object ({ { "x", 1e300 }, { "y", -1e300 } }));
    ASSERT_EQ (clicks.downs.size(), 4);
    EXPECT_EQ (clicks.downs[3], juce::Point<float> ((float) editor->getWidth() - 1.0f, 0.0f));

    // The listener is a local variable while the web view lives until TearDown, so it has to be
    // detached before the test returns.
    editor->webView->removeMouseListener (&clicks);
}

TEST_F (EditorFixture, UnknownPageEventsSendAndChangeNothing)
{
    open();
    editor->setVisible (true);
    // Cleared after showing the editor, so that only the answers to the two events below are
    // counted.
    page->clearEvents();
    const auto logBefore = log().size();
    send ("noSuchEvent", object ({ { "w", 1 } }));
    // Event ids are case-sensitive; had this one matched, the design width would now be 900.
    send ("SETDESIGNSIZE", object ({ { "w", 900 }, { "h", 900 } }));
    EXPECT_TRUE (page->sentEvents.empty());
    EXPECT_EQ (log().size(), logBefore);
    EXPECT_EQ (editor->designWidth, 336);
}
