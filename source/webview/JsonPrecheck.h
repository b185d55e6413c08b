#pragma once

#include <juce_core/juce_core.h>

// Questions asked of untrusted JSON text before juce::JSON::parse sees it, each in one pass
// without recursion, so any length is safe to ask about. Nothing inside strings counts.
namespace nimbravesk::webview
{
// True when the text opens more than `limit` arrays and objects inside one another:
// juce::JSON::parse recurses once per level without a limit.
bool jsonNestsDeeperThan (const juce::String& json, int limit);

// True when a number has more digits than juce::JSON::parse can read without overflowing a
// signed integer (undefined behaviour): more than 18 in its integer part, which it accumulates in
// 64 bits, or more than 9 in its exponent, which it accumulates in an int. The digits after a
// point are read without overflow.
bool jsonHasNumberTooLongToParse (const juce::String& json);
} // namespace nimbravesk::webview
