#pragma once

// The tape-character processor of the Nimbra stage. (Placeholder until the stage lands.)
class NimbraEffect
{
public:
    void prepare (double newSampleRate, int) { sampleRate = newSampleRate; reset(); }
    void reset() {}
    void setHissEnabled (bool) {}

private:
    double sampleRate = 44100.0;
};
