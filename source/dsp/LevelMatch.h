#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Level matching around the Nimbra stage's tape-character processor: peak envelopes (2 ms rise,
// 200 ms fall) of the stage input and of the processor's output, and a gain that pulls the
// output back to the input level, limited to 0.125..8 and moved by a 100 ms linear ramp.
//
// Pauses: while the input is a pause the gain holds. A pause is an input envelope at or below
// kPauseFloor, or more than kPauseBelowSound below the level of the last sound. In a pause the
// ratio of the envelopes is that of the noise floor, which the tape's tone loss makes quiet: the
// gain would climb towards its limit, swell the floor and play the next phrase loud.
//
// Onsets: when the stage comes in, and when sound returns after a pause, the gain reaches each
// chunk's target within that chunk for the first kOnsetSeconds instead of on the 100 ms ramp: a
// 100 ms ramp would let the effect's own gain (about +12 dB at the defaults) through for a few
// hundred milliseconds, and a jump would click. The onset starts from the gain that carried the
// sound before (the held gain, or the gain when the stage came in); when nothing was carried
// (after prepare or reset, or the stage came in during a pause) it starts at its target.
// Audio thread only; prepare() while audio is stopped.
struct LevelMatch
{
    double inputEnvelope = 0.0;
    double outputEnvelope = 0.0;
    juce::SmoothedValue<float> levelMatchGain; // linear, 100 ms
    double riseCoeff = 0.0, fallCoeff = 0.0;

    void prepare (double sampleRate);

    // Envelopes to 0, gain to 1 with no ramp in progress; nothing carried, no last sound.
    void reset();

    // For the chunk in which the stage comes in: envelopes to 0, and an onset begins with the
    // next sound. In its first chunk (or first kOnsetSpanSeconds, when chunks are shorter) the
    // gain eases from where it was to the target. Every later chunk that starts within
    // kOnsetSeconds, and always the next one, moves the gain linearly to its own target within
    // kOnsetRampSeconds or kOnsetRampMaxSamples. Then the 100 ms ramp resumes.
    void restart() noexcept;

    void followInput (const double* left, const double* right, int n) noexcept;
    void followOutput (const double* left, const double* right, int n) noexcept;

    // Sets the gain's target from the two envelopes (or holds it in a pause), then multiplies
    // both channels by the gain.
    void applyGain (double* left, double* right, int n) noexcept;

    // input / output limited to 0.125..8, or 1 when either envelope is at or below kSilence.
    static float targetGain (double inputLevel, double outputLevel) noexcept;
    static constexpr double kSilence = 0.00001;

    // The pause gate, on the input envelope (a peak envelope: white noise reads about 5 dB above
    // its RMS level). The absolute floor: -60 dBFS, below anything played on purpose. The relative
    // gate: 20 dB below the level of the last sound, the relative gate of a loudness-range meter.
    // The last sound's level falls by 1 s time constant while sound plays (a fade-out of up to
    // about 8 dB/s stays sound) and is kept through a pause (a phrase's envelope falls about
    // 43 dB/s once it ends, so a pause is recognised about 0.6 s after the phrase, when its
    // envelope is 25 dB down, before the floor under it counts).
    static constexpr double kPauseFloor = 0.001;
    static constexpr double kPauseBelowSound = 0.1;
    static constexpr double kSoundLevelFallSeconds = 1.0;

    // How long after an onset begins the gain follows its target chunk by chunk: the first
    // targets come from envelopes that are still rising (2 ms, so within 1% after 10 ms) behind an
    // effect that is still fading in (a nimbra ramp from zero takes 5 ms). A short first chunk
    // alone would otherwise set a gain several dB off, which the ramp then takes 100 ms to leave.
    static constexpr double kOnsetSeconds = 0.02;
    // Each later chunk's ramp: as fast as the envelopes, too slow to click. At high rates a chunk
    // of a few milliseconds still holds an effect fading in, and the target it gives holds for
    // the whole chunk: 64 samples make no step at any rate.
    static constexpr double kOnsetRampSeconds = 0.002;
    static constexpr int kOnsetRampMaxSamples = 64;
    // The onset's first target is taken over at least this span: over fewer samples the envelopes,
    // just cleared, give ratios anywhere between the limits.
    static constexpr double kOnsetSpanSeconds = 0.001;

    // The input envelope level of the last sound, the relative gate's reference.
    double soundLevel() const noexcept { return lastSoundLevel; }

private:
    int onsetLength = 1;                   // kOnsetSeconds in samples
    int onsetRampLength = 1;               // kOnsetRampSeconds in samples
    int onsetSpan = 1;                     // kOnsetSpanSeconds in samples
    double soundLevelFall = 0.0;           // per-sample factor of the last sound's level
    double soundLevelFallOverLength = 1.0; // soundLevelFall to the power soundLevelFallLength
    int soundLevelFallLength = -1;         // negative: not computed yet
    double lastSoundLevel = 0.0;           // 0: no sound since prepare or reset
    int onsetSamplesLeft = 0;              // > 0 while the gain follows its target chunk by chunk
    int onsetSpanSeen = 0;                 // samples of the onset's first span seen so far
    bool onsetPending = true;              // the next sound begins an onset
    bool carriedSound = false;             // the gain has carried sound that the onset joins
    bool paused = true;                    // the previous chunk was a pause
    double onsetFrom = 1.0;                // where the onset's first span starts

    void applyGainOnPath (double* left, double* right, int n) noexcept;
    bool isPause (int n) noexcept;
    void followSoundLevel (int n) noexcept;
    void beginOnset() noexcept;
    void applyOnsetGain (double* left, double* right, int n, float target) noexcept;
    void applyRampGain (double* left, double* right, int n, float target) noexcept;

    void follow (double& envelope, const double* left, const double* right, int n) const noexcept;
};
