#pragma once

#include "dsp/DerezBiquad.h"

namespace nimbravesk
{
// The Derez stage: makes the signal sound sampled at a low rate with few bits, picked up by a
// small microphone and played through a small speaker. One amount (0..1) drives it all: the first
// half moves from clean to a 16000 Hz sample-and-hold (path A), the second half on to a 9000 Hz one
// (path B); both quantise to 15 levels of the signal's own envelope. The mic and speaker
// colourings come in with the amount, and two fixed tables give back the level the stage takes.
// prepare() runs while audio is stopped; processStereo() and reset() on the audio thread, with no
// allocation. No latency.
class Derez
{
public:
    // Mic and speaker chain trims: +0.358 dB and -8.749 dB.
    static constexpr double kMicT = 1.0420774545649787;
    static constexpr double kSpkT = 0.3652161719001638;

    // Level changes (dB) the stage makes at amount index 0..12 (amount = index / 12), undone by
    // the compensation gains.
    static constexpr double kMicroDryDeltaDb[13] = { 0.0,    -0.867, -1.599, -2.156, -2.509, -2.656, -2.615,
                                                     -2.417, -2.095, -1.678, -1.185, -0.628, -0.018 };
    static constexpr double kRateDeltaDb4Bit[13] = { 0.0,    -1.003, -1.989, -2.869, -3.511, -3.77, -3.574,
                                                     -3.905, -4.18,  -4.387, -4.515, -4.556, -4.509 };

    // Below this at both ends of a chunk the stage is off and leaves the audio alone.
    static constexpr double kActiveThreshold = 0.0001;
    // Smallest full scale of the quantiser, so that near-silence quantises to 0 rather than to
    // its own tiny envelope.
    static constexpr double kEnvelopeFloor = 0.0001;

    struct CompensationGains
    {
        double mic = 1.0;
        double rate = 1.0;
    };

    // The two compensation gains for an amount (clamped to 0..1), interpolated in the tables.
    static CompensationGains compensationGains (float amount);

    // Rational soft clip: z (z^2 + 27) / (9 z^2 + 27) inside +-4 (reaching 1 at z = 3), +-1 outside.
    static double rationalClip (double z);

    void prepare (double newSampleRate);

    // Clears every state and both hold counters; the next active chunk starts from here.
    void reset();

    // Processes n samples of both channels in place. The amount moves linearly from amountStart
    // to amountEnd across the chunk, its last sample using amountEnd exactly; both below
    // kActiveThreshold leave the audio untouched and freeze the state until the next active
    // chunk, which starts from cleared state.
    void processStereo (double* left, double* right, int n, float amountStart, float amountEnd);

    bool isActive() const { return active; }

private:
    // Two chained one-pole low-passes, a quantising sample-and-hold and a one-pole smoother.
    struct HoldPath
    {
        double secondPole = 0.0, secondCoeff = 0.0;
        double firstPole = 0.0, firstCoeff = 0.0;
        double smooth = 0.0, smoothCoeff = 0.0;
        double held = 0.0;

        void setCorner (double frequency, double rate);
        void clear();
    };

    struct Channel
    {
        HoldPath pathA, pathB;
        double envelope = 0.0;
        DerezBiquad mic[4];
        DerezBiquad speaker[4];
    };

    // A hold path and a biquad of both channels side by side in SIMD lanes (Derez.cpp).
    struct HoldPathLanes;
    struct BiquadLanes;

    // compensationGains of the last amount asked for, kept: its four powers of ten are skipped
    // while the amount holds.
    CompensationGains gainsFor (float amount) noexcept;
    float gainsAmount = -1.0f; // none yet
    CompensationGains gains;

    // processStereo() on an active chunk of n >= 1 samples.
    void processActive (double* left, double* right, int n, float amountStart, float amountEnd,
                        CompensationGains gainsStart, CompensationGains gainsEnd) noexcept;

    Channel channels[2];

    double sampleRate = 44100.0;
    double periodA = 44100.0 / 16000.0, periodB = 44100.0 / 9000.0; // samples per refresh
    double counterA = 0.0, counterB = 0.0;                          // carry the fractions over
    double envRise = 0.0, envFall = 0.0;                            // 1 ms and 100 ms
    bool active = false;
};
} // namespace nimbravesk
