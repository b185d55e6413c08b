#include "dsp/HeatChannel.h"

#include "dsp/FastTanh.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kActive = 0.000001;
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
    // The rate or the tolerances may have changed: the next call recomputes every coefficient.
    highCutCoeffAmount = lowPassCoeffAmount = std::numeric_limits<double>::quiet_NaN();
    dynamicCoeffHz = std::numeric_limits<double>::quiet_NaN();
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

    // Exponentials at most once per call, and only when their amount has moved since the last
    // call; the compression coefficients depend on the rate alone and come from prepare().
    // The per-sample loop runs only one-poles and fastTanh.
    if (highCutOn && !(g == highCutCoeffAmount))
    {
        highCutCoeff = std::exp (
            -kTwoPi * std::max (1500.0, (1.0 - 0.92 * g * g * g * g) * 20000.0 * tolerances.highCut) / sampleRate);
        highCutCoeffAmount = g;
    }
    const double q2 = q * q;
    if (saturationOn && !(q == lowPassCoeffAmount))
    {
        lowPassCoeff = std::exp (-kTwoPi * (tolerances.lowPassHz / (3.0 * q2 + 1.0)) / sampleRate);
        lowPassCoeffAmount = q;
    }

    const double knee = 3.0 - 2.0 * q;
    const double tanhKnee = nimbravesk::fastTanh (knee);
    const double drive = (1.0 + tolerances.drive) * (9.0 * q2 + 1.0);
    const double mix = std::min (1.0, 3.0 * q);
    const double y2 = y * y;
    const double threshold = 0.3 - 0.2 * y2;
    const double biasTolerance = tolerances.bias;

    // Soft knee on the positive side that keeps rising with slope 0.05 above the knee; the
    // negative side limits at -1/1.2.
    const auto shape = [knee, tanhKnee] (double z) noexcept
    {
        if (z >= 0.0)
            return z > knee ? tanhKnee + 0.05 * (z - knee) : nimbravesk::fastTanh (z);
        return nimbravesk::fastTanh (1.2 * z) / 1.2;
    };

    // The states live in locals for the call: the sample pointer could alias the members,
    // which would force a reload and store of every state on every sample.
    double hcState = highCutState;
    const double hcCoeff = highCutCoeff, lpCoeff = lowPassCoeff;
    double position = walkPosition, velocity = walkVelocity;
    double previousInput = previousShaperInput;
    double env = envelope, lowPass = lowPassed;
    double gain = compressionGain, heatEnergy = heat;
    double dynamicState = dynamicHighCutState, dynamicCoeff = dynamicHighCutCoeff, dynamicHz = dynamicHighCutHz;
    double coeffHz = dynamicCoeffHz;
    int count = counter;
    double lowBand = lowBandState;
    nimbravesk::Xorshift32 noise = generator;
    const double attack = attackCoeff, release = releaseCoeff, lowBandC = lowBandCoeff;

    for (int i = 0; i < n; ++i)
    {
        double x = samples[i];

        if (highCutOn)
        {
            hcState = (1.0 - hcCoeff) * x + hcCoeff * hcState;
            x = hcState;
        }

        if (saturationOn)
        {
            const double magnitude = std::abs (x);
            env += (magnitude > env ? 0.005 : 0.0005) * (magnitude - env);
            lowPass = lpCoeff * lowPass + (1.0 - lpCoeff) * x;

            // The bias wanders faster while the signal is loud.
            const double u = noise.nextUnit();
            velocity = 0.999 * (velocity + (0.7 * env + 0.3) * 0.0004 * s * (u - 0.5));
            position = 0.9997 * (position + velocity);
            const double bias = 0.2 * (s * biasTolerance + position);

            const double shaperInput = ((1.0 - 0.6 * q2) * x + 0.6 * q2 * lowPass + bias) * drive;
            const double halfStep = (previousInput + shaperInput) * 0.5;
            previousInput = shaperInput;

            // The mean of the shaped sample and the shaped half step softens the curve's upper
            // harmonics; taking the shaped bias back out keeps the bias from adding an offset.
            const double a = shape (halfStep);
            const double b = shape (shaperInput);
            const double d = shape (bias * drive);

            const double z = env * drive;
            const double tanhZ = nimbravesk::fastTanh (z);
            const double norm = tanhZ > 0.01 ? z / tanhZ : 1.0;
            const double wet = (std::min (0.8 * drive, norm) / drive) * ((a + b) * 0.5 - d);
            x = x * (1.0 - mix) + mix * wet;
        }

        if (compressionOn)
        {
            const double energy = (x * x * y2 * 0.00008 + heatEnergy) * (1.0 - 0.00002);
            heatEnergy = energy > 0.0 ? std::min (0.8, energy) : 0.0;

            const double magnitude = std::abs (x);
            double target = magnitude > threshold ? 1.0 - 1.5 * y2 * (magnitude - threshold) : 1.0;
            if (target <= 0.4)
                target = 0.4;

            const double c = gain > target ? attack : release;
            gain = c * gain + (1.0 - c) * target;

            lowBand = lowBandC * lowBand + (1.0 - lowBandC) * x;

            const int taken = count--;
            if (taken < 2)
            {
                dynamicHz = std::max (4000.0, 18000.0 - 10000.0 * heatEnergy);
                if (!(dynamicHz == coeffHz))
                {
                    dynamicCoeff = std::exp (-kTwoPi * dynamicHz / sampleRate);
                    coeffHz = dynamicHz;
                }
                count = 32;
            }

            // The gain acts on the band below 800 Hz; the divisor makes up the lost level.
            const double low = lowBand;
            const double comp = (x - low + low * gain) / std::max (0.5, 0.5 * gain + 0.5);
            dynamicState = dynamicCoeff * dynamicState + (1.0 - dynamicCoeff) * comp;
            const double blend = y2 * heatEnergy * 0.7;
            x = (1.0 - blend) * comp + blend * dynamicState;
        }

        samples[i] = x;
    }

    highCutState = hcState;
    walkPosition = position;
    walkVelocity = velocity;
    previousShaperInput = previousInput;
    envelope = env;
    lowPassed = lowPass;
    compressionGain = gain;
    heat = heatEnergy;
    dynamicHighCutState = dynamicState;
    dynamicHighCutCoeff = dynamicCoeff;
    dynamicHighCutHz = dynamicHz;
    dynamicCoeffHz = coeffHz;
    counter = count;
    lowBandState = lowBand;
    generator = noise;
}
