#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace qvtest
{
// The smallest processor the monitor can look at: buses as given, no sound, no state.
class StubProcessor : public juce::AudioProcessor
{
public:
    using Buses = BusesProperties;

    // Stereo in and out, both enabled, for tests that do not care about the buses.
    StubProcessor()
        : StubProcessor (BusesProperties()
                             .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                             .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
    }

    explicit StubProcessor (const BusesProperties& buses)
        : juce::AudioProcessor (buses)
    {
    }

    const juce::String getName() const override { return "Stub"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    // Leaves the buffer as it came. The using line below keeps the base class's other overload
    // visible, which this override would otherwise hide.
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return tailSeconds; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    // Leaves the caller's block untouched, so a block that arrives empty stays empty.
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    double tailSeconds = 0.0;
};

// A play head that answers with whatever position the test sets (or none).
class FixedPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override { return position; }

    // Empty until a test sets it, which stands for a host that gives no position.
    juce::Optional<PositionInfo> position;
};
} // namespace qvtest
