#include "webview/WebControlParameterIndexReceiver.h"

#include "webview/PageNumbers.h"

#include <cmath>

namespace nimbravesk::webview
{
int WebControlParameterIndexReceiver::indexFromPage (const juce::var& value)
{
    // The page sends -1 as a number and an index as the attribute's text ("6"). Numbers and
    // texts are checked before they become an int: a cast of one out of int's range (7.2e10,
    // NaN, infinity) is undefined. Anything out of range means no control.
    double number = 0.0;
    if (value.isString())
        number = numberFromText (value.toString());
    else if (value.isInt() || value.isInt64() || value.isDouble())
        number = (double) value;
    else
        return (int) value; // booleans, null, objects: the framework's own conversion is defined

    if (! std::isfinite (number) || number <= -2.0 || number >= 2147483648.0)
        return -1;
    return juce::jmax (-1, (int) number);
}

Options WebControlParameterIndexReceiver::buildOptions (const Options& initialOptions)
{
    return initialOptions.withEventListener ("__juce__controlParameterIndexChanged",
                                             [this] (const juce::var& index) { controlParameterIndex = indexFromPage (index); });
}
} // namespace nimbravesk::webview
