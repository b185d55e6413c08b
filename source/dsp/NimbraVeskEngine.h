#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "dsp/Derez.h"
#include "dsp/DriveEffect.h"
#include "dsp/LevelMatch.h"
#include "dsp/NimbraEffect.h"
#include "dsp/ParameterSnapshot.h"
#include "dsp/SafetyLimiter.h"
#include "dsp/TubeDrive.h"
#include "dsp/WowDelay.h"

#include <limits>
#include <memory>

// The whole signal chain: input gain, the three character stages in the order chosen by
// char_order (with a fade through silence when it changes), output gain and the safety limiter.
// Double precision, in place on workL/workR, one chunk of at most chunkCapacity samples at a time.
// prepare() runs while audio is stopped and allocates everything; processChunk() and reset() run
// on the audio thread and never allocate, lock or log.
class NimbraVeskEngine
{
public:
    NimbraVeskEngine() = default;

    void prepare (double sampleRate, int maximumBlockSize);
    void reset();

    // Processes the first two channels of `buffer` in place; a buffer with fewer than two
    // channels, no samples or more than chunkCapacity samples (or any chunk before the first
    // prepare) is left untouched.
    void processChunk (juce::AudioBuffer<float>& buffer);

    // Gain law of the input and output gains: 0.001 and below is silence, 10/11 is 0 dB, 1 is +6 dB.
    static double gainFromRampValue (float value);

    // Stages of each char_order row: 0 = Drive, 1 = Nimbra, 2 = Derez.
    static constexpr int kCharOrderTable[6][3] = { { 0, 1, 2 }, { 0, 2, 1 }, { 1, 0, 2 },
                                                   { 1, 2, 0 }, { 2, 0, 1 }, { 2, 1, 0 } };

    //==============================================================================
    // Stage objects.
    DriveEffect driveEffect;   // "Tape" drive model
    TubeDrive tubeDrive;       // "Tube" drive model with its oversampler
    NimbraEffect nimbraEffect; // tape transports and heat channels
    WowDelay wowDelay;         // the Nimbra stage's modulated delay
    nimbravesk::Derez derezStage;

    // Written by the processor before every block (audio thread).
    nimbravesk::ParameterSnapshot parameterSnapshot;
    int charOrderTarget = 0;

    // Linear ramps, advanced once per chunk by the code that reads them: 5 ms for the gains,
    // drive, nimbra and derez; 20 ms for hiss, saturation and the wow controls.
    juce::SmoothedValue<float> inputGainRamp, outputGainRamp, driveRamp, nimbraRamp, derezRamp, hissRamp,
        saturationRamp, wowRateRamp, wowRndRamp;

    bool rampsStartAtHandOver = true; // set by prepare: the next chunk's values need no ramp

    LevelMatch levelMatch; // the Nimbra stage's level matching

    // Work arrays of max(maximum block size, 1) samples, allocated by prepare.
    std::unique_ptr<double[]> workL, workR;
    std::unique_ptr<double[]> tubeCopyL, tubeCopyR; // the Tube model's copy during a Tape/Tube crossfade

    // Tape/Tube crossfade (20 ms linear).
    double driveModeFade = 0.0; // 0 = Tape, 1 = Tube
    double driveModeFadeStep = 1.0 / (0.02 * 48000.0);
    bool driveFirstRun = true;

    // Drive band split.
    double bandState[2][5]{}; // per channel: SVF 1 ic1, ic2, SVF 2 ic1, ic2, one-pole
    double svfA1 = 1.0, svfA2 = 0.0, svfA3 = 0.0, onePoleG = 0.0;
    double bandMix = 0.0, bandMixStep = 1.0 / (0.02 * 48000.0);
    double logFreq = 6.9, logFreqCoeff = 0.05;
    // The logFreq the filter coefficients were computed for (NaN: not yet); a settled glide
    // skips the exp and tan.
    double coefficientsLogFreq = std::numeric_limits<double>::quiet_NaN();
    int bandInUse = 0, slopeInUse = 0;
    bool bandFirstRun = true;
    std::unique_ptr<double[]> restL, restR; // the part of the chunk that bypasses the drive
    double restRing[2][16]{};               // delay of the bypassed part, per channel
    int restRingPos = 0;

    bool nimbraWasActive = false;

    // Stage order and its 25 ms fade through silence.
    int orderInUse = 0;
    bool orderFirstRun = true;
    double orderFade = 1.0; // 1 = open, 0 = silent
    double orderFadeStep = 1.0 / (0.025 * 44100.0);

    double sampleRate = 44100.0;
    int chunkCapacity = 512; // largest chunk processChunk accepts; the processor cuts host blocks to it

    // The longest chunk, whatever block size a host announces (offline hosts announce up to a
    // million samples). Everything moves at most once per chunk or across it: the gains, the
    // fades of the stages coming in, the level match's first target. Chunks of seconds would
    // make those steps seconds apart.
    static constexpr int kLongestChunk = 4096;

    nimbravesk::SafetyLimiter safetyLimiter;

    //==============================================================================
    // Stage entries, each in place on workL/workR over n samples.
    void stageDrive (int n);
    void driveCore (int n, double tubeTarget);
    void stageNimbra (int n);

private:
    // gainFromRampValue of the last value asked for, so that a gain that holds skips its power of
    // ten (audio thread).
    struct RampGain
    {
        float value = -1.0f; // none yet: gains come from values of 0 and more
        double gain = 0.0;

        double of (float newValue)
        {
            if (!(newValue == value))
            {
                gain = gainFromRampValue (newValue);
                value = newValue;
            }
            return gain;
        }
    };
    RampGain inputGain, outputGain;

    // processChunk() once the buffer is checked; stageDrive() on the instruction set in use.
    void processCheckedChunk (juce::AudioBuffer<float>& buffer, int n);
    void runDriveStage (int n);
    void prepareDriveStage (int maximumBlockSize);
    void resetDriveStage();
    void prepareNimbraStage (int maximumBlockSize);
    void resetNimbraStage();
    void runStage (int stage, int n);

    JUCE_DECLARE_NON_COPYABLE (NimbraVeskEngine)
};
