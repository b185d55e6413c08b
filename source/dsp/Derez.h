#pragma once

namespace nimbravesk
{
// The Derez stage. (Placeholder until the stage lands: passes audio unchanged.)
class Derez
{
public:
    void prepare (double newSampleRate) { sampleRate = newSampleRate; reset(); }
    void reset() {}
    void processStereo (double*, double*, int, float, float) {}

private:
    double sampleRate = 44100.0;
};
} // namespace nimbravesk
