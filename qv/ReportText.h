#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

// Small text rules of the problem report, kept apart so that each can be checked on its own.
namespace qv::report_text
{
// The report's identifier: the number (0..65535) as 4 upper-case hex digits, "-", and the
// local month and day of `when` ("000A-1215").
juce::String identifier (int number, const juce::Time& when);

// "Z" for no offset from UTC, otherwise "+05:30" / "-05:00" style.
juce::String utcOffset (int offsetSeconds);

// `path` with a leading `home` (compared without regard to case) replaced by "~".
juce::String withHomeAbbreviated (const juce::String& path, const juce::String& home);

// Fixed notation with one decimal, as a standard stream writes it (ties to even).
juce::String oneDecimal (double value);

// The index of the display that shows most of `window` (the later one on a tie, the last when
// none overlaps), or -1 without displays.
int windowDisplay (const juce::Array<juce::Rectangle<int>>& displayAreas, juce::Rectangle<int> window);

// The saved-state block: an intro line, "(n bytes)", and the zlib (level 9) stream of `state`
// in Base64 lines of 76 characters.
juce::StringArray savedStateLines (const juce::MemoryBlock& state);
} // namespace qv::report_text
