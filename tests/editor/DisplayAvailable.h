#pragma once

#include "support/Waiting.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>

// Tests that open real windows need an X display (run the binary under xvfb-run); without one
// they are skipped rather than failed.
//
// A bare Xvfb has no window manager, so the window-manager atoms that JUCE looks up without
// creating are missing and JUCE's first window property change fails with BadAtom. A JUCE
// application installs an X error handler that ignores such errors; a test binary is no JUCE
// application, so it installs the same kind of handler here (Xlib is the one JUCE loaded).
inline void ignoreXErrorsLikeAJuceApplication()
{
    static const bool installed = []
    {
        using Handler = int (*) (void*, void*);
        using SetHandler = Handler (*) (Handler);
        if (void* xlib = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD))
            if (auto set = reinterpret_cast<SetHandler> (::dlsym (xlib, "XSetErrorHandler")))
                set ([] (void*, void*) { return 0; });
        return true;
    }();
    juce::ignoreUnused (installed);
}

inline bool displayAvailable()
{
    const bool available = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
    if (available)
        ignoreXErrorsLikeAJuceApplication();
    return available;
}

// Gives `component` (on screen) the keyboard. Other test processes share the X server and may
// take the input focus in between, so it asks again until it has it; true once the component has it.
inline bool grabKeyboardFocusOnScreen (juce::Component& component)
{
    return testsupport::pumpUntil (
        [&]
        {
            if (! component.hasKeyboardFocus (false))
            {
                if (auto* peer = component.getPeer())
                    peer->grabFocus();
                component.grabKeyboardFocus();
            }
            return component.hasKeyboardFocus (false);
        });
}

#define NIMBRA_REQUIRE_DISPLAY()                                  \
    if (! displayAvailable())                                     \
        GTEST_SKIP() << "needs a display: run under xvfb-run"
