#include "dsp/LevelMatch.h"

#include "dsp/CpuPath.h"

#include <algorithm>
#include <cmath>

namespace
{
// One sample of a peak envelope: rises with one coefficient, falls with the other. Both candidates
// first, then the choice: the comparison leaves the chain from one sample's envelope to the next
// (the same operations on the chosen coefficient as choosing it first).
struct EnvelopeStep
{
    double rise, fall, riseRest, fallRest;

    EnvelopeStep (double riseCoeff, double fallCoeff)
        : rise (riseCoeff)
        , fall (fallCoeff)
        , riseRest (1.0 - riseCoeff)
        , fallRest (1.0 - fallCoeff)
    {
    }

    [[gnu::always_inline]] double operator() (double envelope, double m) const noexcept
    {
        const double up = rise * envelope + riseRest * m;
        const double down = fall * envelope + fallRest * m;
        return m > envelope ? up : down;
    }
};

[[gnu::always_inline]] inline double peakOf (const double* left, const double* right, int i) noexcept
{
    return std::max (std::abs (left[i]), std::abs (right[i]));
}
} // namespace

void LevelMatch::prepare (double sampleRate, int maximumChunk)
{
    riseCoeff = std::exp (-1.0 / (0.002 * sampleRate));
    fallCoeff = std::exp (-1.0 / (0.2 * sampleRate));
    freeFallCoeff = std::exp (-1.0 / (kFreeFallSeconds * sampleRate));
    freeFallAfter = static_cast<int> (std::ceil (kFreeFallAfterSeconds * sampleRate));
    levelMatchGain.reset (static_cast<int> (std::floor (0.1 * sampleRate)));
    onsetLength = std::max (1, static_cast<int> (std::floor (kOnsetSeconds * sampleRate)));
    onsetRampLength =
        std::max (1, std::min (kOnsetRampMaxSamples, static_cast<int> (std::floor (kOnsetRampSeconds * sampleRate))));
    onsetSpan = std::max (1, static_cast<int> (std::floor (kOnsetSpanSeconds * sampleRate)));

    // Every kSegment samples, and at most one more where a pause ends within each of those.
    segmentCapacity = 2 * (std::max (1, maximumChunk) / kSegment + 2);
    segmentEnd = std::make_unique<int[]> (static_cast<size_t> (segmentCapacity));
    segmentFall = std::make_unique<bool[]> (static_cast<size_t> (segmentCapacity));
    segmentInput = std::make_unique<double[]> (static_cast<size_t> (segmentCapacity));
    segmentOutput = std::make_unique<double[]> (static_cast<size_t> (segmentCapacity));
    reset();
}

void LevelMatch::reset()
{
    inputEnvelope = outputEnvelope = 0.0;
    samplesSinceRise = 0;
    levelMatchGain.setCurrentAndTargetValue (1.0f);
    onsetSamplesLeft = 0;
    onsetSpanSeen = 0;
    onsetPending = true;
    carried = Carried::nothing;
    paused = true;
    pauseCeiling = 1.0f;
    segmentCount = 0;
}

void LevelMatch::restart() noexcept
{
    inputEnvelope = outputEnvelope = 0.0;
    onsetPending = true;
    // Coming in during a pause: the held gain belonged to the stage without its effect, and the
    // onset waits for sound. Coming in while sound plays, the onset begins now: the envelopes,
    // just cleared, are no pause.
    if (paused)
        carried = Carried::nothing;
    else
        beginOnset();
}

void LevelMatch::followInput (const double* left, const double* right, int n) noexcept
{
    nimbravesk::cpuPath::run ([this, left, right, n] { followInputOnPath (left, right, n); });
}

void LevelMatch::followOutput (const double* left, const double* right, int n) noexcept
{
    nimbravesk::cpuPath::run ([this, left, right, n] { followOutputOnPath (left, right, n); });
}

[[gnu::always_inline]] inline void LevelMatch::followInputOnPath (const double* left, const double* right, int n) noexcept
{
    const EnvelopeStep steady (riseCoeff, fallCoeff), freeFall (riseCoeff, freeFallCoeff);
    double env = inputEnvelope;
    int since = samplesSinceRise;
    // One sample: the envelope, and how long since the input last rose above it.
    const int after = freeFallAfter;
    auto follow = [&env, &since, left, right, after] (const EnvelopeStep& step, int i)
    {
        const double m = peakOf (left, right, i);
        since = m > env ? 0 : std::min (since + 1, after);
        env = step (env, m);
    };

    segmentCount = 0;
    const int lastSegment = segmentCapacity - 1;
    for (int i = 0; i < n && lastSegment >= 0;)
    {
        const int start = i;
        int end = segmentCount < lastSegment ? std::min (n, i + kSegment) : n;
        const bool falling = since >= freeFallAfter;
        const EnvelopeStep& step = falling ? freeFall : steady;
        if (env <= kPauseFloor)
        {
            // In a pause the segment ends where the input rises past the floor, so that the next
            // one, which begins the onset, starts on the sound's first sample.
            for (; i < end; ++i)
            {
                if (step (env, peakOf (left, right, i)) > kPauseFloor)
                {
                    if (i > start && segmentCount < lastSegment)
                        end = i;
                    break;
                }
                follow (step, i);
            }
        }
        for (; i < end; ++i)
            follow (step, i);
        segmentEnd[segmentCount] = end;
        segmentFall[segmentCount] = falling;
        segmentInput[segmentCount] = env;
        ++segmentCount;
    }
    if (segmentCapacity == 0) // not prepared: one segment, the envelopes as they stand
        for (int i = 0; i < n; ++i)
            follow (steady, i);
    inputEnvelope = env;
    samplesSinceRise = since;
}

[[gnu::always_inline]] inline void LevelMatch::followOutputOnPath (const double* left, const double* right, int n) noexcept
{
    const EnvelopeStep steady (riseCoeff, fallCoeff), freeFall (riseCoeff, freeFallCoeff);
    double env = outputEnvelope;
    int i = 0;
    for (int k = 0; k < segmentCount; ++k)
    {
        // The output's envelope falls as the input's does, so that their ratio holds while both
        // fall and changes only as they meet the sound again.
        const EnvelopeStep& step = segmentFall[k] ? freeFall : steady;
        for (const int end = std::min (segmentEnd[k], n); i < end; ++i)
            env = step (env, peakOf (left, right, i));
        segmentOutput[k] = env;
    }
    for (; i < n; ++i)
        env = steady (env, peakOf (left, right, i));
    outputEnvelope = env;
}

float LevelMatch::targetGain (double inputLevel, double outputLevel) noexcept
{
    // Near silence on either side the ratio means nothing; leave the level alone.
    if (!(inputLevel > kSilence && outputLevel > kSilence))
        return 1.0f;
    const double ratio = std::max (0.125, std::min (8.0, inputLevel / outputLevel));
    return static_cast<float> (ratio);
}

void LevelMatch::applyGain (double* left, double* right, int n, bool effectActive) noexcept
{
    nimbravesk::cpuPath::run ([this, left, right, n, effectActive] { applyGainOnPath (left, right, n, effectActive); });
}

[[gnu::always_inline]] inline void LevelMatch::applyGainOnPath (double* left, double* right, int n, bool effectActive) noexcept
{
    int start = 0;
    for (int k = 0; k < segmentCount && start < n; ++k)
    {
        const int end = std::min (segmentEnd[k], n);
        if (end > start)
            start = applySegment (left, right, start, end, n, segmentInput[k], segmentOutput[k], effectActive);
    }
    if (segmentCount == 0 || start < n)
        applySegment (left, right, start, n, n, inputEnvelope, outputEnvelope, effectActive);
    segmentCount = 0;
}

[[gnu::always_inline]] inline int LevelMatch::applySegment (double* left, double* right, int start, int end, int n, double input,
                                                            double output, bool effectActive) noexcept
{
    left += start;
    right += start;
    const bool belowFloor = input <= kPauseFloor;
    if (!effectActive)
    {
        // The output is the input: whatever the level, the match is 1. The gain carries the sound
        // it passes, and an onset in progress is over.
        paused = belowFloor;
        if (!belowFloor)
            carried = Carried::sound;
        onsetSamplesLeft = 0;
        applyRampGain (left, right, end - start, 1.0f);
        return end;
    }

    // The gate waits for the onset's first span: its envelopes are still rising from zero.
    const bool inFirstSpan = !onsetPending && onsetSamplesLeft > 0 && onsetSpanSeen < onsetSpan;
    // With nothing carried there is nothing to hold: any input begins the onset.
    const bool firstInput = onsetPending && carried == Carried::nothing && input > kSilence;
    const bool wasPaused = paused;
    paused = belowFloor && !inFirstSpan && !firstInput;
    if (paused)
    {
        if (!wasPaused)
            pauseCeiling = levelMatchGain.getCurrentValue();
        followBelowCeiling (left, right, end - start, input, output);
        return end;
    }

    if (onsetPending)
        beginOnset();
    int next = end;
    if (onsetSamplesLeft > 0)
    {
        // An onset takes the rest of the chunk, towards the target at its end: the best the
        // envelopes, still settling on the new sound, can tell. It began here, never earlier.
        applyOnsetGain (left, right, n - start, targetGain (inputEnvelope, outputEnvelope));
        next = n;
        input = inputEnvelope;
    }
    else
    {
        applyRampGain (left, right, end - start, targetGain (input, output));
    }
    // A gain that matched only a floor is no gain for the next sound to join.
    if (input > kPauseFloor)
        carried = Carried::sound;
    else if (carried == Carried::nothing)
        carried = Carried::floor;
    return next;
}

[[gnu::always_inline]] inline void LevelMatch::followBelowCeiling (double* left, double* right, int n, double input,
                                                                  double output) noexcept
{
    // The ratio is followed up to the gain the pause began with, never beyond: a floor that asks
    // for more is held there, and a quieter passage below the gate, which the effect makes
    // louder, is matched. Silence gives no ratio to follow.
    onsetPending = true;
    if (input > kSilence && output > kSilence)
        applyRampGain (left, right, n, std::min (targetGain (input, output), pauseCeiling));
    else
        hold (left, right, n);
}

[[gnu::always_inline]] inline void LevelMatch::hold (double* left, double* right, int n) noexcept
{
    // A ramp in progress stops where it is, and the next sound begins an onset.
    const float held = levelMatchGain.getCurrentValue();
    levelMatchGain.setCurrentAndTargetValue (held);
    onsetPending = true;
    const double g = static_cast<double> (held);
    for (int i = 0; i < n; ++i)
    {
        left[i] *= g;
        right[i] *= g;
    }
}

void LevelMatch::beginOnset() noexcept
{
    onsetPending = false;
    onsetSamplesLeft = onsetLength;
    onsetSpanSeen = 0;
    // With no sound carried the first samples that go out before the first target is known
    // come in from silence: the output before them was silence or a pause.
    onsetFrom = carried == Carried::sound ? static_cast<double> (levelMatchGain.getCurrentValue()) : 0.0;
}

[[gnu::always_inline]] inline void LevelMatch::applyRampGain (double* left, double* right, int n, float target) noexcept
{
    levelMatchGain.setTargetValue (target);
    for (int i = 0; i < n; ++i)
    {
        const double g = static_cast<double> (levelMatchGain.getNextValue());
        left[i] *= g;
        right[i] *= g;
    }
}

[[gnu::always_inline]] inline void LevelMatch::applyOnsetGain (double* left, double* right, int n, float target) noexcept
{
    const double to = static_cast<double> (target);
    float last = target; // the gain after this chunk
    if (onsetSpanSeen == 0 && n >= onsetSpan)
    {
        // The whole first span in one chunk. With nothing carried the gain starts at its target.
        // Otherwise the effect fades in across this chunk from the dry signal, its level rising
        // steeply at first (the tape's gain grows fastest at small nimbra amounts), so the gain
        // leaves where it was along a quadratic ease-out that lands on the target.
        const double from = carried == Carried::sound ? onsetFrom : to;
        for (int i = 0; i < n; ++i)
        {
            const double rest = 1.0 - static_cast<double> (i + 1) / n;
            const double g = to + (from - to) * rest * rest;
            left[i] *= g;
            right[i] *= g;
        }
        onsetSpanSeen = onsetSpan;
        // The first target comes from an effect that was still fading in: the next chunk always
        // gets another short ramp, however long the first one was.
        onsetSamplesLeft = std::max (1, onsetSamplesLeft - n);
    }
    else if (onsetSpanSeen < onsetSpan)
    {
        // The first span across several short chunks: each chunk's target is the best so far,
        // early ones from very few samples, so the gain moves from where the onset started
        // towards it along a quadratic ease-in that gives the early targets little weight.
        double g = onsetFrom;
        for (int i = 0; i < n; ++i)
        {
            const int k = onsetSpanSeen + i + 1;
            if (k < onsetSpan)
            {
                const double w = static_cast<double> (k) / onsetSpan;
                g = onsetFrom + (to - onsetFrom) * w * w;
            }
            else
            {
                g = to;
            }
            left[i] *= g;
            right[i] *= g;
        }
        if (onsetSpanSeen + n < onsetSpan)
            last = static_cast<float> (g);
        onsetSpanSeen = std::min (onsetSpan, onsetSpanSeen + n);
        onsetSamplesLeft = onsetSpanSeen < onsetSpan ? onsetSamplesLeft : std::max (1, onsetSamplesLeft - n);
    }
    else
    {
        // Linear to the target within kOnsetRampSeconds, or within a shorter chunk: once the
        // first span is seen, the envelopes move smoothly from chunk to chunk.
        const double from = static_cast<double> (levelMatchGain.getCurrentValue());
        const int rampLength = std::max (1, std::min (n, onsetRampLength));
        const double step = (to - from) / rampLength;
        for (int i = 0; i < n; ++i)
        {
            const double g = i < rampLength ? from + step * (i + 1) : to;
            left[i] *= g;
            right[i] *= g;
        }
        onsetSamplesLeft -= n;
    }
    levelMatchGain.setCurrentAndTargetValue (last);
}
