#pragma once

#include <juce_dsp/juce_dsp.h>

#include "dsp/HalfBandFilter.h"

#include <limits>
#include <memory>
#include <vector>

// The "Tube" drive model: a fixed input level, four times oversampling (two half-band polyphase
// IIR stages), a signal-dependent bias, a transfer curve looked up bilinearly between the nine
// stored curves by the drive level, a 29 Hz high-pass and a 16 kHz low-pass at the oversampled
// rate, and a make-up gain from the tabulated level change of the model.
// The oversampling runs through HalfBandFilter, one input sample at a time through the whole
// up / shape / down chain; it computes what juce::dsp::Oversampling<double> computes with the
// same two stages, and that JUCE object (`oversampler`) is kept for its latency figure.
// prepare() allocates (oversampler, gain list) while audio is stopped; reset() and process() run
// on the audio thread and never allocate. The oversampler's latency (fractional, uncompensated)
// is reported by getLatencyInSamples().
class TubeDrive
{
public:
    TubeDrive() = default;

    // Creates a new oversampler and designs the half-band filters, for blocks of up to
    // maxBlockSize samples; sets the coefficients and resets.
    void prepare (double newSampleRate, int maxBlockSize);

    // Clears the half-band filters, the one-pole filters and the bias envelopes; the ramps jump
    // to their targets, the smoothed gains restart from their targets and the next block
    // pre-loads the high-pass.
    void reset();

    // Sets the drive for the next chunk (0..1, clamped): driveAmount = 0.75 drive, and the level
    // ramp heads for 300 driveAmount - 100 dB.
    void setDrive (float drive);

    // Processes both channels in place. Does nothing before prepare, for n below 1, for n above
    // blockCapacity or for a null pointer.
    void process (double* left, double* right, int n);

    // Latency of the oversampler in input-rate samples; 0 before prepare.
    double getLatencyInSamples() const;
    bool hasOversampler() const { return oversampler != nullptr; }
    double getSampleRate() const { return sampleRate; }

    // The make-up gain target for the current inputDb and driveAmount.
    double makeupTarget() const;

    //==============================================================================
    // JUCE's oversampler with the model's two stages: the reference for the latency. The samples
    // themselves run through the half-band filters below.
    std::unique_ptr<juce::dsp::Oversampling<double>> oversampler;

    // The two 2x stages, each with its up and its down filter, and their states (both channels).
    // The section counts are those of the designs (transition width and stop band) in prepare().
    HalfBandFilter<5> firstUp;
    HalfBandFilter<4> firstDown, secondUp;
    HalfBandFilter<3> secondDown;
    decltype (firstUp)::State firstUpState;
    decltype (firstDown)::State firstDownState;
    decltype (secondUp)::State secondUpState;
    decltype (secondDown)::State secondDownState;

    // Drive level in dB, one linear 20 ms step per oversampled sample.
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear> levelRamp{ -100.0 };
    // Bias amount; nothing moves its target, so it stays at 0.2.
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear> biasRamp{ 0.2 };

    double hpState[2]{};            // 29 Hz high-pass, left and right
    double lpState[2]{};            // 16 kHz low-pass, left and right
    double biasEnv[2]{};            // bias envelopes (0.5 ms attack, 150 ms release), left and right
    std::vector<double> inputGains; // the input gain applied to each sample of the current chunk

    double sampleRate = 48000.0; // input rate
    int blockCapacity = 512;
    double driveAmount = 0.0;    // 0.75 x drive, set per chunk
    double lastDriveDb = -100.0; // last level target
    double inputDb = 3.8;        // fixed input level
    double inputLevelGain = 1.0; // smoothed input gain (20 ms one-pole)
    double hpG = 0.0, lpG = 0.0;
    double envAttack = 0.0, envRelease = 0.0;
    double makeupGain = 1.0; // smoothed make-up gain (20 ms one-pole)
    double gainCoeff = 0.001;
    // The transfer curve at a steady drive level (steadyCurveLevel; NaN: none yet), between the
    // two stored rows around it.
    static constexpr int kCurveColumns = 257;
    double steadyCurve[kCurveColumns]{};
    double steadyCurveLevel = std::numeric_limits<double>::quiet_NaN();
    // The input and make-up gain targets for targetsInputDb and targetsDriveAmount (NaN: none yet).
    double inputTargetGain = 1.0, makeupTargetGain = 1.0;
    double targetsInputDb = std::numeric_limits<double>::quiet_NaN();
    double targetsDriveAmount = std::numeric_limits<double>::quiet_NaN();
    bool makeupStarted = false, inputStarted = false;
    bool firstBlock = true;

private:
    void clearOversamplingStates() noexcept;
    // process() once its arguments are checked.
    void processChecked (double* left, double* right, int n) noexcept;
    // Up-samples n samples per channel by four, runs the model on them and brings them back down.
    void runOversampledModel (double* left, double* right, int n) noexcept;

    JUCE_DECLARE_NON_COPYABLE (TubeDrive)
};
