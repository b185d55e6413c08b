#pragma once

// The "Tape" drive model: an asymmetric waveshaper (the negative half bends 1.15 times sooner and
// tends to -1/1.15), a one-pole low-pass falling from 20 kHz at drive 0 to 6 kHz at drive 1, a
// 30 Hz DC blocker and a make-up trim. The drive amount moves from amountStart to amountEnd in
// steps of 32 samples within a chunk. The shaper's tanh and exponential are approximations within
// 1e-15 of the library's (see AccurateTanh.h): no library call per sample. Audio thread only;
// prepare() runs while audio is stopped. Nothing allocates.
class DriveEffect
{
public:
    void prepare (double newSampleRate);

    // Clears the filter states and returns the amount to 0 with unity gains.
    void reset();

    // Sets the drive amounts at the start and the end of the next chunk (each clamped to 0..1)
    // and takes the start amount at once.
    void setAmountRange (float start, float end);

    // Processes both channels in place; a null pointer or n below 1 does nothing.
    void process (double* left, double* right, int n);

    // The static waveshaper at the amount in use, before the filters and the trim.
    double shape (double x) const;

    // Make-up gain for a drive amount: kTrim interpolated at steps of 0.05 (1.0257 at 0, 2.5734 at 1).
    static double satTrimForAmount (double amount);

    double getAmount() const { return amount; }
    double getTrim() const { return trim; }
    double getLowPassCoefficient() const { return lpCoeff; }

private:
    void setAmount (double p);
    void processSubBlocks (double* left, double* right, int n) noexcept;

    double sampleRate = 44100.0;
    double amount = 0.0;                            // drive amount p in use (0..1)
    double amountStart = 0.0, amountEnd = 0.0;      // p at the start and the end of the current chunk
    double preGain = 1.0, invPreGain = 1.0;         // g = 1 + 11 p^2 and 1/g
    double trim = 1.0;                              // satTrimForAmount (p)
    double lpCoeff = 0.0;                           // low-pass pole, exp (-2 pi 20000 x 0.3^p / rate)
    double lpState[2]{};                            // low-pass outputs, left and right
    double lpCoeffAmount = -1.0, lpCoeffPole = 0.0; // the last amount's pole, kept to skip its exp and pow
    double dcCoeff = 0.0;                           // DC-blocker pole (30 Hz)
    double dcIn[2]{}, dcOut[2]{};                   // DC blocker's previous input and output
};
