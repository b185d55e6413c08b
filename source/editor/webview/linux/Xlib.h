#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

// The few Xlib calls the web view's embedding needs, loaded from libX11 at run time as JUCE
// loads its own, so the plug-in links no X library and loads (for a scan) without one.
namespace nimbravesk::webview::xlib
{
struct Functions
{
    decltype (&::XOpenDisplay) openDisplay = nullptr;
    decltype (&::XCloseDisplay) closeDisplay = nullptr;
    decltype (&::XConnectionNumber) connectionNumber = nullptr;
    decltype (&::XDefaultRootWindow) defaultRootWindow = nullptr;
    decltype (&::XCreateWindow) createWindow = nullptr;
    decltype (&::XDestroyWindow) destroyWindow = nullptr;
    decltype (&::XMapWindow) mapWindow = nullptr;
    decltype (&::XUnmapWindow) unmapWindow = nullptr;
    decltype (&::XMoveResizeWindow) moveResizeWindow = nullptr;
    decltype (&::XSelectInput) selectInput = nullptr;
    decltype (&::XSendEvent) sendEvent = nullptr;
    decltype (&::XSync) sync = nullptr;
    decltype (&::XPending) pending = nullptr;
    decltype (&::XNextEvent) nextEvent = nullptr;
    decltype (&::XInternAtom) internAtom = nullptr;
    decltype (&::XGetWindowProperty) getWindowProperty = nullptr;
    decltype (&::XChangeProperty) changeProperty = nullptr;
    decltype (&::XFree) free = nullptr;
    decltype (&::XSetErrorHandler) setErrorHandler = nullptr;
    decltype (&::XSetInputFocus) setInputFocus = nullptr;
    decltype (&::XGetInputFocus) getInputFocus = nullptr;
    decltype (&::XGetWindowAttributes) getWindowAttributes = nullptr;
    decltype (&::XQueryTree) queryTree = nullptr;
    decltype (&::XQueryPointer) queryPointer = nullptr;
};

// The loaded functions, or null when libX11 cannot be loaded.
const Functions* get();

// While it lives, X errors on `display` are ignored (a window of the web-view process may vanish
// at any moment, and a host's X error handler may end the whole process on such an error);
// errors on any other connection still reach the handler that was installed before. It syncs
// `display` before it ends, so no error of ours is left to arrive later. Message thread only.
class ErrorTrap
{
public:
    explicit ErrorTrap (Display* display);
    ~ErrorTrap();

private:
    Display* display;
    ErrorTrap* outer;

    ErrorTrap (const ErrorTrap&) = delete;
    ErrorTrap& operator= (const ErrorTrap&) = delete;
};
} // namespace nimbravesk::webview::xlib
