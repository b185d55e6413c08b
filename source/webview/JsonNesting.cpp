#include "webview/JsonNesting.h"

namespace nimbravesk::webview
{
bool jsonNestsDeeperThan (const juce::String& json, int limit)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;

    // The structural characters are ASCII, so the UTF-8 bytes can be read one by one.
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

        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > limit)
                return true;
        }
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return false;
}
} // namespace nimbravesk::webview
