#include "dsp/NimbraVeskEngine.h"

// Nimbra stage: placeholder until the tape-character processor lands (passes the chunk unchanged).

void NimbraVeskEngine::prepareNimbraStage (int maximumBlockSize)
{
    nimbraEffect.prepare (sampleRate, maximumBlockSize);
    wowDelay.prepare (sampleRate);
    levelMatch.prepare (sampleRate);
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
    nimbraRamp.skip (n);
    hissRamp.skip (n);
    saturationRamp.skip (n);
    wowRateRamp.skip (n);
    wowRndRamp.skip (n);
}
