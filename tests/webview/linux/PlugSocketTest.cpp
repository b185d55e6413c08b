#include <gtest/gtest.h>

#include "support/Waiting.h"
#include "editor/DisplayAvailable.h"
#include "webview/linux/PlugSocket.h"

#include <algorithm>
#include <dlfcn.h>
#include <vector>

#include "webview/linux/Xlib.h" // after JUCE: Xlib's macros clash with JUCE's names

// The XEmbed socket on its own, with a plug window made here on a separate X connection, as the
// web-view process makes one. Needs an X display (run under xvfb-run).

using nimbravesk::webview::linuxengine::PlugSocket;
namespace xlib = nimbravesk::webview::xlib;

namespace
{
int windowErrorsAtHost = 0;

// An Xlib call that the socket itself does not need, from the libX11 JUCE has loaded.
template <typename Fn>
Fn xlibCall (const char* name)
{
    void* library = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    return library != nullptr ? reinterpret_cast<Fn> (::dlsym (library, name)) : nullptr;
}

// Stands in for a host's X error handler, counting "no such window" errors.
struct HostHandler
{
    HostHandler()
    {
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
        const long value[2] = { 0, mapped ? 1 : 0 };
        x->changeProperty (plugDisplay, plug, info, info, 32, PropModeReplace,
                           reinterpret_cast<const unsigned char*> (value), 2);
        x->sync (plugDisplay, False);
    }

    XWindowAttributes attributesOf (Window w)
    {
        XWindowAttributes a{};
        x->getWindowAttributes (plugDisplay, w, &a);
        return a;
    }

    // XEmbed opcodes the plug received since the last call, and keys that reached it.
    void collectPlugEvents (Window plug)
    {
        const Atom xembed = x->internAtom (plugDisplay, "_XEMBED", False);
        while (x->pending (plugDisplay) > 0)
        {
            XEvent e{};
            x->nextEvent (plugDisplay, &e);
            if (e.type == ClientMessage && e.xclient.window == plug && e.xclient.message_type == xembed)
                xembedOpcodes.push_back (e.xclient.data.l[1]);
            if (e.type == KeyPress && e.xkey.window == plug)
                keysAtPlug.push_back (e.xkey.keycode);
        }
    }

    void sendToSocket (XEvent& event, long mask)
    {
        event.xany.window = (Window) socket->getSocketWindowId();
        x->sendEvent (plugDisplay, event.xany.window, False, mask, &event);
        x->sync (plugDisplay, False);
    }

    void requestFocusFromPlug()
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.message_type = x->internAtom (plugDisplay, "_XEMBED", False);
        e.xclient.format = 32;
        e.xclient.data.l[1] = 3; // XEMBED_REQUEST_FOCUS
        sendToSocket (e, NoEventMask);
    }

    void typeIntoSocket (unsigned int keycode)
    {
        XEvent e{};
        e.xkey.type = KeyPress;
        e.xkey.keycode = keycode;
        e.xkey.same_screen = True;
        sendToSocket (e, KeyPressMask);
    }

    // Runs the message loop, collecting what reaches the plug, until `done` or time is up.
    template <typename Condition>
    bool waitForPlug (Window plug, Condition done, int ceilingMs = testsupport::kWaitCeilingMs,
                      const char* file = __builtin_FILE(), int line = __builtin_LINE())
    {
        return testsupport::pumpUntil (
            [&]
            {
                collectPlugEvents (plug);
                return done();
            },
            ceilingMs, file, line);
    }

    bool plugGot (long opcode) const
    {
        return std::find (xembedOpcodes.begin(), xembedOpcodes.end(), opcode) != xembedOpcodes.end();
    }

    std::vector<long> xembedOpcodes;
    std::vector<unsigned int> keysAtPlug;

    template <typename Condition>
    static bool pumpUntil (Condition done, int ceilingMs = testsupport::kWaitCeilingMs,
                           const char* file = __builtin_FILE(), int line = __builtin_LINE())
    {
        return testsupport::pumpUntil (done, ceilingMs, file, line);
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
    socket->setBounds (0, 0, 250, 150);
    pump (200);
    EXPECT_FALSE (socket->hasPlug());

    socket.reset();
    pump (100);
    EXPECT_EQ (windowErrorsAtHost, 0);
}

TEST_F (PlugSocketTest, APlugThatAsksForTheKeyboardGetsKeysUntilItIsTakenBack)
{
    const auto plug = makePlug();
    x->selectInput (plugDisplay, plug, KeyPressMask);
    socket->attachPlug (plug);
    pump (100);

    // Keys for a plug that has not asked stay with us.
    typeIntoSocket (38);
    pump (100);
    collectPlugEvents (plug);
    EXPECT_TRUE (keysAtPlug.empty());

    // Other tests share the X server and may take the X focus in between, which rightly ends
    // the plug's turn; so the plug asks again until its key arrives.
    const auto askingSince = juce::Time::getMillisecondCounter();
    while (keysAtPlug.empty()
           && juce::Time::getMillisecondCounter() - askingSince < (juce::uint32) testsupport::kWaitCeilingMs)
    {
        xembedOpcodes.clear();
        requestFocusFromPlug();
        ASSERT_TRUE (waitForPlug (plug, [&] { return plugGot (4); })); // XEMBED_FOCUS_IN
        EXPECT_TRUE (plugGot (1));                                     // XEMBED_WINDOW_ACTIVATE

        typeIntoSocket (39);
        waitForPlug (
            plug, [&] { return !keysAtPlug.empty(); }, 1000);
    }
    ASSERT_FALSE (keysAtPlug.empty());
    EXPECT_EQ (keysAtPlug.front(), 39u);

    xembedOpcodes.clear();
    socket->releaseKeyboardFocus();
    ASSERT_TRUE (waitForPlug (plug, [&] { return plugGot (5); })); // XEMBED_FOCUS_OUT

    keysAtPlug.clear();
    typeIntoSocket (40);
    pump (100);
    collectPlugEvents (plug);
    EXPECT_TRUE (keysAtPlug.empty());
}

TEST_F (PlugSocketTest, TheViewCannotBeSeenWhileAWindowAroundItIsUnmapped)
{
    // As a window manager minimising the window, or a host hiding its own: JUCE is not told, and
    // the component still counts as showing.
    const auto holderWindow = (Window) (juce::pointer_sized_uint) holder.getPeer()->getNativeHandle();
    ASSERT_TRUE (pumpUntil ([&] { return socket->isViewable(); }));

    x->unmapWindow (plugDisplay, holderWindow);
    x->sync (plugDisplay, False);
    EXPECT_TRUE (pumpUntil ([&] { return !socket->isViewable(); }));
    EXPECT_TRUE (socket->isShowing());

    x->mapWindow (plugDisplay, holderWindow);
    x->sync (plugDisplay, False);
    EXPECT_TRUE (pumpUntil ([&] { return socket->isViewable(); }));
}

TEST_F (PlugSocketTest, GivingTheKeyboardBackFocusesTheWindowThatHoldsTheEditor)
{
    const auto plug = makePlug();
    socket->attachPlug (plug);
    pump (100);

    // A window manager's frame around the holder, as openbox makes one: the holder carries
    // WM_STATE, the frame does not. The focus must land on the holder, never on the frame.
    const auto reparentWindow = xlibCall<decltype (&::XReparentWindow)> ("XReparentWindow");
    ASSERT_NE (reparentWindow, nullptr);

    const auto holderWindow = (Window) (juce::pointer_sized_uint) holder.getPeer()->getNativeHandle();
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const auto frame = x->createWindow (plugDisplay, x->defaultRootWindow (plugDisplay), 0, 0, 400, 300, 0,
                                        CopyFromParent, InputOutput, nullptr, CWOverrideRedirect, &attributes);
    const Atom wmState = x->internAtom (plugDisplay, "WM_STATE", False);
    const long normal[2] = { 1, 0 };
    x->changeProperty (plugDisplay, holderWindow, wmState, wmState, 32, PropModeReplace,
                       reinterpret_cast<const unsigned char*> (normal), 2);
    reparentWindow (plugDisplay, holderWindow, frame, 0, 0);
    x->mapWindow (plugDisplay, frame);
    x->sync (plugDisplay, False);
    pump (200);

    Window focus = 0;
    int revert = 0;
    // Other tests may take the focus in between: ask again until it is back.
    const auto askingSince = juce::Time::getMillisecondCounter();
    while (focus != holderWindow
           && juce::Time::getMillisecondCounter() - askingSince < (juce::uint32) testsupport::kWaitCeilingMs)
    {
        requestFocusFromPlug();
        ASSERT_TRUE (waitForPlug (plug, [&] { return plugGot (4); })); // XEMBED_FOCUS_IN
        socket->releaseKeyboardFocus();
        pumpUntil (
            [&]
            {
                x->getInputFocus (plugDisplay, &focus, &revert);
                return focus == holderWindow;
            },
            1000);
        xembedOpcodes.clear();
    }
    EXPECT_EQ (focus, holderWindow);

    reparentWindow (plugDisplay, holderWindow, x->defaultRootWindow (plugDisplay), 0, 0);
    x->destroyWindow (plugDisplay, frame);
    x->sync (plugDisplay, False);
}

TEST_F (PlugSocketTest, WhenItGoesWhileThePageHasTheKeyboardItTakesItsWindowOutOfTheEditors)
{
    // A host's window about to go with the editor in it: our window (which holds the keyboard)
    // must not be left inside it, or JUCE asks the X server about windows the host is destroying.
    const auto plug = makePlug();
    socket->attachPlug (plug);
    pump (100);

    const auto socketWindow = (Window) socket->getSocketWindowId();
    Window focus = 0;
    int revert = 0;
    for (int attempt = 0; attempt < 5 && focus != socketWindow; ++attempt) // other tests may take the focus
    {
        xembedOpcodes.clear();
        requestFocusFromPlug();
        ASSERT_TRUE (waitForPlug (plug, [&] { return plugGot (4); })); // XEMBED_FOCUS_IN
        pumpUntil (
            [&]
            {
                x->getInputFocus (plugDisplay, &focus, &revert);
                return focus == socketWindow;
            },
            1000);
    }
    ASSERT_EQ (focus, socketWindow) << "the page never held the keyboard";

    socket.reset(); // its window lives on for a moment, until JUCE's queued messages have run

    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    ASSERT_NE (x->queryTree (plugDisplay, socketWindow, &root, &parent, &children, &count), 0);
    if (children != nullptr)
        x->free (children);
    EXPECT_EQ (parent, root) << "our window is still inside the editor's";
}
