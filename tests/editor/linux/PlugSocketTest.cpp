/*
 * Drives a PlugSocket through real X windows and checks what happens to the plug. Each test gets a
 * visible 300 by 200 holder with the socket filling it, creates a plug window over the second
 * connection and hands its id to attachPlug. The results are read back from the X server over that
 * same connection, while the JUCE message loop is pumped so that the socket can react. One test
 * also counts BadWindow errors while plugs are destroyed under the socket.
 */
#include <gtest/gtest.h>

#include "editor/DisplayAvailable.h"
#include "editor/webview/linux/PlugSocket.h"

#include "editor/webview/linux/Xlib.h" // after JUCE: Xlib's macros clash with JUCE's names

// The XEmbed socket on its own, with a plug window made here on a separate X connection, as the
// web-view process makes one. Needs an X display (run under xvfb-run).

using nimbravesk::webview::linuxengine::PlugSocket;
namespace xlib = nimbravesk::webview::xlib;

namespace
{
int windowErrorsAtHost = 0;

// Stands in for a host's X error handler, counting "no such window" errors.
struct HostHandler
{
    HostHandler()
    {
        // Xlib keeps one error handler per process, so this also sees errors from the plug's
        // connection. A handler is a plain function pointer: the lambda can't capture, hence the
        // global count.
        previous = xlib::get()->setErrorHandler (
            [] (Display*, XErrorEvent* e)
            {
                windowErrorsAtHost += e->error_code == BadWindow ? 1 : 0;
                return 0;
            });
    }
    ~HostHandler() { xlib::get()->setErrorHandler (previous); }
    XErrorHandler previous = nullptr;
};

class PlugSocketTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip or failed assertion here keeps the test body from running, but TearDown still
        // runs, so it must cope with a null socket and display.
        if (!displayAvailable())
            GTEST_SKIP() << "needs a display: run under xvfb-run";
        x = xlib::get();
        ASSERT_NE (x, nullptr);
        plugDisplay = x->openDisplay (nullptr);
        ASSERT_NE (plugDisplay, nullptr);

        socket = std::make_unique<PlugSocket>();
        ASSERT_TRUE (socket->isValid());
        holder.setBounds (0, 0, 300, 200);
        holder.addAndMakeVisible (*socket);
        socket->setBounds (holder.getLocalBounds());
        holder.addToDesktop (0);
        holder.setVisible (true);
        pump (200);
    }

    void TearDown() override
    {
        socket.reset();
        pump (50);
        if (plugDisplay != nullptr)
            x->closeDisplay (plugDisplay);
    }

    // A plug as the web-view process makes it: a window inside the socket window that asks to
    // be mapped.
    Window makePlug()
    {
        XSetWindowAttributes attributes{};
        const auto plug = x->createWindow (plugDisplay, (Window) socket->getSocketWindowId(), 0, 0, 10, 10, 0,
                                           CopyFromParent, InputOutput, nullptr, 0, &attributes);
        setMappedFlag (plug, true);
        return plug;
    }

    void setMappedFlag (Window plug, bool mapped)
    {
        const Atom info = x->internAtom (plugDisplay, "_XEMBED_INFO", False);
        // Xlib takes format 32 data as an array of long, even where long has 64 bits. The first
        // value is the XEmbed version, the second the flags, whose bit 0 asks for mapping.
        const long value[2] = { 0, mapped ? 1 : 0 };
        x->changeProperty (plugDisplay, plug, info, info, 32, PropModeReplace,
                           reinterpret_cast<const unsigned char*> (value), 2);
        // Waits until the server has handled the requests, so that the window and property exist
        // before the socket's connection looks for them.
        x->sync (plugDisplay, False);
    }

    XWindowAttributes attributesOf (Window w)
    {
        // If the query fails, the zeros remain and read as size 0 and IsUnmapped.
        XWindowAttributes a{};
        x->getWindowAttributes (plugDisplay, w, &a);
        return a;
    }

    template <typename Condition>
    static bool pumpUntil (Condition done, int timeoutMs = 5000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (!done() && juce::Time::getMillisecondCounter() < end)
            pump (10);
        return done();
    }

    static void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    const xlib::Functions* x = nullptr;
    Display* plugDisplay = nullptr;
    juce::Component holder;
    std::unique_ptr<PlugSocket> socket;
};
} // namespace

TEST_F (PlugSocketTest, ThePlugIsShownAndKeptTheSizeOfTheView)
{
    const auto plug = makePlug();
    socket->attachPlug (plug);
    // IsViewable also requires every ancestor window to be mapped.
    ASSERT_TRUE (pumpUntil ([&] { return attributesOf (plug).map_state == IsViewable; }));
    EXPECT_EQ (attributesOf (plug).width, 300);
    EXPECT_EQ (attributesOf (plug).height, 200);

    holder.setSize (420, 250);
    socket->setBounds (holder.getLocalBounds());
    ASSERT_TRUE (pumpUntil ([&] { return attributesOf (plug).width == 420; }));
    EXPECT_EQ (attributesOf (plug).height, 250);
    EXPECT_EQ (attributesOf (plug).x, 0);
    EXPECT_EQ (attributesOf (plug).y, 0);
}

TEST_F (PlugSocketTest, APlugThatAsksToBeHiddenIsUnmapped)
{
    const auto plug = makePlug();
    socket->attachPlug (plug);
    // A new window starts unmapped, so without this wait the last check could pass before the plug
    // was ever shown.
    ASSERT_TRUE (pumpUntil ([&] { return attributesOf (plug).map_state == IsViewable; }));

    setMappedFlag (plug, false);
    EXPECT_TRUE (pumpUntil ([&] { return attributesOf (plug).map_state == IsUnmapped; }));
}

TEST_F (PlugSocketTest, APlugThatVanishesCostsTheHostNothing)
{
    HostHandler host;
    windowErrorsAtHost = 0;

    // One that is gone before we take it in, and one that goes while shown.
    const auto gone = makePlug();
    x->destroyWindow (plugDisplay, gone);
    x->sync (plugDisplay, False);
    socket->attachPlug (gone);

    const auto plug = makePlug();
    socket->attachPlug (plug);
    pump (100);
    x->destroyWindow (plugDisplay, plug);
    x->sync (plugDisplay, False);
    // Resized before the loop runs again, so the socket may not yet have handled the plug's end.
    socket->setBounds (0, 0, 250, 150);
    pump (200);
    EXPECT_FALSE (socket->hasPlug());

    // Destroyed here, not in TearDown, so that errors from its destructor are counted while the
    // handler is installed.
    socket.reset();
    pump (100);
    EXPECT_EQ (windowErrorsAtHost, 0);
}
