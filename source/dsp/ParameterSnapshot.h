#pragma once

namespace nimbravesk
{
// The audio parameters as the processor hands them to the engine before every block
// (audio thread only; plain data).
struct ParameterSnapshot
{
    float inputGain = 0.909f;
    float outputGain = 0.909f;
    float drive = 0.2f;
    bool driveTube = false;
    int driveBand = 0;        // 0 Off, 1 LPF, 2 BPF, 3 HPF
    float driveFreq = 1000.0f; // Hz, 20..20000
    int driveSlope = 0;       // 0 = 6 dB/oct, 1 = 12 dB/oct
    float nimbra = 0.701f;
    float derez = 0.0f;
    float hiss = 1.0f;
    float saturation = 1.0f;
    float wowRate = 0.028f;
    float wowRnd = 0.02f;
};
} // namespace nimbravesk
