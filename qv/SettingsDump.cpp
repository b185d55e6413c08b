/*
 * Writes a processor's changed settings as text from two sources. buildSettingsDump first compares
 * each live parameter with its default, collects the moved ones as rows of strings, then measures
 * and pads them into columns. After that otherStateLines has the processor serialise itself, and
 * otherState walks the resulting XML for what is not under a PARAM element. The helpers in
 * settings_copy_detail turn values into text; nothing is kept between calls.
 */
#include "qv/SettingsDump.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qv
{
namespace settings_copy_detail
{
juce::String readout (const juce::AudioProcessorParameter& parameter, float normalisedValue)
{
    // Both parts are trimmed so that padding can't hide a label the text already ends with.
    const auto text = parameter.getText (normalisedValue, 64).trim();
    const auto label = parameter.getLabel().trim();
    if (label.isNotEmpty() && !text.endsWith (label))
        return text + " " + label;
    return text;
}

juce::String quoted (const juce::String& text)
{
    const int characters = text.length();
    // The limit counts characters before escaping, so a text of exactly 65,536 is still copied
    // whole and may come out longer.
    if (characters > 65536)
        return "(" + juce::String (characters) + " characters -- embedded data, not copied)";

    // Backslashes go first: done last, they would double the ones the other replacements add,
    // turning a newline's \n into \\n.
    const auto escaped = text.replace ("\\", "\\\\")
                             .replace ("\"", "\\\"")
                             .replace ("\r", "\\r")
                             .replace ("\n", "\\n")
                             .replace ("\t", "\\t");
    return "\"" + escaped + "\"";
}

void otherState (const juce::XmlElement& element, const juce::String& path, juce::StringArray& out)
{
    if (element.getTagName().equalsIgnoreCase ("PARAM"))
        return;

    juce::StringArray attributes;
    for (int i = 0; i < element.getNumAttributes(); ++i)
        attributes.add (element.getAttributeName (i) + "=" + quoted (element.getAttributeValue (i)));

    // An element without attributes adds no line, yet its children are still visited and its tag
    // stays in their paths.
    if (!attributes.isEmpty())
        out.add ("  " + path + ": " + attributes.joinIntoString (" "));

    // Text nodes are children too (an empty tag with one "text" attribute), so text content
    // shows up as a line whose path ends in "/".
    for (auto* child = element.getFirstChildElement(); child != nullptr; child = child->getNextElement())
        otherState (*child, path + "/" + child->getTagName(), out);
}

juce::String number (float value)
{
    char buffer[32] = {};
    bool found = false;
    for (int precision = 1; precision <= 8 && !found; ++precision)
    {
        std::snprintf (buffer, sizeof (buffer), "%.*g", precision, (double) value);
        // 0.25 fails at precision 1, which gives 0.2, and stops at 2. A NaN equals nothing, so it
        // runs through every precision to the 9-digit fallback.
        found = (float) std::strtod (buffer, nullptr) == value;
    }
    if (!found)
        std::snprintf (buffer, sizeof (buffer), "%.*g", 9, (double) value);

    const juce::String text (buffer);
    return text == "-0" ? juce::String ("0") : text;
}
} // namespace settings_copy_detail

namespace
{
using namespace settings_copy_detail;

// One listed parameter as finished text, so that column widths can be measured before any line is
// written.
struct Row
{
    juce::String id;
    juce::String value;
    juce::String readout;
    juce::String defaultReadout;
    bool automatable = true;
};

juce::String valueText (juce::AudioProcessorParameter& parameter)
{
    // The ranged test must come after these three, which are ranged parameters too: a toggle
    // caught there would print 1 instead of true.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter))
        return juce::String (choice->getIndex());
    if (auto* toggle = dynamic_cast<juce::AudioParameterBool*> (&parameter))
        return toggle->get() ? "true" : "false";
    if (auto* integer = dynamic_cast<juce::AudioParameterInt*> (&parameter))
        return juce::String (integer->get());
    if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (&parameter))
        return number (ranged->convertFrom0to1 (parameter.getValue()));
    return number (parameter.getValue());
}

juce::StringArray otherStateLines (juce::AudioProcessor& processor)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);

    juce::StringArray out;
    // The result is null when the state is not in JUCE's binary XML wrapping. An empty state gives
    // no lines, and the caller then leaves out the whole section.
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()))
    {
        // The root's attributes get a line each, and its tag is left out of its descendants'
        // paths.
        for (int i = 0; i < xml->getNumAttributes(); ++i)
            out.add ("  " + xml->getTagName() + ": " + xml->getAttributeName (i) + "="
                     + quoted (xml->getAttributeValue (i)));

        for (auto* child = xml->getFirstChildElement(); child != nullptr; child = child->getNextElement())
            otherState (*child, child->getTagName(), out);
    }
    else if (state.getSize() > 0)
    {
        out.add ("  (the saved state is not XML -- not shown)");
    }
    return out;
}
} // namespace

juce::String buildSettingsDump (juce::AudioProcessor& processor)
{
    const auto& parameters = processor.getParameters();

    juce::Array<Row> rows;
    for (auto* parameter : parameters)
    {
        const float value = parameter->getValue();
        const float defaultValue = parameter->getDefaultValue();
        // The comparison is on the normalised scale: on a linear 0 to 20,000 range a shift of 0.01
        // is 5e-7 and counts as default.
        if (std::abs (value - defaultValue) < 1.0e-6f)
            continue;

        Row row;
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            row.id = withId->getParameterID();
        else
            row.id = parameter->getName (64);
        row.value = valueText (*parameter);
        row.readout = readout (*parameter, value);
        row.defaultReadout = readout (*parameter, defaultValue);
        row.automatable = parameter->isAutomatable();
        rows.add (row);
    }

    int idWidth = 0, valueWidth = 0;
    for (const auto& row : rows)
    {
        idWidth = juce::jmax (idWidth, row.id.length());
        valueWidth = juce::jmax (valueWidth, row.value.length());
    }

    auto name = processor.getName();
    // A name that already contains the version is not given it twice.
    if (!name.contains ("1.5.0"))
        name << " "
             << "1.5.0";

    juce::StringArray lines;
    lines.add ("# " + name + " -- settings");
    lines.add ("# " + juce::String (rows.size()) + " of " + juce::String (parameters.size())
               + " parameters moved from default; the rest are at default and not listed.");
    lines.add ("# <id> = <value>  (<what the face shows>; default <...>)   value: real units, a choice's index");
    lines.add ("");
    lines.add ("[PARAMETERS]");

    if (rows.isEmpty())
        lines.add ("  (everything at default)");

    for (const auto& row : rows)
        lines.add ("  " + row.id.paddedRight (' ', idWidth) + " = " + row.value.paddedRight (' ', valueWidth) + "  ("
                   + row.readout + "; default " + row.defaultReadout + ")" + (row.automatable ? "" : "  [no control]"));

    const auto other = otherStateLines (processor);
    if (!other.isEmpty())
    {
        lines.add ("");
        lines.add ("[OTHER STATE]  (saved with the session, not parameters)");
        lines.addArray (other);
    }

    return lines.joinIntoString ("\n") + "\n";
}
} // namespace qv
