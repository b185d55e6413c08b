#include "EditorHarness.h"
#include "ProcessTree.h"

#include <csignal>
#include <iostream>
#include <set>
#include <sys/types.h>
#include <unistd.h>

// The editor with its real page, end to end, in the built VST3 and LV2 and in the Standalone:
// start-up, drawing, knobs, typed values, meters, the page's corner and the processes' life.

using namespace hosttest;

namespace
{
class EditorPage : public HostedEditorTest
{
protected:
    // Pixels of the ADVANCED button's label in the open view's cyan (#00F6FF): lit while the
    // advanced view is open. -1 when no picture could be taken.
    int cyanPixelsInAdvancedLabel() const
    {
        const auto shot = artefactsFolder().getChildFile ("advanced-" + formatName() + ".png");
        shot.deleteFile();
        if (!runTool ({ "import", "-window", juce::String (window->windowId()), shot.getFullPathName() }))
            return -1;
        const auto image = wholeScreenshot (shot);
        if (!image.isValid())
            return -1;
        int n = 0;
        for (int y = 337; y < 353; ++y)
            for (int x = 222; x < 296; ++x)
            {
                const auto c = image.getPixelAt (x, y);
                n += c.getRed() < 90 && c.getGreen() > 190 && c.getBlue() > 190 ? 1 : 0;
            }
        return n;
    }
};
} // namespace

TEST_P (EditorPage, ThePageStartsInOrderAndShowsTheCardAtItsDesignSize)
{
    openEditor();
    EXPECT_EQ (editor->getWidth(), 336);
    EXPECT_EQ (editor->getHeight(), 431);

    // The start-up events in their order, the first time each appears.
    const auto events = pageEvents (readTrace (traceStart));
    auto firstIndex = [&] (const juce::String& id)
    {
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].eventId == id)
                return (int) i;
        return -1;
    };
    const int loaded = firstIndex ("qvDiagLog"), wantsKeys = firstIndex ("webViewWantsKeys");
    const int dpr = firstIndex ("logDpr"), design = firstIndex ("setDesignSize");
    ASSERT_GE (loaded, 0);
    EXPECT_EQ (events[(size_t) loaded].payload["text"].toString(), "loaded");
    EXPECT_LT (loaded, wantsKeys);
    EXPECT_FALSE ((bool) events[(size_t) wantsKeys].payload["on"]);
    EXPECT_LT (wantsKeys, dpr);
    EXPECT_LT (dpr, design);
    EXPECT_EQ ((int) events[(size_t) design].payload["w"], 336);
    EXPECT_EQ ((int) events[(size_t) design].payload["h"], 431);
    EXPECT_TRUE (events[(size_t) dpr].payload.isString()); // a JSON text, not an object

    // The picture: the card drawn over the whole window, not an empty (black) view.
    const auto shot = artefactsFolder().getChildFile ("editor-" + formatName() + ".png");
    shot.deleteFile();
    ASSERT_TRUE (runTool ({ "import", "-window", juce::String (window->windowId()), shot.getFullPathName() }));
    const auto image = wholeScreenshot (shot);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 336);
    EXPECT_EQ (image.getHeight(), 431);

    std::set<juce::uint32> colours;
    int black = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            colours.insert (c.getARGB());
            black += c.getBrightness() < 0.02f ? 1 : 0;
        }
    EXPECT_GT (colours.size(), 500u) << "a flat picture: " << shot.getFullPathName();
    EXPECT_LT (black, image.getWidth() * image.getHeight() / 2) << shot.getFullPathName();
}

TEST_P (EditorPage, DraggingTheNimbraKnobMovesTheParameter)
{
    openEditor();
    // With audio running, as in a host: JUCE's LV2 client tells the host of the editor's
    // changes from its audio callback.
    AudioFeeder audio (*plugin->instance);
    auto* nimbra = parameterNamed ("Nimbra");
    ASSERT_NE (nimbra, nullptr);

    // The hero knob's centre is at (168, 252); dragging 40 pixels up turns it by 0.2.
    const auto knob = onScreen (168, 252);
    const auto at = [&] (int dy) { return juce::String (knob.x) + " " + juce::String (knob.y - dy); };
    ASSERT_TRUE (xdotool ("mousemove " + at (0) + " sleep 0.3 mousedown 1 sleep 0.2 mousemove " + at (10)
                          + " sleep 0.1 mousemove " + at (25) + " sleep 0.1 mousemove " + at (40)
                          + " sleep 0.3 mouseup 1"));

    // The page sends one gesture whose values climb by 0.2 in all...
    auto sent = [&]
    {
        juce::StringArray kinds;
        juce::Array<double> values;
        for (const auto& e : pageEvents (readTrace (traceStart)))
            if (e.eventId == "__juce__slidernimbra" && e.payload["eventType"].toString() != "requestInitialUpdate")
            {
                kinds.addIfNotAlreadyThere (e.payload["eventType"].toString());
                if (e.payload["eventType"].toString() == "valueChanged")
                    values.add ((double) e.payload["value"]);
            }
        return std::make_pair (kinds, values);
    };
    ASSERT_TRUE (pumpUntil ([&] { return sent().first.contains ("sliderDragEnded"); }));
    const auto [kinds, values] = sent();
    EXPECT_EQ (kinds.joinIntoString (","), "sliderDragStarted,valueChanged,sliderDragEnded");
    ASSERT_GE (values.size(), 2);
    EXPECT_GT (values.getLast(), values.getFirst());

    // ...and the processor's parameter ends where the page left it.
    EXPECT_TRUE (pumpUntil ([&] { return std::abs (nimbra->getValue() - (float) values.getLast()) < 0.002f; }))
        << "Nimbra is at " << nimbra->getValue() << ", the page sent " << values.getLast();
}

TEST_P (EditorPage, TypingAValueReachesThePageAndMovesTheParameter)
{
    openEditor();
    AudioFeeder audio (*plugin->instance);
    auto* nimbra = parameterNamed ("Nimbra");
    ASSERT_NE (nimbra, nullptr);

    // A double-click on the value opens the page's entry, which takes the keys. (The pointer
    // stays on the page: without a window manager GTK counts the pointer leaving as losing
    // focus. And xdotool's "type" takes every argument after it as text, so it runs alone.)
    const auto value = onScreen (168, 252);
    ASSERT_TRUE (xdotool ("mousemove " + juce::String (value.x) + " " + juce::String (value.y)
                          + " sleep 0.3 click --repeat 2 --delay 80 1"));

    // Typed once the page has said that its entry wants the keys and the editor has handed them
    // over (which it does as it hears of it): on a busy machine that takes longer than any fixed
    // pause, and keys typed before go to the host.
    const auto pageWantsKeys = [&]
    {
        for (const auto& e : named ("webViewWantsKeys"))
            if ((bool) e.payload["on"])
                return true;
        return false;
    };
    ASSERT_TRUE (pumpUntil (pageWantsKeys)) << traceText();
    ASSERT_TRUE (xdotool ("type --delay 60 25"));
    ASSERT_TRUE (xdotool ("key Return"));

    EXPECT_TRUE (pumpUntil ([&] { return std::abs (nimbra->getValue() - 0.25f) < 0.001f; }))
        << "Nimbra is at " << nimbra->getValue();
}

TEST_P (EditorPage, ResizingFromThePageCornerSnapsToAPresetSize)
{
    openEditor();

    // The page's own resize corner, bottom right: 80 pixels to the right asks for 416 wide,
    // within 14 of 1.25 times the design width, so the editor snaps to 420 x 539.
    const auto corner = onScreen (328, 423);
    const auto at = [&] (int dx) { return juce::String (corner.x + dx) + " " + juce::String (corner.y); };
    const auto lastAskedWidth = [&]
    {
        const auto asks = named ("resizeWindowTo");
        return asks.empty() ? 0 : (int) asks.back().payload["w"];
    };

    // One move, and the button held until the page has sent the size, which it does once per
    // animation frame. (Drags in several steps: EditorSizingTest.)
    ASSERT_TRUE (xdotool ("mousemove " + at (0) + " sleep 0.3 mousedown 1 sleep 0.2 mousemove " + at (80)));
    EXPECT_TRUE (pumpUntil ([&] { return lastAskedWidth() == 416; })) << lastAskedWidth();
    ASSERT_TRUE (xdotool ("mouseup 1"));

    EXPECT_TRUE (pumpUntil ([&] { return editor->getWidth() == 420; })) << editor->getWidth();
    EXPECT_EQ (editor->getHeight(), 539);
}

TEST_P (EditorPage, MetersReachThePageWhileAudioRuns)
{
    openEditor();
    AudioFeeder audio (*plugin->instance);
    const auto pageRunningFrom = readTrace (traceStart).size();

    // Meters with sound in them, and not one script failing to deliver them.
    auto metersWithSound = [&]
    {
        int count = 0;
        const auto trace = readTrace (traceStart);
        for (size_t i = pageRunningFrom; i < trace.size(); ++i)
            if (trace[i].kind == "emit" && trace[i].rest.startsWith ("meters "))
                count +=
                    (double) juce::JSON::parse (trace[i].rest.fromFirstOccurrenceOf (" ", false, false))["bass"] > 0.01
                        ? 1
                        : 0;
        return count;
    };
    ASSERT_TRUE (pumpUntil ([&] { return metersWithSound() >= 30; })) << "blocks played: " << audio.blocks;

    const auto trace = readTrace (traceStart);
    for (size_t i = pageRunningFrom; i < trace.size(); ++i)
        EXPECT_FALSE (trace[i].kind == "status" && trace[i].rest.startsWith ("script-error")) << trace[i].rest;
}

TEST_P (EditorPage, ClosingTheEditorEndsItsProcesses)
{
    openEditor();
    const auto tree = proctest::processTree ((pid_t) childPid);
    ASSERT_GE (tree.size(), 2u);

    closeEditor();
    for (const auto& p : tree)
        EXPECT_TRUE (proctest::ends (p)) << p.pid;
    EXPECT_EQ (windowErrors, 0);
}

TEST_P (EditorPage, AKilledPageProcessComesBackWithThePageAndTheHostKeepsWorking)
{
    openEditor();
    const auto log = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                         .getChildFile ("Mirel Tarn/THE NIMBRA/diagnostics.log");
    const auto endLines = [&]
    {
        juce::StringArray lines;
        for (const auto& line : juce::StringArray::fromLines (log.loadFileAsString()))
            if (line.contains ("  web view ended ("))
                lines.add (line.fromFirstOccurrenceOf ("  ", false, false).fromFirstOccurrenceOf ("  ", false, false));
        return lines;
    };
    const int endsBefore = endLines().size();

    // The process that shows the page; what the trace says from here on follows the kill.
    const auto process = proctest::identify ((pid_t) childPid);
    const auto killedFrom = traceFile().getSize();
    const auto killedAt = juce::Time::getMillisecondCounter();
    ASSERT_EQ (::kill ((pid_t) childPid, SIGKILL), 0) << "the process showing the page was gone already";
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            for (const auto& line : readTrace (killedFrom))
                if (line.kind == "channel" && line.pid == childPid)
                    return true;
            return false;
        }));

    // The page comes back in a new process.
    const auto newProcess = [&]
    {
        int started = 0;
        for (const auto& line : readTrace (killedFrom))
            if (line.kind == "started")
                started = line.pid;
        return started;
    };
    ASSERT_TRUE (pumpUntil ([&] { return newProcess() != 0 && pageProcess (killedFrom) == newProcess(); }))
        << traceText();
    std::cout << formatName() << ": page back " << (juce::Time::getMillisecondCounter() - killedAt) / 1000.0
              << " s after the kill" << std::endl;
    EXPECT_TRUE (pumpUntil (
        [&]
        {
            const auto fields = proctest::statFields (process.pid);
            return fields.size() <= 19 || fields[19] != process.startTime;
        }))
        << "the killed process was not reaped";
    ASSERT_EQ (endLines().size(), endsBefore + 1);
    EXPECT_TRUE (endLines()[endsBefore].startsWith ("web view ended (")) << endLines()[endsBefore];
    EXPECT_TRUE (endLines()[endsBefore].endsWith ("), restarting")) << endLines()[endsBefore];

    // The editor and the plug-in go on: audio, parameters, resizing, closing.
    AudioFeeder audio (*plugin->instance);
    auto* drive = parameterNamed ("Drive");
    ASSERT_NE (drive, nullptr);
    drive->setValueNotifyingHost (0.5f);
    pumpUntil ([&] { return audio.blocks > 20; });
    EXPECT_GT (audio.blocks, 20);
    EXPECT_FLOAT_EQ (drive->getValue(), 0.5f);

    const auto tree = proctest::processTree ((pid_t) newProcess());
    closeEditor();
    for (const auto& p : tree)
        EXPECT_TRUE (proctest::ends (p)) << p.pid;
    EXPECT_FALSE (proctest::isRunning (process));
    EXPECT_EQ (windowErrors, 0);
}

TEST_P (EditorPage, APageNobodyCanSeeIsHiddenUntilItCanBeSeenAgain)
{
    openEditor();
    const auto said = [&] (const char* state)
    {
        int n = 0;
        for (const auto& line : readTrace (traceStart))
            n += line.kind == "status" && line.rest == juce::String ("page-visibility ") + state ? 1 : 0;
        return n;
    };
    ASSERT_TRUE (pumpUntil ([&] { return said ("visible") > 0; })) << traceText();

    // The host unmaps its window behind the editor's back, as a host hiding its plug-in window or
    // a window manager minimising it does: no component hears of it.
    const auto window = juce::String (this->window->windowId());
    ASSERT_TRUE (xdotool ("windowunmap " + window));
    EXPECT_TRUE (pumpUntil ([&] { return said ("hidden") == 1; })) << traceText();
    ASSERT_TRUE (xdotool ("windowmap " + window));
    EXPECT_TRUE (pumpUntil ([&] { return said ("visible") == 2; })) << traceText();

    // The host takes the editor out of its window, closes the window and keeps the editor; later
    // it shows the editor in a new window.
    this->window->removeChildComponent (editor);
    this->window->removeFromDesktop();
    EXPECT_TRUE (pumpUntil ([&] { return said ("hidden") == 2; })) << traceText();
    this->window->addToDesktop (0);
    this->window->addAndMakeVisible (editor);
    EXPECT_TRUE (pumpUntil ([&] { return said ("visible") == 3; })) << traceText();
    EXPECT_EQ (windowErrors, 0);
}

TEST_P (EditorPage, KeysThePageDoesNotWantReachTheHostAndEscapeStaysWithThePage)
{
    openEditor();
    const auto releases = [&] { return (int) named ("releaseKeyboardToHost").size(); };
    const auto clickAt = [&] (int x, int y)
    {
        const auto p = onScreen (x, y);
        const int before = releases();
        return xdotool ("mousemove " + juce::String (p.x) + " " + juce::String (p.y) + " sleep 0.3 click 1")
               && pumpUntil ([&] { return releases() > before; });
    };
    const auto hostGot = [&] (int keyCode)
    {
        for (const auto& key : window->keys)
            if (key.getKeyCode() == keyCode)
                return true;
        return false;
    };

    // After a click on TUBE the page gives the keyboard back; a key typed with the pointer still
    // over the page goes to the host.
    ASSERT_TRUE (clickAt (171, 134)) << traceText();
    pumpFor (300);
    ASSERT_TRUE (xdotool ("key x"));
    EXPECT_TRUE (pumpUntil ([&] { return hostGot ('X') || hostGot ('x'); }));

    // Escape stays with the page: it closes the advanced view, and the host never sees it.
    ASSERT_TRUE (clickAt (262, 345)) << traceText();
    ASSERT_TRUE (pumpUntil ([&] { return cyanPixelsInAdvancedLabel() > 20; })) << "the advanced view did not open";
    ASSERT_TRUE (xdotool ("key Escape"));
    EXPECT_TRUE (pumpUntil ([&] { return cyanPixelsInAdvancedLabel() == 0; }))
        << "Escape did not close the advanced view";
    EXPECT_FALSE (hostGot (juce::KeyPress::escapeKey));
}

INSTANTIATE_TEST_SUITE_P (Formats, EditorPage, ::testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& info) { return std::string (hosttest::formatName (info.param)); });

TEST (EditorPageStandalone, TheStandaloneAppShowsThePageAndLeavesNoProcessWhenItQuits)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs a display: run under xvfb-run";
    ASSERT_TRUE (toolAvailable ("xdotool") && toolAvailable ("import"))
        << "scripts/setup.sh installs xdotool and imagemagick";

    // Built next to the VST3: .../Release/VST3/<bundle> and .../Release/Standalone/<app>.
    const auto app = juce::File (NIMBRA_VST3_PATH)
                         .getParentDirectory()
                         .getParentDirectory()
                         .getChildFile ("Standalone/THE NIMBRA v1.5");
    ASSERT_TRUE (app.existsAsFile()) << app.getFullPathName();

    const juce::TemporaryFile trace (".trace");
    const TemporaryFolder home;

    juce::ChildProcess standalone;
    ASSERT_TRUE (
        standalone.start ({ "env", "HOME=" + home.folder.getFullPathName(),
                            "XDG_CONFIG_HOME=" + home.folder.getChildFile (".config").getFullPathName(),
                            "NIMBRA_WEBVIEW_TRACE=" + trace.getFile().getFullPathName(), app.getFullPathName() },
                          0));

    auto traceHas = [&] (const juce::String& text) { return trace.getFile().loadFileAsString().contains (text); };
    ASSERT_TRUE (pumpUntil ([&] { return traceHas ("\"setDesignSize\""); }))
        << trace.getFile().loadFileAsString().substring (0, 2000);
    pumpFor (300);

    // The web-view process, and the app as its parent.
    const auto lines = juce::StringArray::fromLines (trace.getFile().loadFileAsString());
    pid_t child = 0;
    for (const auto& line : lines)
        if (line.endsWith (" started"))
            child = (pid_t) line.fromFirstOccurrenceOf (" ", false, false).getIntValue();
    ASSERT_GT (child, 0);
    const auto stat = juce::File ("/proc/" + juce::String (child) + "/stat").loadFileAsString();
    const auto appPid = (pid_t) stat.fromLastOccurrenceOf (")", false, false)
                            .trim()
                            .fromFirstOccurrenceOf (" ", false, false)
                            .getIntValue();
    const auto tree = proctest::processTree (child);

    juce::ChildProcess search;
    ASSERT_TRUE (search.start ({ "xdotool", "search", "--pid", juce::String (appPid) }));
    const auto window = search.readAllProcessOutput().trim().upToFirstOccurrenceOf ("\n", false, false);
    ASSERT_TRUE (window.isNotEmpty());

    const auto shot = artefactsFolder().getChildFile ("standalone.png");
    shot.deleteFile();
    ASSERT_TRUE (runTool ({ "import", "-window", window, shot.getFullPathName() }));
    const auto image = wholeScreenshot (shot);
    ASSERT_TRUE (image.isValid());
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            colours.insert (image.getPixelAt (x, y).getARGB());
    EXPECT_GT (colours.size(), 500u) << shot.getFullPathName();

    // Quitting the app ends everything it started.
    ASSERT_EQ (::kill (appPid, SIGINT), 0);
    EXPECT_TRUE (pumpUntil ([&] { return !standalone.isRunning(); }));
    for (const auto& p : tree)
        EXPECT_TRUE (proctest::ends (p)) << p.pid;
}
