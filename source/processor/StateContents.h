#pragma once

#include "processor/ParameterTable.h"

#include <juce_core/juce_core.h>

#include <array>
#include <optional>

namespace nimbravesk
{
// The largest state block read. The plug-in writes at most about 7 KB (34 values, 128 map
// entries and the three settings, each at its longest text); a larger block was never written by
// it and is refused unread, so that no block costs more than this much reading.
constexpr int kMaxStateBytes = 1 << 20;

// What the plug-in reads from a saved state: its parameters by id, its MIDI mappings, the
// editor's size and the auto-gain switch. Nothing else a state holds is kept.
struct StateContents
{
    juce::String rootTag;
    bool isOurs = false; // the root's tag is the parameter tree's type, ignoring case

    // Per parameter, in kOrderedIds order: whether a child of the root names it by its id, and
    // the value of the last such child when it has one that reads as a number (NaN does not; an
    // infinity does). A named parameter without a value takes its default.
    std::array<bool, params::kNumParameters> named{};
    std::array<std::optional<double>, params::kNumParameters> values{};

    bool autoGainEnabled = false;
    int editorWidth = 0, editorHeight = 0;

    // Controller number -> parameter index, -1 unmapped.
    std::array<int, 128> ccToParam{};
};

// Reads a state block (StateXmlReader.h says which it takes); nothing when it is refused. Only
// the root's attributes, its children's ids and values and the first "MidiMappings" child's
// "Map" entries are read, each the moment its element is met, so the time taken follows the
// block's size. Any thread; no shared state.
std::optional<StateContents> readStateContents (const void* data, int sizeInBytes);

// The integer a settings attribute or a map entry's controller text gives: its leading decimal
// digits after optional blanks and a sign, as the framework reads an integer, except that a
// number beyond the int range stays beyond it (the framework wraps "4294967306" round to 10), and
// that a text without digits gives nothing rather than 0.
std::optional<juce::int64> leadingInteger (juce::CharPointer_UTF8 text);
} // namespace nimbravesk
