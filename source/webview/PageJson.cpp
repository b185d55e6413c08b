#include "webview/PageJson.h"

#include "webview/StrictUtf8.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace nimbravesk::webview
{
namespace
{
constexpr char32_t kReplacementCharacter = 0xfffd;

bool isJsonWhitespace (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit (char c) { return c >= '0' && c <= '9'; }

int hexValue (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void appendUtf8 (std::string& out, char32_t c)
{
    if (c < 0x80)
    {
        out.push_back ((char) c);
    }
    else if (c < 0x800)
    {
        out.push_back ((char) (0xc0 | (c >> 6)));
        out.push_back ((char) (0x80 | (c & 0x3f)));
    }
    else if (c < 0x10000)
    {
        out.push_back ((char) (0xe0 | (c >> 12)));
        out.push_back ((char) (0x80 | ((c >> 6) & 0x3f)));
        out.push_back ((char) (0x80 | (c & 0x3f)));
    }
    else
    {
        out.push_back ((char) (0xf0 | (c >> 18)));
        out.push_back ((char) (0x80 | ((c >> 12) & 0x3f)));
        out.push_back ((char) (0x80 | ((c >> 6) & 0x3f)));
        out.push_back ((char) (0x80 | (c & 0x3f)));
    }
}

class Parser
{
public:
    Parser (std::string_view json, const PageJsonLimits& limitsIn)
        : p (json.data())
        , end (json.data() + json.size())
        , limits (limitsIn)
    {
    }

    int getMembersRead() const { return members; }

    std::optional<juce::var> parse()
    {
        juce::var value;
        for (;;)
        {
            // A value, or the opening of a container whose first value comes next.
            skipWhitespace();
            bool opened = false;
            if (!readValue (value, opened))
                return std::nullopt;
            if (opened)
                continue;

            // Hand the value to its container; a container that ends with it is the next value up.
            for (;;)
            {
                if (open.empty())
                {
                    skipWhitespace();
                    if (p != end)
                        return std::nullopt;
                    return value;
                }

                auto& container = open.back();
                if (container.isObject)
                {
                    // A repeated name replaces the earlier value without JUCE comparing the two
                    // first: its comparison reads a text as a number with JUCE's own reading.
                    auto* object = container.value.getDynamicObject();
                    if (container.name.isNotEmpty())
                    {
                        const juce::Identifier name (container.name);
                        object->removeProperty (name);
                        object->setProperty (name, std::move (value));
                    }
                }
                else
                {
                    container.value.getArray()->add (std::move (value));
                }

                skipWhitespace();
                if (p == end)
                    return std::nullopt;
                const char c = *p++;
                if (c == ',')
                {
                    if (container.isObject && !readMemberName (container))
                        return std::nullopt;
                    break; // the next value of the same container
                }
                if (c != (container.isObject ? '}' : ']'))
                    return std::nullopt;

                value = std::move (container.value);
                open.pop_back();
            }
        }
    }

private:
    struct OpenContainer
    {
        juce::var value;
        bool isObject = false;
        juce::String name; // of the member whose value is read next
    };

    void skipWhitespace()
    {
        while (p != end && isJsonWhitespace (*p))
            ++p;
    }

    bool readValue (juce::var& value, bool& opened)
    {
        if (p == end || ++values > limits.maxValues)
            return false;

        switch (*p)
        {
            case '{':
            case '[':
                return openContainer (value, opened);
            case '"':
            {
                ++p;
                std::string_view read;
                if (!readString (read))
                    return false;
                value = juce::String::fromUTF8 (read.data(), (int) read.size());
                return true;
            }
            case 't':
                value = true;
                return readLiteral ("true");
            case 'f':
                value = false;
                return readLiteral ("false");
            case 'n':
                value = juce::var();
                return readLiteral ("null");
            default:
                return readNumber (value);
        }
    }

    bool openContainer (juce::var& value, bool& opened)
    {
        if ((int) open.size() >= limits.maxDepth)
            return false;

        const bool isObject = *p++ == '{';
        OpenContainer container;
        container.isObject = isObject;
        if (isObject)
            container.value = juce::var (new juce::DynamicObject());
        else
            container.value = juce::var (juce::Array<juce::var>());

        skipWhitespace();
        if (p != end && *p == (isObject ? '}' : ']'))
        {
            ++p;
            value = std::move (container.value); // empty: a finished value
            return true;
        }

        open.push_back (std::move (container));
        if (isObject && !readMemberName (open.back()))
            return false;
        opened = true;
        return true;
    }

    // A member's name and the colon after it.
    bool readMemberName (OpenContainer& container)
    {
        skipWhitespace();
        if (p == end || *p != '"' || ++members > limits.maxMembers)
            return false;
        ++p;
        std::string_view read;
        if (!readString (read))
            return false;
        container.name = juce::String::fromUTF8 (read.data(), (int) read.size());

        skipWhitespace();
        if (p == end || *p != ':')
            return false;
        ++p;
        return true;
    }

    bool readLiteral (std::string_view literal)
    {
        if ((std::size_t) (end - p) < literal.size() || std::string_view (p, literal.size()) != literal)
            return false;
        p += literal.size();
        return true;
    }

    // The string after its opening quote, decoded: `read` is the input itself when the string
    // holds nothing to decode (no copy of a megabyte-long text), else `text`.
    bool readString (std::string_view& read)
    {
        text.clear();
        const char* const start = p;
        for (;;)
        {
            // Plain bytes go over in runs.
            const char* run = p;
            while (p != end && (unsigned char) *p >= 0x20 && (unsigned char) *p < 0x80 && *p != '"' && *p != '\\')
                ++p;
            if (run == start && p != end && *p == '"')
            {
                read = std::string_view (start, (std::size_t) (p - start));
                ++p;
                return true;
            }
            text.append (run, (std::size_t) (p - run));

            if (p == end)
                return false;

            const auto byte = (unsigned char) *p;
            if (byte == '"')
            {
                ++p;
                read = text;
                return true;
            }
            if (byte == '\\')
            {
                ++p;
                if (!readEscape())
                    return false;
                continue;
            }
            if (byte < 0x20)
                return false; // control characters are written escaped

            // Bytes of 0x80 and up come only in whole sequences, so a run of them holds whole ones.
            const char* sequences = p;
            while (p != end && (unsigned char) *p >= 0x80)
                ++p;
            if (!isStrictUtf8 (sequences, (std::size_t) (p - sequences)))
                return false;
            text.append (sequences, (std::size_t) (p - sequences));
        }
    }

    bool readEscape()
    {
        if (p == end)
            return false;
        switch (*p++)
        {
            case '"': text.push_back ('"'); return true;
            case '\\': text.push_back ('\\'); return true;
            case '/': text.push_back ('/'); return true;
            case 'b': text.push_back ('\b'); return true;
            case 'f': text.push_back ('\f'); return true;
            case 'n': text.push_back ('\n'); return true;
            case 'r': text.push_back ('\r'); return true;
            case 't': text.push_back ('\t'); return true;
            case 'u': break;
            default: return false;
        }

        char32_t unit = 0;
        if (!readHexUnit (unit))
            return false;

        char32_t c = unit;
        if (unit >= 0xd800 && unit <= 0xdbff)
        {
            // A pair when a low surrogate follows at once; a lone one otherwise (a string cut in
            // the middle of a pair), which no UTF-8 text can hold.
            char32_t low = 0;
            const char* afterHigh = p;
            if (end - p >= 2 && p[0] == '\\' && p[1] == 'u' && (p += 2, readHexUnit (low)) && low >= 0xdc00
                && low <= 0xdfff)
            {
                c = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
            }
            else
            {
                p = afterHigh;
                c = kReplacementCharacter;
            }
        }
        else if ((unit >= 0xdc00 && unit <= 0xdfff) || unit == 0)
        {
            c = kReplacementCharacter; // a lone low surrogate; NUL would end a juce::String
        }
        appendUtf8 (text, c);
        return true;
    }

    bool readHexUnit (char32_t& unit)
    {
        if (end - p < 4)
            return false;
        unit = 0;
        for (int i = 0; i < 4; ++i)
        {
            const int digit = hexValue (*p++);
            if (digit < 0)
                return false;
            unit = (unit << 4) | (char32_t) digit;
        }
        return true;
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    bool readNumber (juce::var& value)
    {
        const char* start = p;
        bool isInteger = true;

        if (p != end && *p == '-')
            ++p;
        if (p == end || !isDigit (*p))
            return false;
        if (*p == '0')
            ++p;
        else
            while (p != end && isDigit (*p))
                ++p;

        if (p != end && *p == '.')
        {
            ++p;
            isInteger = false;
            if (p == end || !isDigit (*p))
                return false;
            while (p != end && isDigit (*p))
                ++p;
        }
        if (p != end && (*p == 'e' || *p == 'E'))
        {
            ++p;
            isInteger = false;
            if (p != end && (*p == '+' || *p == '-'))
                ++p;
            if (p == end || !isDigit (*p))
                return false;
            while (p != end && isDigit (*p))
                ++p;
        }

        if (p - start > limits.maxNumberChars)
            return false;

        if (isInteger)
        {
            juce::int64 integer = 0;
            if (std::from_chars (start, p, integer).ec == std::errc())
            {
                if (integer >= std::numeric_limits<int>::min() && integer <= std::numeric_limits<int>::max())
                    value = (int) integer;
                else
                    value = integer;
                return true;
            }
        }

        double number = 0.0;
        const auto result = std::from_chars (start, p, number);
        if (result.ec != std::errc() || result.ptr != p || !std::isfinite (number))
            return false; // beyond a double's range, either way
        value = number;
        return true;
    }

    const char* p;
    const char* const end;
    const PageJsonLimits& limits;
    std::vector<OpenContainer> open;
    std::string text; // the string being read
    int values = 0;
    int members = 0;
};
} // namespace

std::optional<juce::var> parsePageJson (std::string_view utf8, const PageJsonLimits& limits)
{
    if (utf8.size() > limits.maxBytes)
        return std::nullopt;

    Parser parser (utf8, limits);
    auto result = parser.parse();

    // Every member name enters JUCE's global string pool, and a name no longer used leaves it only
    // when the pool is pruned, which JUCE does every 30 s. A page sending new names in a flood
    // would grow it without bound, and each new name costs an insertion into its sorted array, so
    // the pool is pruned here once a message's worth of names has come in. (The names of values
    // still alive, this one's included, stay.)
    static std::atomic<int> namesSincePruning{ 0 };
    if (namesSincePruning.fetch_add (parser.getMembersRead()) + parser.getMembersRead() > limits.maxMembers)
    {
        namesSincePruning = 0;
        juce::StringPool::getGlobalPool().garbageCollect();
    }
    return result;
}
} // namespace nimbravesk::webview
