#include "processor/NimbraVeskMiniProcessor.h"

// Level meters and the spectrum analyser. (Placeholder: nothing is measured yet.)

void NimbraVeskMiniProcessor::prepareAnalyser (double) {}
void NimbraVeskMiniProcessor::updateInputMeters (const juce::AudioBuffer<float>&) {}
void NimbraVeskMiniProcessor::updateOutputMeters (const juce::AudioBuffer<float>&) {}
void NimbraVeskMiniProcessor::pushSampleToFFT (float) {}
