#include "dsp/LevelMatch.h"

#include <algorithm>
#include <cmath>

void LevelMatch::prepare (double sampleRate)
{
    riseCoeff = std::exp (-1.0 / (0.002 * sampleRate));
    fallCoeff = std::exp (-1.0 / (0.2 * sampleRate));
    levelMatchGain.reset (static_cast<int> (std::floor (0.1 * sampleRate)));
    reset();
}

void LevelMatch::reset()
{
    inputEnvelope = outputEnvelope = 0.0;
    levelMatchGain.setCurrentAndTargetValue (1.0f);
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
    if (!(inputLevel > 0.00001 && outputLevel > 0.00001))
        return 1.0f;
    const double ratio = std::max (0.125, std::min (8.0, inputLevel / outputLevel));
    return static_cast<float> (ratio);
}

void LevelMatch::applyGain (double* left, double* right, int n) noexcept
{
    levelMatchGain.setTargetValue (targetGain (inputEnvelope, outputEnvelope));
    for (int i = 0; i < n; ++i)
    {
        const double g = static_cast<double> (levelMatchGain.getNextValue());
        left[i] *= g;
        right[i] *= g;
    }
}
