/*
 * Fills a StateContents while readStateXml walks the block, with no document tree in between. The
 * collector routes elements by depth: the root sets isOurs, on which the handling of deeper
 * elements depends, then its children and their map entries write straight into the arrays.
 * Because entries land as they are met, a later duplicate acts on what an earlier one left. The
 * result leaves the collector only once the reader has accepted the whole block.
 */
#include "processor/StateContents.h"

#include "processor/StateXmlReader.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace nimbravesk
{
namespace
{
constexpr const char* kRootTag = "NimbraVeskMiniParameters";
constexpr const char* kMappingsTag = "MidiMappings";

bool tagIs (const char* name, const char* tag)
{
    return juce::CharPointer_UTF8 (name).compareIgnoreCase (juce::CharPointer_UTF8 (tag)) == 0;
}

// The value of the attribute named exactly `name`, or nullptr.
const char* attribute (const char* const* attributes, const char* name)
{
    for (auto* a = attributes; *a != nullptr; a += 2)
        if (std::strcmp (*a, name) == 0)
            return a[1];
    return nullptr;
}

// A missing attribute and one without digits both give 0, so callers can't tell either from a
// written "0".
int intSetting (const char* text)
{
    if (text == nullptr)
        return 0;
    const auto value = leadingInteger (juce::CharPointer_UTF8 (text)).value_or (0);
    // Clamped while still 64 bits wide, so the cast can't wrap: "4294967306" gives 2147483647, not
    // 10.
    return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                               (juce::int64) std::numeric_limits<int>::max(), value);
}

// Takes what the plug-in knows from the elements as they come and reads past the rest: the
// root's three settings, parameter entries (any child of the root with an id, as the framework
// finds a parameter's entry by its id whatever the tag) and the map entries of the first
// "MidiMappings" child. Other mapping children are neither mappings nor parameter entries.
class ContentsCollector : public StateXmlHandler
{
public:
    StateContents contents;

    // The array starts as zeros, and 0 is a valid parameter index, so unmapped controllers need -1
    // written in.
    ContentsCollector() { contents.ccToParam.fill (-1); }

    void startElement (int depth, const char* name, const char* const* attributes) override
    {
        // The root must come before the isOurs test, since isOurs is false until readRoot has set
        // it.
        if (depth == 1)
            readRoot (name, attributes);
        else if (!contents.isOurs)
            return;
        else if (depth == 2)
            readChild (name, attributes);
        else if (depth == 3 && inFirstMappings && tagIs (name, "Map"))
            readMap (attributes);
    }

    void endElement (int depth) override
    {
        // Depth 2 is the end of a root child, so "Map" elements under a later sibling are not
        // taken.
        if (depth == 2)
            inFirstMappings = false;
    }

private:
    void readRoot (const char* name, const char* const* attributes)
    {
        contents.rootTag = juce::String::fromUTF8 (name);
        contents.isOurs = tagIs (name, kRootTag);
        if (!contents.isOurs)
            return;

        contents.autoGainEnabled = intSetting (attribute (attributes, "autoGainEnabled")) != 0;
        contents.editorWidth = intSetting (attribute (attributes, "editorWidth"));
        contents.editorHeight = intSetting (attribute (attributes, "editorHeight"));
    }

    void readChild (const char* name, const char* const* attributes)
    {
        if (tagIs (name, kMappingsTag))
        {
            // A second mappings child finds mappingsSeen true and so turns collecting off.
            inFirstMappings = !mappingsSeen;
            mappingsSeen = true;
            return;
        }

        const auto* id = attribute (attributes, "id");
        const int index = id != nullptr ? params::indexFromId (id) : -1;
        if (index < 0)
            return;

        contents.named[(size_t) index] = true;
        auto& value = contents.values[(size_t) index];
        // The last entry for an id wins even when it has no usable value: 0.5 followed by an entry
        // without a value ends up empty.
        value.reset();
        if (const auto* text = attribute (attributes, "value"))
        {
            // Read as the framework reads a number attribute; NaN leaves the default.
            const auto number = juce::CharacterFunctions::getDoubleValue (juce::CharPointer_UTF8 (text));
            if (!std::isnan (number))
                value = number;
        }
    }

    void readMap (const char* const* attributes)
    {
        const auto* cc = attribute (attributes, "cc");
        if (cc == nullptr)
            return;

        const auto controller = leadingInteger (juce::CharPointer_UTF8 (cc));
        // Checked at 64 bits before it becomes an array index, so "4294967306" is dropped instead
        // of landing on controller 10.
        if (!controller.has_value() || *controller < 0 || *controller > 127)
            return;

        const auto* param = attribute (attributes, "param");
        const int index = param != nullptr ? params::indexFromId (param) : -1;
        // A later entry for the same controller replaces the earlier one, but one naming an
        // unknown parameter leaves it in place.
        if (index >= 0)
            contents.ccToParam[(size_t) *controller] = index;
    }

    bool mappingsSeen = false, inFirstMappings = false;
};
} // namespace

std::optional<StateContents> readStateContents (const void* data, int sizeInBytes)
{
    ContentsCollector collector;
    if (!readStateXml (data, sizeInBytes, collector))
        return std::nullopt;
    // A member of a local is not moved implicitly on return, so without std::move the contents
    // would be copied.
    return std::move (collector.contents);
}

std::optional<juce::int64> leadingInteger (juce::CharPointer_UTF8 text)
{
    while (text.isWhitespace())
        ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    const auto isDigit = [] (juce::juce_wchar c) { return c >= '0' && c <= '9'; };
    if (!isDigit (*text))
        return std::nullopt;

    juce::int64 value = 0;
    // Capping at 2^40 keeps the next value * 10 + 9 far inside 64 bits however many digits follow,
    // while staying beyond the int range so callers still see it as too large.
    for (; isDigit (*text); ++text)
        value = juce::jmin ((juce::int64) 1 << 40, value * 10 + (*text - '0'));
    return negative ? -value : value;
}
} // namespace nimbravesk
