#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Level matching around the Nimbra stage's tape-character processor: peak envelopes (2 ms rise,
// 200 ms fall) of the stage input and of the processor's output, and a gain that pulls the
// output back to the input level, limited to 0.125..8 and moved by a 100 ms linear ramp.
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

    void followInput (const double* left, const double* right, int n) noexcept;
    void followOutput (const double* left, const double* right, int n) noexcept;

    // Sets the gain's target from the two envelopes, then multiplies both channels by the ramp.
    void applyGain (double* left, double* right, int n) noexcept;

    // input / output limited to 0.125..8, or 1 when either envelope is at or below 0.00001.
    static float targetGain (double inputLevel, double outputLevel) noexcept;

private:
    void follow (double& envelope, const double* left, const double* right, int n) const noexcept;
};
