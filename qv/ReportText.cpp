/*
 * Turns single values into the report's wording; the functions keep no state between calls and do
 * not depend on each other.
 */
#include "qv/ReportText.h"

#include <cstdlib>
#include <iomanip>
#include <locale>
#include <sstream>

namespace qv::report_text
{
juce::String identifier (int number, const juce::Time& when)
{
    return juce::String::toHexString (number).paddedLeft ('0', 4).toUpperCase() + "-" + when.formatted ("%m%d");
}

juce::String utcOffset (int offsetSeconds)
{
    if (offsetSeconds == 0)
        return "Z";

    // The sign comes from the offset itself, so that an offset of less than an hour west of UTC
    // reads "-00:30" rather than "+00:30".
    const int magnitude = std::abs (offsetSeconds);
    // For -1800 the magnitude is 1800, so 0 hours and 30 minutes give "-00:30"; 19800 gives
    // "+05:30". Odd seconds are dropped.
    return juce::String::formatted ("%c%02d:%02d", offsetSeconds < 0 ? '-' : '+', magnitude / 3600,
                                    (magnitude / 60) % 60);
}

juce::String withHomeAbbreviated (const juce::String& path, const juce::String& home)
{
    // Every path starts with an empty home, so without the first test each would get a "~". The
    // separator stays: "/home/u/a.so" with home "/home/u" gives "~/a.so".
    if (home.isNotEmpty() && path.startsWithIgnoreCase (home))
        return "~" + path.substring (home.length());
    return path;
}

juce::String oneDecimal (double value)
{
    std::ostringstream stream;
    // A new stream takes the global C++ locale, which a host may have changed; the classic one
    // keeps the decimal point.
    stream.imbue (std::locale::classic());
    stream << std::fixed << std::setprecision (1) << value;
    return stream.str();
}

int windowDisplay (const juce::Array<juce::Rectangle<int>>& displayAreas, juce::Rectangle<int> window)
{
    int best = -1;
    juce::int64 bestOverlap = -1;
    for (int i = 0; i < displayAreas.size(); ++i)
    {
        const auto overlap = window.getIntersection (displayAreas[i]);
        const auto area = (juce::int64) overlap.getWidth() * overlap.getHeight();
        // Starting from -1 with >= lets a display without overlap win: overlaps 0, 0 give index 1,
        // as do 600, 600.
        if (area >= bestOverlap)
        {
            bestOverlap = area;
            best = i;
        }
    }
    return best;
}

juce::StringArray savedStateLines (const juce::MemoryBlock& state)
{
    juce::MemoryOutputStream compressed;
    {
        // The scope ends the compressor before its output is encoded, so the zlib stream is
        // complete.
        juce::GZIPCompressorOutputStream zlib (compressed, 9);
        zlib.write (state.getData(), state.getSize());
        zlib.flush();
    }
    const auto base64 = juce::Base64::toBase64 (compressed.getData(), compressed.getDataSize());

    juce::StringArray lines;
    lines.add ("Exactly what the DAW saves for this instance: zlib, then base64.");
    lines.add ("(" + juce::String ((juce::uint64) state.getSize()) + " bytes)");
    // The last line may be shorter: 200 characters give 76, 76 and 48.
    for (int start = 0; start < base64.length(); start += 76)
        lines.add (base64.substring (start, start + 76));
    return lines;
}
} // namespace qv::report_text
