#pragma once

#include "webview/WebViewOptions.h"

namespace nimbravesk::webview
{
// Keeps the parameter index that the page reports for the control under the mouse
// ("__juce__controlParameterIndexChanged"; -1 = none). Must outlive the browser.
class WebControlParameterIndexReceiver : public OptionsBuilder<Options>
{
public:
    int getControlParameterIndex() const { return controlParameterIndex; }

    Options buildOptions (const Options& initialOptions) override;

    // The index a page value stands for: truncated toward zero; -1 for anything below -1 or
    // beyond int's range, NaN and infinities included.
    static int indexFromPage (const juce::var& value);

private:
    int controlParameterIndex = -1;
};
} // namespace nimbravesk::webview
