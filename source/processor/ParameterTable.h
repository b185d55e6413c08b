#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The plug-in's 34 parameters in their fixed order. That order is the host's parameter index,
// the MIDI-learn index and the page's "paramIndices": nothing may reorder it, and an id, once
// published, must never change (hosts store automation under a hash of it).
namespace nimbravesk::params
{
constexpr int kNumParameters = 34;

extern const char* const kOrderedIds[kNumParameters];

// The range shared by input_gain and output_gain: the lower three quarters of the travel
// cover 0..0.909, the top quarter 0.909..1; values snap to steps of 0.001.
juce::NormalisableRange<float> gainRange();

// Every parameter keeps a finite value whatever a host hands it (FiniteParameters.h).
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// Index 0..33 of the parameter whose id equals `id` byte for byte, or -1.
int indexFromId (const juce::String& id);
int indexFromId (const char* utf8Id);
} // namespace nimbravesk::params
