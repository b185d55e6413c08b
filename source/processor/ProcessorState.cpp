#include "processor/NimbraVeskMiniProcessor.h"
#include "processor/StateContents.h"

#include <algorithm>
#include <cstring>

// Saved state: the parameter values, three processor settings as root attributes and the MIDI
// mappings as the last child, in JUCE's binary XML block. A load reads only what the plug-in knows
// into its own parameters and settings, and a save writes each value from the live parameter, so
// nothing a state brings along outlives its load. Runs on a host thread outside the audio callback;
// only the tree's replacement takes the tree's lock.

namespace
{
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

// The parameters in the order the framework's tree of a fresh instance holds them (by id), so that
// an instance saves the same bytes as before for the same settings.
const std::array<const char*, nimbravesk::params::kNumParameters>& savedOrder()
{
    static const auto order = []
    {
        std::array<const char*, nimbravesk::params::kNumParameters> ids{};
        std::copy (std::begin (nimbravesk::params::kOrderedIds), std::end (nimbravesk::params::kOrderedIds),
                   ids.begin());
        std::sort (ids.begin(), ids.end(), [] (const char* a, const char* b) { return std::strcmp (a, b) < 0; });
        return ids;
    }();
    return order;
}

// The value a parameter takes from a loaded state, in its own units: the state's number limited to
// the range (as the framework limits it, and without an infinity or a double beyond float reaching
// the float parameter), else the migrated value when the state does not name it, else the default.
double loadedValue (const nimbravesk::StateContents& contents, int index, const juce::RangedAudioParameter& parameter)
{
    const auto& range = parameter.getNormalisableRange();
    if (const auto& value = contents.values[(size_t) index])
        return juce::jlimit ((double) range.start, (double) range.end, *value);

    if (!contents.named[(size_t) index])
        for (const auto& migrated : kMigratedValues)
            if (std::strcmp (migrated.id, nimbravesk::params::kOrderedIds[index]) == 0)
                return migrated.value;

    return parameter.convertFrom0to1 (parameter.getDefaultValue());
}

// A root tag is logged as it came, up to a length no real one reaches.
juce::String tagForLog (const juce::String& tag)
{
    constexpr int kLongest = 256;
    return tag.length() <= kLongest ? tag : tag.substring (0, kLongest) + "...";
}
} // namespace

void NimbraVeskMiniProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::XmlElement root (parameters.state.getType());
    root.setAttribute ("autoGainEnabled", autoGainEnabled.load (std::memory_order_relaxed) ? 1 : 0);
    root.setAttribute ("editorWidth", editorWidth.load (std::memory_order_relaxed));
    root.setAttribute ("editorHeight", editorHeight.load (std::memory_order_relaxed));

    // The value each parameter plays with: a finite number in its range.
    for (const auto* id : savedOrder())
    {
        auto* param = root.createNewChildElement ("PARAM");
        param->setAttribute ("id", id);
        param->setAttribute ("value", (double) parameters.getRawParameterValue (id)->load());
    }

    auto* mappings = root.createNewChildElement ("MidiMappings");
    for (const auto& [controller, parameterId] : getMidiMappingSnapshot())
    {
        auto* map = mappings->createNewChildElement ("Map");
        map->setAttribute ("cc", controller);
        map->setAttribute ("param", parameterId);
    }

    copyXmlToBinary (root, destData);
}

void NimbraVeskMiniProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // No state the plug-in writes comes near the limit: a larger block is refused unread.
    if (data != nullptr && sizeInBytes > nimbravesk::kMaxStateBytes)
    {
        diagnostics.log ("state NOT loaded: " + juce::String (sizeInBytes) + " bytes, too large");
        return;
    }

    // Only a whole block of well-formed XML is read: a block cut short or padded would load what
    // its damage left, and one the framework's own reader would take in one way and its writer
    // give back in another (a duplicate attribute: the first is read, the last is saved) must not
    // play.
    const auto contents = nimbravesk::readStateContents (data, sizeInBytes);

    if (!contents.has_value())
    {
        diagnostics.log ("state NOT loaded: " + juce::String (sizeInBytes) + " bytes, not readable");
        return;
    }

    diagnostics.log ("state loaded: " + juce::String (sizeInBytes) + " bytes, <" + tagForLog (contents->rootTag) + ">");

    if (!contents->isOurs)
        return;

    autoGainEnabled.store (contents->autoGainEnabled, std::memory_order_relaxed);
    editorWidth.store (contents->editorWidth, std::memory_order_relaxed);
    editorHeight.store (contents->editorHeight, std::memory_order_relaxed);

    for (size_t cc = 0; cc < ccToParam.size(); ++cc)
        ccToParam[cc].store (contents->ccToParam[cc], std::memory_order_relaxed);

    // A tree of the 34 parameters alone: the framework sets every parameter from it, and nothing
    // else the state held stays behind to be saved again.
    juce::ValueTree tree (parameters.state.getType());
    for (const auto* id : savedOrder())
    {
        const int index = nimbravesk::params::indexFromId (id);
        juce::ValueTree entry ("PARAM");
        entry.setProperty ("id", id, nullptr);
        entry.setProperty ("value", loadedValue (*contents, index, *parameterByIndex[(size_t) index]), nullptr);
        tree.appendChild (entry, nullptr);
    }
    parameters.replaceState (tree);

    // Raised only once the new tree is in place: the next block hands over the loaded values
    // and then starts the engine from cleared state.
    engineResetRequested.store (true);

    announceParameterValuesToLv2Host();
}
