#pragma once

#include <gtest/gtest.h>

#include "../../support/Waiting.h"
#include "HostedPlugin.h"
#include "XWindows.h"

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <sys/types.h>
#include <vector>

#include <X11/Xlib.h> // after JUCE: its macros clash with JUCE's names
#undef KeyPress            // Xlib's event type; these tests mean juce::KeyPress

// What the end-to-end editor tests share: the editor with its real page in the built VST3 and
// LV2 as a host opens them, the web-view process, WebKitGTK, the embedded page archive,
// synthetic mouse input (xdotool) and screenshots (ImageMagick's import), which are kept under
// test-artefacts/ in the working directory. What the page and the plug-in say to each other is
// read from the plug-in's channel trace (NIMBRA_WEBVIEW_TRACE). Needs an X display: run under
// xvfb-run.
namespace hosttest
{
//==============================================================================
// Every plug-in binary reads the trace's name once, when it first writes to it: one file for
// the whole run, each test reading from where the file ended when it began.
inline const juce::File& traceFile()
{
    static const juce::TemporaryFile file (".trace"); // removed when the run ends
    static const bool named = ::setenv ("NIMBRA_WEBVIEW_TRACE", file.getFile().getFullPathName().toRawUTF8(), 1) == 0;
    juce::ignoreUnused (named);
    return file.getFile();
}

struct TraceLine
{
    int pid = 0;
    juce::String kind; // "page", "emit", "status", "started", ...
    juce::String rest;
};

inline std::vector<TraceLine> readTrace (juce::int64 from)
{
    std::vector<TraceLine> lines;
    juce::FileInputStream in (traceFile());
    if (!in.openedOk())
        return lines;
    in.setPosition (from);
    while (!in.isExhausted())
    {
        const auto line = in.readNextLine();
        auto afterTime = line.fromFirstOccurrenceOf (" ", false, false);
        TraceLine t;
        t.pid = afterTime.upToFirstOccurrenceOf (" ", false, false).getIntValue();
        const auto what = afterTime.fromFirstOccurrenceOf (" ", false, false);
        t.kind = what.upToFirstOccurrenceOf (" ", false, false);
        t.rest = what.fromFirstOccurrenceOf (" ", false, false);
        lines.push_back (t);
    }
    return lines;
}

struct PageEvent
{
    juce::String eventId;
    juce::var payload;
};

inline std::vector<PageEvent> pageEvents (const std::vector<TraceLine>& trace)
{
    std::vector<PageEvent> events;
    for (const auto& line : trace)
        if (line.kind == "page")
        {
            const auto message = juce::JSON::parse (line.rest);
            events.push_back ({ message["eventId"].toString(), message["payload"] });
        }
    return events;
}

//==============================================================================
inline bool toolAvailable (const char* name) { return juce::File ("/usr/bin").getChildFile (name).existsAsFile(); }

// A JUCE test host is no JUCE application, so JUCE installs no X error handler for it: like a
// host, it brings one (JUCE looks up window-manager atoms a bare X server lacks). It counts
// "no such window" errors, which a vanished page window must never cause.
inline int windowErrors = 0;

inline void installHostXErrorHandler()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);
    if (void* xlib = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD))
        if (auto set = reinterpret_cast<SetHandler> (::dlsym (xlib, "XSetErrorHandler")))
            set (
                [] (void*, void* event)
                {
                    windowErrors += static_cast<XErrorEvent*> (event)->error_code == BadWindow ? 1 : 0;
                    return 0;
                });
}

using testsupport::pumpFor;
using testsupport::pumpUntil;

// Runs every message queued before this call.
inline void runQueuedMessages()
{
    auto reached = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([reached] { *reached = true; });
    pumpUntil ([reached] { return *reached; });
}

// Runs a tool while the message loop keeps going (the plug-in answers the page from it).
inline bool runTool (const juce::StringArray& command)
{
    juce::ChildProcess tool;
    if (!tool.start (command, 0))
        return false;
    pumpUntil ([&] { return !tool.isRunning(); });
    return !tool.isRunning() && tool.getExitCode() == 0;
}

// xdotool with its command chain written out as one line.
inline bool xdotool (const juce::String& commands)
{
    auto arguments = juce::StringArray::fromTokens (commands, false);
    arguments.insert (0, "xdotool");
    return runTool (arguments);
}

// A folder of its own for the run of an app, removed with everything in it.
struct TemporaryFolder
{
    TemporaryFolder() { folder.createDirectory(); }
    ~TemporaryFolder() { folder.deleteRecursively(); }
    const juce::File folder = juce::File::createTempFile ("home");
};

// The screenshot ImageMagick's import wrote to `shot`, once the file is whole: it ends with the
// PNG's end chunk. Seen under load in CI: a picture read before import had finished writing it,
// whose damaged data the framework's PNG reader (on the system's libpng) answered by crashing the
// test host. Waits for the whole file, with the shared ceiling; an invalid image if it never is.
inline juce::Image wholeScreenshot (const juce::File& shot)
{
    static const unsigned char endChunk[] = { 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82 };
    juce::Image image;
    testsupport::pumpUntil (
        [&]
        {
            juce::MemoryBlock data;
            if (!shot.loadFileAsData (data) || data.getSize() < sizeof (endChunk)
                || std::memcmp (static_cast<const char*> (data.getData()) + data.getSize() - sizeof (endChunk),
                                endChunk, sizeof (endChunk))
                       != 0)
                return false;
            image = juce::ImageFileFormat::loadFrom (data.getData(), data.getSize());
            return true;
        });
    return image;
}

inline juce::File artefactsFolder()
{
    auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("test-artefacts");
    folder.createDirectory();
    return folder;
}

//==============================================================================
// These tests drive the one pointer and keyboard of the X display they run on: ctest runs them
// one at a time (the "x-screen" resource lock in tests/host/CMakeLists.txt), and they put their
// window where other tests' windows (at the top left) are not.

// The built Standalone app (next to the VST3), run with a home folder and a channel trace of
// its own; quit when this goes.
struct StandaloneApp
{
    ~StandaloneApp() { quit(); }

    static juce::File executable()
    {
        // .../Release/VST3/<bundle> and .../Release/Standalone/<app>
        return juce::File (NIMBRA_VST3_PATH).getParentDirectory().getParentDirectory().getChildFile ("Standalone/THE NIMBRA v1.5");
    }

    // Starts it and waits until its page has announced its design size.
    bool start()
    {
        if (!executable().existsAsFile())
            return fail ("not built: " + executable().getFullPathName());
        if (!process.start ({ "env", "HOME=" + home.folder.getFullPathName(),
                              "XDG_CONFIG_HOME=" + home.folder.getChildFile (".config").getFullPathName(),
                              "NIMBRA_WEBVIEW_TRACE=" + trace.getFile().getFullPathName(),
                              executable().getFullPathName() },
                            0))
            return fail ("did not start");
        if (!pumpUntil ([&] { return traceText().contains ("\"setDesignSize\""); }))
            return fail ("the page did not start: " + traceText().substring (0, 2000));

        // The web-view process, and the app as its parent.
        for (const auto& line : juce::StringArray::fromLines (traceText()))
            if (line.endsWith (" started"))
                pageProcess = (pid_t) line.fromFirstOccurrenceOf (" ", false, false).getIntValue();
        const auto stat = juce::File ("/proc/" + juce::String (pageProcess) + "/stat").loadFileAsString();
        pid = (pid_t) stat.fromLastOccurrenceOf (")", false, false).trim().fromFirstOccurrenceOf (" ", false, false).getIntValue();
        return pid > 0 ? true : fail ("no web-view process");
    }

    juce::String traceText() const { return trace.getFile().loadFileAsString(); }

    // The app's window that holds the page.
    xwindows::Id window() const
    {
        juce::ChildProcess search;
        if (!search.start ({ "xdotool", "search", "--pid", juce::String (pid) }))
            return 0;
        for (const auto& id : juce::StringArray::fromLines (search.readAllProcessOutput().trim()))
            if (!xwindows::findByName ((xwindows::Id) id.getLargeIntValue(), "nimbra-webview-host").empty())
                return (xwindows::Id) id.getLargeIntValue();
        return 0;
    }

    // Quits as a user's interrupt does; true when the app ended.
    bool quit()
    {
        if (pid > 0 && process.isRunning())
            ::kill (pid, SIGINT);
        if (pumpUntil ([&] { return !process.isRunning(); }))
            return true;
        process.kill();
        return false;
    }

    bool fail (const juce::String& text)
    {
        problem = text;
        return false;
    }

    const TemporaryFolder home;
    const juce::TemporaryFile trace{ ".trace" };
    juce::ChildProcess process;
    pid_t pid = 0, pageProcess = 0;
    juce::String problem;
};

// A host's window holding the plug-in's editor and following its size. It records the keys that
// reach the host: its own, and those its editor component is handed (JUCE's VST3 host window
// uses those up itself).
struct HostWindow : juce::Component, juce::KeyListener
{
    explicit HostWindow (juce::AudioProcessorEditor& e)
        : editor (e)
    {
        editor.addKeyListener (this);
        addAndMakeVisible (editor);
        setTopLeftPosition (700, 300);
        childBoundsChanged (&editor);
        addToDesktop (0);
        setVisible (true);
        toFront (false);
    }
    void childBoundsChanged (juce::Component*) override { setSize (editor.getWidth(), editor.getHeight()); }

    ~HostWindow() override { editor.removeKeyListener (this); }

    bool keyPressed (const juce::KeyPress& key) override
    {
        keys.add (key);
        return true;
    }
    bool keyPressed (const juce::KeyPress& key, juce::Component*) override { return keyPressed (key); }
    juce::Array<juce::KeyPress> keys;

    unsigned long windowId() const { return (unsigned long) (juce::pointer_sized_uint) getPeer()->getNativeHandle(); }

    juce::AudioProcessorEditor& editor;
};

// Plays a 110 Hz tone through the plug-in from the message thread, a block every 10 ms.
struct AudioFeeder : juce::Timer
{
    explicit AudioFeeder (juce::AudioPluginInstance& p)
        : plugin (p)
    {
        buffer.setSize (2, 480);
        startTimer (10);
    }
    ~AudioFeeder() override { stopTimer(); }

    void timerCallback() override
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i, ++sample)
        {
            const auto v =
                0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 110.0 * (double) sample / 48000.0);
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, v);
        }
        juce::MidiBuffer midi;
        plugin.processBlock (buffer, midi);
        ++blocks;
    }

    juce::AudioPluginInstance& plugin;
    juce::AudioBuffer<float> buffer;
    juce::int64 sample = 0;
    int blocks = 0;
};

class HostedEditorTest : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            GTEST_SKIP() << "needs a display: run under xvfb-run";
        ASSERT_TRUE (toolAvailable ("xdotool") && toolAvailable ("import"))
            << "scripts/setup.sh installs xdotool and imagemagick";
        installHostXErrorHandler();
        windowErrors = 0;

        traceStart = traceFile().getSize();
        plugin = std::make_unique<HostedPlugin> (GetParam(), 48000.0, 480);
        ASSERT_NE (plugin->instance, nullptr) << plugin->error;
    }

    void TearDown() override
    {
        closeEditor();
        plugin.reset();
    }

    // Opens the editor in a host window and waits for the page to announce its design size.
    void openEditor()
    {
        editor = plugin->instance->createEditorIfNeeded();
        ASSERT_NE (editor, nullptr);
        window = std::make_unique<HostWindow> (*editor);
        ASSERT_TRUE (pumpUntil ([&] { return !named ("setDesignSize").empty(); })) << "the page did not start; trace:\n"
                                                                                   << traceText();
        pumpFor (300); // a few frames for the picture
        childPid = pageProcess();
        ASSERT_GT (childPid, 0);
    }

    void closeEditor()
    {
        if (editor != nullptr)
            plugin->instance->editorBeingDeleted (editor);
        window.reset();
        // JUCE's host-side embedding component (inside the VST3 and LV2 editors) answers an X event
        // about the plug-in's window with a queued message that points at itself. Out of its window
        // it gets no more events; the ones already queued run before it goes.
        if (editor != nullptr)
            runQueuedMessages();
        delete editor;
        editor = nullptr;
    }

    std::vector<PageEvent> named (const juce::String& id) const
    {
        std::vector<PageEvent> found;
        for (const auto& e : pageEvents (readTrace (traceStart)))
            if (e.eventId == id)
                found.push_back (e);
        return found;
    }

    // The web-view process that shows the page: the last to have sent the page's design size.
    int pageProcess (juce::int64 from = -1) const
    {
        int pid = 0;
        for (const auto& line : readTrace (from >= 0 ? from : traceStart))
            if (line.kind == "page" && juce::JSON::parse (line.rest)["eventId"].toString() == "setDesignSize")
                pid = line.pid;
        return pid;
    }

    juce::String traceText() const
    {
        juce::StringArray lines;
        for (const auto& line : readTrace (traceStart))
            if (line.kind != "emit" && !line.rest.startsWith ("script-error"))
                lines.add (line.kind + " " + line.rest.substring (0, 200));
        return lines.joinIntoString ("\n");
    }

    juce::AudioProcessorParameter* parameterNamed (const juce::String& name) const
    {
        for (auto* p : plugin->ownParameters())
            if (p->getName (100) == name)
                return p;
        return nullptr;
    }

    // Screen position of a point of the editor, in design pixels of a 336-wide window.
    juce::Point<int> onScreen (int x, int y) const { return window->getScreenPosition() + juce::Point<int> (x, y); }

    juce::String formatName() const { return juce::String (hosttest::formatName (GetParam())).toLowerCase(); }

    juce::int64 traceStart = 0;
    std::unique_ptr<HostedPlugin> plugin;
    juce::AudioProcessorEditor* editor = nullptr;
    std::unique_ptr<HostWindow> window;
    int childPid = 0; // the web-view process that shows the page once openEditor() returns
};
} // namespace hosttest
