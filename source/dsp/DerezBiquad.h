#pragma once

namespace nimbravesk
{
// One biquad of the Derez stage's mic and speaker colourings: textbook (bilinear) high-pass,
// low-pass and peak designs, coefficients normalised by a0, run in transposed direct form II.
// Corner frequencies above 0.45 x sample rate are pulled down to it so that the designs stay
// stable at low sample rates. Audio thread only; designing allocates nothing.
struct DerezBiquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0; // normalised by a0
    double s1 = 0.0, s2 = 0.0;                               // transposed direct form II states

    // Q 1/sqrt(2) designs.
    void setHighPass (double frequency, double sampleRate);
    void setLowPass (double frequency, double sampleRate);
    // Peak (bell) with a gain in dB at `frequency` and quality `q`.
    void setPeak (double frequency, double sampleRate, double gainDb, double q);

    void reset() { s1 = s2 = 0.0; }

    double process (double x)
    {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

private:
    void setNormalised (double nb0, double nb1, double nb2, double na0, double na1, double na2);
};
} // namespace nimbravesk
