#include "dsp/LevelMatch.h"

#include <algorithm>
#include <cmath>

void LevelMatch::prepare (double sampleRate)
{
    riseCoeff = std::exp (-1.0 / (0.002 * sampleRate));
    fallCoeff = std::exp (-1.0 / (0.2 * sampleRate));
    levelMatchGain.reset (static_cast<int> (std::floor (0.1 * sampleRate)));
    onsetLength = std::max (1, static_cast<int> (std::floor (kOnsetSeconds * sampleRate)));
    onsetRampLength = std::max (1, static_cast<int> (std::floor (kOnsetRampSeconds * sampleRate)));
    reset();
}

void LevelMatch::reset()
{
    inputEnvelope = outputEnvelope = 0.0;
    levelMatchGain.setCurrentAndTargetValue (1.0f);
    onsetSamplesLeft = 0;
    onsetFirstChunk = false;
    soundBefore = false;
}

void LevelMatch::restart() noexcept
{
    inputEnvelope = outputEnvelope = 0.0;
    onsetSamplesLeft = onsetLength;
    onsetFirstChunk = true;
}

void LevelMatch::follow (double& envelope, const double* left, const double* right, int n) const noexcept
{
    double env = envelope;
    for (int i = 0; i < n; ++i)
    {
        const double m = std::max (std::abs (left[i]), std::abs (right[i]));
        const double c = m > env ? riseCoeff : fallCoeff;
        env = c * env + (1.0 - c) * m;
    }
    envelope = env;
}

void LevelMatch::followInput (const double* left, const double* right, int n) noexcept
{
    follow (inputEnvelope, left, right, n);
}

void LevelMatch::followOutput (const double* left, const double* right, int n) noexcept
{
    follow (outputEnvelope, left, right, n);
}

float LevelMatch::targetGain (double inputLevel, double outputLevel) noexcept
{
    // Near silence on either side the ratio means nothing; leave the level alone.
    if (!(inputLevel > kSilence && outputLevel > kSilence))
        return 1.0f;
    const double ratio = std::max (0.125, std::min (8.0, inputLevel / outputLevel));
    return static_cast<float> (ratio);
}

void LevelMatch::applyGain (double* left, double* right, int n) noexcept
{
    const float target = targetGain (inputEnvelope, outputEnvelope);
    const bool sound = inputEnvelope > kSilence && outputEnvelope > kSilence;
    const bool soundArrives = sound && !soundBefore;
    soundBefore = sound;
    if (soundArrives)
    {
        onsetSamplesLeft = onsetLength;
        onsetFirstChunk = true;
    }

    if (onsetSamplesLeft > 0)
    {
        applyOnsetGain (left, right, n, target, !soundArrives);
    }
    else
    {
        levelMatchGain.setTargetValue (target);
        for (int i = 0; i < n; ++i)
        {
            const double g = static_cast<double> (levelMatchGain.getNextValue());
            left[i] *= g;
            right[i] *= g;
        }
    }
}

void LevelMatch::applyOnsetGain (double* left, double* right, int n, float target, bool joinEarlierOutput) noexcept
{
    const double to = static_cast<double> (target);
    if (onsetFirstChunk)
    {
        // When sound arrives after silence there is no earlier output to join: the gain starts
        // at its target. Otherwise the effect fades in across this chunk from the dry signal, its
        // level rising steeply at first (the tape's gain grows fastest at small nimbra amounts),
        // so the gain leaves where it was along a quadratic ease-out that lands on the target.
        const double from = joinEarlierOutput ? static_cast<double> (levelMatchGain.getCurrentValue()) : to;
        for (int i = 0; i < n; ++i)
        {
            const double rest = 1.0 - static_cast<double> (i + 1) / n;
            const double g = to + (from - to) * rest * rest;
            left[i] *= g;
            right[i] *= g;
        }
    }
    else
    {
        const double from = static_cast<double> (levelMatchGain.getCurrentValue());
        const int rampLength = std::max (1, std::min (n, onsetRampLength));
        const double step = (to - from) / rampLength;
        for (int i = 0; i < n; ++i)
        {
            const double g = i < rampLength ? from + step * (i + 1) : to;
            left[i] *= g;
            right[i] *= g;
        }
    }
    levelMatchGain.setCurrentAndTargetValue (target);

    // The first chunk's target comes from an effect that was still fading in: the next chunk
    // always gets another short ramp, however long the first one was.
    onsetSamplesLeft = onsetFirstChunk ? std::max (1, onsetSamplesLeft - n) : onsetSamplesLeft - n;
    onsetFirstChunk = false;
}
