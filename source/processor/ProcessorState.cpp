#include "processor/NimbraVeskMiniProcessor.h"
#include "processor/SafeStateText.h"

#include <algorithm>
#include <cmath>

// Saved state: the parameter tree in JUCE's binary XML block, with three processor settings as
// root attributes and the MIDI mappings as the last child. Runs on a host thread outside the
// audio callback; only the tree's copy and replace take the tree's lock.

namespace
{
const juce::String kMappingsTag{ "MidiMappings" };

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

// The framework's XML reader trusts its text: malformed UTF-8 makes it read past its buffer
// (and an overlong form comes back out of a save as bytes that no longer load), it recurses
// without limit into nested elements and self-referring entities, and a processing instruction
// inside an element can send it into an endless loop. A block whose text (the bytes that
// getXmlFromBinary reads) is not safe for it is therefore treated as unreadable.
bool holdsSafeText (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 8)
        return false;

    const auto textLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    return textLength <= 0
           || nimbravesk::isSafeStateText (static_cast<const char*> (data) + 8,
                                           (size_t) std::min (sizeInBytes - 8, textLength));
}

// A block is read only when its length field names exactly the text that is there: the text may
// be followed by the zero byte that copyXmlToBinary ends the block with, and by nothing else. The
// framework's reader takes whatever text happens to be there, so a block cut short, or one with
// bytes after its end, would load what its damage left.
bool isWholeBlock (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 8)
        return false;

    const auto textLength = (juce::int64) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    const auto bytesAfterText = (juce::int64) sizeInBytes - 8 - textLength;
    return bytesAfterText == 0
           || (bytesAfterText == 1 && static_cast<const char*> (data)[sizeInBytes - 1] == 0);
}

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
    std::unique_ptr<juce::XmlElement> xml;
    if (data != nullptr && isWholeBlock (data, sizeInBytes) && holdsSafeText (data, sizeInBytes))
        xml = getXmlFromBinary (data, sizeInBytes);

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

            const int controller = map->getIntAttribute ("cc");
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
