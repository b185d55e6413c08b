#include "dsp/LevelMatch.h"

#include "dsp/CpuPath.h"

#include <algorithm>
#include <cmath>

void LevelMatch::prepare (double sampleRate)
{
    riseCoeff = std::exp (-1.0 / (0.002 * sampleRate));
    fallCoeff = std::exp (-1.0 / (0.2 * sampleRate));
    levelMatchGain.reset (static_cast<int> (std::floor (0.1 * sampleRate)));
    onsetLength = std::max (1, static_cast<int> (std::floor (kOnsetSeconds * sampleRate)));
    onsetRampLength =
        std::max (1, std::min (kOnsetRampMaxSamples, static_cast<int> (std::floor (kOnsetRampSeconds * sampleRate))));
    onsetSpan = std::max (1, static_cast<int> (std::floor (kOnsetSpanSeconds * sampleRate)));
    soundLevelFall = std::exp (-1.0 / (kSoundLevelFallSeconds * sampleRate));
    soundLevelFallLength = -1;
    reset();
}

void LevelMatch::reset()
{
    inputEnvelope = outputEnvelope = 0.0;
    levelMatchGain.setCurrentAndTargetValue (1.0f);
    lastSoundLevel = 0.0;
    onsetSamplesLeft = 0;
    onsetSpanSeen = 0;
    onsetPending = true;
    carriedSound = false;
    paused = true;
}

void LevelMatch::restart() noexcept
{
    inputEnvelope = outputEnvelope = 0.0;
    onsetPending = true;
    // Coming in during a pause: the held gain belonged to the stage without its effect, and the
    // onset waits for sound. Coming in while sound plays, the onset begins now: the envelopes,
    // just cleared, are no pause.
    if (paused)
        carriedSound = false;
    else
        beginOnset();
}

[[gnu::always_inline]] inline void LevelMatch::follow (double& envelope, const double* left, const double* right, int n) const noexcept
{
    // Both candidates first, then the choice: the comparison leaves the chain from one sample's
    // envelope to the next (the same operations on the chosen coefficient as choosing it first).
    const double rise = riseCoeff, fall = fallCoeff, riseRest = 1.0 - riseCoeff, fallRest = 1.0 - fallCoeff;
    double env = envelope;
    for (int i = 0; i < n; ++i)
    {
        const double m = std::max (std::abs (left[i]), std::abs (right[i]));
        const double up = rise * env + riseRest * m;
        const double down = fall * env + fallRest * m;
        env = m > env ? up : down;
    }
    envelope = env;
}

void LevelMatch::followInput (const double* left, const double* right, int n) noexcept
{
    nimbravesk::cpuPath::run ([this, left, right, n] { follow (inputEnvelope, left, right, n); });
}

void LevelMatch::followOutput (const double* left, const double* right, int n) noexcept
{
    nimbravesk::cpuPath::run ([this, left, right, n] { follow (outputEnvelope, left, right, n); });
}

float LevelMatch::targetGain (double inputLevel, double outputLevel) noexcept
{
    // Near silence on either side the ratio means nothing; leave the level alone.
    if (!(inputLevel > kSilence && outputLevel > kSilence))
        return 1.0f;
    const double ratio = std::max (0.125, std::min (8.0, inputLevel / outputLevel));
    return static_cast<float> (ratio);
}

bool LevelMatch::isPause (int n) noexcept
{
    if (inputEnvelope <= kPauseFloor || inputEnvelope < lastSoundLevel * kPauseBelowSound)
        return true;

    // Far above the last sound: what played before was a pause after all (a noise floor before
    // the first phrase). The gain carried only that, so the onset starts at its target.
    if (inputEnvelope * kPauseBelowSound > lastSoundLevel && lastSoundLevel > 0.0)
    {
        onsetPending = true;
        carriedSound = false;
    }
    followSoundLevel (n);
    return false;
}

void LevelMatch::followSoundLevel (int n) noexcept
{
    // The fall over n samples depends on n alone: chunks keep their length, so it is kept.
    if (n != soundLevelFallLength)
    {
        soundLevelFallOverLength = std::pow (soundLevelFall, n);
        soundLevelFallLength = n;
    }
    lastSoundLevel = std::max (inputEnvelope, lastSoundLevel * soundLevelFallOverLength);
}

void LevelMatch::applyGain (double* left, double* right, int n) noexcept
{
    nimbravesk::cpuPath::run ([this, left, right, n] { applyGainOnPath (left, right, n); });
}

[[gnu::always_inline]] inline void LevelMatch::applyGainOnPath (double* left, double* right, int n) noexcept
{
    // The gate waits for the onset's first span: its envelopes are still rising from zero.
    const bool inFirstSpan = !onsetPending && onsetSamplesLeft > 0 && onsetSpanSeen < onsetSpan;
    // With nothing carried there is nothing to hold: any input begins the onset.
    const bool firstInput = onsetPending && !carriedSound && inputEnvelope > kSilence;
    const bool pause = !inFirstSpan && !firstInput && isPause (n);
    if (inFirstSpan || firstInput)
        followSoundLevel (n);
    paused = pause;
    if (pause)
    {
        // Hold: a ramp in progress stops where it is, and the next sound begins an onset.
        const float held = levelMatchGain.getCurrentValue();
        levelMatchGain.setCurrentAndTargetValue (held);
        onsetPending = true;
        const double g = static_cast<double> (held);
        for (int i = 0; i < n; ++i)
        {
            left[i] *= g;
            right[i] *= g;
        }
        return;
    }

    const float target = targetGain (inputEnvelope, outputEnvelope);
    if (onsetPending)
        beginOnset();

    if (onsetSamplesLeft > 0)
        applyOnsetGain (left, right, n, target);
    else
        applyRampGain (left, right, n, target);
    carriedSound = true;
}

void LevelMatch::beginOnset() noexcept
{
    onsetPending = false;
    onsetSamplesLeft = onsetLength;
    onsetSpanSeen = 0;
    // With nothing carried the first samples that go out before the first target is known
    // come in from silence: the output before them was silence or a pause.
    onsetFrom = carriedSound ? static_cast<double> (levelMatchGain.getCurrentValue()) : 0.0;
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
        const double from = carriedSound ? onsetFrom : to;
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
