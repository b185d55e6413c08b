#include "webview/linux/PlugSocket.h"

#include "webview/linux/JuceDisplay.h"

#include <algorithm>
#include <vector>

#include "webview/linux/Xlib.h" // after JUCE: its macros clash with JUCE's names

namespace nimbravesk::webview::linuxengine
{
namespace
{
// XEmbed protocol numbers (freedesktop.org XEmbed specification, version 0).
enum : long
{
    xembedEmbeddedNotify = 0,
    xembedWindowActivate = 1,
    xembedWindowDeactivate = 2,
    xembedRequestFocus = 3,
    xembedFocusIn = 4,
    xembedFocusOut = 5,
    xembedFocusNext = 6,
    xembedFocusPrev = 7,
    xembedModalityOn = 10,
    xembedModalityOff = 11,
    xembedFocusCurrent = 0,
    xembedMappedFlag = 1
};

// What stays after the socket is gone: JUCE's embedding component (JUCE may still have a
// message queued for it, posted from an X event about our window), our X connection, and the
// shields against X errors (JUCE may still handle X events about windows the host is destroying).
struct Leftovers
{
    std::unique_ptr<xlib::ErrorShield> juceErrorShield;
    std::unique_ptr<xlib::ErrorShield> ownErrorShield;
    std::unique_ptr<juce::XEmbedComponent> frame;
    const xlib::Functions* x = nullptr;
    Display* display = nullptr;
    Window socketWindow = 0;

    ~Leftovers()
    {
        frame.reset();
        if (display != nullptr)
        {
            {
                xlib::ErrorTrap trap (display);
                if (socketWindow != 0)
                    x->destroyWindow (display, socketWindow);
            }
            ownErrorShield.reset(); // before the connection closes: its address may be reused
            x->closeDisplay (display);
        }
        juceErrorShield.reset();
    }
};

// JUCE places an embedded window when its own component moves or changes size within its
// parent; this also places it when any component above moves it within the window (an editor
// centring the page, or a host moving the editor inside its wrapper).
class EmbeddedWindowFollower : public juce::ComponentMovementWatcher
{
public:
    explicit EmbeddedWindowFollower (juce::XEmbedComponent& embedded)
        : juce::ComponentMovementWatcher (&embedded)
        , frame (embedded)
    {
    }

    void componentMovedOrResized (bool, bool) override { frame.updateEmbeddedBounds(); }
    void componentPeerChanged() override {}
    void componentVisibilityChanged() override {}

    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

private:
    juce::XEmbedComponent& frame;
};

// Keeps leftovers until the message queue has run past what JUCE may have posted for them. If
// JUCE shuts down first (a host unloading the plug-in at once), it deletes this bin before its X
// window system, which the bin came after, so the leftovers still go while that system lives.
class LeftoverBin : private juce::DeletedAtShutdown
{
public:
    static void keep (std::unique_ptr<Leftovers> leftovers)
    {
        if (instance == nullptr)
            instance = new LeftoverBin();

        // Each lot goes on its own turn of the queue, after what was posted before it.
        auto* lot = leftovers.get();
        instance->held.push_back (std::move (leftovers));
        if (!juce::MessageManager::callAsync ([lot] { release (lot); }))
            release (lot);
    }

    static void release (Leftovers* lot)
    {
        if (instance != nullptr)
            instance->held.erase (std::remove_if (instance->held.begin(), instance->held.end(),
                                                  [lot] (const auto& each) { return each.get() == lot; }),
                                  instance->held.end());
    }

    ~LeftoverBin() override
    {
        held.clear();
        instance = nullptr;
    }

private:
    static inline LeftoverBin* instance = nullptr;
    std::vector<std::unique_ptr<Leftovers>> held;
};
} // namespace

PlugSocket::PlugSocket()
{
    setOpaque (true);
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);

    x = xlib::get();
    if (x == nullptr || (display = x->openDisplay (nullptr)) == nullptr)
        return;

    ownErrorShield = std::make_unique<xlib::ErrorShield> (display);
    juceErrorShield = std::make_unique<xlib::ErrorShield> (juceDisplay());

    xembedAtom = x->internAtom (display, "_XEMBED", False);
    xembedInfoAtom = x->internAtom (display, "_XEMBED_INFO", False);

    {
        xlib::ErrorTrap trap (display);

        XSetWindowAttributes attributes{};
        attributes.background_pixel = 0;
        attributes.border_pixel = 0;
        attributes.override_redirect = True;
        attributes.event_mask =
            StructureNotifyMask | SubstructureNotifyMask | FocusChangeMask | KeyPressMask | KeyReleaseMask;
        socketWindow = x->createWindow (display, x->defaultRootWindow (display), 0, 0, (unsigned) socketWidth,
                                        (unsigned) socketHeight, 0, CopyFromParent, InputOutput, nullptr,
                                        CWBackPixel | CWBorderPixel | CWOverrideRedirect | CWEventMask, &attributes);

        // We speak XEmbed as a client towards JUCE: always mapped.
        const long info[2] = { 0, xembedMappedFlag };
        x->changeProperty (display, socketWindow, xembedInfoAtom, xembedInfoAtom, 32, PropModeReplace,
                           reinterpret_cast<const unsigned char*> (info), 2);
    } // the trap syncs: JUCE's connection can see the window from here on

    // JUCE's Linux event loop collects the callbacks of every ready descriptor before it runs
    // them, so this one may still run in the turn in which an earlier one destroyed the socket.
    juce::LinuxEventLoop::registerFdCallback (x->connectionNumber (display),
                                              [this, token = std::weak_ptr<bool> (alive)] (int)
                                              {
                                                  if (const auto live = token.lock(); live != nullptr && *live)
                                                      readXEvents();
                                              });

    // JUCE's focus handling stays out of it (it would move the X focus between our window and
    // the plug in the middle of a click, which the page sees as losing focus): the page takes
    // the keyboard when clicked, the XEmbed way, and gives it back through releaseKeyboardFocus.
    frame = std::make_unique<juce::XEmbedComponent> ((unsigned long) socketWindow, false, false);
    addAndMakeVisible (*frame);
    frameFollower = std::make_unique<EmbeddedWindowFollower> (*frame);
    readXEvents();
}

PlugSocket::~PlugSocket()
{
    *alive = false;
    stopTimer();
    frameFollower.reset();
    if (display == nullptr)
        return;

    juce::LinuxEventLoop::unregisterFdCallback (x->connectionNumber (display));

    {
        xlib::ErrorTrap trap (display);
        if (plugWindow != 0)
            x->selectInput (display, plugWindow, NoEventMask);

        // A window that holds the keyboard when the host's window goes makes JUCE ask the X server
        // about windows the host is destroying (on every focus change that follows): the keyboard
        // goes back, and our window leaves JUCE's while the window around it still exists.
        if (plugFocused)
            giveFocusToHost();
    }

    auto leftovers = std::make_unique<Leftovers>();
    if (frame != nullptr)
    {
        frame->removeClient();
        removeChildComponent (frame.get());
    }
    leftovers->juceErrorShield = std::move (juceErrorShield);
    leftovers->ownErrorShield = std::move (ownErrorShield);
    leftovers->frame = std::move (frame);
    leftovers->x = x;
    leftovers->display = display;
    leftovers->socketWindow = socketWindow;
    LeftoverBin::keep (std::move (leftovers));
}

void PlugSocket::resized()
{
    if (frame != nullptr)
        frame->setBounds (getLocalBounds());
}

void PlugSocket::releaseKeyboardFocus()
{
    if (display == nullptr || !plugFocused)
        return;

    {
        xlib::ErrorTrap trap (display);
        giveFocusToHost();
    }
    readXEvents();
}

bool PlugSocket::isViewable()
{
    if (display == nullptr)
        return true;
    if (socketDestroyed)
        return false;

    const auto now = juce::Time::getMillisecondCounter();
    if (viewableChecked && now - viewableCheckedAtMs < 100)
        return viewable;

    {
        xlib::ErrorTrap trap (display);
        XWindowAttributes attributes{};
        viewable = x->getWindowAttributes (display, socketWindow, &attributes) != 0
                   && attributes.map_state == IsViewable;
    }
    viewableChecked = true;
    viewableCheckedAtMs = now;
    readXEvents();
    return viewable;
}

bool PlugSocket::windowExists()
{
    if (display == nullptr || socketDestroyed)
        return display == nullptr;

    bool exists = false;
    {
        xlib::ErrorTrap trap (display);
        XWindowAttributes attributes{};
        exists = x->getWindowAttributes (display, socketWindow, &attributes) != 0;
    }
    readXEvents();
    if (!exists)
        socketWindowDestroyed();
    return exists && !socketDestroyed;
}

void PlugSocket::socketWindowDestroyed()
{
    if (socketDestroyed)
        return;
    socketDestroyed = true;
    plugWindow = 0;
    viewable = false;
    viewableChecked = true;
    if (onWindowDestroyed)
        onWindowDestroyed();
}

void PlugSocket::takeKeyboardFocus()
{
    if (display == nullptr || plugWindow == 0 || plugFocused)
        return;

    {
        xlib::ErrorTrap trap (display);
        if (holderHasFocus())
            focusPlug();
    }
    readXEvents();
}

void PlugSocket::attachPlug (unsigned long plug)
{
    if (display == nullptr || plug == 0)
        return;

    {
        xlib::ErrorTrap trap (display);
        embedPlug (plug);
    }
    readXEvents();
}

void PlugSocket::embedPlug (XWindow plug)
{
    plugWindow = plug;
    plugFocused = false;
    x->selectInput (display, plugWindow, StructureNotifyMask | PropertyChangeMask);

    XWindowAttributes attributes{};
    if (x->getWindowAttributes (display, socketWindow, &attributes) != 0)
    {
        socketWidth = juce::jmax (1, attributes.width);
        socketHeight = juce::jmax (1, attributes.height);
    }
    resizePlug();

    sendXEmbed (plugWindow, xembedEmbeddedNotify, 0, (long) socketWindow, 0);
    if (embedderActive)
        sendXEmbed (plugWindow, xembedWindowActivate);
    updatePlugMapping();
}

void PlugSocket::readXEvents()
{
    // A sync (ours, or a trap's) reads waiting events into Xlib's queue, where the descriptor no
    // longer shows them; so read until the queue stays empty.
    do
    {
        xlib::ErrorTrap trap (display);
        while (x->pending (display) > 0)
        {
            XEvent event{};
            x->nextEvent (display, &event);
            handleXEvent (event);
        }
    } while (x->pending (display) > 0);
}

void PlugSocket::handleXEvent (const _XEvent& event)
{
    switch (event.type)
    {
        case ConfigureNotify:
            if (event.xconfigure.window == socketWindow)
            {
                socketWidth = juce::jmax (1, event.xconfigure.width);
                socketHeight = juce::jmax (1, event.xconfigure.height);
                resizePlug();
            }
            break;

        case DestroyNotify:
            if (event.xdestroywindow.window == plugWindow && plugWindow != 0)
                plugWindow = 0;
            else if (event.xdestroywindow.window == socketWindow)
                socketWindowDestroyed();
            break;

        case PropertyNotify:
            if (event.xproperty.window == plugWindow && event.xproperty.atom == xembedInfoAtom)
                updatePlugMapping();
            break;

        case FocusOut:
            // The keyboard went elsewhere (the host or another window took it).
            if (event.xfocus.window == socketWindow && plugFocused && event.xfocus.detail != NotifyInferior
                && event.xfocus.detail != NotifyPointer)
            {
                plugFocused = false;
                focusWhenButtonsAreUp = false;
                if (plugWindow != 0)
                    sendXEmbed (plugWindow, xembedFocusOut);
            }
            break;

        case KeyPress:
        case KeyRelease:
            if (event.xkey.window == socketWindow)
                passKeyOn (event);
            break;

        case ClientMessage:
            if (event.xclient.window == socketWindow && event.xclient.message_type == xembedAtom
                && event.xclient.format == 32)
                handleXEmbedMessage (event.xclient.data.l[1]);
            break;

        default:
            break;
    }
}

void PlugSocket::passKeyOn (const _XEvent& event)
{
    // While the page holds the keyboard, keys reach our window when the pointer is outside the
    // page: the page gets them. Otherwise they are keys the page passed back (the pointer was
    // over it): the window that holds the editor gets them.
    const auto target = plugFocused ? plugWindow : findHolderWindow();
    if (target == 0)
        return;

    XEvent key = event;
    key.xkey.window = target;
    key.xkey.subwindow = 0;
    x->sendEvent (display, target, False, event.type == KeyPress ? KeyPressMask : KeyReleaseMask, &key);
}

void PlugSocket::handleXEmbedMessage (long opcode)
{
    switch (opcode)
    {
        // From JUCE, our embedder: pass on to the plug.
        case xembedWindowActivate:
        case xembedWindowDeactivate:
            embedderActive = opcode == xembedWindowActivate;
            if (plugWindow != 0)
                sendXEmbed (plugWindow, opcode);
            break;
        case xembedModalityOn:
        case xembedModalityOff:
            if (plugWindow != 0)
                sendXEmbed (plugWindow, opcode);
            break;

        // From the plug: it wants the keyboard (a click in the page), or tabs out of its last
        // (first) control, which hands the keyboard back.
        case xembedRequestFocus:
            if (plugWindow != 0)
                focusPlug();
            break;
        case xembedFocusNext:
        case xembedFocusPrev:
            if (plugFocused)
                giveFocusToHost();
            break;

        default:
            break;
    }
}

void PlugSocket::sendXEmbed (XWindow target, long opcode, long detail, long data1, long data2)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = xembedAtom;
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = opcode;
    event.xclient.data.l[2] = detail;
    event.xclient.data.l[3] = data1;
    event.xclient.data.l[4] = data2;
    x->sendEvent (display, target, False, NoEventMask, &event);
}

void PlugSocket::resizePlug()
{
    if (plugWindow != 0)
        x->moveResizeWindow (display, plugWindow, 0, 0, (unsigned) socketWidth, (unsigned) socketHeight);
}

void PlugSocket::updatePlugMapping()
{
    if (plugWindow == 0)
        return;

    Atom type = 0;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    bool mapped = true; // a plug without the property leaves it to us

    if (x->getWindowProperty (display, plugWindow, xembedInfoAtom, 0, 2, False, xembedInfoAtom, &type, &format, &items,
                              &remaining, &data)
            == Success
        && data != nullptr)
    {
        if (format == 32 && items >= 2)
            mapped = (reinterpret_cast<const long*> (data)[1] & xembedMappedFlag) != 0;
        x->free (data);
    }

    if (mapped)
        x->mapWindow (display, plugWindow);
    else
        x->unmapWindow (display, plugWindow);
}

void PlugSocket::focusPlug()
{
    // The plug is told at once that it has the keyboard. The X focus goes to our window, not
    // into the plug: keys then reach the plug directly while the pointer is over it (and through
    // us otherwise), and the plug sees no focus change of its own. It moves only once no mouse
    // button is held, because a window that newly gets the focus may hand it on (JUCE's does),
    // which the page takes for losing focus in the middle of a click or drag.
    sendXEmbed (plugWindow, xembedWindowActivate);
    sendXEmbed (plugWindow, xembedFocusIn, xembedFocusCurrent);
    plugFocused = true;
    focusWhenButtonsAreUp = true;
    moveFocusWhenButtonsAreUp();
}

void PlugSocket::moveFocusWhenButtonsAreUp()
{
    if (!focusWhenButtonsAreUp || !plugFocused || plugWindow == 0)
    {
        focusWhenButtonsAreUp = false;
        stopTimer();
        return;
    }

    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    x->queryPointer (display, socketWindow, &root, &child, &rootX, &rootY, &winX, &winY, &mask);
    if ((mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask)) != 0)
    {
        startTimer (15);
        return;
    }

    focusWhenButtonsAreUp = false;
    stopTimer();
    x->setInputFocus (display, socketWindow, RevertToParent, CurrentTime);
}

void PlugSocket::timerCallback()
{
    {
        xlib::ErrorTrap trap (display);
        moveFocusWhenButtonsAreUp();
    }
    readXEvents();
}

void PlugSocket::giveFocusToHost()
{
    plugFocused = false;
    focusWhenButtonsAreUp = false;
    stopTimer();
    if (plugWindow != 0)
        sendXEmbed (plugWindow, xembedFocusOut);
    if (const auto holder = findHolderWindow(); holder != 0)
        x->setInputFocus (display, holder, RevertToParent, CurrentTime);
}

PlugSocket::XWindow PlugSocket::findHolderWindow()
{
    // A window manager frames the windows it manages in windows of its own, and treats a focus
    // that lands on one of its frames as lost (openbox then takes the keyboard to a window of its
    // own, where no client gets keys). The window it manages carries WM_STATE; without a window
    // manager no window does, and the holder is the one right under the root.
    const auto wmState = x->internAtom (display, "WM_STATE", False);
    Window root = 0, parent = 0, topLevel = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    for (Window w = socketWindow;;)
    {
        if (x->queryTree (display, w, &root, &parent, &children, &count) == 0)
            return 0;
        if (children != nullptr)
            x->free (children);
        if (parent == 0 || parent == root)
            return topLevel;
        w = topLevel = parent;
        if (hasProperty (w, wmState))
            return w;
    }
}

bool PlugSocket::holderHasFocus()
{
    const auto holder = findHolderWindow();
    Window focus = 0;
    int revert = 0;
    x->getInputFocus (display, &focus, &revert);
    if (holder == 0 || focus == None || focus == PointerRoot)
        return false;

    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    for (Window w = focus; w != 0 && w != root; w = parent)
    {
        if (w == holder)
            return true;
        if (x->queryTree (display, w, &root, &parent, &children, &count) == 0)
            return false;
        if (children != nullptr)
            x->free (children);
    }
    return false;
}

bool PlugSocket::hasProperty (XWindow window, XAtom property)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    const bool found = x->getWindowProperty (display, window, property, 0, 0, False, AnyPropertyType, &type, &format,
                                             &items, &remaining, &data)
                           == Success
                       && type != None;
    if (data != nullptr)
        x->free (data);
    return found;
}
} // namespace nimbravesk::webview::linuxengine
