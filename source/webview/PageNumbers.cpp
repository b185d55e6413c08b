#include "webview/PageNumbers.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>

namespace nimbravesk::webview
{
namespace
{
// Digits kept of a number, as JUCE's reading keeps them (a double holds 17, one more rounds); the
// digits dropped before the point go into the exponent.
constexpr int kSignificantDigits = 18;
// An exponent beyond this is beyond any double already; larger ones are held at it.
constexpr long long kExponentLimit = 100000;

bool isDigit (juce::juce_wchar c) { return c >= '0' && c <= '9'; }

bool startsWithIgnoringCase (juce::String::CharPointerType p, const char* word)
{
    for (; *word != 0; ++word, ++p)
        if (juce::CharacterFunctions::toLowerCase (*p) != (juce::juce_wchar) *word)
            return false;
    return true;
}

// strtod in the "C" locale, whatever the host has set for numbers.
double readInCLocale (const std::string& number)
{
    static const locale_t cLocale = ::newlocale (LC_ALL_MASK, "C", nullptr);
    return ::strtod_l (number.c_str(), nullptr, cLocale);
}
} // namespace

double numberFromText (const juce::String& text)
{
    auto p = text.getCharPointer().findEndOfWhitespace();
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;

    if (startsWithIgnoringCase (p, "nan"))
        return std::numeric_limits<double>::quiet_NaN();
    if (startsWithIgnoringCase (p, "inf"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();

    std::string digits;
    long long exponent = 0; // what the kept digits are to be scaled by
    bool anyDigit = false, afterPoint = false;
    for (;; ++p)
    {
        const auto c = *p;
        if (isDigit (c))
        {
            anyDigit = true;
            if (digits.empty() && c == '0')
            {
                if (afterPoint)
                    --exponent; // a leading zero after the point
                continue;
            }
            if ((int) digits.size() < kSignificantDigits)
            {
                digits.push_back ((char) c);
                if (afterPoint)
                    --exponent;
            }
            else if (!afterPoint)
            {
                exponent = std::min (exponent + 1, kExponentLimit); // a dropped digit before the point
            }
        }
        else if (c == '.' && !afterPoint)
        {
            afterPoint = true;
        }
        else
        {
            break;
        }
    }
    if (!anyDigit || digits.empty())
        return negative ? -0.0 : 0.0;

    if (*p == 'e' || *p == 'E')
    {
        auto q = p + 1;
        const bool negativeExponent = *q == '-';
        if (*q == '-' || *q == '+')
            ++q;
        long long written = 0;
        for (; isDigit (*q); ++q)
            written = std::min (written * 10 + (long long) (*q - '0'), kExponentLimit);
        exponent += negativeExponent ? -written : written;
    }
    exponent = juce::jlimit (-kExponentLimit, kExponentLimit, exponent);

    return readInCLocale ((negative ? "-" : "") + digits + "e" + std::to_string (exponent));
}

double pageNumber (const juce::var& value)
{
    if (value.isString())
        return numberFromText (value.toString());
    if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
        return (double) value;
    return 0.0;
}
} // namespace nimbravesk::webview
