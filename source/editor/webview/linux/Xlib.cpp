/*
 * Fills a table of Xlib function pointers from libX11 on first use and keeps it for the life of
 * the process. ErrorTrap works through that table: the outermost trap swaps in one shared error
 * handler, each trap lists its display, and the handler drops errors of listed displays and passes
 * the rest on. The trap state is plain globals without a lock.
 */
#include "editor/webview/linux/Xlib.h"

#include <dlfcn.h>

namespace nimbravesk::webview::xlib
{
namespace
{
template <typename Fn>
bool load (void* library, Fn& function, const char* name)
{
    function = reinterpret_cast<Fn> (::dlsym (library, name));
    return function != nullptr;
}

Functions* loadFunctions()
{
    void* library = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr)
        library = ::dlopen ("libX11.so", RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr)
        return nullptr;

    // The && chain stops at the first missing symbol and null is returned, so a caller sees a full
    // table or none.
    static Functions f;
    const bool complete =
        load (library, f.openDisplay, "XOpenDisplay") && load (library, f.closeDisplay, "XCloseDisplay")
        && load (library, f.connectionNumber, "XConnectionNumber")
        && load (library, f.defaultRootWindow, "XDefaultRootWindow") && load (library, f.createWindow, "XCreateWindow")
        && load (library, f.destroyWindow, "XDestroyWindow") && load (library, f.mapWindow, "XMapWindow")
        && load (library, f.unmapWindow, "XUnmapWindow") && load (library, f.moveResizeWindow, "XMoveResizeWindow")
        && load (library, f.selectInput, "XSelectInput") && load (library, f.sendEvent, "XSendEvent")
        && load (library, f.sync, "XSync") && load (library, f.pending, "XPending")
        && load (library, f.nextEvent, "XNextEvent") && load (library, f.internAtom, "XInternAtom")
        && load (library, f.getWindowProperty, "XGetWindowProperty")
        && load (library, f.changeProperty, "XChangeProperty") && load (library, f.free, "XFree")
        && load (library, f.setErrorHandler, "XSetErrorHandler") && load (library, f.setInputFocus, "XSetInputFocus")
        && load (library, f.getInputFocus, "XGetInputFocus")
        && load (library, f.getWindowAttributes, "XGetWindowAttributes") && load (library, f.queryTree, "XQueryTree")
        && load (library, f.queryPointer, "XQueryPointer");
    return complete ? &f : nullptr; // the library stays loaded for the process's life
}

// The innermost trap; errors of its display are dropped.
ErrorTrap* activeTrap = nullptr;
XErrorHandler handlerBeforeTraps = nullptr;
// Null marks a free slot. Nested traps on one display take a slot each, so the inner one's end
// leaves the display listed.
Display* trappedDisplays[8] = {};

int trapHandler (Display* display, XErrorEvent* event)
{
    for (auto* trapped : trappedDisplays)
        if (trapped == display)
            return 0;
    return handlerBeforeTraps != nullptr ? handlerBeforeTraps (display, event) : 0;
}
} // namespace

const Functions* get()
{
    // Loaded once, on the first call; a failure is kept too, and later calls return null without
    // another try.
    static const Functions* functions = loadFunctions();
    return functions;
}

ErrorTrap::ErrorTrap (Display* displayIn)
    : display (displayIn)
    , outer (activeTrap)
{
    const auto* x = get();
    if (x == nullptr || display == nullptr)
        return;

    // Only the outermost trap installs the handler. A nested one would save trapHandler as its own
    // predecessor, and an error of an unlisted display would then recurse without end.
    if (outer == nullptr)
        handlerBeforeTraps = x->setErrorHandler (trapHandler);

    for (auto*& slot : trappedDisplays)
        if (slot == nullptr)
        {
            slot = display;
            break;
        }
    activeTrap = this;
}

ErrorTrap::~ErrorTrap()
{
    const auto* x = get();
    if (x == nullptr || display == nullptr)
        return;

    // Xlib reports errors late. The round trip brings in those of earlier requests while the
    // display is still listed; False leaves queued events in place.
    x->sync (display, False);

    for (auto*& slot : trappedDisplays)
        if (slot == display)
        {
            slot = nullptr;
            break;
        }

    // Restoring `outer` relies on traps ending in reverse order of their creation, as scoped
    // objects do.
    activeTrap = outer;
    if (outer == nullptr)
    {
        x->setErrorHandler (handlerBeforeTraps);
        handlerBeforeTraps = nullptr;
    }
}
} // namespace nimbravesk::webview::xlib
