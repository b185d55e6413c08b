#include "dsp/TubeDrive.h"

#include "dsp/CpuPath.h"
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

// The two half-band stages: transition width and stop-band level of the up filter, then of the
// down filter.
constexpr float kFirstStage[4] = { 0.06f, -70.0f, 0.075f, -60.0f };
constexpr float kSecondStage[4] = { 0.12f, -62.0f, 0.15f, -52.0f };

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

    // The constructor adds a pass-through stage; the two half-band stages replace it. Its
    // processing is never called (the half-band filters below run the samples), so it needs
    // no buffers: it is kept for the latency it reports.
    oversampler = std::make_unique<juce::dsp::Oversampling<double>> (2);
    oversampler->clearOversamplingStages();
    using Filter = juce::dsp::Oversampling<double>::FilterType;
    oversampler->addOversamplingStage (Filter::filterHalfBandPolyphaseIIR, kFirstStage[0], kFirstStage[1],
                                       kFirstStage[2], kFirstStage[3]);
    oversampler->addOversamplingStage (Filter::filterHalfBandPolyphaseIIR, kSecondStage[0], kSecondStage[1],
                                       kSecondStage[2], kSecondStage[3]);
    oversampler->setUsingIntegerLatency (false);

    // The section counts of these designs are fixed by the four values per stage.
    const bool designed =
        firstUp.design (kFirstStage[0], kFirstStage[1]) && firstDown.design (kFirstStage[2], kFirstStage[3])
        && secondUp.design (kSecondStage[0], kSecondStage[1]) && secondDown.design (kSecondStage[2], kSecondStage[3]);
    jassert (designed);
    juce::ignoreUnused (designed);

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

void TubeDrive::clearOversamplingStates() noexcept
{
    firstUpState.clear();
    firstDownState.clear();
    secondUpState.clear();
    secondDownState.clear();
}

void TubeDrive::reset()
{
    clearOversamplingStates();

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
    nimbravesk::cpuPath::run ([this, left, right, n] { processChecked (left, right, n); });
}

[[gnu::always_inline]] inline void TubeDrive::processChecked (double* left, double* right, int n) noexcept
{
    // Fixed input level; each sample's gain is kept so that exactly that factor is divided out.
    // Both gains' targets depend on inputDb and driveAmount alone: unchanged, they are kept.
    if (!(inputDb == targetsInputDb && driveAmount == targetsDriveAmount))
    {
        inputTargetGain = std::pow (10.0, inputDb / 20.0);
        makeupTargetGain = makeupTarget();
        targetsInputDb = inputDb;
        targetsDriveAmount = driveAmount;
    }
    const double inputTarget = inputTargetGain;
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

    runOversampledModel (left, right, n);

    const double target = makeupTargetGain;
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

[[gnu::always_inline]] inline void TubeDrive::runOversampledModel (double* left, double* right, int n) noexcept
{
    if (firstBlock)
    {
        // Start the high-pass on the curve's output for silence, so that a reset gives no step.
        firstBlock = false;
        levelRamp.setCurrentAndTargetValue (levelRamp.getTargetValue());
        hpState[0] = hpState[1] = curveOutput (rowPositionForLevel (levelRamp.getTargetValue()), 128, 0.0);
    }

    // Every state lives in locals for the whole chunk, left and right side by side in lanes.
    using nimbravesk::Lanes;
    namespace lanes = nimbravesk::lanes;
    Lanes hp{ hpState[0], hpState[1] };
    Lanes lp{ lpState[0], lpState[1] };
    Lanes envelope{ biasEnv[0], biasEnv[1] };
    auto up1 = firstUpState;
    auto up2 = secondUpState;
    auto down2 = secondDownState;
    auto down1 = firstDownState;
    const double attack = envAttack, release = envRelease, highPassG = hpG, lowPassG = lpG;
    // The filters and the envelope as one fused multiply-add from one sample's state to the next
    // (the same filters; only the rounding differs): these chains, four per input sample, set
    // the model's pace.
    const double attackKeep = 1.0 - attack, releaseKeep = 1.0 - release;
    const double highPassPass = 1.0 - highPassG;
    const double lowPassKeep = 1.0 - 2.0 * lowPassG, lowPassOutKeep = 1.0 - lowPassG;

    // The level only moves while its ramp runs: the row position and the extra gain (a power of
    // ten) are recomputed only when it changes.
    double previousLevel = std::numeric_limits<double>::quiet_NaN();
    RowPosition pos{ 0, 0.0 };
    double extraGain = 1.0;

    // While neither ramp moves (the usual case) the level and the bias hold for the whole chunk,
    // and the curve at that level, interpolated between its two stored rows once, is read
    // linearly: the same bilinear value, its two interpolations taken in the other order.
    const bool steady = !levelRamp.isSmoothing() && !biasRamp.isSmoothing();
    if (steady)
    {
        const double level = levelRamp.getTargetValue();
        if (!(level == steadyCurveLevel))
        {
            const RowPosition row = rowPositionForLevel (level);
            const float* lower = nimbravesk::tube::kCurve[row.row];
            const float* upper = nimbravesk::tube::kCurve[row.row + 1];
            for (int column = 0; column < kCurveColumns; ++column)
            {
                const double a = lower[column];
                steadyCurve[column] = a + (static_cast<double> (upper[column]) - a) * row.fraction;
            }
            steadyCurveLevel = level;
        }
    }
    const double* const levelCurve = steadyCurve;

    for (int i = 0; i < n; ++i)
    {
        // Up: each input sample gives four, in the order of JUCE's stage buffers: the first
        // stage's even and odd outputs each go through the second stage.
        Lanes even, odd, over[4];
        firstUp.up (up1, Lanes{ left[i], right[i] }, even, odd);
        secondUp.up (up2, even, over[0], over[1]);
        secondUp.up (up2, odd, over[2], over[3]);

        // The model at the oversampled rate, both channels at once.
        for (int k = 0; k < 4; ++k)
        {
            const double level = steady ? steadyCurveLevel : levelRamp.getNextValue();
            if (!(level == previousLevel))
            {
                previousLevel = level;
                pos = rowPositionForLevel (level);
                extraGain = level > 100.0 ? std::pow (10.0, (level - 100.0) * 0.127 / 20.0) : 1.0;
            }
            const double bias = steady ? biasRamp.getTargetValue() : biasRamp.getNextValue();

            Lanes x = over[k] * extraGain;

            // Large positive swings push the operating point down, by up to 0.3.
            const Lanes excess = lanes::max (lanes::both<Lanes> (0.0), x - kBiasThreshold);
            const Lanes risen = attackKeep * envelope + attack * excess;
            const Lanes fallen = releaseKeep * envelope + release * excess;
            envelope = lanes::min (lanes::both<Lanes> (1.2), lanes::select (excess > envelope, risen, fallen));
            x -= bias * lanes::min (lanes::both<Lanes> (1.5), 2.0 * envelope);

            // A non-finite value reads the table at 0 (x - x is 0 exactly for finite x).
            x = lanes::select (x - x == 0.0, x, lanes::both<Lanes> (0.0));
            const Lanes position =
                lanes::select (x < -kTableEdge, lanes::both<Lanes> (0.0),
                               (lanes::min (lanes::both<Lanes> (kTableEdge), x) + kTableEdge) * kColumnsPerUnit);

            // The table reads themselves are per channel.
            Lanes y;
            if (steady)
            {
                Lanes columnFraction, lower, upper;
                for (int ch = 0; ch < 2; ++ch)
                {
                    const int column = std::min (static_cast<int> (position[ch]), 255);
                    columnFraction[ch] = position[ch] - column;
                    lower[ch] = levelCurve[column];
                    upper[ch] = levelCurve[column + 1];
                }
                y = lower + (upper - lower) * columnFraction;
            }
            else
            {
                Lanes columnFraction, lower0, upper0, lower1, upper1;
                for (int ch = 0; ch < 2; ++ch)
                {
                    const int column = std::min (static_cast<int> (position[ch]), 255);
                    columnFraction[ch] = position[ch] - column;
                    lower0[ch] = nimbravesk::tube::kCurve[pos.row][column];
                    upper0[ch] = nimbravesk::tube::kCurve[pos.row][column + 1];
                    lower1[ch] = nimbravesk::tube::kCurve[pos.row + 1][column];
                    upper1[ch] = nimbravesk::tube::kCurve[pos.row + 1][column + 1];
                }
                const Lanes y0 = lower0 + (upper0 - lower0) * columnFraction;
                const Lanes y1 = lower1 + (upper1 - lower1) * columnFraction;
                y = y0 + (y1 - y0) * pos.fraction;
            }

            // 29 Hz high-pass and 16 kHz low-pass, one-pole each (trapezoidal form: with
            // v = (in - s) G, the output is s + v (low-pass) or in - s - v (high-pass) and the
            // state moves to s + 2 v).
            // The high-pass state moves by its difference from the input, so that it stays
            // exactly where the reset put it while the input is the curve's output for silence.
            const Lanes difference = y - hp;
            const Lanes highPassed = difference * highPassPass;
            hp += (2.0 * highPassG) * difference;

            const Lanes out = lowPassOutKeep * lp + lowPassG * highPassed;
            lp = lowPassKeep * lp + (2.0 * lowPassG) * highPassed;

            // Guard: non-finite to 0, everything else within +-64.
            const Lanes clamped = lanes::select (out < -64.0, lanes::both<Lanes> (-64.0),
                                                 lanes::select (64.0 < out, lanes::both<Lanes> (64.0), out));
            over[k] = lanes::select (out - out == 0.0, clamped, lanes::both<Lanes> (0.0));
        }

        // Down: the second stage takes the four back to two, the first stage to one.
        const Lanes evenDown = secondDown.down (down2, over[0], over[1]);
        const Lanes oddDown = secondDown.down (down2, over[2], over[3]);
        const Lanes out = firstDown.down (down1, evenDown, oddDown);
        left[i] = out[0];
        right[i] = out[1];
    }

    // JUCE's stages flush their tiny allpass states to zero after every block; so do these.
    up1.snapToZero();
    up2.snapToZero();
    down2.snapToZero();
    down1.snapToZero();
    firstUpState = up1;
    secondUpState = up2;
    secondDownState = down2;
    firstDownState = down1;

    for (int ch = 0; ch < 2; ++ch)
    {
        hpState[ch] = hp[ch];
        lpState[ch] = lp[ch];
        biasEnv[ch] = envelope[ch];
    }
}
