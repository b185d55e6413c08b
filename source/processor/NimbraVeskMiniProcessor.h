#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "dsp/NimbraVeskEngine.h"
#include "processor/ParameterTable.h"
#include "processor/ResetFade.h"
#include "qv/Diagnostics.h"

#include <array>
#include <atomic>
#include <utility>
#include <vector>

// The plug-in's audio processor and the hub of the system: it owns the parameter state, the
// engine and the diagnostics monitor, and holds the public members through which the audio
// callback, the saved state, MIDI learn, the analysers and the editor meet.
//
// Threads: processBlock runs on the host's audio thread and takes no lock; the 60 Hz timer,
// the editor and the saved state run on the message thread (state save/restore and prepare may
// also come on a host thread). Values shared across threads are single-word atomics.
class NimbraVeskMiniProcessor : public juce::AudioProcessor, public juce::Timer
{
public:
    static constexpr int kNumAudioParameters = 14;
    static constexpr int kNumDisplayBands = 60;
    static constexpr int kFftOrder = 11;
    static constexpr int kFftSize = 1 << kFftOrder;

    NimbraVeskMiniProcessor();
    ~NimbraVeskMiniProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Applies MIDI-controlled values to their parameters and tells the host of values kept
    // against a non-finite one (message thread, 60 Hz).
    void timerCallback() override;

    // (controller number, parameter id) pairs in ascending controller order.
    std::vector<std::pair<int, juce::String>> getMidiMappingSnapshot() const;

    // MIDI learn requests from the editor (message thread). An id that names no parameter
    // changes nothing.
    void armMidiLearn (const juce::String& parameterId);
    void cancelMidiLearn();
    void unlearnMidi (const juce::String& parameterId);

    // Adds one sample to the spectrum analyser; every 2048th call computes a frame
    // (audio thread, while spectrumEnabled is set).
    void pushSampleToFFT (float sample);

    //==============================================================================
    // Members in declaration (= construction) order.
    std::atomic<bool> autoGainEnabled { false }; // state load / page (message); state save, page data
    juce::AudioProcessorValueTreeState parameters;
    NimbraVeskEngine engine;
    qv::Diagnostics diagnostics;

    std::atomic<bool> engineResetRequested { false }; // taken by exchange at the next block
    ResetFade resetFade;                               // audio thread, apart from prepare

    // Positions of the 14 audio parameters in rawParameterValues.
    enum AudioParameterIndex : int
    {
        kDriveIndex,
        kNimbraIndex,
        kDerezIndex,
        kCharOrderIndex,
        kDriveModeIndex,
        kDriveBandIndex,
        kDriveFreqIndex,
        kDriveSlopeIndex,
        kInputGainIndex,
        kOutputGainIndex,
        kHissIndex,
        kSaturationIndex,
        kWowRateIndex,
        kWowRndIndex,
    };

    // Live value cells of the 14 audio parameters, in AudioParameterIndex order.
    std::array<std::atomic<float>*, kNumAudioParameters> rawParameterValues {};

    juce::dsp::FFT fft { kFftOrder };
    float fftData[2 * kFftSize] {};
    int fftFifoIndex = 0;

    std::atomic<float> bass { 0.0f }, mid { 0.0f }, high { 0.0f };
    std::array<std::atomic<float>, kNumDisplayBands> spectrumBands {};
    std::atomic<bool> spectrumEnabled { false };

    int bassEndBin = 1, midEndBin = 1;
    int displayBandFirstBin[kNumDisplayBands] {};
    int displayBandEndBin[kNumDisplayBands] {};

    std::atomic<float> inRms { 0.0f }, outRms { 0.0f }, inL { 0.0f }, inR { 0.0f }, outL { 0.0f }, outR { 0.0f };

    std::atomic<int> processedBlockCount { 0 };

    std::atomic<int> editorWidth { 0 }, editorHeight { 0 }; // 0 = none saved; editor (message), state load / save

    std::array<std::atomic<int>, 128> ccToParam {};    // controller number -> parameter index, -1 unmapped
    std::atomic<int> midiLearnTarget { -1 };             // parameter index armed for learning, -1 none
    std::atomic<bool> midiLearnEventPending { false };   // taken by the editor's timer
    std::array<std::atomic<float>, nimbravesk::params::kNumParameters> pendingCcValue {}; // NaN = none
    std::array<juce::RangedAudioParameter*, nimbravesk::params::kNumParameters> parameterByIndex {};

private:
    void handOverParameters();
    void handleMidi (const juce::MidiBuffer& midi);
    void updateInputMeters (const juce::AudioBuffer<float>& buffer);
    void updateOutputMeters (const juce::AudioBuffer<float>& buffer);
    void prepareAnalyser (double sampleRate);
    // Runs the engine in place on `count` samples of `buffer` from `start`, in chunks it can take.
    void processThroughEngine (juce::AudioBuffer<float>& buffer, int start, int count);
    // LV2 only: queues every parameter's current value for the host (message or host thread).
    void announceParameterValuesToLv2Host();
    // Tells the host the value in force of every parameter that was handed a non-finite value
    // since the last call (message thread).
    void tellHostsOfValuesKept();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NimbraVeskMiniProcessor)
};
