/*
 * Helpers with which a test puts a processor into a known state, saves or loads it as a state
 * block, and compares what it held before and after. capture takes a Settings snapshot through the
 * processor's members and parameter tree, and two snapshots are equal only if every field matches.
 * The block helpers wrap the framework's own conversion between XML and binary, so tests can also
 * build or inspect a block without going through a processor.
 */
#pragma once

#include "processor/NimbraVeskMiniProcessor.h"

#include <utility>
#include <vector>

// Shared by the saved-state tests: building state blocks and capturing everything a load may change.
namespace statetest
{
// Everything that a state load replaces, plus the reset request it raises.
struct Settings
{
    std::vector<float> values; // normalised, in index order
    bool autoGainEnabled = false;
    int editorWidth = 0, editorHeight = 0;
    std::vector<int> ccToParam;
    juce::String tree; // the whole parameter tree, extra attributes and children included
    bool resetRequested = false;

    // Floats are compared exactly, so a load that gives back a value only nearly the same counts
    // as a change.
    bool operator== (const Settings& other) const
    {
        return values == other.values && autoGainEnabled == other.autoGainEnabled && editorWidth == other.editorWidth
               && editorHeight == other.editorHeight && ccToParam == other.ccToParam && tree == other.tree
               && resetRequested == other.resetRequested;
    }
};

// Every id in kOrderedIds must name an existing parameter, because the pointer is used without a
// check.
inline Settings capture (NimbraVeskMiniProcessor& processor)
{
    Settings s;
    for (auto* id : nimbravesk::params::kOrderedIds)
        s.values.push_back (processor.parameters.getParameter (id)->getValue());
    s.autoGainEnabled = processor.autoGainEnabled.load();
    s.editorWidth = processor.editorWidth.load();
    s.editorHeight = processor.editorHeight.load();
    for (auto& entry : processor.ccToParam)
        s.ccToParam.push_back (entry.load());
    // copyState first brings the tree up to date with the current parameter values, so the text
    // agrees with the values read above.
    s.tree = processor.parameters.copyState().toXmlString();
    s.resetRequested = processor.engineResetRequested.load();
    return s;
}

// The host interface takes values from 0 to 1, so the value is converted through the parameter's
// own range first.
inline void setValue (NimbraVeskMiniProcessor& processor, const char* id, float valueInOwnUnits)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (valueInOwnUnits));
}

inline float valueOf (NimbraVeskMiniProcessor& processor, const char* id)
{
    return processor.parameters.getRawParameterValue (id)->load();
}

// An instance whose every kind of setting differs from a fresh one.
inline void makeNonDefault (NimbraVeskMiniProcessor& processor)
{
    setValue (processor, "drive", 0.8f);
    setValue (processor, "input_gain", 0.95f);
    setValue (processor, "drive_band", 1.0f);
    setValue (processor, "drive_freq", 2500.0f);
    setValue (processor, "char_order", 4.0f);
    setValue (processor, "shimmer_path", 1.0f);
    setValue (processor, "gate", -20.5f);
    // These are not parameters, so they are written directly to the processor's fields.
    processor.autoGainEnabled = true;
    processor.editorWidth = 504;
    processor.editorHeight = 646;
    processor.ccToParam[3] = 6;
    processor.ccToParam[100] = 28;
}

// Text that the framework cannot parse gives an empty block, not an error, so a mistake in a
// test's XML shows up only when the block is loaded.
inline juce::MemoryBlock blockFromXml (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    auto xml = juce::parseXML (xmlText);
    if (xml != nullptr)
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

inline juce::MemoryBlock save (NimbraVeskMiniProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

inline void load (NimbraVeskMiniProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

// Returns null if the block does not hold XML in the framework's binary form.
inline std::unique_ptr<juce::XmlElement> parseBlock (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

// A list of pairs and not a map, so that comparing two lists also compares the order of the
// attributes.
inline std::vector<std::pair<juce::String, juce::String>> attributesOf (const juce::XmlElement& element)
{
    std::vector<std::pair<juce::String, juce::String>> attributes;
    for (int i = 0; i < element.getNumAttributes(); ++i)
        attributes.emplace_back (element.getAttributeName (i), element.getAttributeValue (i));
    return attributes;
}
} // namespace statetest
