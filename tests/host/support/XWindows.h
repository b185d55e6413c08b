#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

// Reads and changes X windows of any client on the test's display, on a connection of its own.
// Requests about a window that has gone fail quietly (an empty answer). Xlib's macros clash with
// JUCE's names, so only XWindows.cpp includes it.
namespace xwindows
{
using Id = unsigned long;

// The window's area in root (screen) coordinates; empty when it is gone or not mapped.
juce::Rectangle<int> screenBounds (Id window);

// Mapped windows below `window`, depth first, whose name (WM_NAME) is `name`.
std::vector<Id> findByName (Id window, const char* name);

// The windows from `ancestor` down to `descendant`, both included; empty when not related.
std::vector<Id> pathDown (Id ancestor, Id descendant);

// Sets the window's size as a window manager or a host's own embedding would, behind its
// owner's back.
void resize (Id window, int width, int height);
} // namespace xwindows
