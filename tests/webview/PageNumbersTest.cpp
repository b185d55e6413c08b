/*
 * Checks how page text and page values turn into doubles. Text goes through numberFromText and is
 * compared first with what JUCE reads from the same text, then with fixed values where the
 * exponent or the digits are very long. Values held in a juce::var go through pageNumber, which
 * gives numbers for numeric, boolean and text values and 0 for void, object and array ones.
 */
#include <gtest/gtest.h>

#include "webview/PageNumbers.h"

#include <cmath>
#include <limits>

using nimbravesk::webview::numberFromText;
using nimbravesk::webview::pageNumber;

// Ordinary texts read as JUCE's own reading reads them, which is the reference here.
TEST (PageNumbers, OrdinaryTextsReadAsJuceReadsThem)
{
    for (const auto* text : { "0", "-0", "7", "+7", "  42abc", "\t-3.25e2 ", ".5", "5.", "1e", "1e+", "0.000123",
                              "00012", "123456789012345678901234567890", "0.1234567890123456789012345",
                              "1.7976931348623157e308", "2.5E-3", "12.7", "abc", "", "-", ".", "e5",
                              "1.5.5", "--1", "0x10", "1e308", "-1e308", "nan", "-inf", "INF", "infinity" })
    {
        SCOPED_TRACE (text);
        const auto expected = juce::String (text).getDoubleValue();
        const auto read = numberFromText (text);
        // NaN compares unequal even to itself, so EXPECT_EQ would fail on two matching NaN
        // readings. EXPECT_EQ also takes -0 and 0 as equal, so the sign of a zero goes unchecked.
        if (std::isnan (expected))
            EXPECT_TRUE (std::isnan (read));
        else
            EXPECT_EQ (read, expected);
    }
}

// Where JUCE's reading overflows an int (and a sanitizer stops the program), the number beyond a
// double's range is infinite, or 0 below it.
TEST (PageNumbers, LongExponentsReadAsTheirValue)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        const char* text;
        double value;
    } cases[] = {
        { "1e99999999999", inf },
        { "-1e99999999999", -inf },
        { "1e-99999999999", 0.0 },
        { "1e2147483648", inf },
        { "0.06e+000000000000000000002", 6.0 },
        { "123e-0000000000000000000000000000001", 12.3 },
        { "1e309", inf },
        { "1e-400", 0.0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (numberFromText (c.text), c.value) << c.text;

    const juce::String longDigits = juce::String::repeatedString ("9", 100000);
    // A number of 100000 nines is far above the largest double, about 1.8e308, so it reads as
    // infinity without any exponent.
    EXPECT_EQ (numberFromText (longDigits), inf);
    // Here the same digits stand after the point and make a value just below 1, which the exponent
    // then takes down to 0.
    EXPECT_EQ (numberFromText ("0." + longDigits + "e-99999999999"), 0.0);
}

TEST (PageNumbers, ValuesOfEveryKind)
{
    // The object is reference counted: the juce::var in the table below takes hold of it and frees
    // it with the table.
    auto* object = new juce::DynamicObject();
    object->setProperty ("a", 1);
    const struct
    {
        juce::var value;
        double number;
    } cases[] = {
        { 3, 3.0 },          { (juce::int64) 1 << 40, 1099511627776.0 }, { 2.5, 2.5 }, { true, 1.0 },
        { false, 0.0 },      { juce::var(), 0.0 },                      { " 8 ", 8.0 }, { juce::var (object), 0.0 },
        { juce::Array<juce::var>{ 5 }, 0.0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (pageNumber (c.value), c.number) << juce::JSON::toString (c.value, true);
}
