#include "dsp/NimbraCurves.h"
#include "dsp/NimbraVeskEngine.h"

#include <algorithm>

// The Nimbra stage: the tape-character processor inside level matching, then the wow delay.

namespace
{
constexpr double kActiveNimbra = 0.0001;
}

void NimbraVeskEngine::prepareNimbraStage (int maximumBlockSize)
{
    nimbraEffect.prepare (sampleRate, maximumBlockSize);
    wowDelay.prepare (sampleRate);
    levelMatch.prepare (sampleRate, maximumBlockSize);
    nimbraWasActive = false;
}

void NimbraVeskEngine::resetNimbraStage()
{
    nimbraEffect.reset();
    wowDelay.reset();
    levelMatch.reset();
    nimbraWasActive = false;
}

void NimbraVeskEngine::stageNimbra (int n)
{
    const double nimbraStart = nimbraRamp.getCurrentValue();
    const double nimbraEnd = nimbraRamp.skip (n);
    const double hissStart = hissRamp.getCurrentValue();
    const double hissEnd = hissRamp.skip (n);
    const double saturationStart = saturationRamp.getCurrentValue();
    const double saturationEnd = saturationRamp.skip (n);

    // Coming in (after prepare, reset, or from zero) starts the effect from rest, so no stale
    // filter or heat state sounds when it fades in, and starts the level match's onset, so that
    // the effect's own gain does not come through as a burst.
    const bool active = nimbraStart >= kActiveNimbra || nimbraEnd >= kActiveNimbra;
    if (active && !nimbraWasActive)
    {
        nimbraEffect.reset();
        levelMatch.restart();
    }
    nimbraWasActive = active;

    nimbraEffect.setControls (nimbraStart, nimbraEnd, hissStart, hissEnd, saturationStart, saturationEnd);

    double* left = workL.get();
    double* right = workR.get();
    if (n >= 1)
    {
        levelMatch.followInput (left, right, n);
        nimbraEffect.process (left, right, n);
        levelMatch.followOutput (left, right, n);
    }
    else
    {
        nimbraEffect.process (left, right, n);
    }
    levelMatch.applyGain (left, right, n, active);

    // Wow follows the nimbra amount and its random share at the chunk's end (the delay moves to
    // them across the chunk); its rate is taken at the chunk's start.
    const double depthBase =
        juce::jlimit (0.0, 1.0,
                      nimbravesk::nimbraCurves::evaluate (nimbravesk::nimbraCurves::Curve::wowDepthBase,
                                                          juce::jlimit (0.0, 1.0, nimbraEnd)));
    wowDelay.depth = depthBase * depthBase * depthBase;
    wowDelay.rate = std::min (4.0, std::max (0.001, static_cast<double> (wowRateRamp.getCurrentValue())));
    wowDelay.randomAmount = std::min (4.0, std::max (0.0, static_cast<double> (wowRndRamp.skip (n))));
    if (n > 0 && left != nullptr && right != nullptr)
        wowDelay.process (left, right, n);

    wowRateRamp.skip (n);
}
