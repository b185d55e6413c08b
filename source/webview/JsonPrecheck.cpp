#include "webview/JsonPrecheck.h"

namespace nimbravesk::webview
{
namespace
{
// Calls `visit (c)` for every byte outside strings and for each string's opening quote. The
// structural characters and digits are ASCII, so the UTF-8 bytes can be read one by one. Stops
// when `visit` returns true; returns that.
template <typename Visit>
bool anyOutsideStrings (const juce::String& json, Visit&& visit)
{
    bool inString = false;
    bool escaped = false;
    for (const char* p = json.toRawUTF8(); *p != 0; ++p)
    {
        const char c = *p;
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        inString = c == '"'; // the opening quote is visited: it ends a number
        if (visit (c))
            return true;
    }
    return false;
}
} // namespace

bool jsonNestsDeeperThan (const juce::String& json, int limit)
{
    int depth = 0;
    return anyOutsideStrings (json,
                              [&] (char c)
                              {
                                  if (c == '[' || c == '{')
                                      return ++depth > limit;
                                  if ((c == ']' || c == '}') && depth > 0)
                                      --depth;
                                  return false;
                              });
}

bool jsonHasNumberTooLongToParse (const juce::String& json)
{
    constexpr int kMaxIntegerDigits = 18, kMaxExponentDigits = 9;

    // Where in a number the next digit falls; any character that cannot be part of a number ends it.
    enum class Part
    {
        none,
        integer,
        fraction,
        exponent
    } part = Part::none;
    int digits = 0;
    return anyOutsideStrings (json,
                              [&] (char c)
                              {
                                  if (c >= '0' && c <= '9')
                                  {
                                      if (part == Part::none)
                                          part = Part::integer, digits = 0;
                                      ++digits;
                                      return (part == Part::integer && digits > kMaxIntegerDigits)
                                             || (part == Part::exponent && digits > kMaxExponentDigits);
                                  }
                                  if (part != Part::none && c == '.')
                                      part = Part::fraction;
                                  else if (part != Part::none && (c == 'e' || c == 'E'))
                                      part = Part::exponent, digits = 0;
                                  else if (!(part == Part::exponent && (c == '+' || c == '-')))
                                      part = Part::none;
                                  return false;
                              });
}
} // namespace nimbravesk::webview
