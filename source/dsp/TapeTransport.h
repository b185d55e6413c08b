#pragma once

#include "dsp/Xorshift32.h"

#include <limits>

// Per-channel tape model of the Nimbra stage: a soft, asymmetric saturation framed by a record
// emphasis and a matching playback de-emphasis at 3180 Hz, a tone low-pass, and tape hiss with a
// steady part and a part that follows the signal's own level.
// The settings are plain fields written by NimbraEffect before every sub-block of at most
// 32 samples. Audio thread only; prepare() while audio is stopped. No allocation anywhere.
class TapeTransport
{
public:
    TapeTransport();

    // Stores the rate, sets the emphasis coefficient, clears every state and reseeds the hiss
    // generator. The processing needs no buffer, so the block size is not used.
    void prepare (double newSampleRate, int maxBlock);

    // Clears the filter states and the hiss envelope and reseeds the generator; settings and
    // coefficients stay.
    void reset();

    // Processes n samples in place; a null pointer or n below 1 returns at once.
    void process (double* samples, int n) noexcept;

    // Processes the left and the right channel together, both at once in SIMD lanes: exactly
    // left.process (leftSamples, n) and right.process (rightSamples, n). The two must have the
    // same settings, as NimbraEffect keeps them; otherwise they simply run one after the other.
    static void processPair (TapeTransport& left, TapeTransport& right, double* leftSamples, double* rightSamples,
                             int n) noexcept;

    static constexpr std::uint32_t kGeneratorSeed = 0xdeadbeefu;

    // Settings, written before every call.
    double drive = 1.0;      // saturation drive, 1 or more
    double tone = 0.25;      // tone setting; 0.25 puts the tone low-pass at 10.5 kHz
    double emphasis = 0.0;   // record emphasis amount, 0..0.375
    double hissWeight = 0.0; // 0..0.03; 0 switches the hiss off
    double hissLevel = 0.0;  // 0..1
    bool hissEnabled = true; // set by the processor before every block

    nimbravesk::Xorshift32 generator{ kGeneratorSeed };

private:
    // Recomputes the coefficients that depend on the settings, when those have moved.
    void updateCoefficients() noexcept;
    bool hissRuns() const noexcept;

    // The per-sample work, one channel per lane of V (process() and processPair() both run
    // V = nimbravesk::Lanes).
    template <typename V>
    static void run (TapeTransport* const* transports, double* const* samples, int n) noexcept;

    double sampleRate = 44100.0;
    double emphasisCoeff = 0.0;
    double emphasisState = 0.0, deEmphasisState = 0.0, toneState = 0.0;
    double toneCoeff = 0.0;
    double hiss1 = 0.0, hiss2 = 0.0, hiss3 = 0.0, hissEnvelope = 0.0;
    double hissA1 = 0.0, hissA2 = 0.0, hissA3 = 0.0, hissGain = 0.0;
    double normaliser = 1.0; // max (1, 3 tanh (drive / 3))

    // The settings the coefficients above were computed for (NaN: not yet), so that a call with
    // unchanged settings skips the libm calls.
    double toneCoeffTone = std::numeric_limits<double>::quiet_NaN();
    double hissCoeffTone = std::numeric_limits<double>::quiet_NaN();
    double hissGainWeight = std::numeric_limits<double>::quiet_NaN();
    double normaliserDrive = std::numeric_limits<double>::quiet_NaN();
};
