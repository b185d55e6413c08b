/*
 * Edits generated Turtle as lines matched by regexes, without parsing the grammar, so it depends
 * on the generator's layout of one property per line. The public functions split the text, change
 * or drop the matching lines and join the rest again. Where a change depends on a whole block,
 * facts are gathered until the next line that starts in the first column, or the end of the text,
 * and applied then. Functions that return a Rewrite hand back the input text itself alongside an
 * error, so a half-edited result never gets out.
 */
#include "lv2/PublishedTurtle.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <locale>
#include <optional>
#include <regex>
#include <sstream>
#include <vector>

namespace lv2turtle
{
namespace
{
// A text with n newlines gives n + 1 entries: "a\n" becomes "a" and "", and an empty text becomes
// one empty line. joinLines relies on this to restore the final newline.
std::vector<std::string> splitLines (const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    // The bound includes text.size() because after a closing newline start equals it, and that
    // pass adds the last empty entry.
    while (start <= text.size())
    {
        const auto end = text.find ('\n', start);
        if (end == std::string::npos)
        {
            lines.push_back (text.substr (start));
            break;
        }
        lines.push_back (text.substr (start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string joinLines (const std::vector<std::string>& lines)
{
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i == 0 ? "" : "\n") + lines[i];
    return text;
}

// The generator starts every subject (and prefix) at the first column and indents its properties.
bool startsSubject (const std::string& line) { return !line.empty() && line[0] != '\t' && line[0] != ' '; }

// Reads with the classic locale, so the decimal separator is a point whatever the global locale
// is. Anything after the leading number is ignored.
std::optional<double> parseNumber (const std::string& text)
{
    std::istringstream in (text);
    in.imbue (std::locale::classic());
    double value = 0.0;
    if (!(in >> value))
        return std::nullopt;
    return value;
}

// The number in the first group of `pattern`, when the line matches it.
std::optional<double> numberAfter (const std::string& line, const std::regex& pattern)
{
    std::smatch match;
    if (!std::regex_search (line, match, pattern))
        return std::nullopt;
    return parseNumber (match[1].str());
}

// Values within 1e-9 of a whole number are written without a decimal point, so 3.0 gives "3";
// others get up to nine significant digits, so 1/3 gives "0.333333333".
std::string formatNumber (double value)
{
    if (std::abs (value - std::round (value)) < 1.0e-9)
        return std::to_string ((long long) std::llround (value));
    std::ostringstream out;
    out.imbue (std::locale::classic());
    out.precision (9);
    out << value;
    return out.str();
}

const std::regex kMinimum{ R"(^\s*lv2:minimum\s+([-+0-9.eE]+))" };
const std::regex kMaximum{ R"(^\s*lv2:maximum\s+([-+0-9.eE]+))" };
// Unlike the two range patterns, this one must cover the whole line, since the line is later
// rebuilt from its indent (group 1) and a new number.
const std::regex kPointValue{ R"(^(\s*)rdf:value\s+([-+0-9.eE]+)\s*;\s*$)" };

struct Subject
{
    std::string name;
    std::optional<double> minimum, maximum;
    // Indices into the line vector. They stay valid because points are overwritten in place, with
    // no line inserted or removed.
    std::vector<size_t> pointLines;
};

// Rewrites the collected points of one subject in place; returns an error text or "".
std::string placePoints (const Subject& subject, std::vector<std::string>& lines)
{
    const auto count = subject.pointLines.size();
    // Prefixes, subjects without points and the blank Subject that exists before the first header
    // all pass here, with or without a range.
    if (count == 0)
        return {};
    if (!subject.minimum || !subject.maximum)
        return subject.name + ": scale points without lv2:minimum and lv2:maximum";
    // The step below divides by count - 1, which would be zero for one point.
    if (count < 2)
        return subject.name + ": a single scale point";

    const double low = *subject.minimum, high = *subject.maximum;
    for (size_t i = 0; i < count; ++i)
    {
        auto& line = lines[subject.pointLines[i]];
        std::smatch match;
        // Only lines that already matched were collected, so this match is run for its groups.
        std::regex_match (line, match, kPointValue);
        const std::string indent = match[1].str();
        const auto written = parseNumber (match[2].str());
        if (!written)
            return subject.name + ": unreadable scale point value " + match[2].str();

        // With five points and a range of 0 to 4, point 1 has step 0.25 and target 1. Either
        // number is accepted in the file, and 1 is written. Points are taken to be listed in
        // ascending order.
        const double step = (double) i / (double) (count - 1);
        const double target = low + (high - low) * step;
        // The tolerance allows for rounded decimals: 0.33333 still counts as one third.
        const bool normalised = std::abs (*written - step) < 1.0e-5;
        const bool alreadyPlaced = std::abs (*written - target) < 1.0e-9 * std::max (1.0, std::abs (target));
        if (!normalised && !alreadyPlaced)
            return subject.name + ": scale point " + std::to_string (i) + " at " + match[2].str() + ", expected "
                   + formatNumber (step) + " or " + formatNumber (target);

        line = indent + "rdf:value " + formatNumber (target) + " ;";
    }
    return {};
}
} // namespace

Rewrite placeScalePointsInRange (const std::string& dspTtl)
{
    auto lines = splitLines (dspTtl);
    Subject subject;

    // Resets the subject as well, so a range or point from one block can't leak into the next.
    const auto finishSubject = [&]() -> std::string
    {
        auto error = placePoints (subject, lines);
        subject = Subject{};
        return error;
    };

    for (size_t i = 0; i < lines.size(); ++i)
    {
        const auto& line = lines[i];
        if (startsSubject (line))
        {
            // Must run before the new name is stored, as the collected data still belongs to the
            // previous subject.
            if (auto error = finishSubject(); !error.empty())
                return { dspTtl, error };
            subject.name = line;
        }
        else if (auto low = numberAfter (line, kMinimum))
            subject.minimum = low;
        else if (auto high = numberAfter (line, kMaximum))
            subject.maximum = high;
        else if (std::regex_match (line, kPointValue))
            subject.pointLines.push_back (i);
    }
    // No header follows the last subject, so it is finished here.
    if (auto error = finishSubject(); !error.empty())
        return { dspTtl, error };

    return { joinLines (lines), {} };
}

std::string dropEmptyMailbox (const std::string& dspTtl)
{
    // Requires the closing semicolon: a line ending in a full stop also ends the block, and
    // dropping it would leave the block open.
    static const std::regex emptyMailbox{ R"(^\s*foaf:mbox\s*<>\s*;\s*$)" };
    std::vector<std::string> kept;
    for (auto& line : splitLines (dspTtl))
        if (!std::regex_match (line, emptyMailbox))
            kept.push_back (line);
    return joinLines (kept);
}

Rewrite addPluginClass (const std::string& dspTtl, const std::string& pluginClass)
{
    // Also accepts a type list, such as "a lv2:Plugin , lv2:DistortionPlugin ;".
    static const std::regex pluginType{ R"(^(\s*)a\s+lv2:Plugin\s*(,[^;]*)?;\s*$)" };

    auto lines = splitLines (dspTtl);
    std::vector<size_t> typeLines;
    for (size_t i = 0; i < lines.size(); ++i)
        if (!startsSubject (lines[i]) && std::regex_match (lines[i], pluginType))
            typeLines.push_back (i);
    if (typeLines.size() != 1)
        return { dspTtl, std::to_string (typeLines.size()) + " subjects typed lv2:Plugin, expected 1" };

    auto& line = lines[typeLines.front()];
    // A class already listed isn't added a second time.
    if (line.find (pluginClass) != std::string::npos)
        return { dspTtl, {} };
    // The pattern guarantees a semicolon. "a lv2:Plugin ;" is cut to "a lv2:Plugin" and becomes "a
    // lv2:Plugin , lv2:DistortionPlugin ;".
    const auto semicolon = line.rfind (';');
    auto types = line.substr (0, semicolon);
    while (!types.empty() && (types.back() == ' ' || types.back() == '\t'))
        types.pop_back();
    line = types + " , " + pluginClass + " ;";
    return { joinLines (lines), {} };
}

Rewrite giveParameterUnits (const std::string& dspTtl, const std::map<std::string, std::string>& unitsBySymbol)
{
    static const std::regex parameterType{ R"(^(\s*)a\s+lv2:Parameter\s*;\s*$)" };
    static const std::regex anyUnit{ R"(^\s*units:unit\s)" };

    auto lines = splitLines (dspTtl);
    std::map<std::string, bool> found;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        if (!startsSubject (lines[i]) || lines[i].rfind ("plug:", 0) != 0)
            continue;
        // Everything after "plug:" up to the line's end must equal the symbol.
        const auto unit = unitsBySymbol.find (lines[i].substr (5));
        if (unit == unitsBySymbol.end())
            continue;
        found[unit->first] = true;

        // The unit goes right after the type; a block that has one already keeps it.
        std::smatch match;
        if (i + 1 >= lines.size() || !std::regex_match (lines[i + 1], match, parameterType))
            return { dspTtl, lines[i] + ": no \"a lv2:Parameter ;\" after the subject" };
        if (i + 2 < lines.size() && std::regex_search (lines[i + 2], anyUnit))
            continue;
        // Reuses the type line's indent. The loop later passes over the inserted line because it
        // is indented.
        lines.insert (lines.begin() + (std::ptrdiff_t) i + 2, match[1].str() + "units:unit " + unit->second + " ;");
    }

    // Reports the first requested symbol, in map order, that had no subject.
    for (const auto& [symbol, unit] : unitsBySymbol)
        if (!found.count (symbol))
            return { dspTtl, "no parameter plug:" + symbol + " for " + unit };
    return { joinLines (lines), {} };
}

std::string labelUnnamedPresets (const std::string& manifestTtl, const std::string& label)
{
    static const std::regex presetType{ R"(^\s*a\s+pset:Preset\s*;)" };
    static const std::regex emptyLabel{ R"(^(\s*)rdfs:label\s+""\s*;\s*$)" };

    auto lines = splitLines (manifestTtl);
    bool isPreset = false;
    // The type and the label may come in either order, so the decision waits until the block ends.
    std::optional<size_t> emptyLabelLine;

    const auto finishSubject = [&]
    {
        if (isPreset && emptyLabelLine)
        {
            std::smatch match;
            std::regex_match (lines[*emptyLabelLine], match, emptyLabel);
            // The label goes in verbatim, so it must already be valid inside a quoted Turtle
            // string.
            lines[*emptyLabelLine] = match[1].str() + "rdfs:label \"" + label + "\" ;";
        }
        isPreset = false;
        emptyLabelLine.reset();
    };

    for (size_t i = 0; i < lines.size(); ++i)
    {
        if (startsSubject (lines[i]))
            finishSubject();
        else if (std::regex_search (lines[i], presetType))
            isPreset = true;
        else if (std::regex_match (lines[i], emptyLabel))
            emptyLabelLine = i;
    }
    finishSubject();

    return joinLines (lines);
}
} // namespace lv2turtle
