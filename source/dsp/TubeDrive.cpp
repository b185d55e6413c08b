#include "dsp/TubeDrive.h"

#include "dsp/TubeTables.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double kPi = juce::MathConstants<double>::pi;

// The table spans +/-0.95 with 0.95 taken in single precision, as the curves were tabulated.
constexpr double kTableEdge = static_cast<double> (0.95f);
constexpr double kColumnsPerUnit = 128.0 / kTableEdge;

constexpr double kBiasThreshold = 0.6;

double guard (double value)
{
    if (!std::isfinite (value))
        return 0.0;
    return juce::jlimit (-64.0, 64.0, value);
}

// One step of the 20 ms one-pole that moves the input and make-up gains; it lands exactly on
// the target once it stops moving or comes within 1e-7.
double smoothTowards (double current, double target, double coeff)
{
    const double next = current + (target - current) * coeff;
    if (next == current || std::abs (target - next) < 1e-7)
        return target;
    return next;
}

// Row position of a drive level: 0 at -100 dB, 8 at +100 dB and above.
struct RowPosition
{
    int row;
    double fraction;
};

RowPosition rowPositionForLevel (double levelDb)
{
    const double t = levelDb >= -100.0 ? (std::min (levelDb, 100.0) + 100.0) / 25.0 : 0.0;
    const int row = std::min (static_cast<int> (t), 7);
    return { row, t - row };
}

// Bilinear look-up: between columns `column` and `column + 1`, and between rows `row` and `row + 1`.
double curveOutput (RowPosition pos, int column, double columnFraction)
{
    const auto along = [column, columnFraction] (const float* curve)
    {
        const double a = curve[column];
        const double b = curve[column + 1];
        return a + (b - a) * columnFraction;
    };
    const double y0 = along (nimbravesk::tube::kCurve[pos.row]);
    const double y1 = along (nimbravesk::tube::kCurve[pos.row + 1]);
    return y0 + (y1 - y0) * pos.fraction;
}
} // namespace

void TubeDrive::prepare (double newSampleRate, int maxBlockSize)
{
    sampleRate = newSampleRate;
    blockCapacity = maxBlockSize;
    const double oversampledRate = 4.0 * sampleRate;

    // The constructor adds a pass-through stage; the two half-band stages replace it.
    oversampler = std::make_unique<juce::dsp::Oversampling<double>> (2);
    oversampler->clearOversamplingStages();
    using Filter = juce::dsp::Oversampling<double>::FilterType;
    oversampler->addOversamplingStage (Filter::filterHalfBandPolyphaseIIR, 0.06f, -70.0f, 0.075f, -60.0f);
    oversampler->addOversamplingStage (Filter::filterHalfBandPolyphaseIIR, 0.12f, -62.0f, 0.15f, -52.0f);
    oversampler->setUsingIntegerLatency (false);
    oversampler->initProcessing (static_cast<size_t> (std::max (blockCapacity, 1)));

    const int rampLength = static_cast<int> (std::floor (0.02 * oversampledRate));
    levelRamp.reset (rampLength);
    levelRamp.setCurrentAndTargetValue (lastDriveDb);
    biasRamp.reset (rampLength);
    biasRamp.setCurrentAndTargetValue (biasRamp.getTargetValue());

    envAttack = 1.0 - std::exp (-1.0 / (0.0005 * oversampledRate));
    envRelease = 1.0 - std::exp (-1.0 / (0.15 * oversampledRate));

    const double hpWarp = std::tan (kPi * std::min (0.45 * oversampledRate, 29.0) / oversampledRate);
    hpG = hpWarp / (1.0 + hpWarp);
    const double lpWarp = std::tan (kPi * std::min (0.45 * oversampledRate, 16000.0) / oversampledRate);
    lpG = lpWarp / (1.0 + lpWarp);

    gainCoeff = 1.0 - std::exp (-1.0 / std::max (0.02 * sampleRate, 1.0));

    inputGains.assign (static_cast<size_t> (std::max (blockCapacity, 0)), 1.0);

    reset();
}

void TubeDrive::reset()
{
    if (oversampler != nullptr)
        oversampler->reset();

    std::fill (std::begin (hpState), std::end (hpState), 0.0);
    std::fill (std::begin (lpState), std::end (lpState), 0.0);
    std::fill (std::begin (biasEnv), std::end (biasEnv), 0.0);
    levelRamp.setCurrentAndTargetValue (levelRamp.getTargetValue());
    biasRamp.setCurrentAndTargetValue (biasRamp.getTargetValue());
    makeupStarted = false;
    inputStarted = false;
    firstBlock = true;
}

void TubeDrive::setDrive (float drive)
{
    const float d = juce::jlimit (0.0f, 1.0f, drive);
    driveAmount = 0.75 * static_cast<double> (d);
    lastDriveDb = driveAmount * 300.0 - 100.0;
    levelRamp.setTargetValue (lastDriveDb);
}

double TubeDrive::getLatencyInSamples() const
{
    return oversampler != nullptr ? oversampler->getLatencyInSamples() : 0.0;
}

double TubeDrive::makeupTarget() const
{
    using nimbravesk::tube::kMakeupDeltaDb;

    const double inDb = juce::jlimit (-12.0, 24.0, inputDb);
    const double a = (inDb + 12.0) / 3.0;
    const int i = std::min (static_cast<int> (a), 11);
    const double fa = a - i;

    const double c = driveAmount < 0.0 ? 0.0 : 12.0 * std::min (driveAmount, 1.0);
    const int j = std::min (static_cast<int> (c), 11);
    const double fc = c - j;

    const double m0 = kMakeupDeltaDb[i][j] + (kMakeupDeltaDb[i][j + 1] - kMakeupDeltaDb[i][j]) * fc;
    double m = m0;
    if (fa != 0.0)
    {
        const double m1 = kMakeupDeltaDb[i + 1][j] + (kMakeupDeltaDb[i + 1][j + 1] - kMakeupDeltaDb[i + 1][j]) * fc;
        m = m0 + (m1 - m0) * fa;
    }

    const double levelAfter = juce::jlimit (-24.0, 24.0, m + inDb);
    return std::pow (10.0, (inDb - levelAfter) / 20.0);
}

void TubeDrive::process (double* left, double* right, int n)
{
    if (oversampler == nullptr || left == nullptr || right == nullptr || n <= 0 || n > blockCapacity)
        return;

    // Fixed input level; each sample's gain is kept so that exactly that factor is divided out.
    const double inputTarget = std::pow (10.0, inputDb / 20.0);
    for (int i = 0; i < n; ++i)
    {
        if (inputStarted)
        {
            inputLevelGain = smoothTowards (inputLevelGain, inputTarget, gainCoeff);
        }
        else
        {
            inputLevelGain = inputTarget;
            inputStarted = true;
        }
        inputGains[static_cast<size_t> (i)] = inputLevelGain;
        left[i] *= inputLevelGain;
        right[i] *= inputLevelGain;
    }

    double* channels[] = { left, right };
    juce::dsp::AudioBlock<double> block (channels, 2, static_cast<size_t> (n));
    auto oversampled = oversampler->processSamplesUp (block);
    shapeOversampled (oversampled);
    oversampler->processSamplesDown (block);

    const double target = makeupTarget();
    for (int i = 0; i < n; ++i)
    {
        if (makeupStarted)
        {
            makeupGain = smoothTowards (makeupGain, target, gainCoeff);
        }
        else
        {
            makeupGain = target;
            makeupStarted = true;
        }
        const double inputGain = inputGains[static_cast<size_t> (i)];
        left[i] = guard (left[i] / inputGain * makeupGain);
        right[i] = guard (right[i] / inputGain * makeupGain);
    }
}

void TubeDrive::shapeOversampled (juce::dsp::AudioBlock<double>& block)
{
    if (firstBlock)
    {
        // Start the high-pass on the curve's output for silence, so that a reset gives no step.
        firstBlock = false;
        levelRamp.setCurrentAndTargetValue (levelRamp.getTargetValue());
        hpState[0] = hpState[1] = curveOutput (rowPositionForLevel (levelRamp.getTargetValue()), 128, 0.0);
    }

    double* samples[] = { block.getChannelPointer (0), block.getChannelPointer (1) };
    const auto numSamples = block.getNumSamples();

    // The states live in locals for the whole block: the sample pointers could alias members,
    // which would force a reload and store of every state on every sample.
    double hp[2] = { hpState[0], hpState[1] };
    double lp[2] = { lpState[0], lpState[1] };
    double envelope[2] = { biasEnv[0], biasEnv[1] };
    const double attack = envAttack, release = envRelease, highPassG = hpG, lowPassG = lpG;

    // The level only moves while its ramp runs: the row position and the extra gain (a power of
    // ten) are recomputed only when it changes.
    double previousLevel = std::numeric_limits<double>::quiet_NaN();
    RowPosition pos { 0, 0.0 };
    double extraGain = 1.0;

    for (size_t i = 0; i < numSamples; ++i)
    {
        const double level = levelRamp.getNextValue();
        if (!(level == previousLevel))
        {
            previousLevel = level;
            pos = rowPositionForLevel (level);
            extraGain = level > 100.0 ? std::pow (10.0, (level - 100.0) * 0.127 / 20.0) : 1.0;
        }
        const double bias = biasRamp.getNextValue();

        for (int ch = 0; ch < 2; ++ch)
        {
            double x = samples[ch][i] * extraGain;

            // Large positive swings push the operating point down, by up to 0.3.
            const double excess = std::max (0.0, x - kBiasThreshold);
            double env = envelope[ch];
            env += (excess - env) * (excess > env ? attack : release);
            env = std::min (1.2, env);
            envelope[ch] = env;
            x -= bias * std::min (1.5, 2.0 * env);

            if (!std::isfinite (x))
                x = 0.0;
            const double position = x < -kTableEdge ? 0.0 : (std::min (kTableEdge, x) + kTableEdge) * kColumnsPerUnit;
            const int column = std::min (static_cast<int> (position), 255);
            const double columnFraction = position - column;

            const double y = curveOutput (pos, column, columnFraction);

            // 29 Hz high-pass and 16 kHz low-pass, one-pole each (trapezoidal form).
            const double vh = (y - hp[ch]) * highPassG;
            const double highPassed = y - (hp[ch] + vh);
            hp[ch] += 2.0 * vh;

            const double vl = (highPassed - lp[ch]) * lowPassG;
            const double out = lp[ch] + vl;
            lp[ch] += 2.0 * vl;

            samples[ch][i] = guard (out);
        }
    }

    for (int ch = 0; ch < 2; ++ch)
    {
        hpState[ch] = hp[ch];
        lpState[ch] = lp[ch];
        biasEnv[ch] = envelope[ch];
    }
}
