#include "webview/linux/Xlib.h"

#include <atomic>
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

// Displays whose errors are absorbed, each with the number of traps and shields that name it.
// Written on the message thread only; the handlers read them from whichever thread hit the error.
constexpr int kMaxDisplays = 16;
std::atomic<Display*> absorbedDisplays[kMaxDisplays] = {};
int absorbCounts[kMaxDisplays] = {};

bool isAbsorbed (Display* display)
{
    if (display != nullptr)
        for (const auto& absorbed : absorbedDisplays)
            if (absorbed.load (std::memory_order_acquire) == display)
                return true;
    return false;
}

void addDisplay (Display* display)
{
    int freeSlot = -1;
    for (int i = 0; i < kMaxDisplays; ++i)
    {
        if (absorbedDisplays[i].load() == display)
        {
            ++absorbCounts[i];
            return;
        }
        if (freeSlot < 0 && absorbedDisplays[i].load() == nullptr)
            freeSlot = i;
    }
    if (freeSlot >= 0)
    {
        absorbCounts[freeSlot] = 1;
        absorbedDisplays[freeSlot].store (display, std::memory_order_release);
    }
}

void removeDisplay (Display* display)
{
    for (int i = 0; i < kMaxDisplays; ++i)
        if (absorbedDisplays[i].load() == display)
        {
            if (--absorbCounts[i] == 0)
                absorbedDisplays[i].store (nullptr, std::memory_order_release);
            return;
        }
}

// Traps: the outermost one puts our handler on top for its span and then puts back what was
// there, whatever a host installed in the meantime between two traps.
int liveTraps = 0;
std::atomic<XErrorHandler> handlerBeforeTraps{ nullptr };

int trapHandler (Display* display, XErrorEvent* event)
{
    if (isAbsorbed (display))
        return 0;
    const auto previous = handlerBeforeTraps.load (std::memory_order_acquire);
    return previous != nullptr ? previous (display, event) : 0;
}

// Shields: one handler installed while any shield lives. A handler that a host installs over it
// stays (it comes off only while on top); as long as it has not come off, it is taken to be still
// reachable through the host's (a chaining handler passes errors on to it) and is not installed
// again, so that no chain of handlers can come round to itself.
int liveShields = 0;
bool shieldHandlerInChain = false;
std::atomic<XErrorHandler> handlerBeforeShields{ nullptr };

int shieldHandler (Display* display, XErrorEvent* event)
{
    if (isAbsorbed (display))
        return 0;
    const auto previous = handlerBeforeShields.load (std::memory_order_acquire);
    return previous != nullptr ? previous (display, event) : 0;
}
} // namespace

bool absorbsErrorsOn (Display* display)
{
    for (const auto& absorbed : absorbedDisplays)
        if (display != nullptr && absorbed.load() == display)
            return true;
    return false;
}

const Functions* get()
{
    static const Functions* functions = loadFunctions();
    return functions;
}

ErrorTrap::ErrorTrap (Display* displayIn)
    : display (displayIn)
{
    const auto* x = get();
    if (x == nullptr || display == nullptr)
        return;

    addDisplay (display);
    if (liveTraps++ == 0)
        handlerBeforeTraps.store (x->setErrorHandler (trapHandler), std::memory_order_release);
}

ErrorTrap::~ErrorTrap()
{
    const auto* x = get();
    if (x == nullptr || display == nullptr)
        return;

    x->sync (display, False);
    removeDisplay (display);
    if (--liveTraps == 0)
        x->setErrorHandler (handlerBeforeTraps.load());
}

ErrorShield::ErrorShield (Display* displayIn)
    : display (displayIn)
{
    const auto* x = get();
    if (x == nullptr || display == nullptr)
        return;

    addDisplay (display);
    if (liveShields++ == 0 && !shieldHandlerInChain)
    {
        const auto before = x->setErrorHandler (shieldHandler);
        if (before != shieldHandler) // put back on top by whoever had replaced it: keep what it passes to
            handlerBeforeShields.store (before, std::memory_order_release);
        shieldHandlerInChain = true;
    }
}

ErrorShield::~ErrorShield()
{
    const auto* x = get();
    if (x == nullptr || display == nullptr)
        return;

    removeDisplay (display);
    if (--liveShields == 0)
    {
        const auto current = x->setErrorHandler (handlerBeforeShields.load());
        if (current == shieldHandler)
            shieldHandlerInChain = false;
        else
            x->setErrorHandler (current); // installed over ours: it stays, and ours passes all on
    }
}
} // namespace nimbravesk::webview::xlib
