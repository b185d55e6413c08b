#pragma once

#include "webview/WebBrowserComponent.h"

#include <memory>

namespace qv
{
// The editor's web view. It never takes the keyboard by itself (no focus on click, no focus
// wanted), and it uses up a bare Escape so that the key never travels on to the editor or the
// host; every other key goes on as usual.
class SafeWebBrowser : public nimbravesk::webview::WebBrowserComponent
{
public:
    // Lets code that outlives a call find the browser again; `owner` is null once it is gone.
    struct Self
    {
        SafeWebBrowser* owner = nullptr;
    };

    SafeWebBrowser (const Options& browserOptions, std::shared_ptr<Self> self);
    ~SafeWebBrowser() override;

    bool keyPressed (const juce::KeyPress& key) override;

    // The maker's option step the editor's options pass through; here it changes nothing.
    static Options withMirelTarnDefaults (const Options& options, std::shared_ptr<Self> self);

    const std::shared_ptr<Self>& getSelf() const { return self; }

private:
    std::shared_ptr<Self> self;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SafeWebBrowser)
};
} // namespace qv
