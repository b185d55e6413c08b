#include <gtest/gtest.h>

#include "support/PrivateDesktop.h"
#include "support/ProcessTree.h"

#include <juce_graphics/juce_graphics.h>

#include <csignal>
#include <iostream>
#include <set>

// The built Standalone app on a desktop as a user has one: a display of its own, with openbox
// and without a window manager, driven with xdotool. What the page and the app say to each
// other is read from the app's channel trace (NIMBRA_WEBVIEW_TRACE).

using hosttest::PrivateDesktop;
using testsupport::waitUntil;

namespace
{
// Points of the page in its design pixels (the app opens it at its design size, 336 x 431).
const juce::Point<int> kTube{ 171, 134 };     // the TUBE word of the drive mode switch
const juce::Point<int> kAdvanced{ 262, 345 }; // the ADVANCED button
const juce::Point<int> kNimbraValue{ 168, 252 };
const juce::Point<int> kHissValue{ 96, 127 }; // in the advanced view
const juce::Rectangle<int> kAdvancedLabel{ 222, 337, 74, 16 };

class StandaloneApp
{
public:
    explicit StandaloneApp (const PrivateDesktop& d)
        : desktop (d)
    {
        // Built next to the VST3: .../Release/VST3/<bundle> and .../Release/Standalone/<app>.
        const auto app = juce::File (NIMBRA_VST3_PATH)
                             .getParentDirectory()
                             .getParentDirectory()
                             .getChildFile ("Standalone/THE NIMBRA v1.5");
        home.createDirectory();
        if (!app.existsAsFile()
            || !process.start (
                desktop.onThisDisplay ({ "env", "HOME=" + home.getFullPathName(),
                                         "XDG_CONFIG_HOME=" + home.getChildFile (".config").getFullPathName(),
                                         "NIMBRA_WEBVIEW_TRACE=" + trace.getFile().getFullPathName(),
                                         // what the app and its web-view processes print, for a failure
                                         "sh", "-c", "exec \"$0\" >\"$1\" 2>&1", app.getFullPathName(),
                                         output.getFile().getFullPathName() }),
                0))
            return;

        if (!waitUntil ([&] { return traceText().contains ("\"setDesignSize\""); }))
            return;

        // The app's window, and the page's window inside it with its place on the screen: a
        // window manager may still be mapping and framing them when the page has started.
        started = waitUntil (
            [&]
            {
                window = desktop.output ({ "xdotool", "search", "--onlyvisible", "--class", "THE NIMBRA" })
                             .trim()
                             .upToFirstOccurrenceOf ("\n", false, false)
                             .getLargeIntValue();
                for (const auto& line : juce::StringArray::fromLines (windowTree()))
                    if (line.contains ("\"nimbra-webview-host\"") && line.contains (" 336x431+"))
                    {
                        const auto position = juce::StringArray::fromTokens (line.trim(), " ", "\"").strings.getLast();
                        const auto xy = juce::StringArray::fromTokens (position.substring (1), "+", "");
                        page = { xy[0].getIntValue(), xy[1].getIntValue() };
                        pageWindow = line.trim().upToFirstOccurrenceOf (" ", false, false).getHexValue64();
                    }
                return window != 0 && pageWindow != 0;
            });
        juce::Thread::sleep (500); // a few frames for the picture
    }

    ~StandaloneApp()
    {
        process.kill();
        process.waitForProcessToFinish (5000);
        home.deleteRecursively();
    }

    bool isRunning() const { return started; }
    bool appStillRuns() const { return process.isRunning(); }

    // The app's diagnostics log, in its own home folder.
    juce::String logText() const
    {
        return home.getChildFile (".config/Mirel Tarn/THE NIMBRA/diagnostics.log").loadFileAsString();
    }

    // The web-view process the app started last (from the trace's "started" lines).
    pid_t pageHostProcess() const
    {
        pid_t pid = 0;
        for (const auto& line : juce::StringArray::fromLines (traceText()))
            if (line.endsWith (" started"))
                pid = (pid_t) line.fromFirstOccurrenceOf (" ", false, false).getIntValue();
        return pid;
    }

    juce::String traceText() const { return trace.getFile().loadFileAsString(); }
    // The trace less what the plug-in sends the page (meters, many times a second), for a failure.
    juce::String traceWithoutEmits() const
    {
        juce::StringArray lines;
        for (const auto& line : juce::StringArray::fromLines (traceText()))
            if (!line.fromFirstOccurrenceOf (" ", false, false).fromFirstOccurrenceOf (" ", false, false).startsWith ("emit "))
                lines.add (line.substring (0, 300));
        return lines.joinIntoString ("\n") + "\n--- what the app printed (last 3000 characters):\n"
               + output.getFile().loadFileAsString().getLastCharacters (3000);
    }
    // Lines of the trace that contain `text`.
    int linesWith (const juce::String& text) const
    {
        int n = 0;
        for (const auto& line : juce::StringArray::fromLines (traceText()))
            n += line.contains (text) ? 1 : 0;
        return n;
    }

    bool xdotool (const juce::String& commands) const
    {
        auto arguments = juce::StringArray::fromTokens (commands, false);
        arguments.insert (0, "xdotool");
        juce::ChildProcess tool;
        if (!tool.start (desktop.onThisDisplay (arguments), 0))
            return false;
        return tool.waitForProcessToFinish (30000) && tool.getExitCode() == 0;
    }

    juce::String at (juce::Point<int> p) const
    {
        return juce::String (page.x + p.x) + " " + juce::String (page.y + p.y);
    }

    bool click (juce::Point<int> p, int count = 1) const
    {
        return xdotool ("mousemove " + at (p) + " sleep 0.3 click --repeat " + juce::String (count)
                        + " --delay 80 1 sleep 0.2");
    }

    // The window that has the X input focus (0 for none, 1 for the pointer's root).
    juce::int64 focusWindow() const
    {
        return desktop.output ({ "xdotool", "getwindowfocus", "-f" }).trim().getLargeIntValue();
    }

    // The app's window and every window inside it (the page's among them).
    std::set<juce::int64> appWindows() const
    {
        std::set<juce::int64> ids{ window };
        for (const auto& line : juce::StringArray::fromLines (windowTree()))
            if (line.trim().startsWith ("0x"))
                ids.insert (line.trim().upToFirstOccurrenceOf (" ", false, false).getHexValue64());
        return ids;
    }

    // How many pixels of the page's area are the open-view cyan #00F6FF (screen shot).
    int cyanPixelsIn (juce::Rectangle<int> area) const
    {
        const auto shot = juce::File::createTempFile (".png");
        const auto taken =
            desktop.output ({ "import", "-window", juce::String (pageWindow), shot.getFullPathName() }).isEmpty()
            && shot.existsAsFile();
        const auto image = juce::ImageFileFormat::loadFrom (shot);
        shot.deleteFile();
        if (!taken || !image.isValid())
            return -1;
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                n += c.getRed() < 90 && c.getGreen() > 190 && c.getBlue() > 190 ? 1 : 0;
            }
        return n;
    }

    juce::int64 window = 0;

private:
    juce::String windowTree() const { return desktop.output ({ "xwininfo", "-tree", "-id", juce::String (window) }); }

    const PrivateDesktop& desktop;
    const juce::TemporaryFile trace{ ".trace" };
    const juce::TemporaryFile output{ ".out" };
    const juce::File home = juce::File::createTempFile ("home");
    juce::ChildProcess process;
    juce::Point<int> page;
    juce::int64 pageWindow = 0;
    bool started = false;
};

// With openbox (true) and without a window manager (false).
class StandaloneOnADesktop : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (hosttest::toolInstalled ("Xvfb") && hosttest::toolInstalled ("xdotool")
                     && hosttest::toolInstalled ("import") && hosttest::toolInstalled ("xwininfo"))
            << "scripts/setup.sh installs xvfb, xdotool, imagemagick and x11-utils";
        ASSERT_TRUE (!withWindowManager() || hosttest::toolInstalled ("openbox"))
            << "scripts/setup.sh installs openbox";
        desktop = std::make_unique<PrivateDesktop> (withWindowManager());
        ASSERT_TRUE (desktop->isReady()) << "no display of our own: " << desktop->getProblem();
        app = std::make_unique<StandaloneApp> (*desktop);
        ASSERT_TRUE (app->isRunning()) << app->traceWithoutEmits();
    }

    void TearDown() override
    {
        app.reset();
        desktop.reset();
    }

    bool withWindowManager() const { return GetParam(); }

    // Waits for the page to give the keyboard back after a click, then for the window manager
    // to have had its say about where the focus ends.
    void expectTheKeyboardWithTheApp (int releasesBefore, const char* after)
    {
        EXPECT_TRUE (waitUntil ([&] { return app->linesWith ("\"releaseKeyboardToHost\"") > releasesBefore; }))
            << "the page did not give the keyboard back after " << after;
        // The focus may take a while to arrive on a busy machine; once it has, the window manager
        // gets a moment more to move it elsewhere, which would be the fault.
        waitUntil ([&] { return app->appWindows().count (app->focusWindow()) == 1; });
        juce::Thread::sleep (500);
        const auto focus = app->focusWindow();
        const auto inside = app->appWindows();
        EXPECT_TRUE (inside.count (focus) == 1)
            << "after " << after << " the focus is on 0x" << juce::String::toHexString (focus)
            << ", not in the app's window 0x" << juce::String::toHexString (app->window);
    }

    std::unique_ptr<PrivateDesktop> desktop;
    std::unique_ptr<StandaloneApp> app;
};
} // namespace

TEST_P (StandaloneOnADesktop, AClickOnThePageLeavesTheKeyboardWithTheAppWindow)
{
    const struct
    {
        juce::Point<int> point;
        const char* what;
    } clicks[] = { { kTube, "TUBE" }, { kAdvanced, "ADVANCED" }, { kHissValue, "a knob of the advanced view" } };

    for (const auto& c : clicks)
    {
        const int releases = app->linesWith ("\"releaseKeyboardToHost\"");
        ASSERT_TRUE (app->click (c.point));
        expectTheKeyboardWithTheApp (releases, c.what);
    }
}

TEST_P (StandaloneOnADesktop, TypingIntoAValueEntryReachesThePage)
{
    // A click first, which gives the keyboard back; then the entry must still get it.
    const int releases = app->linesWith ("\"releaseKeyboardToHost\"");
    ASSERT_TRUE (app->click (kTube));
    expectTheKeyboardWithTheApp (releases, "TUBE");

    ASSERT_TRUE (app->click (kNimbraValue, 2));
    ASSERT_TRUE (
        waitUntil ([&] { return app->linesWith ("\"webViewWantsKeys\",\"payload\":{\"on\":true}") > 0; }))
        << "no entry opened";
    ASSERT_TRUE (app->xdotool ("type --delay 60 25"));
    ASSERT_TRUE (app->xdotool ("key Return"));
    EXPECT_TRUE (waitUntil (
        [&]
        {
            for (const auto& line : juce::StringArray::fromLines (app->traceText()))
                if (line.contains ("__juce__slidernimbra") && line.contains ("\"valueChanged\"")
                    && line.contains ("\"value\":0.25"))
                    return true;
            return false;
        }))
        << "the typed 25 did not reach the parameter";
}

TEST_P (StandaloneOnADesktop, EscapeLeavesAnOpenEntryFirstAndThenTheAdvancedView)
{
    ASSERT_TRUE (app->click (kAdvanced));
    ASSERT_TRUE (waitUntil ([&] { return app->cyanPixelsIn (kAdvancedLabel) > 20; }))
        << "the advanced view did not open";

    ASSERT_TRUE (app->click (kHissValue, 2));
    ASSERT_TRUE (
        waitUntil ([&] { return app->linesWith ("\"webViewWantsKeys\",\"payload\":{\"on\":true}") > 0; }))
        << "no entry opened";
    const int entryClosed = app->linesWith ("\"webViewWantsKeys\",\"payload\":{\"on\":false}");
    ASSERT_TRUE (app->xdotool ("key Escape"));
    ASSERT_TRUE (waitUntil (
        [&] { return app->linesWith ("\"webViewWantsKeys\",\"payload\":{\"on\":false}") > entryClosed; }))
        << "Escape did not close the entry";
    juce::Thread::sleep (300);
    EXPECT_GT (app->cyanPixelsIn (kAdvancedLabel), 20) << "the first Escape closed the advanced view too";

    ASSERT_TRUE (app->xdotool ("key Escape"));
    EXPECT_TRUE (waitUntil ([&] { return app->cyanPixelsIn (kAdvancedLabel) == 0; }))
        << "the second Escape did not close the advanced view";
}

TEST_P (StandaloneOnADesktop, APageNobodyCanSeeIsHiddenUntilItCanBeSeenAgain)
{
    // Minimised by the window manager, or unmapped where there is none.
    const auto visible = [&] { return app->linesWith ("page-visibility visible"); };
    const auto hidden = [&] { return app->linesWith ("page-visibility hidden"); };
    ASSERT_TRUE (waitUntil ([&] { return visible() > 0; })) << "the page never said it is visible";
    const int shown = visible();

    const auto window = juce::String (app->window);
    ASSERT_TRUE (app->xdotool (withWindowManager() ? "windowminimize " + window : "windowunmap " + window));
    EXPECT_TRUE (waitUntil ([&] { return hidden() > 0; })) << "the page did not become hidden";

    ASSERT_TRUE (app->xdotool (withWindowManager() ? "windowactivate " + window : "windowmap " + window));
    EXPECT_TRUE (waitUntil ([&] { return visible() > shown; })) << "the page did not become visible again";
}

TEST_P (StandaloneOnADesktop, AKilledPageProcessComesBackWithThePage)
{
    // The web-view process itself, then the engine's page process under the new one.
    for (const bool killThePageProcess : { false, true })
    {
        const auto host = app->pageHostProcess();
        ASSERT_GT (host, 0);
        const auto hostProcess = proctest::identify (host);
        pid_t victim = host;
        if (killThePageProcess)
            for (const auto& p : proctest::processTree (host))
                if (juce::File ("/proc/" + juce::String (p.pid) + "/comm").loadFileAsString().startsWith ("WebKitWebProces"))
                    victim = p.pid;
        ASSERT_NE (victim, killThePageProcess ? host : 0) << "no page process under " << host;

        const int starts = app->linesWith (" started"), designSizes = app->linesWith ("\"setDesignSize\"");
        const auto killedAt = juce::Time::getMillisecondCounter();
        ASSERT_EQ (::kill (victim, SIGKILL), 0);

        // Back: a new process, and the page has started in it again.
        ASSERT_TRUE (waitUntil (
            [&] { return app->linesWith (" started") > starts && app->linesWith ("\"setDesignSize\"") > designSizes; },
            120000))
            << app->traceText().getLastCharacters (2000);
        const auto seconds = (juce::Time::getMillisecondCounter() - killedAt) / 1000.0;
        std::cout << (killThePageProcess ? "page process" : "web-view process") << " killed: page back after "
                  << seconds << " s" << std::endl;

        EXPECT_TRUE (app->appStillRuns());
        EXPECT_TRUE (waitUntil (
            [&]
            {
                const auto fields = proctest::statFields (host);
                return fields.size() <= 19 || fields[19] != hostProcess.startTime;
            },
            120000))
            << "the old web-view process " << host << " was not reaped";
    }

    // One line in the log for each.
    juce::StringArray ends;
    for (const auto& line : juce::StringArray::fromLines (app->logText()))
        if (line.contains ("  web view ended ("))
            ends.add (line.fromFirstOccurrenceOf ("  web view ended (", false, false));
    ASSERT_EQ (ends.size(), 2) << app->logText();
    EXPECT_TRUE (ends[0].endsWith ("), restarting")) << ends[0];
    EXPECT_EQ (ends[1], "page process crashed), restarting");
}

INSTANTIATE_TEST_SUITE_P (Desktops, StandaloneOnADesktop, ::testing::Values (true, false),
                          [] (const auto& info) { return std::string (info.param ? "Openbox" : "NoWindowManager"); });
