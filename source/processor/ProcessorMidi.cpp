#include "processor/NimbraVeskMiniProcessor.h"

// MIDI learn and CC control. (Placeholder: controller messages are not handled yet.)

void NimbraVeskMiniProcessor::handleMidi (const juce::MidiBuffer&) {}

void NimbraVeskMiniProcessor::timerCallback() {}

std::vector<std::pair<int, juce::String>> NimbraVeskMiniProcessor::getMidiMappingSnapshot() const { return {}; }
