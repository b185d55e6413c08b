#include "processor/SafeStateText.h"

#include "processor/StrictUtf8.h"

#include <cstring>

namespace nimbravesk
{
namespace
{
bool startsWith (const char* text, std::size_t length, std::size_t at, const char* prefix) noexcept
{
    const auto prefixLength = std::strlen (prefix);
    return length - at >= prefixLength && std::memcmp (text + at, prefix, prefixLength) == 0;
}

bool startsWithIgnoringCase (const char* text, std::size_t length, std::size_t at, const char* prefix) noexcept
{
    const auto prefixLength = std::strlen (prefix);
    if (length - at < prefixLength)
        return false;
    for (std::size_t k = 0; k < prefixLength; ++k)
    {
        auto c = text[at + k];
        if (c >= 'a' && c <= 'z')
            c = (char) (c - 'a' + 'A');
        if (c != prefix[k])
            return false;
    }
    return true;
}

// Index just past the first occurrence of `terminator` at or after `from`, or `length`.
std::size_t skipPast (const char* text, std::size_t length, std::size_t from, const char* terminator) noexcept
{
    for (auto i = from; i < length; ++i)
        if (startsWith (text, length, i, terminator))
            return i + std::strlen (terminator);
    return length;
}

// Deepest element nesting, counted the way the framework's reader opens and closes elements:
// "<name" opens, "</...>" and a start tag's "/>" close; quoted attribute values, comments,
// CDATA sections and processing instructions open nothing. Stops counting above `limit`.
int nestingDepth (const char* text, std::size_t length, int limit) noexcept
{
    int depth = 0, deepest = 0;
    std::size_t i = 0;
    while (i < length && deepest <= limit)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }

        if (startsWith (text, length, i, "</"))
        {
            depth = depth > 0 ? depth - 1 : 0;
            i = skipPast (text, length, i, ">");
        }
        else if (startsWith (text, length, i, "<!--"))
            i = skipPast (text, length, i + 4, "-->");
        else if (startsWith (text, length, i, "<![CDATA["))
            i = skipPast (text, length, i + 9, "]]>");
        else if (startsWith (text, length, i, "<?"))
            i = skipPast (text, length, i + 2, "?>");
        else if (startsWith (text, length, i, "<!"))
            i = skipPast (text, length, i + 2, ">");
        else
        {
            deepest = depth + 1 > deepest ? depth + 1 : deepest;
            ++depth;
            // The rest of the start tag: quoted values may hold anything.
            for (++i; i < length; ++i)
            {
                const char c = text[i];
                if (c == '"' || c == '\'')
                {
                    const char quote[2] = { c, 0 };
                    i = skipPast (text, length, i + 1, quote) - 1;
                }
                else if (c == '>')
                {
                    ++i;
                    break;
                }
                else if (c == '/' && i + 1 < length && text[i + 1] == '>')
                {
                    --depth;
                    i += 2;
                    break;
                }
            }
        }
    }
    return deepest;
}
} // namespace

bool isSafeStateText (const char* text, std::size_t numBytes) noexcept
{
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, numBytes));
    const auto length = zero != nullptr ? (std::size_t) (zero - text) : numBytes;
    if (!isStrictUtf8 (text, length))
        return false;

    // The XML declaration is the one processing instruction allowed, and only at the start: the
    // reader loops for ever on one inside an element that is followed by text.
    std::size_t declaration = 0;
    while (declaration < length
           && (text[declaration] == ' ' || text[declaration] == '\t' || text[declaration] == '\r'
               || text[declaration] == '\n'))
        ++declaration;
    if (!startsWith (text, length, declaration, "<?xml"))
        declaration = length;

    for (std::size_t i = 0; i < length; ++i)
    {
        if (text[i] != '<')
            continue;
        if (startsWithIgnoringCase (text, length, i, "<!DOCTYPE"))
            return false;
        if (startsWith (text, length, i, "<?") && i != declaration)
            return false;
    }

    return nestingDepth (text, length, kMaxStateNesting) <= kMaxStateNesting;
}
} // namespace nimbravesk
