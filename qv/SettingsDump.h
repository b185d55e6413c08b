#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace qv
{
// A plain-text listing of what the user changed in one processor: every parameter away from
// its default (value in its own units, and as the parameter writes it), then whatever else
// the saved state carries. Message thread; reads only through juce::AudioProcessor. Ends with
// exactly one "\n".
juce::String buildSettingsDump (juce::AudioProcessor& processor);

namespace settings_copy_detail
{
// The parameter's text for a normalised value, with its unit label unless the text already
// ends with it ("1000 Hz").
juce::String readout (const juce::AudioProcessorParameter& parameter, float normalisedValue);

// The text in double quotes with backslash, quote, CR, LF and tab escaped; texts of more
// than 65,536 characters become a placeholder saying how long they are.
juce::String quoted (const juce::String& text);

// Appends the lines of one saved-state element and its descendants ("  path: a=\"v\" ..."),
// skipping PARAM elements (in any letter case) and everything under them.
void otherState (const juce::XmlElement& element, const juce::String& path, juce::StringArray& out);

// The shortest "%.*g" text (precision 1 to 8, else 9) that reads back as the same float;
// "-0" becomes "0".
juce::String number (float value);
} // namespace settings_copy_detail
} // namespace qv
