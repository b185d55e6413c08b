#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Level matching around the Nimbra stage's tape-character processor: peak envelopes (2 ms rise,
// 200 ms fall) of the stage input and of the processor's output, and a gain that pulls the
// output back to the input level, limited to 0.125..8 and moved by a 100 ms linear ramp.
// When the stage comes in, the gain reaches each chunk's target within that chunk for the first
// kOnsetSeconds instead: a 100 ms ramp from 1 would let the effect's own gain (about +12 dB at the
// defaults) through for a few hundred milliseconds, and a jump would click. Sound arriving after
// silence (the envelopes at or below the target's threshold, as when playback starts) begins the
// same onset: until then the gain carried only silence, so it takes the first target at once.
// Audio thread only; prepare() while audio is stopped.
struct LevelMatch
{
    double inputEnvelope = 0.0;
    double outputEnvelope = 0.0;
    juce::SmoothedValue<float> levelMatchGain; // linear, 100 ms
    double riseCoeff = 0.0, fallCoeff = 0.0;

    void prepare (double sampleRate);

    // Envelopes to 0, gain to 1 with no ramp in progress.
    void reset();

    // For the chunk in which the stage comes in: envelopes to 0, and the onset begins. In that
    // chunk the gain eases across the chunk from where it was to the chunk's target (a chunk in
    // which sound arrives after silence, the first one after prepare or reset among them, starts
    // at its target: there is no earlier output to join).
    // Every later chunk that starts within kOnsetSeconds, and always the next one, moves the gain
    // linearly to its own target within kOnsetRampSeconds. Then the 100 ms ramp resumes.
    void restart() noexcept;

    void followInput (const double* left, const double* right, int n) noexcept;
    void followOutput (const double* left, const double* right, int n) noexcept;

    // Sets the gain's target from the two envelopes, then multiplies both channels by the gain.
    void applyGain (double* left, double* right, int n) noexcept;

    // input / output limited to 0.125..8, or 1 when either envelope is at or below kSilence.
    static float targetGain (double inputLevel, double outputLevel) noexcept;
    static constexpr double kSilence = 0.00001;

    // How long after the stage comes in the gain follows its target chunk by chunk: the first
    // targets come from envelopes that are still rising (2 ms, so within 1% after 10 ms) behind an
    // effect that is still fading in (a nimbra ramp from zero takes 5 ms). A short first chunk
    // alone would otherwise set a gain several dB off, which the ramp then takes 100 ms to leave.
    static constexpr double kOnsetSeconds = 0.02;
    static constexpr double kOnsetRampSeconds = 0.002; // as fast as the envelopes, too slow to click

private:
    int onsetLength = 1;          // kOnsetSeconds in samples
    int onsetRampLength = 1;      // kOnsetRampSeconds in samples
    int onsetSamplesLeft = 0;     // > 0 while the gain follows its target chunk by chunk
    bool onsetFirstChunk = false; // the next chunk is the one in which the stage comes in
    bool soundBefore = false;     // the previous chunk's envelopes were both above the threshold

    void applyOnsetGain (double* left, double* right, int n, float target, bool joinEarlierOutput) noexcept;

    void follow (double& envelope, const double* left, const double* right, int n) const noexcept;
};
