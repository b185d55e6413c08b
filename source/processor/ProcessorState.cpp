#include "processor/NimbraVeskMiniProcessor.h"
#include "processor/StateXmlReader.h"

#include <cmath>

// Saved state: the parameter tree in JUCE's binary XML block, with three processor settings as
// root attributes and the MIDI mappings as the last child. Runs on a host thread outside the
// audio callback; only the tree's copy and replace take the tree's lock.

namespace
{
constexpr const char* kMappingsTag = "MidiMappings";

// Values given to parameters that a loaded state does not mention. States written before these
// parameters existed ran the drive unbanded, so the band opens "Off" there rather than at the
// fresh default.
struct MigratedValue
{
    const char* id;
    double value;
};

constexpr MigratedValue kMigratedValues[] = {
    { "char_order", 0.0 },    { "drive_mode", 0.0 },  { "drive_band", 0.0 },
    { "drive_freq", 1000.0 }, { "drive_slope", 0.0 },
};

void removeMappingChildren (juce::XmlElement& root)
{
    for (auto* child = root.getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();
        if (child->getTagName().equalsIgnoreCase (kMappingsTag))
            root.removeChildElement (child, true);
        child = next;
    }
}

juce::XmlElement* findMappingChild (const juce::XmlElement& root)
{
    for (auto* child : root.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (kMappingsTag))
            return child;
    return nullptr;
}

// The framework's range clamp lets NaN through, so a value text that reads as NaN ("nan") would
// reach the parameter, the host and the engine. Such an entry (any child with an id, which is
// how the framework finds a parameter's entry) loses its value and the parameter takes its default.
void dropNaNValues (juce::XmlElement& root)
{
    for (auto* child : root.getChildIterator())
        if (child->hasAttribute ("id") && child->hasAttribute ("value")
            && std::isnan (child->getDoubleAttribute ("value")))
            child->removeAttribute ("value");
}

// The framework writes a parameter's value into its tree entry only when the value changes, so
// the entries of a loaded state that had no value (an old or partial state) would be saved
// without one, now and in every later save. Each parameter's entry (the last child with its id,
// the one the framework reads the parameter from) is given the live value when it has none.
void writeMissingValues (juce::XmlElement& root, juce::AudioProcessorValueTreeState& parameters)
{
    for (const auto* id : nimbravesk::params::kOrderedIds)
    {
        juce::XmlElement* entry = nullptr;
        for (auto* child : root.getChildIterator())
            if (child->getStringAttribute ("id") == id)
                entry = child;

        if (entry != nullptr && !entry->hasAttribute ("value"))
            entry->setAttribute ("value", (double) parameters.getRawParameterValue (id)->load());
    }
}

// A map entry's controller number: the value of its leading decimal digits after optional blanks
// and a sign, 0 when there are none, as the framework reads an integer attribute, except that a
// number beyond the int range stays beyond it. The framework's reading wraps it ("4294967306"
// reads as 10), which would bind a controller the state never named.
juce::int64 controllerNumber (const juce::String& text)
{
    auto p = text.getCharPointer();
    while (p.isWhitespace())
        ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    juce::int64 value = 0;
    for (; p.isDigit(); ++p)
        value = juce::jmin ((juce::int64) 1 << 40, value * 10 + (*p - '0'));
    return negative ? -value : value;
}

bool hasChildWithId (const juce::XmlElement& root, const juce::String& id)
{
    for (auto* child : root.getChildIterator())
        if (child->hasAttribute ("id") && child->getStringAttribute ("id") == id)
            return true;
    return false;
}
} // namespace

void NimbraVeskMiniProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto xml = parameters.copyState().createXml();
    if (xml == nullptr)
        return;

    writeMissingValues (*xml, parameters);

    xml->setAttribute ("autoGainEnabled", autoGainEnabled.load (std::memory_order_relaxed) ? 1 : 0);
    xml->setAttribute ("editorWidth", editorWidth.load (std::memory_order_relaxed));
    xml->setAttribute ("editorHeight", editorHeight.load (std::memory_order_relaxed));

    removeMappingChildren (*xml);
    auto* mappings = xml->createNewChildElement (kMappingsTag);
    for (const auto& [controller, parameterId] : getMidiMappingSnapshot())
    {
        auto* map = mappings->createNewChildElement ("Map");
        map->setAttribute ("cc", controller);
        map->setAttribute ("param", parameterId);
    }

    copyXmlToBinary (*xml, destData);
}

void NimbraVeskMiniProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Only a whole block of well-formed XML is read: a block cut short or padded would load what
    // its damage left, and one the framework's own reader would take in one way and its writer
    // give back in another (a duplicate attribute: the first is read, the last is saved) must not
    // play.
    auto xml = nimbravesk::readStateXml (data, sizeInBytes);

    if (xml == nullptr)
    {
        diagnostics.log ("state NOT loaded: " + juce::String (sizeInBytes) + " bytes, not readable");
        return;
    }

    diagnostics.log ("state loaded: " + juce::String (sizeInBytes) + " bytes, <" + xml->getTagName() + ">");

    if (!xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return;

    autoGainEnabled.store (xml->getIntAttribute ("autoGainEnabled") != 0, std::memory_order_relaxed);
    editorWidth.store (xml->getIntAttribute ("editorWidth"), std::memory_order_relaxed);
    editorHeight.store (xml->getIntAttribute ("editorHeight"), std::memory_order_relaxed);

    for (auto& entry : ccToParam)
        entry.store (-1, std::memory_order_relaxed);

    if (auto* mappings = findMappingChild (*xml))
    {
        for (auto* map : mappings->getChildIterator())
        {
            if (!map->getTagName().equalsIgnoreCase ("Map") || !map->hasAttribute ("cc"))
                continue;

            const auto controller = controllerNumber (map->getStringAttribute ("cc"));
            if (controller < 0 || controller > 127)
                continue;

            const int index = nimbravesk::params::indexFromId (map->getStringAttribute ("param"));
            if (index >= 0)
                ccToParam[(size_t) controller].store (index, std::memory_order_relaxed);
        }
    }

    // The mappings live in ccToParam only, never in the parameter tree.
    removeMappingChildren (*xml);

    dropNaNValues (*xml);

    for (const auto& migrated : kMigratedValues)
    {
        if (hasChildWithId (*xml, migrated.id))
            continue;

        auto* param = xml->createNewChildElement ("PARAM");
        param->setAttribute ("id", migrated.id);
        param->setAttribute ("value", migrated.value);
    }

    parameters.replaceState (juce::ValueTree::fromXml (*xml));

    // Raised only once the new tree is in place: the next block hands over the loaded values
    // and then starts the engine from cleared state.
    engineResetRequested.store (true);

    announceParameterValuesToLv2Host();
}
