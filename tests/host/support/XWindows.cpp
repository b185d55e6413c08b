/*
 * Looks up X windows and resizes them, with one private Xlib connection per public call and
 * nothing kept between calls. The unnamed helpers each wrap a single request and turn its failure
 * into an empty list, 0 or false. The public functions combine them, going down the tree through
 * childrenOf or up it through parentOf, and return empty or do nothing when the display cannot be
 * opened.
 */
#include "XWindows.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace xwindows
{
namespace
{
// One short-lived connection per question, with errors (a window gone meanwhile) ignored.
struct Connection
{
    Connection()
        : display (::XOpenDisplay (nullptr))
    {
        // Xlib has one error handler per process, not per connection, so the old one is kept for
        // the destructor. The default handler would end the process on an error such as BadWindow.
        previousHandler = ::XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    }

    ~Connection()
    {
        // XSync waits for the server to handle buffered requests such as XResizeWindow, so their
        // errors arrive while the silent handler is still installed.
        if (display != nullptr)
        {
            ::XSync (display, False);
            ::XCloseDisplay (display);
        }
        ::XSetErrorHandler (previousHandler);
    }

    Display* display;
    XErrorHandler previousHandler;
};

std::vector<Window> childrenOf (Display* display, Window window)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> result;
    if (::XQueryTree (display, window, &root, &parent, &children, &count) != 0 && children != nullptr)
    {
        result.assign (children, children + count);
        ::XFree (children);
    }
    return result;
}

Window parentOf (Display* display, Window window)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (::XQueryTree (display, window, &root, &parent, &children, &count) == 0)
        return 0;
    if (children != nullptr)
        ::XFree (children);
    return parent;
}

bool isMapped (Display* display, Window window)
{
    XWindowAttributes attributes{};
    // IsViewable also requires every ancestor to be mapped, so a mapped window inside an unmapped
    // parent counts as not mapped.
    return ::XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

bool hasName (Display* display, Window window, const char* name)
{
    char* windowName = nullptr;
    const bool same = ::XFetchName (display, window, &windowName) != 0 && windowName != nullptr
                      && std::strcmp (windowName, name) == 0;
    if (windowName != nullptr)
        ::XFree (windowName);
    return same;
}
} // namespace

juce::Rectangle<int> screenBounds (Id window)
{
    Connection x;
    if (x.display == nullptr || !isMapped (x.display, window))
        return {};

    XWindowAttributes attributes{};
    int screenX = 0, screenY = 0;
    Window child = 0;
    // The attributes give a position relative to the parent, so the window's own origin (0, 0) is
    // translated to the root window instead.
    if (::XGetWindowAttributes (x.display, window, &attributes) == 0
        || !::XTranslateCoordinates (x.display, window, DefaultRootWindow (x.display), 0, 0, &screenX, &screenY,
                                     &child))
        return {};
    return { screenX, screenY, attributes.width, attributes.height };
}

std::vector<Id> findByName (Id window, const char* name)
{
    Connection x;
    std::vector<Id> found;
    if (x.display == nullptr)
        return found;

    std::function<void (Window)> visit = [&] (Window w)
    {
        for (const auto child : childrenOf (x.display, w))
        {
            if (isMapped (x.display, child) && hasName (x.display, child, name))
                found.push_back (child);
            visit (child);
        }
    };
    visit (window);
    return found;
}

std::vector<Id> pathDown (Id ancestor, Id descendant)
{
    Connection x;
    std::vector<Id> path;
    if (x.display == nullptr)
        return path;

    // Climbing needs no search, as a window has one parent. The root's parent is 0, which ends the
    // loop when `ancestor` was never met.
    for (Window w = descendant; w != 0; w = parentOf (x.display, w))
    {
        path.push_back (w);
        if (w == ancestor)
        {
            std::reverse (path.begin(), path.end());
            return path;
        }
    }
    return {};
}

void resize (Id window, int width, int height)
{
    Connection x;
    if (x.display != nullptr)
        ::XResizeWindow (x.display, window, (unsigned) width, (unsigned) height);
}
} // namespace xwindows
