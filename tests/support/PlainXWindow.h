#pragma once

#include "webview/linux/Xlib.h"

// A plain top-level window of a small X client of the test's own, as a host's window.
namespace testsupport
{
inline unsigned long makePlainXWindow (const nimbravesk::webview::xlib::Functions& x, Display* display, unsigned width,
                                       unsigned height)
{
    XSetWindowAttributes attributes{};
    return x.createWindow (display, x.defaultRootWindow (display), 0, 0, width, height, 0, CopyFromParent, InputOutput,
                           nullptr, 0, &attributes);
}
} // namespace testsupport
