#include "editor/webview/WebControlParameterIndexReceiver.h"

namespace nimbravesk::webview
{
Options WebControlParameterIndexReceiver::buildOptions (const Options& initialOptions)
{
    // The page sends -1 as a number and an index as the attribute's text ("6").
    return initialOptions.withEventListener ("__juce__controlParameterIndexChanged",
                                             [this] (const juce::var& index) { controlParameterIndex = (int) index; });
}
} // namespace nimbravesk::webview
