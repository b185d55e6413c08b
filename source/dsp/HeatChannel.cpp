#include "dsp/HeatChannel.h"

#include "dsp/FastTanh.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kActive = 0.000001;

// Soft knee on the positive side that keeps rising with slope 0.05 above the knee; the negative
// side limits at -1/1.2.
inline double shape (double z, double knee) noexcept
{
    if (z >= 0.0)
        return z > knee ? nimbravesk::fastTanh (knee) + 0.05 * (z - knee) : nimbravesk::fastTanh (z);
    return nimbravesk::fastTanh (1.2 * z) / 1.2;
}
} // namespace

const HeatChannel::Tolerances HeatChannel::kChannelTolerances[2] = {
    { -0.04584359922446311, 0.07619717428460718, 1.1322009035851806, 7942.329698940739, 0x7b142c4du },
    { -0.045005797012709084, 0.041433687414973976, 1.1474660033592954, 8583.241595653817, 0xb1c51b69u },
};

HeatChannel::HeatChannel() { setCompressionCoefficients(); }

void HeatChannel::prepare (double newSampleRate, int channel)
{
    sampleRate = newSampleRate;
    tolerances = kChannelTolerances[channel == 0 ? 0 : 1];
    generator.state = tolerances.seed;
    setCompressionCoefficients();
    reset();
}

void HeatChannel::reset()
{
    highCutState = 0.0;
    walkPosition = walkVelocity = 0.0;
    previousShaperInput = 0.0;
    envelope = 0.0;
    lowPassed = 0.0;
    heat = 0.0;
    dynamicHighCutState = 0.0;
    lowBandState = 0.0;
    compressionGain = 1.0;
    counter = 0;
}

void HeatChannel::setCompressionCoefficients() noexcept
{
    attackCoeff = std::exp (-1.0 / (0.1 * sampleRate));
    releaseCoeff = std::exp (-1.0 / (0.5 * sampleRate));
    lowBandCoeff = std::exp (-kTwoPi * 800.0 / sampleRate);
}

void HeatChannel::process (double* samples, int n) noexcept
{
    const double q = saturationAmount, s = biasAmount, g = highCutAmount, y = compressionAmount;
    if (samples == nullptr || n < 1 || q + s + g + y < kActive)
        return;

    const bool highCutOn = g > kActive;
    const bool saturationOn = q > kActive || s > kActive;
    const bool compressionOn = y > kActive;

    // Exponentials once per call; the per-sample loop runs only one-poles and fastTanh.
    if (highCutOn)
        highCutCoeff = std::exp (
            -kTwoPi * std::max (1500.0, (1.0 - 0.92 * g * g * g * g) * 20000.0 * tolerances.highCut) / sampleRate);
    const double q2 = q * q;
    if (saturationOn)
        lowPassCoeff = std::exp (-kTwoPi * (tolerances.lowPassHz / (3.0 * q2 + 1.0)) / sampleRate);
    if (compressionOn)
        setCompressionCoefficients();

    const double knee = 3.0 - 2.0 * q;
    const double drive = (1.0 + tolerances.drive) * (9.0 * q2 + 1.0);
    const double mix = std::min (1.0, 3.0 * q);
    const double y2 = y * y;
    const double threshold = 0.3 - 0.2 * y2;

    for (int i = 0; i < n; ++i)
    {
        double x = samples[i];

        if (highCutOn)
        {
            highCutState = (1.0 - highCutCoeff) * x + highCutCoeff * highCutState;
            x = highCutState;
        }

        if (saturationOn)
        {
            const double magnitude = std::abs (x);
            envelope += (magnitude > envelope ? 0.005 : 0.0005) * (magnitude - envelope);
            lowPassed = lowPassCoeff * lowPassed + (1.0 - lowPassCoeff) * x;

            // The bias wanders faster while the signal is loud.
            const double u = generator.nextUnit();
            walkVelocity = 0.999 * (walkVelocity + (0.7 * envelope + 0.3) * 0.0004 * s * (u - 0.5));
            walkPosition = 0.9997 * (walkPosition + walkVelocity);
            const double bias = 0.2 * (s * tolerances.bias + walkPosition);

            const double shaperInput = ((1.0 - 0.6 * q2) * x + 0.6 * q2 * lowPassed + bias) * drive;
            const double halfStep = (previousShaperInput + shaperInput) * 0.5;
            previousShaperInput = shaperInput;

            // The mean of the shaped sample and the shaped half step softens the curve's upper
            // harmonics; taking the shaped bias back out keeps the bias from adding an offset.
            const double a = shape (halfStep, knee);
            const double b = shape (shaperInput, knee);
            const double d = shape (bias * drive, knee);

            const double z = envelope * drive;
            const double tanhZ = nimbravesk::fastTanh (z);
            const double norm = tanhZ > 0.01 ? z / tanhZ : 1.0;
            const double wet = (std::min (0.8 * drive, norm) / drive) * ((a + b) * 0.5 - d);
            x = x * (1.0 - mix) + mix * wet;
        }

        if (compressionOn)
        {
            const double energy = (x * x * y2 * 0.00008 + heat) * (1.0 - 0.00002);
            heat = energy > 0.0 ? std::min (0.8, energy) : 0.0;

            const double magnitude = std::abs (x);
            double target = magnitude > threshold ? 1.0 - 1.5 * y2 * (magnitude - threshold) : 1.0;
            if (target <= 0.4)
                target = 0.4;

            const double c = compressionGain > target ? attackCoeff : releaseCoeff;
            compressionGain = c * compressionGain + (1.0 - c) * target;

            lowBandState = lowBandCoeff * lowBandState + (1.0 - lowBandCoeff) * x;

            const int taken = counter--;
            if (taken < 2)
            {
                dynamicHighCutHz = std::max (4000.0, 18000.0 - 10000.0 * heat);
                dynamicHighCutCoeff = std::exp (-kTwoPi * dynamicHighCutHz / sampleRate);
                counter = 32;
            }

            // The gain acts on the band below 800 Hz; the divisor makes up the lost level.
            const double low = lowBandState;
            const double comp = (x - low + low * compressionGain) / std::max (0.5, 0.5 * compressionGain + 0.5);
            dynamicHighCutState = dynamicHighCutCoeff * dynamicHighCutState + (1.0 - dynamicHighCutCoeff) * comp;
            const double blend = y2 * heat * 0.7;
            x = (1.0 - blend) * comp + blend * dynamicHighCutState;
        }

        samples[i] = x;
    }
}
