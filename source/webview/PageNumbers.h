#pragma once

#include <juce_core/juce_core.h>

namespace nimbravesk::webview
{
// A value from the page as a double, as JUCE's var conversion reads it: numbers and booleans as
// they are, a text by its leading number (after white space and a sign; "nan" and "inf" too) or 0
// when it has none, anything else 0. JUCE's own reading of a text overflows a signed int on an
// exponent of ten digits or more (undefined behaviour, and a page's text may hold anything), so a
// text is read here instead; the result is the same number, or infinity or 0 where the text's
// number lies beyond a double's range.
double pageNumber (const juce::var& value);

// The leading number of a text, read as pageNumber reads a text.
double numberFromText (const juce::String& text);
} // namespace nimbravesk::webview
