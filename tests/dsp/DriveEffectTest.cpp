/*
 * Checks a stereo drive model that shapes its input with an asymmetric tanh, low-passes it, blocks
 * DC and scales the result by a trim looked up from the drive amount. Several tests push signals
 * through the run helper and compare fitted amplitudes with values from harmonicOf or onePoleGain,
 * while others call the shaper and the trim lookup directly. A model is prepared with a sample
 * rate, given an amount range and then handed two buffers that it overwrites. Filter state lasts
 * from chunk to chunk, so an instance is reset before it gets an unrelated signal. The last test
 * computes a reference sample by sample.
 */
#include <gtest/gtest.h>

#include "dsp/DriveEffect.h"
#include "dsp/SineFit.h"

#include <cmath>
#include <limits>
#include <vector>

using drivetest::amplitudeAt;
using drivetest::sine;

namespace
{
// Runs `input` (both channels the same) through `tape` at a constant amount, in chunks.
std::vector<double> run (DriveEffect& tape, const std::vector<double>& input, float amount, int chunk = 256)
{
    // process works in place, so two copies keep the caller's input intact.
    std::vector<double> left = input, right = input;
    for (size_t start = 0; start < input.size(); start += static_cast<size_t> (chunk))
    {
        // The last chunk takes what is left: 9600 samples in chunks of 256 make 37 full chunks and
        // one of 128. Without the limit, process would run past the end of both vectors.
        const int n = static_cast<int> (std::min (input.size() - start, static_cast<size_t> (chunk)));
        tape.setAmountRange (amount, amount);
        tape.process (left.data() + start, right.data() + start, n);
    }
    // Equal inputs must give bit-identical channels, so filter state mixed up between left and
    // right fails here in every test that uses this helper.
    EXPECT_EQ (left, right);
    return left;
}

// Amplitude of harmonic h of f(a sin t), by numerical integration over one period.
template <typename Function>
double harmonicOf (Function f, double a, int h)
{
    // The points sit at the midpoints of 4096 equal steps over one full period, where products of
    // different low harmonics sum to zero, so the other harmonics do not leak into h.
    const int steps = 4096;
    double sinPart = 0.0, cosPart = 0.0;
    for (int i = 0; i < steps; ++i)
    {
        const double t = drivetest::kTwoPi * (i + 0.5) / steps;
        const double y = f (a * std::sin (t));
        sinPart += y * std::sin (h * t);
        cosPart += y * std::cos (h * t);
    }
    // hypot joins the sine and cosine parts, so the phase of the harmonic does not matter. The
    // factor 2 / steps is right for h of 1 and up; for h = 0 it would give twice the mean.
    return 2.0 * std::hypot (sinPart, cosPart) / steps;
}

// Gain of the one-pole y = (1 - a) x + a y[-1], a = exp (-2 pi corner / rate), at `frequency`.
double onePoleGain (double corner, double frequency, double rate)
{
    const double a = std::exp (-drivetest::kTwoPi * corner / rate);
    const double w = drivetest::kTwoPi * frequency / rate;
    // This is the magnitude of (1 - a) / (1 - a e^-jw). The gain at the corner is not exactly -3
    // dB: 6 kHz at a 48 kHz rate gives a = 0.456 and a gain of 0.725, or -2.8 dB.
    return (1.0 - a) / std::hypot (1.0 - a * std::cos (w), a * std::sin (w));
}
} // namespace

TEST (DriveEffect, TrimInterpolatesTheTableInSteps)
{
    // Table entries are 0.05 apart. 0.51 lies 0.01 / 0.05 = 0.2 of the way from the entry at 0.5
    // to the next, and amounts outside 0 to 1 take the first or last entry.
    const struct
    {
        double amount;
        double trim;
    } cases[] = {
        { -0.5, 1.0257 },
        { 0.0, 1.0257 },
        { 0.025, (1.0257 + 1.0268) / 2.0 },
        { 0.05, 1.0268 },
        { 0.5, 1.2417 },
        { 0.51, 1.2417 + (1.3107 - 1.2417) * 0.2 },
        { 0.975, (2.3796 + 2.5734) / 2.0 },
        { 1.0, 2.5734 },
        { 3.0, 2.5734 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (DriveEffect::satTrimForAmount (c.amount), c.trim, 1e-12) << "amount " << c.amount;
}

TEST (DriveEffect, ShaperAtFullDriveTendsToItsAsymptotes)
{
    DriveEffect tape;
    tape.prepare (48000.0);
    tape.setAmountRange (1.0f, 1.0f);

    // Pre-gain 12; the even term tends to -0.08.
    EXPECT_NEAR (tape.shape (100.0), (1.0 - 0.08) / 12.0, 1e-12);
    // The negative side levels off at 1 / 1.15 = 0.87 instead of 1, while the even term pulls both
    // sides down by 0.08, so the two limits are about 0.0767 and -0.0791.
    EXPECT_NEAR (tape.shape (-100.0), (-1.0 / 1.15 - 0.08) / 12.0, 1e-12);
    // Slope 1 through zero on both sides, and exactly 0 for 0.
    EXPECT_EQ (tape.shape (0.0), 0.0);
    // The input must be tiny because the even term grows with the square: at 1e-7 it changes the
    // ratio by about 5e-8, far inside the tolerance.
    EXPECT_NEAR (tape.shape (1e-7) / 1e-7, 1.0, 1e-5);
    EXPECT_NEAR (tape.shape (-1e-7) / -1e-7, 1.0, 1e-5);
}

TEST (DriveEffect, ShaperAtZeroDriveIsTheAsymmetricTanh)
{
    DriveEffect tape;
    tape.prepare (48000.0);
    tape.setAmountRange (0.0f, 0.0f);
    for (double x : { 0.1, 0.5, 1.0, 3.0 })
    {
        EXPECT_NEAR (tape.shape (x), std::tanh (x), 1e-15);
        // Dividing by 1.15 cancels the steeper argument near zero, so both halves meet there with
        // slope 1.
        EXPECT_NEAR (tape.shape (-x), std::tanh (-1.15 * x) / 1.15, 1e-15);
    }
}

TEST (DriveEffect, ZeroDriveIsNotTransparent)
{
    // A 0.5 full-scale sine comes out shaped by tanh and raised by the trim 1.0257; the 20 kHz
    // low-pass and the 30 Hz DC blocker hardly touch 1 kHz.
    const double rate = 48000.0;
    DriveEffect tape;
    tape.prepare (rate);
    const auto out = run (tape, sine (9600, 0.5, 1000.0, rate), 0.0f);

    const auto tanhCurve = [] (double x) { return x >= 0.0 ? std::tanh (x) : std::tanh (1.15 * x) / 1.15; };
    // 4800 samples are 100 ms, about 19 time constants of the 30 Hz DC blocker, so its start-up
    // has died away. The other 4800 samples hold 100 whole periods of 1 kHz.
    const size_t settled = 4800;
    EXPECT_NEAR (amplitudeAt (out, 1000.0, rate, settled), 1.0257 * harmonicOf (tanhCurve, 0.5, 1), 0.003);
    EXPECT_NEAR (amplitudeAt (out, 3000.0, rate, settled), 1.0257 * harmonicOf (tanhCurve, 0.5, 3), 0.0015);
    // The asymmetry adds a second harmonic.
    EXPECT_NEAR (amplitudeAt (out, 2000.0, rate, settled), 1.0257 * harmonicOf (tanhCurve, 0.5, 2), 0.001);
    EXPECT_GT (amplitudeAt (out, 2000.0, rate, settled), 0.001);
}

TEST (DriveEffect, LowPassFallsFrom20kHzTo6kHzWithDrive)
{
    // Small signals pass the shaper with slope 1, so the response is the low-pass times the trim.
    const double rate = 48000.0;
    const struct
    {
        float amount;
        double cornerHz;
        // The corner moves as 20000 * 0.3^amount, which gives 10954 Hz at half drive.
        double trim;
    } cases[] = { { 1.0f, 6000.0, 2.5734 }, { 0.5f, 20000.0 * std::sqrt (0.3), 1.2417 }, { 0.0f, 20000.0, 1.0257 } };

    for (const auto& c : cases)
    {
        DriveEffect tape;
        tape.prepare (rate);
        const auto low = run (tape, sine (9600, 1e-4, 500.0, rate), c.amount);
        // The same instance is used for both tones, so the tail of the first must be cleared
        // before the second.
        tape.reset();
        const auto corner = run (tape, sine (9600, 1e-4, c.cornerHz, rate), c.amount);

        const double lowGain = amplitudeAt (low, 500.0, rate, 4800) / 1e-4;
        const double cornerGain = amplitudeAt (corner, c.cornerHz, rate, 4800) / 1e-4;
        EXPECT_NEAR (lowGain, c.trim * onePoleGain (c.cornerHz, 500.0, rate), 0.002 * c.trim) << "amount " << c.amount;
        // Dividing by the 500 Hz gain cancels the trim. The expected drop comes from the discrete
        // filter's formula because at high corners it is far from 3 dB: a 20 kHz corner at 48 kHz
        // loses only about 1.2 dB.
        EXPECT_NEAR (
            drivetest::toDb (cornerGain / lowGain),
            drivetest::toDb (onePoleGain (c.cornerHz, c.cornerHz, rate) / onePoleGain (c.cornerHz, 500.0, rate)), 0.02)
            << "amount " << c.amount;
    }
}

TEST (DriveEffect, DcBlockerRemovesOffsetsAndCornersAt30Hz)
{
    const double rate = 48000.0;
    DriveEffect tape;
    tape.prepare (rate);
    const auto offset = run (tape, std::vector<double> (9600, 0.01), 0.0f);
    EXPECT_LT (std::abs (offset.back()), 1e-5);

    tape.reset();
    const auto corner = run (tape, sine (96000, 1e-3, 30.0, rate), 0.0f);
    tape.reset();
    const auto pass = run (tape, sine (96000, 1e-3, 1000.0, rate), 0.0f);
    // The 1 kHz run has the same trim and almost no filter loss, so the ratio leaves the DC
    // blocker alone. Measuring from sample 48000 covers one second, or 30 whole periods of 30 Hz.
    const double ratio = amplitudeAt (corner, 30.0, rate, 48000) / amplitudeAt (pass, 1000.0, rate, 48000);
    EXPECT_NEAR (drivetest::toDb (ratio), -3.0, 0.3);
}

TEST (DriveEffect, AmountStepsEvery32SamplesWithinAChunk)
{
    // The amount takes the value of the interpolation at each sub-block's start, never the end
    // value itself within the chunk.
    const struct
    {
        int n;
        // With 100 samples the sub-blocks start at 0, 32, 64 and 96, so the last amount is 96 /
        // 100. With 33 the second one starts at 32 and holds a single sample; up to 32 samples
        // there is just the start value.
        double lastAmount;
    } cases[] = { { 100, 0.96 }, { 64, 0.5 }, { 33, 32.0 / 33.0 }, { 32, 0.0 }, { 1, 0.0 } };

    for (const auto& c : cases)
    {
        DriveEffect tape;
        tape.prepare (48000.0);
        std::vector<double> left (static_cast<size_t> (c.n), 0.1), right = left;
        tape.setAmountRange (0.0f, 1.0f);
        EXPECT_EQ (tape.getAmount(), 0.0);
        tape.process (left.data(), right.data(), c.n);
        EXPECT_NEAR (tape.getAmount(), c.lastAmount, 1e-12) << c.n << " samples";
        EXPECT_NEAR (tape.getTrim(), DriveEffect::satTrimForAmount (c.lastAmount), 1e-12);
    }

    // A probe in each sub-block of a 100-sample ramp from 0 to 1 comes out as it does at the
    // fixed amounts 0, 0.32, 0.64 and 0.96 (the filters start from silence in both runs).
    for (int start : { 0, 32, 64, 96 })
    {
        const auto probe = [start] (DriveEffect& tape, float from, float to)
        {
            tape.prepare (48000.0);
            std::vector<double> left (100, 0.0), right (100, 0.0);
            // The shaper gives exactly 0 for 0, so the filters are still at rest when this one
            // sample arrives and the output depends on the settings of its own sub-block.
            left[static_cast<size_t> (start)] = 0.7;
            tape.setAmountRange (from, to);
            tape.process (left.data(), right.data(), 100);
            return left;
        };
        DriveEffect ramped, fixed;
        const auto rampedOut = probe (ramped, 0.0f, 1.0f);
        const float p = static_cast<float> (start) / 100.0f;
        const auto fixedOut = probe (fixed, p, p);
        // The last sub-block has just the samples 96 to 99. The tolerance is relative because the
        // fixed run's amount is rounded to float.
        for (int i = start; i < std::min (start + 32, 100); ++i)
            ASSERT_NEAR (rampedOut[static_cast<size_t> (i)], fixedOut[static_cast<size_t> (i)],
                         1e-5 * std::abs (fixedOut[static_cast<size_t> (i)]) + 1e-12)
                << "sub-block at " << start << ", sample " << i;
    }
}

TEST (DriveEffect, NextChunkStartsFromTheEndAmount)
{
    DriveEffect tape;
    tape.prepare (48000.0);
    std::vector<double> left (100, 0.1), right (100, 0.1);
    tape.setAmountRange (0.0f, 1.0f);
    tape.process (left.data(), right.data(), 100);
    // The previous chunk stopped at 0.96, its last sub-block's amount. Setting the range must move
    // amount and trim to the new start value at once, before any sample is processed.
    tape.setAmountRange (1.0f, 1.0f);
    EXPECT_EQ (tape.getAmount(), 1.0);
    EXPECT_EQ (tape.getTrim(), 2.5734);
}

TEST (DriveEffect, ResetMatchesAFreshInstanceAndBadCallsDoNothing)
{
    const auto input = sine (1000, 0.8, 440.0, 44100.0);
    DriveEffect used, fresh;
    used.prepare (44100.0);
    fresh.prepare (44100.0);
    // A loud run with another drive leaves filter state and coefficients behind that differ from
    // those of the fresh instance. The comparison below is exact, so any remainder would show.
    run (used, sine (500, 0.9, 100.0, 44100.0), 0.8f);
    used.reset();
    EXPECT_EQ (run (used, input, 0.3f), run (fresh, input, 0.3f));

    std::vector<double> left = input, right = input;
    used.process (nullptr, right.data(), 100);
    used.process (left.data(), right.data(), 0);
    // A negative count must be caught while it is still signed, since as a size_t it would become
    // a huge length.
    used.process (left.data(), right.data(), -5);
    EXPECT_EQ (left, input);
    EXPECT_EQ (right, input);
}

TEST (DriveEffect, ExtremeFiniteInputStaysFinite)
{
    // 1e300 overflows to infinity when squared, as the even term of the curve requires, and the
    // two small values are subnormal. Neither may turn into a NaN or an infinity in the output.
    for (float amount : { 0.0f, 1.0f })
        for (double value : { 1e300, -1e300, std::numeric_limits<double>::denorm_min(), -1e-310 })
        {
            DriveEffect tape;
            tape.prepare (44100.0);
            for (double v : run (tape, std::vector<double> (512, value), amount))
                ASSERT_TRUE (std::isfinite (v)) << value;
        }
}

TEST (DriveEffect, OutputStaysWithinOneTenMillionthOfTheLibraryFunctions)
{
    // The shaper's tanh and exponential are computed without a library call. A reference that
    // calls the library's tanh and exp per sample, with the model's filters and trim, gives the
    // same output: loud, quiet and both signs, at fixed drives and along a ramp.
    const struct
    {
        float from, to;
        double rate;
    } cases[] = { { 0.0f, 0.0f, 44100.0 },
                  { 0.2f, 0.2f, 48000.0 },
                  { 0.7f, 0.7f, 96000.0 },
                  { 1.0f, 1.0f, 48000.0 },
                  { 0.0f, 1.0f, 44100.0 } };
    for (const auto& c : cases)
    {
        const int n = 4000;
        std::vector<double> input (static_cast<size_t> (n));
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = (i < 2000 ? 3.0 : 0.05) * std::sin (0.013 * static_cast<double> (i)) + 0.2 * std::sin (0.41 * i);

        DriveEffect tape;
        tape.prepare (c.rate);
        tape.setAmountRange (c.from, c.to);
        std::vector<double> left = input, right (input.size());
        for (size_t i = 0; i < input.size(); ++i)
            right[i] = -input[i];
        tape.process (left.data(), right.data(), n);

        double lp[2]{}, dcIn[2]{}, dcOut[2]{}, worst = 0.0;
        const double dcCoeff = std::exp (-drivetest::kTwoPi * 30.0 / c.rate);
        for (int i = 0; i < n; ++i)
        {
            // The reference holds the amount for 32 samples as the model does: sample 100 uses 96
            // / 4000 = 0.024. The final sub-block starts at 3968, so the ramp ends at 0.992.
            const double p = c.from + (c.to - c.from) * static_cast<double> (i - i % 32) / n;
            const double g = 1.0 + 11.0 * p * p;
            const double k = 0.08 * p * p;
            const double lpCoeff = std::exp (-drivetest::kTwoPi * 20000.0 * std::pow (0.3, p) / c.rate);
            for (int ch = 0; ch < 2; ++ch)
            {
                const double u = (ch == 0 ? 1.0 : -1.0) * input[static_cast<size_t> (i)] * g;
                const double y = u >= 0.0 ? std::tanh (u) : std::tanh (1.15 * u) / 1.15;
                const double s = (y + k * (std::exp (-u * u / 2.0) - 1.0)) / g;
                lp[ch] = (1.0 - lpCoeff) * s + lpCoeff * lp[ch];
                // The DC blocker comes after the low-pass and keeps both its last input and its
                // last output. The trim is applied outside this loop of state, so a change of trim
                // does not disturb the filters.
                const double out = dcCoeff * dcOut[ch] + (lp[ch] - dcIn[ch]);
                dcIn[ch] = lp[ch];
                dcOut[ch] = out;
                const double expected = out * DriveEffect::satTrimForAmount (p);
                const double got = (ch == 0 ? left : right)[static_cast<size_t> (i)];
                worst = std::max (worst, std::abs (got - expected));
            }
        }
        EXPECT_LE (worst, 1e-7) << "drive " << c.from << " to " << c.to << " at " << c.rate << " Hz";
    }
}
