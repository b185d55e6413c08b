#include "processor/NimbraVeskMiniProcessor.h"

#include <cmath>
#include <limits>

// MIDI learn and CC control. The audio thread only binds controllers and leaves the newest value
// per parameter in its hand-over slot; the 60 Hz timer applies those values on the message thread,
// because setValueNotifyingHost reaches the host and every listener.

namespace
{
constexpr int kNumControllers = 128;

bool isParameterIndex (int index) { return index >= 0 && index < nimbravesk::params::kNumParameters; }
} // namespace

void NimbraVeskMiniProcessor::handleMidi (const juce::MidiBuffer& midi)
{
    // Read once: an arm or cancel that arrives during the block takes effect with the next one.
    int target = midiLearnTarget.load (std::memory_order_relaxed);

    // The raw bytes are read in place, so even a long system-exclusive event costs no copy.
    for (const auto metadata : midi)
    {
        if (metadata.numBytes < 3 || (metadata.data[0] & 0xf0) != 0xb0)
            continue;

        const int controller = metadata.data[1];
        const int value = metadata.data[2];

        // A data byte of 0x80 or more is not MIDI: such a message binds and moves nothing.
        if (controller >= kNumControllers)
            continue;

        if (isParameterIndex (target))
        {
            // The learning message only binds; its value is not applied.
            ccToParam[(size_t) controller].store (target, std::memory_order_relaxed);
            midiLearnTarget.store (-1, std::memory_order_relaxed);
            midiLearnEventPending.store (true);
            target = -1;
            continue;
        }

        const int parameterIndex = ccToParam[(size_t) controller].load (std::memory_order_relaxed);
        if (isParameterIndex (parameterIndex))
            pendingCcValue[(size_t) parameterIndex].store ((float) value / 127.0f);
    }
}

void NimbraVeskMiniProcessor::timerCallback()
{
    for (int index = 0; index < nimbravesk::params::kNumParameters; ++index)
    {
        const float value = pendingCcValue[(size_t) index].exchange (std::numeric_limits<float>::quiet_NaN());
        if (std::isnan (value))
            continue;

        // No gesture: a controller has no begin or end, and hosts treat these as automation.
        if (auto* parameter = parameterByIndex[(size_t) index])
            parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, value));
    }

    tellHostsOfValuesKept();
}

std::vector<std::pair<int, juce::String>> NimbraVeskMiniProcessor::getMidiMappingSnapshot() const
{
    std::vector<std::pair<int, juce::String>> mappings;
    for (int controller = 0; controller < kNumControllers; ++controller)
    {
        const int index = ccToParam[(size_t) controller].load (std::memory_order_relaxed);
        if (isParameterIndex (index))
            mappings.emplace_back (controller, nimbravesk::params::kOrderedIds[index]);
    }
    return mappings;
}

void NimbraVeskMiniProcessor::armMidiLearn (const juce::String& parameterId)
{
    const int index = nimbravesk::params::indexFromId (parameterId);
    if (index >= 0)
        midiLearnTarget.store (index, std::memory_order_relaxed);
}

void NimbraVeskMiniProcessor::cancelMidiLearn() { midiLearnTarget.store (-1, std::memory_order_relaxed); }

void NimbraVeskMiniProcessor::unlearnMidi (const juce::String& parameterId)
{
    const int index = nimbravesk::params::indexFromId (parameterId);
    if (index < 0)
        return;

    for (auto& entry : ccToParam)
        if (entry.load (std::memory_order_relaxed) == index)
            entry.store (-1, std::memory_order_relaxed);
}
