#pragma once

// The "Tube" drive model. (Placeholder until the drive stage lands: passes audio unchanged.)
class TubeDrive
{
public:
    void prepare (double newSampleRate, int maxBlockSize) { sampleRate = newSampleRate; blockCapacity = maxBlockSize; reset(); }
    void reset() {}

private:
    double sampleRate = 44100.0;
    int blockCapacity = 0;
};
