#pragma once

#include "dsp/HeatChannel.h"
#include "dsp/TapeTransport.h"

#include <memory>

// The tape-character processor of the Nimbra stage: per channel a TapeTransport and a
// HeatChannel driven through the nimbra curves, then a 60 Hz DC blocker, a tone section, and a
// dry/wet fade that opens the effect only as nimbra leaves zero (fully wet from 0.01 on), and
// no faster than over kOpenSeconds or kOpenMaxSamples.
// Settings follow the chunk's start and end values, stepped once per 32-sample sub-block.
// Audio thread only; prepare() allocates while audio is stopped, process() never does.
class NimbraEffect
{
public:
    static constexpr int kSubBlock = 32;

    // The shortest span over which the effect opens from dry when nimbra rises from zero: 1 ms,
    // or 64 samples at rates above 64 kHz. A nimbra ramp of 5 ms crosses 0..0.01 in 50 us: in
    // chunks of a sample or two at high rates the fade would then be a jump onto the effect's
    // filters starting from rest (the tone section's low-passes from zero), a click. Chunks of
    // this span or longer spread the fade across the chunk anyway, as before; a longer span would
    // move the level match's onset, which takes its first target over the first millisecond.
    static constexpr double kOpenSeconds = 0.001;
    static constexpr int kOpenMaxSamples = 64;

    void prepare (double newSampleRate, int maximumBlockSize);

    // Returns the transports, heat channels, tone and DC states to rest.
    void reset();

    // The chunk's start and end values of nimbra, hiss and saturation; each is limited to 0..1.
    void setControls (double nimbraStart, double nimbraEnd, double hissStart, double hissEnd, double saturationStart,
                      double saturationEnd) noexcept;

    // Sets hissEnabled of both transports; called by the processor before every block.
    void setHissEnabled (bool enabled) noexcept;

    // Processes both channels in place. Does nothing for n below 1 or when nimbra stays below
    // 0.0001 over the chunk; samples beyond the prepared maximum block are left untouched.
    void process (double* left, double* right, int n) noexcept;

    // out = dry x (1 - W) + wet x W in place on `wet`, with W moving linearly from wetStart
    // (first sample) to wetEnd (last sample); a single sample takes wetStart. W is at most
    // opened + i x openStep at sample i.
    static void applyDryWetFade (const double* dry, double* wet, int n, double wetStart, double wetEnd,
                                 double opened = 1.0, double openStep = 0.0) noexcept;

    TapeTransport transport[2];
    HeatChannel heat[2];

private:
    double sampleRate = 44100.0;
    int maximumBlock = 512;

    double nimbraStart = 0.0, nimbraEnd = 0.0;
    double hissStart = 0.0, hissEnd = 0.0;
    double saturationStart = 0.0, saturationEnd = 0.0;

    std::unique_ptr<double[]> dry[2];

    // Per channel: three chained low-passes, the high-pass's low-pass, the lift's low-pass.
    double toneState[2][5]{};
    double tonePoles[3]{};         // the tone section's three poles (e, c, b) for tonePolesAmount
    double tonePolesAmount = -1.0; // negative: none computed yet
    double dcCoeff = 0.0;
    double dcPreviousIn[2]{}, dcPreviousOut[2]{};

    double openStep = 1.0;   // per sample: 0 at the opening span's first sample, 1 at its last
    double opened = 1.0;     // the largest wet weight the fade may reach now
    bool openPending = true; // after a reset: the next active chunk tells whether the effect opens from dry

    void clearFilterStates() noexcept;
    // process() on an active chunk of n >= 1 samples.
    void processActive (double* left, double* right, int n) noexcept;
    void writeSubBlockSettings (double f, double saturation, double hiss) noexcept;
};
