/*
 * Ties the web view to a shared Self record: the constructor stores this browser's address there
 * and the destructor clears it, so code holding the record can test owner before using it.
 */
#include "qv/SafeWebBrowser.h"

namespace qv
{
SafeWebBrowser::SafeWebBrowser (const Options& browserOptions, std::shared_ptr<Self> selfIn)
    : nimbravesk::webview::WebBrowserComponent (browserOptions), self (selfIn != nullptr ? std::move (selfIn) : std::make_shared<Self>())
{
    self->owner = this;
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
}

SafeWebBrowser::~SafeWebBrowser()
{
    self->owner = nullptr;
}

bool SafeWebBrowser::keyPressed (const juce::KeyPress& key)
{
    // Escape with a modifier, such as Shift, returns false.
    return key.getKeyCode() == juce::KeyPress::escapeKey && ! key.getModifiers().isAnyModifierKeyDown();
}

SafeWebBrowser::Options SafeWebBrowser::withMirelTarnDefaults (const Options& options, std::shared_ptr<Self>)
{
    return options;
}
} // namespace qv
