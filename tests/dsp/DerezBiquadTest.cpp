/*
 * Measures filters from the outside: signals go in, and the checks judge the output and, after a
 * reset, the two state variables. Each table row names a design, its settings and one probe
 * frequency. The response test builds that filter and passes it to a helper, which returns the
 * steady-state gain in dB for comparison with the row. Separate tests cover constant input and
 * reset.
 */
#include <gtest/gtest.h>

#include "dsp/DerezBiquad.h"

#include <cmath>
#include <complex>

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Steady-state gain in dB of a sine of `frequency` through the filter: one second to settle,
// then the sine's component over four seconds (a whole number of cycles for any frequency
// given to a quarter hertz).
double measuredGainDb (nimbravesk::DerezBiquad filter, double frequency, double sampleRate)
{
    filter.reset();
    const double w = 2.0 * kPi * frequency / sampleRate;
    const int settle = static_cast<int> (sampleRate);
    const int window = static_cast<int> (4.0 * sampleRate);

    for (int i = 0; i < settle; ++i)
        filter.process (std::sin (w * i));

    std::complex<double> sum;
    // The index runs on from the settling loop, so the sine has no phase jump. The rotation turns
    // an output sine of gain g into a constant of size g/2 plus a term at twice the frequency,
    // which cancels over whole cycles.
    for (int i = settle; i < settle + window; ++i)
        sum += filter.process (std::sin (w * i)) * std::polar (1.0, -w * i);

    // The sum has size g/2 times the window, hence the factor 2: g = 0.1 gives -20 dB.
    return 20.0 * std::log10 (2.0 * std::abs (sum) / window);
}

enum class Design
{
    highPass,
    lowPass,
    peak
};

struct ResponseCase
{
    const char* name;
    Design design;
    // Only peak designs read gainDb and q; the other rows carry 0 there.
    double corner, sampleRate, gainDb, q;
    double probe, expectedDb, toleranceDb;
};

constexpr double kCornerDb = -3.0102999566398120; // 20 log10 (1 / sqrt 2)

const ResponseCase kResponseCases[] = {
    { "high-pass corner", Design::highPass, 50.0, 48000.0, 0.0, 0.0, 50.0, kCornerDb, 0.001 },
    { "high-pass passes highs", Design::highPass, 220.0, 48000.0, 0.0, 0.0, 10000.0, 0.0, 0.001 },
    { "high-pass blocks lows", Design::highPass, 220.0, 48000.0, 0.0, 0.0, 22.0, -40.0, 0.05 },
    { "low-pass corner", Design::lowPass, 7000.0, 48000.0, 0.0, 0.0, 7000.0, kCornerDb, 0.001 },
    { "low-pass corner 44.1k", Design::lowPass, 7000.0, 44100.0, 0.0, 0.0, 7000.0, kCornerDb, 0.001 },
    { "low-pass passes lows", Design::lowPass, 7000.0, 48000.0, 0.0, 0.0, 50.0, 0.0, 0.001 },
    { "mic peak centre", Design::peak, 5000.0, 48000.0, 3.5, 1.0, 5000.0, 3.5, 0.001 },
    { "speaker peak centre", Design::peak, 1200.0, 48000.0, 6.0, 1.8, 1200.0, 6.0, 0.001 },
    { "narrow peak centre", Design::peak, 2600.0, 96000.0, 3.0, 3.0, 2600.0, 3.0, 0.001 },
    { "peak far below", Design::peak, 5000.0, 48000.0, 3.5, 1.0, 30.0, 0.0, 0.001 },
    // Corners above 0.45 x sample rate are pulled down to it.
    { "low-pass pulled down", Design::lowPass, 7000.0, 11025.0, 0.0, 0.0, 4961.25, kCornerDb, 0.001 },
    { "high-pass pulled down", Design::highPass, 7000.0, 12000.0, 0.0, 0.0, 5400.0, kCornerDb, 0.001 },
    { "peak pulled down", Design::peak, 5000.0, 8000.0, 3.5, 1.0, 3600.0, 3.5, 0.001 },
};
} // namespace

TEST (DerezBiquad, ResponsesMatchTheirDesigns)
{
    for (const auto& c : kResponseCases)
    {
        SCOPED_TRACE (c.name);
        nimbravesk::DerezBiquad filter;
        switch (c.design)
        {
            case Design::highPass:
                filter.setHighPass (c.corner, c.sampleRate);
                break;
            case Design::lowPass:
                filter.setLowPass (c.corner, c.sampleRate);
                break;
            case Design::peak:
                filter.setPeak (c.corner, c.sampleRate, c.gainDb, c.q);
                break;
        }
        EXPECT_NEAR (measuredGainDb (filter, c.probe, c.sampleRate), c.expectedDb, c.toleranceDb);
    }
}

TEST (DerezBiquad, HighPassRemovesDcAndLowPassKeepsIt)
{
    nimbravesk::DerezBiquad highPass, lowPass;
    highPass.setHighPass (50.0, 48000.0);
    lowPass.setLowPass (7000.0, 48000.0);

    double hp = 0.0, lp = 0.0;
    // Each pass overwrites the last, so only the outputs after one full second are checked, when
    // the start-up transient has died away.
    for (int i = 0; i < 48000; ++i)
    {
        hp = highPass.process (0.5);
        lp = lowPass.process (0.5);
    }
    EXPECT_NEAR (hp, 0.0, 1e-12);
    EXPECT_NEAR (lp, 0.5, 1e-12);
}

TEST (DerezBiquad, ResetClearsTheStates)
{
    nimbravesk::DerezBiquad filter;
    filter.setPeak (1200.0, 48000.0, 6.0, 1.8);
    const double firstFresh = filter.process (1.0);

    for (int i = 0; i < 100; ++i)
        filter.process (0.3);
    filter.reset();

    EXPECT_EQ (filter.s1, 0.0);
    EXPECT_EQ (filter.s2, 0.0);
    // Bit-exact equality also requires that reset leaves the coefficients in place.
    EXPECT_EQ (filter.process (1.0), firstFresh);
}
