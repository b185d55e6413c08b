#pragma once

// The "Tape" drive model. (Placeholder until the drive stage lands: passes audio unchanged.)
class DriveEffect
{
public:
    void prepare (double newSampleRate) { sampleRate = newSampleRate; reset(); }
    void reset() {}

private:
    double sampleRate = 44100.0;
};
