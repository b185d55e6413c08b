#include "dsp/NimbraVeskEngine.h"

// Drive stage: placeholder until the Tape and Tube models land (passes the chunk unchanged).

void NimbraVeskEngine::prepareDriveStage (int maximumBlockSize)
{
    driveEffect.prepare (sampleRate);
    tubeDrive.prepare (sampleRate, std::max (maximumBlockSize, 64));
    driveFirstRun = true;
    driveModeFadeStep = bandMixStep = 1.0 / std::max (0.02 * sampleRate, 1.0);
    logFreqCoeff = 1.0 - std::exp (-16.0 / (0.02 * sampleRate));
    bandFirstRun = true;
    std::fill (&restRing[0][0], &restRing[0][0] + 32, 0.0);
    restRingPos = 0;
    std::fill (&bandState[0][0], &bandState[0][0] + 10, 0.0);
}

void NimbraVeskEngine::resetDriveStage()
{
    driveEffect.reset();
    tubeDrive.reset();
    driveFirstRun = true;
    bandFirstRun = true;
    std::fill (&restRing[0][0], &restRing[0][0] + 32, 0.0);
    std::fill (&bandState[0][0], &bandState[0][0] + 10, 0.0);
}

void NimbraVeskEngine::stageDrive (int n) { driveRamp.skip (n); }

void NimbraVeskEngine::driveCore (int, double) {}
