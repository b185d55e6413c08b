#include "dsp/NimbraVeskEngine.h"

#include "dsp/CpuPath.h"

#include <algorithm>
#include <cmath>

namespace
{
std::unique_ptr<double[]> zeroedArray (int length)
{
    return std::make_unique<double[]> (static_cast<size_t> (length)); // value-initialised: zeros
}

void restartRamp (juce::SmoothedValue<float>& ramp, int lengthInSamples, float defaultValue)
{
    ramp.reset (lengthInSamples);
    ramp.setCurrentAndTargetValue (defaultValue);
}
} // namespace

double NimbraVeskEngine::gainFromRampValue (float value)
{
    if (value <= 0.001f)
        return 0.0;
    return std::pow (10.0, (66.0 * static_cast<double> (value) - 60.0) / 20.0);
}

void NimbraVeskEngine::prepare (double newSampleRate, int maximumBlockSize)
{
    sampleRate = newSampleRate;
    chunkCapacity = std::min (maximumBlockSize, kLongestChunk);

    prepareDriveStage (chunkCapacity);
    prepareNimbraStage (chunkCapacity);
    derezStage.prepare (sampleRate);

    orderFadeStep = 1.0 / (0.025 * sampleRate);
    orderFirstRun = true;

    const int arrayLength = std::max (chunkCapacity, 1);
    workL = zeroedArray (arrayLength);
    workR = zeroedArray (arrayLength);
    tubeCopyL = zeroedArray (arrayLength);
    tubeCopyR = zeroedArray (arrayLength);
    restL = zeroedArray (arrayLength);
    restR = zeroedArray (arrayLength);

    // The ramps' lengths; the values are the parameters' defaults only until the first chunk,
    // which takes the live values without a ramp (see processChunk).
    const int shortRamp = static_cast<int> (std::floor (0.005 * sampleRate));
    const int longRamp = static_cast<int> (std::floor (0.02 * sampleRate));
    restartRamp (inputGainRamp, shortRamp, 0.909f);
    restartRamp (outputGainRamp, shortRamp, 0.909f);
    restartRamp (driveRamp, shortRamp, 0.2f);
    restartRamp (nimbraRamp, shortRamp, 0.701f);
    restartRamp (derezRamp, shortRamp, 0.0f);
    restartRamp (hissRamp, longRamp, 1.0f);
    restartRamp (saturationRamp, longRamp, 1.0f);
    restartRamp (wowRateRamp, longRamp, 0.028f);
    restartRamp (wowRndRamp, longRamp, 0.02f);

    rampsStartAtHandOver = true;

    safetyLimiter.prepare (sampleRate);
}

void NimbraVeskEngine::reset()
{
    resetDriveStage();
    resetNimbraStage();
    derezStage.reset();
    safetyLimiter.reset();
    orderFirstRun = true;
    orderFade = 1.0;
}

void NimbraVeskEngine::runStage (int stage, int n)
{
    switch (stage)
    {
        case 0:
            stageDrive (n);
            break;
        case 1:
            stageNimbra (n);
            break;
        default:
        {
            const float amountStart = derezRamp.getCurrentValue();
            const float amountEnd = derezRamp.skip (n);
            derezStage.processStereo (workL.get(), workR.get(), n, amountStart, amountEnd);
            break;
        }
    }
}

void NimbraVeskEngine::processChunk (juce::AudioBuffer<float>& buffer)
{
    const juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    if (buffer.getNumChannels() < 2 || n <= 0 || n > chunkCapacity || workL == nullptr)
        return;
    nimbravesk::cpuPath::run ([this, &buffer, n] { processCheckedChunk (buffer, n); });
}

[[gnu::always_inline]] inline void NimbraVeskEngine::processCheckedChunk (juce::AudioBuffer<float>& buffer, int n)
{

    // The first chunk after prepare starts every ramp at the live value: hosts prepare on every
    // device, rate or buffer change and some on every transport start, and a ramp from the
    // defaults would play a muted output or a stage switched off at its default for a chunk.
    const bool jump = rampsStartAtHandOver;
    rampsStartAtHandOver = false;
    const auto follow = [jump] (juce::SmoothedValue<float>& ramp, float value)
    {
        if (jump)
            ramp.setCurrentAndTargetValue (value);
        else
            ramp.setTargetValue (value);
    };
    const auto& p = parameterSnapshot;
    follow (inputGainRamp, p.inputGain);
    follow (outputGainRamp, p.outputGain);
    follow (driveRamp, p.drive);
    follow (nimbraRamp, p.nimbra);
    follow (derezRamp, p.derez);
    follow (hissRamp, p.hiss);
    follow (saturationRamp, p.saturation);
    follow (wowRateRamp, p.wowRate);
    follow (wowRndRamp, p.wowRnd);

    // The input gain is constant within a chunk; a ramp in progress moves it chunk by chunk.
    const double gainIn = inputGain.of (inputGainRamp.getCurrentValue());
    inputGainRamp.skip (n);

    const float* inL = buffer.getReadPointer (0);
    const float* inR = buffer.getReadPointer (1);
    for (int i = 0; i < n; ++i)
    {
        workL[i] = static_cast<double> (inL[i]) * gainIn;
        workR[i] = static_cast<double> (inR[i]) * gainIn;
    }

    // The order only switches at a chunk start with the output faded to silence.
    if (orderFirstRun)
    {
        orderInUse = charOrderTarget;
        orderFirstRun = false;
    }
    else if (charOrderTarget != orderInUse && orderFade <= 0.0)
    {
        orderInUse = charOrderTarget;
    }

    const auto& stages = kCharOrderTable[juce::jlimit (0, 5, orderInUse)];
    for (int stage : stages)
        runStage (stage, n);

    const double gainOut = outputGain.of (outputGainRamp.getCurrentValue());
    outputGainRamp.skip (n);

    // The down step is fixed from the position at the chunk's start, so a fade-out never
    // reaches silence before the chunk's last sample.
    const double fadeTarget = charOrderTarget == orderInUse ? 1.0 : 0.0;
    const double upStep = orderFadeStep;
    double downStep = orderFadeStep;
    if (fadeTarget == 0.0 && orderFade > 0.0)
        downStep = std::min (orderFadeStep, orderFade / n);

    float* outL = buffer.getWritePointer (0);
    float* outR = buffer.getWritePointer (1);
    if (orderFade == 1.0 && fadeTarget == 1.0)
    {
        // Open and staying open: the fade's weight is exactly 1 on every sample.
        for (int i = 0; i < n; ++i)
        {
            const double yL = workL[i] * gainOut;
            const double yR = workR[i] * gainOut;
            const double limiterGain = safetyLimiter.process (yL, yR);
            outL[i] = static_cast<float> (yL * limiterGain);
            outR[i] = static_cast<float> (yR * limiterGain);
        }
        return;
    }
    for (int i = 0; i < n; ++i)
    {
        orderFade += juce::jlimit (-downStep, upStep, fadeTarget - orderFade);
        if (orderFade < 1e-9)
            orderFade = 0.0;
        else if (orderFade > 0.999999999)
            orderFade = 1.0;

        const double w = orderFade * orderFade * (3.0 - 2.0 * orderFade);
        const double yL = workL[i] * gainOut * w;
        const double yR = workR[i] * gainOut * w;
        const double limiterGain = safetyLimiter.process (yL, yR);
        outL[i] = static_cast<float> (yL * limiterGain);
        outR[i] = static_cast<float> (yR * limiterGain);
    }
}
