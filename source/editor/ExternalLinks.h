#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Which addresses the page may open in the system browser, and the opening itself.
namespace nimbravesk::links
{
// True when the address begins, byte for byte, with the maker's home page over https, bare or
// with the "www." label (the build's two accepted prefixes).
bool isAcceptedExternalUrl (const juce::String& url);

// Opens the address in the user's default browser (or hands it to the installed opener). On
// Linux the desktop's opener (xdg-open, else x-www-browser, found on the PATH) gets the address
// as its one argument, with no shell in between, and is reaped; elsewhere JUCE opens it.
void openInDefaultBrowser (const juce::String& url);

// Replaces the opening step (null restores the browser); for tests. Message thread.
void setUrlOpener (std::function<void (const juce::String&)> opener);
} // namespace nimbravesk::links
