#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

// Level matching around the Nimbra stage's tape-character processor: peak envelopes (2 ms rise,
// 200 ms fall, 50 ms once the input has dropped away from them for 300 ms) of the stage input and
// of the processor's output, and a gain that pulls the output back to the input level, limited to
// 0.125..8 and moved by a 100 ms linear ramp.
//
// Segments: the gain's target is taken every kSegment samples of a chunk, and at the sample where
// the input rises out of a pause, from the envelopes as they stand there. So the gain moves the
// same in blocks of 64 and of 4096, and never before the sound that moves it.
//
// Pauses: while the input is a pause the gain never rises above the gain the pause began with. A
// pause is an input envelope at or below kPauseFloor: the level of the input alone, never its
// distance below what played before, so a quieter passage is matched like any other. In a pause
// the ratio of the envelopes may be that of a noise floor, which the tape's tone loss makes quiet:
// a gain following it up would climb towards its limit, swell the floor and play the next phrase
// loud. Below that ceiling the ratio is followed on the ramp: a passage quieter than the gate,
// which the effect makes louder than the loud one before it, would otherwise keep that passage's
// gain (up to 8 dB louder than alone).
//
// Onsets: when the stage comes in, and when sound returns after a pause, the gain reaches each
// segment's target within that segment for the first kOnsetSeconds instead of on the 100 ms ramp:
// a 100 ms ramp would let the effect's own gain (about +12 dB at the defaults) through for a few
// hundred milliseconds, and a jump would click. The onset starts from the gain that carried the
// sound before (the held gain, or the gain when the stage came in); when no sound was carried
// (after prepare or reset, the stage came in during a pause, or only a floor played since) it
// starts at its target or comes in from silence.
//
// While the effect is out (nimbra at zero) the output is the input: the gain moves to 1 on its
// ramp whatever the level.
// Audio thread only; prepare() while audio is stopped.
struct LevelMatch
{
    double inputEnvelope = 0.0;
    double outputEnvelope = 0.0;
    juce::SmoothedValue<float> levelMatchGain; // linear, 100 ms
    double riseCoeff = 0.0, fallCoeff = 0.0;
    double freeFallCoeff = 0.0; // kFreeFallSeconds

    // Allocates the segment records for chunks of up to maximumChunk samples.
    void prepare (double sampleRate, int maximumChunk);

    // Envelopes to 0, gain to 1 with no ramp in progress; nothing carried.
    void reset();

    // For the chunk in which the stage comes in: envelopes to 0, and an onset begins with the
    // next sound. In its first kOnsetSpanSeconds the gain eases from where it was to the target.
    // Every later segment that starts within kOnsetSeconds, and always the next one, moves the
    // gain linearly to its own target within kOnsetRampSeconds or kOnsetRampMaxSamples. Then the
    // 100 ms ramp resumes.
    void restart() noexcept;

    // The envelopes over the stage's input (before the effect) and over the effect's output, both
    // for the same n samples. The input's marks the chunk's segments, the output's reads them.
    void followInput (const double* left, const double* right, int n) noexcept;
    void followOutput (const double* left, const double* right, int n) noexcept;

    // Per segment: sets the gain's target from the two envelopes there (in a pause no higher than
    // the gain the pause began with), then multiplies both channels by the gain. A chunk that was
    // not followed is one segment with the envelopes as they stand. `effectActive` false: the
    // effect passed the audio unchanged.
    void applyGain (double* left, double* right, int n, bool effectActive = true) noexcept;

    // input / output limited to 0.125..8, or 1 when either envelope is at or below kSilence.
    static float targetGain (double inputLevel, double outputLevel) noexcept;
    static constexpr double kSilence = 0.00001;

    // The pause gate on the input envelope: -50 dBFS, below anything played on purpose. It is a
    // peak envelope: a noise floor reads 4-6 dB above its RMS level, so a floor at -60 dBFS RMS
    // (about -55 dBFS here) is a pause, and a passage peaking at -46 dBFS is sound.
    static constexpr double kPauseFloor = 0.0031622776601683794;

    // After a drop the envelopes fall freely, the input staying below its envelope: a ratio of two
    // envelopes that both fall at one rate is the ratio of the passage before the drop, which a
    // 200 ms fall would hold for about a second after a drop of 40 dB. So once the input has not
    // risen to its envelope for kFreeFallAfterSeconds, both envelopes fall with kFreeFallSeconds
    // until the input meets its envelope again. A held sound rises to its envelope every period,
    // and 300 ms is longer than a note's decay or a syllable's tail stays below it: those keep the
    // 200 ms fall.
    static constexpr double kFreeFallAfterSeconds = 0.3;
    static constexpr double kFreeFallSeconds = 0.05;

    // Longest stretch of a chunk that shares one target: as often as the envelopes can move
    // noticeably (64 samples are 1.3 ms at 48 kHz), and the block size hosts use most.
    static constexpr int kSegment = 64;

    // How long after an onset begins the gain follows its target segment by segment: the first
    // targets come from envelopes that are still rising (2 ms, so within 1% after 10 ms) behind an
    // effect that is still fading in (a nimbra ramp from zero takes 5 ms). A short first segment
    // alone would otherwise set a gain several dB off, which the ramp then takes 100 ms to leave.
    static constexpr double kOnsetSeconds = 0.02;
    // Each later segment's ramp: as fast as the envelopes, too slow to click. At high rates a
    // segment of a few milliseconds still holds an effect fading in, and the target it gives holds
    // for the whole segment: 64 samples make no step at any rate.
    static constexpr double kOnsetRampSeconds = 0.002;
    static constexpr int kOnsetRampMaxSamples = 64;
    // The onset's first target is taken over at least this span: over fewer samples the envelopes,
    // just cleared, give ratios anywhere between the limits.
    static constexpr double kOnsetSpanSeconds = 0.001;

private:
    int freeFallAfter = 1;    // kFreeFallAfterSeconds in samples
    int samplesSinceRise = 0; // since the input last rose above its envelope
    int onsetLength = 1;      // kOnsetSeconds in samples
    int onsetRampLength = 1;  // kOnsetRampSeconds in samples
    int onsetSpan = 1;        // kOnsetSpanSeconds in samples
    int onsetSamplesLeft = 0; // > 0 while the gain follows its target segment by segment
    int onsetSpanSeen = 0;    // samples of the onset's first span seen so far
    bool onsetPending = true; // the next sound begins an onset
    // What the gain has carried: the onset joins the gain only when it carried sound; with nothing
    // carried any input begins the onset, and a gain that matched only a floor is held like any.
    enum class Carried
    {
        nothing,
        floor,
        sound
    };
    Carried carried = Carried::nothing;
    bool paused = true;        // the previous segment was a pause
    float pauseCeiling = 1.0f; // the gain when the pause began: in a pause the gain stays below it
    double onsetFrom = 1.0;    // where the onset's first span starts

    // This chunk's segments: where each ends, and the envelopes there.
    std::unique_ptr<int[]> segmentEnd;
    std::unique_ptr<bool[]> segmentFall; // the envelopes fall freely in this segment
    std::unique_ptr<double[]> segmentInput, segmentOutput;
    int segmentCapacity = 0;
    int segmentCount = 0; // 0: the chunk was not followed

    void followInputOnPath (const double* left, const double* right, int n) noexcept;
    void followOutputOnPath (const double* left, const double* right, int n) noexcept;
    void applyGainOnPath (double* left, double* right, int n, bool effectActive) noexcept;
    // Samples start..end of an n-sample chunk, with the envelopes at `end`; returns where the next
    // segment starts (n once an onset has taken the rest of the chunk).
    int applySegment (double* left, double* right, int start, int end, int n, double input, double output,
                      bool effectActive) noexcept;
    void followBelowCeiling (double* left, double* right, int n, double input, double output) noexcept;
    void hold (double* left, double* right, int n) noexcept;
    void beginOnset() noexcept;
    void applyOnsetGain (double* left, double* right, int n, float target) noexcept;
    void applyRampGain (double* left, double* right, int n, float target) noexcept;
};
