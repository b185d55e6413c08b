#include "editor/EditorFixture.h"
#include "editor/ReportClipboard.h"
#include "qv/KeyPassthrough.h"
#include "support/Waiting.h"

namespace
{
// A clipboard that keeps what it is given, or one that another program overwrites after every write.
struct StandInClipboard : nimbravesk::editor::ReportClipboard
{
    // Installs itself for the whole process and takes itself out on destruction, which happens
    // before the fixture's TearDown closes the editor.
    explicit StandInClipboard (juce::String foreignTextIn = {}) : foreignText (std::move (foreignTextIn))
    {
        nimbravesk::editor::setReportClipboard (this);
    }
    ~StandInClipboard() override { nimbravesk::editor::setReportClipboard (nullptr); }

    void write (const juce::String& text) override
    {
        writes.add (text);
        // With a foreign text every read differs from what was written, while `writes` still holds
        // each attempt.
        content = foreignText.isNotEmpty() ? foreignText : text;
    }
    juce::String read() override { return content; }

    juce::String foreignText, content;
    juce::StringArray writes;
};

// Runs the loop for a fixed span, for checks that something has not happened, where there is no
// outcome to wait for.
void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

// The copy check runs on timers, which a busy machine delays: the tests wait for its outcome
// lines ("problem report ...") rather than for a span of time.


juce::var pageFacts()
{
    auto* page = new juce::DynamicObject();
    // 9 characters in 12 bytes, so a length counted in bytes shows up as a wrong number in the
    // outcome line.
    page->setProperty ("userAgent", juce::String::fromUTF8 ("M\xc3\xb6zilla \xe2\x9c\x93"));
    page->setProperty ("dpr", 2.0);
    page->setProperty ("viewport", "336 x 431");
    page->setProperty ("uptimeMs", 1234);
    page->setProperty ("panel", "main");
    page->setProperty ("errors", juce::Array<juce::var> { "TypeError: x" });
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("page", juce::var (page));
    return juce::var (payload);
}
} // namespace

TEST_F (EditorFixture, ReportThatTheClipboardKeepsIsConfirmedOnce)
{
    StandInClipboard clipboard;
    open();
    send ("qvBugReport", pageFacts());

    ASSERT_EQ (clipboard.writes.size(), 1);
    const auto& report = clipboard.writes[0];
    EXPECT_TRUE (report.isNotEmpty());
    EXPECT_TRUE (logged ("problem report").isEmpty()); // not before 100 ms

    ASSERT_TRUE (testsupport::pumpUntil ([&] { return logged ("problem report").size() >= 1; }));
    const auto expected = "problem report copied (" + juce::String (report.length()) + " characters; read back "
                          + juce::String (report.length()) + ")";
    // Comparing the whole list also proves that there is only one outcome line.
    EXPECT_EQ (logged ("problem report"), juce::StringArray (expected));
    EXPECT_EQ (clipboard.writes.size(), 1);
    EXPECT_TRUE (logged ("keyboard: ").isEmpty()); // not on screen: no keyboard line
}

TEST_F (EditorFixture, ReportLengthsCountCharactersNotBytes)
{
    StandInClipboard clipboard;
    open();
    send ("qvBugReport", pageFacts());
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return logged ("problem report").size() >= 1; }));

    ASSERT_EQ (clipboard.writes.size(), 1);
    const auto& report = clipboard.writes[0];
    // If both lengths were equal, the check below could not tell characters from bytes.
    ASSERT_NE ((size_t) report.length(), report.getNumBytesAsUTF8()) << "the report should hold the page's non-ASCII text";
    EXPECT_EQ (logged ("problem report copied (").joinIntoString (""),
               "problem report copied (" + juce::String (report.length()) + " characters; read back "
                   + juce::String (report.length()) + ")");
}

TEST_F (EditorFixture, ClipboardThatLosesTheTextIsRewrittenFiveTimesThenReported)
{
    const auto foreign = juce::String::fromUTF8 ("pasted by someone else \xe2\x80\x94 ok");
    StandInClipboard clipboard (foreign);
    open();
    send ("qvBugReport", pageFacts());

    // Failure is reported only after five rewrites, each with its own check, so 350 ms falls in
    // the middle of the chain.
    pump (350);
    EXPECT_TRUE (logged ("problem report").isEmpty()); // still retrying
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return logged ("problem report").size() >= 1; }));

    ASSERT_EQ (clipboard.writes.size(), 6); // the first write and five rewrites
    for (const auto& written : clipboard.writes)
        EXPECT_EQ (written, clipboard.writes[0]);
    // The second number is the length of what was read back, here 27 characters for the foreign
    // text, which takes 29 bytes.
    const auto expected = "problem report NOT copied (" + juce::String (clipboard.writes[0].length())
                          + " characters; read back " + juce::String (foreign.length()) + ")";
    EXPECT_EQ (logged ("problem report"), juce::StringArray (expected));
}

TEST_F (EditorFixture, TwoRequestsRunTwoChainsAndAReportWithoutPageFactsIsStillMade)
{
    StandInClipboard clipboard;
    open();
    send ("qvBugReport", pageFacts());
    send ("qvBugReport", "no object");
    ASSERT_EQ (clipboard.writes.size(), 2);
    EXPECT_NE (clipboard.writes[0], clipboard.writes[1]); // every report is built afresh

    // Each chain checks for its own text, so the two overwrite each other until the first gives up
    // and the second finds its own text; each ends in exactly one outcome line.
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return logged ("problem report").size() >= 2; }));
    // Two first writes and five rewrites by each chain. The first chain's last check finds the
    // second's text and gives up; nothing overwrites the second's last rewrite, so its final check
    // succeeds.
    EXPECT_EQ (clipboard.writes.size(), 12);
    const auto outcomes = logged ("problem report");
    ASSERT_EQ (outcomes.size(), 2);
    EXPECT_TRUE (outcomes[0].startsWith ("problem report NOT copied (" + juce::String (clipboard.writes[0].length())));
    EXPECT_TRUE (outcomes[1].startsWith ("problem report copied (" + juce::String (clipboard.writes[1].length())));
}

TEST_F (EditorFixture, ClosingWithinAHundredMillisecondsLogsNoOutcome)
{
    // The foreign text makes any check that still ran after the close show itself as a second
    // write.
    StandInClipboard clipboard ("foreign");
    open();
    send ("qvBugReport", pageFacts());
    editor.reset();
    pump (300);
    EXPECT_TRUE (logged ("problem report").isEmpty());
    EXPECT_EQ (clipboard.writes.size(), 1); // nothing rewritten after the close
}

TEST_F (EditorFixture, OnScreenTheKeyboardLineDescribesTheRouting)
{
    NIMBRA_REQUIRE_DISPLAY();
    StandInClipboard clipboard;
    open();
    showOnScreen();
    send ("webViewWantsKeys", object ({ { "on", true } }));

    send ("qvBugReport", pageFacts());
    const auto process = juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFileName();
    // The counters belong to the process, so earlier tests may have raised them; the current
    // values are expected instead of zero.
    const auto counters = ", to host " + juce::String ((juce::int64) qv::keyPassthrough::keysToHost.load()) + ", to page "
                          + juce::String ((juce::int64) qv::keyPassthrough::keysToPage.load());

    auto lines = logged ("keyboard: ");
    ASSERT_EQ (lines.size(), 1);
    EXPECT_TRUE (lines[0].startsWith ("keyboard: process " + process + ", passthrough off" + counters
                                      + ", page wants keys yes, window NimbraVeskMiniEditor, key window "))
        << lines[0];
    EXPECT_TRUE (lines[0].contains (", main window ")) << lines[0];
    EXPECT_TRUE (lines[0].endsWith (", responders")) << lines[0]; // nothing holds the keyboard

    // With a component of the window holding the keyboard, the chain runs up to the window.
    juce::Component field;
    field.setWantsKeyboardFocus (true);
    editor->addAndMakeVisible (field);
    field.setBounds (0, 0, 10, 10);
    // The chain is written from the focused component outwards, so the field has to hold the
    // keyboard before the report is requested.
    ASSERT_TRUE (grabKeyboardFocusOnScreen (field));
    send ("webViewWantsKeys", object ({ { "on", false } }));
    send ("qvBugReport", pageFacts());

    lines = logged ("keyboard: ");
    ASSERT_EQ (lines.size(), 2);
    EXPECT_TRUE (lines[1].contains (", page wants keys no, ")) << lines[1];
    EXPECT_TRUE (lines[1].endsWith (", responders > juce::Component > NimbraVeskMiniEditor")) << lines[1];
    editor->removeChildComponent (&field);
    pump (300);
}

TEST_F (EditorFixture, SystemClipboardKeepsTheReport)
{
    NIMBRA_REQUIRE_DISPLAY();
    open();
    showOnScreen();
    send ("qvBugReport", pageFacts());
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return logged ("problem report").size() >= 1; }));
    const auto outcome = logged ("problem report");
    ASSERT_EQ (outcome.size(), 1);
    EXPECT_TRUE (outcome[0].startsWith ("problem report copied (")) << outcome[0];
}
