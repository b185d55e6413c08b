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

// X errors are reported to one handler per process (Xlib's), which a host owns: GTK's ends the
// whole process on any error. While a trap or a shield lives, errors on its display are absorbed
// by a handler of ours; errors on every other connection still reach the handler that was there
// before. A trap puts ours on top for its span and then puts back what it found. A shield's
// handler stays while any shield lives and comes off when the last one ends, unless something was
// installed over it meanwhile: that one stays, and ours then passes everything on. Traps and
// shields are made and ended on the message thread; the handlers may run on any thread.

// While it lives, X errors on `display` are absorbed (a window of the web-view process may vanish
// at any moment). It syncs `display` before it ends, so no error of ours is left to arrive later.
class ErrorTrap
{
public:
    explicit ErrorTrap (Display* display);
    ~ErrorTrap();

private:
    Display* display;

    ErrorTrap (const ErrorTrap&) = delete;
    ErrorTrap& operator= (const ErrorTrap&) = delete;
};

// For as long as an editor lives: X errors on `display` are absorbed, as a trap does, without
// syncing at either end. JUCE's own focus handling asks the X server about windows that another
// client (the host) may destroy at any moment, which it does when its window closes.
class ErrorShield
{
public:
    explicit ErrorShield (Display* display);
    ~ErrorShield();

private:
    Display* display;

    ErrorShield (const ErrorShield&) = delete;
    ErrorShield& operator= (const ErrorShield&) = delete;
};

// True while errors on `display` are absorbed (by a trap or a shield).
bool absorbsErrorsOn (Display* display);
} // namespace nimbravesk::webview::xlib
