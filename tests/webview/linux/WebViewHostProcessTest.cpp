#include <gtest/gtest.h>

#include "support/Waiting.h"
#include "editor/DisplayAvailable.h"
#include "webview/linux/HostProcess.h"
#include "webview/linux/ProcessChannel.h"
#include "webview/linux/Xlib.h"
#include "support/PlainXWindow.h"

#include <string>
#include <vector>

#include <X11/Xlib.h> // after JUCE: its macros clash with JUCE's names

// The web-view process on its own (NIMBRA_WEBVIEW_HOST_PATH), driven through its socket the way
// the plug-in drives it, with an unembedded page window. Needs an X display.

using namespace nimbravesk::webview;
using linuxengine::HostProcess;
using linuxengine::ProcessChannel;

namespace
{
struct Driver : ProcessChannel::Listener
{
    void frameReceived (const channel::Frame& frame) override { frames.push_back (frame); }
    void channelBroken() override { broken = true; }

    bool hasFrame (channel::FrameType type, const std::string& first = {}) const
    {
        for (const auto& f : frames)
            if (f.type == type && (first.empty() || f.field (0) == first))
                return true;
        return false;
    }

    std::vector<channel::Frame> frames;
    bool broken = false;
};

using testsupport::pumpUntil;
} // namespace

// Told to quit while the page is still busy with scripts, the process ends its view with their
// answers still on the way; those answers must reach nothing of the object that sent them. In a
// sanitizer build (NIMBRA_SANITIZE) a late answer that touched it ends the process with an error
// report and a failed exit status.
TEST (WebViewHostProcess, QuittingWithScriptsUnderWayEndsCleanly)
{
    if (!displayAvailable())
        GTEST_SKIP() << "needs a display: run under xvfb-run";

    int socketFd = -1;
    auto process = HostProcess::launch (juce::File (NIMBRA_WEBVIEW_HOST_PATH), socketFd);
    ASSERT_NE (process, nullptr);
    Driver driver;
    auto link = std::make_unique<ProcessChannel> (socketFd, driver);

    link->send ({ channel::FrameType::setup, { "juce://juce.backend/", "", "", "0" } });
    ASSERT_TRUE (pumpUntil ([&] { return driver.hasFrame (channel::FrameType::ready); }));
    link->send ({ channel::FrameType::navigate, { "about:blank" } });
    ASSERT_TRUE (pumpUntil ([&] { return driver.hasFrame (channel::FrameType::status, "loaded"); }));

    for (int i = 0; i < 20; ++i)
        link->send (
            { channel::FrameType::evaluate, { "(() => { const t = Date.now(); while (Date.now() - t < 50) {} })()" } });
    link->send ({ channel::FrameType::quit, {} });
    pumpUntil ([&] { return driver.broken; });
    link.reset();

    EXPECT_TRUE (process->waitForEnd (testsupport::kWaitCeilingMs));
    EXPECT_EQ (process->getEndDescription(), "exit 0");
}

// A host that makes an editor only to ask about it (Ardour does, for every VST3 it lists) drops it
// before the process has read its setup: the window it is to show the page in is gone by then.
// The process ends by itself, without making a view and without announcing one.
TEST (WebViewHostProcess, AWindowGoneBeforeTheSetupEndsTheProcessQuietly)
{
    if (!displayAvailable())
        GTEST_SKIP() << "needs a display: run under xvfb-run";

    const auto* x = xlib::get();
    ASSERT_NE (x, nullptr);
    auto* display = x->openDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const auto gone = testsupport::makePlainXWindow (*x, display, 10, 10);
    x->destroyWindow (display, gone);
    x->sync (display, False);

    int socketFd = -1;
    auto process = HostProcess::launch (juce::File (NIMBRA_WEBVIEW_HOST_PATH), socketFd);
    ASSERT_NE (process, nullptr);
    Driver driver;
    auto link = std::make_unique<ProcessChannel> (socketFd, driver);

    link->send ({ channel::FrameType::setup, { "juce://juce.backend/", "", "", std::to_string (gone) } });
    EXPECT_TRUE (pumpUntil ([&] { return driver.broken; })) << "the process kept its end open";
    EXPECT_FALSE (driver.hasFrame (channel::FrameType::ready));
    link.reset();

    EXPECT_TRUE (process->waitForEnd (testsupport::kWaitCeilingMs));
    EXPECT_EQ (process->getEndDescription(), "exit 0");
    x->closeDisplay (display);
}
