#include "dsp/TapeTransport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Amplitude of `frequency` in `signal` from `skip` on (a single-bin DFT over whole cycles).
double amplitudeAt (const std::vector<double>& signal, double frequency, double sampleRate, size_t skip)
{
    const size_t period = static_cast<size_t> (std::lround (sampleRate / frequency));
    const size_t count = ((signal.size() - skip) / period) * period;
    std::complex<double> sum;
    for (size_t i = 0; i < count; ++i)
        sum +=
            signal[skip + i] * std::polar (1.0, -2.0 * kPi * frequency * static_cast<double> (skip + i) / sampleRate);
    return 2.0 * std::abs (sum) / static_cast<double> (count);
}

std::vector<double> sine (double frequency, double amplitude, double sampleRate, int length)
{
    std::vector<double> out ((size_t) length);
    for (int i = 0; i < length; ++i)
        out[(size_t) i] = amplitude * std::sin (2.0 * kPi * frequency * i / sampleRate);
    return out;
}

// Runs `input` through the transport in sub-blocks of 32, as the Nimbra effect does.
std::vector<double> run (TapeTransport& transport, std::vector<double> samples)
{
    for (size_t j = 0; j < samples.size(); j += 32)
        transport.process (samples.data() + j, (int) std::min<size_t> (32, samples.size() - j));
    return samples;
}

// Magnitude of a one-pole low-pass y = a y + (1 - a) x at `frequency`.
double onePoleMagnitude (double cornerHz, double frequency, double sampleRate)
{
    const double a = std::exp (-2.0 * kPi * cornerHz / sampleRate);
    const auto z = std::polar (1.0, -2.0 * kPi * frequency / sampleRate);
    return std::abs ((1.0 - a) / (1.0 - a * z));
}
} // namespace

TEST (TapeTransport, HissOffNeverStepsTheGenerator)
{
    struct Case
    {
        double weight, level;
        bool enabled;
    };
    const Case cases[] = { { 0.0, 1.0, true }, { 0.03, 0.0, true }, { 0.0000009, 1.0, true }, { 0.03, 1.0, false } };

    for (const auto& c : cases)
    {
        TapeTransport transport;
        transport.prepare (48000.0, 512);
        transport.hissWeight = c.weight;
        transport.hissLevel = c.level;
        transport.hissEnabled = c.enabled;
        run (transport, sine (440.0, 0.5, 48000.0, 4800));
        EXPECT_EQ (transport.generator.state, TapeTransport::kGeneratorSeed) << c.weight << " " << c.level;
    }
}

TEST (TapeTransport, HissDrawsTwiceASampleAndScalesWithItsLevel)
{
    const int length = 4800;
    std::vector<double> outputs[2];
    const double levels[2] = { 1.0, 0.25 };
    for (int k = 0; k < 2; ++k)
    {
        TapeTransport transport;
        transport.prepare (48000.0, 512);
        transport.hissWeight = 0.03;
        transport.hissLevel = levels[k];
        outputs[k] = run (transport, std::vector<double> ((size_t) length, 0.0));

        nimbravesk::Xorshift32 reference{ TapeTransport::kGeneratorSeed };
        for (int i = 0; i < 2 * length; ++i)
            reference.next();
        EXPECT_EQ (transport.generator.state, reference.state);
    }

    // On silence only the steady part sounds, so a quarter of the level gives a quarter of the hiss.
    double sumSquares = 0.0;
    for (size_t i = 0; i < outputs[0].size(); ++i)
    {
        EXPECT_NEAR (outputs[1][i], 0.25 * outputs[0][i], 1e-15);
        sumSquares += outputs[0][i] * outputs[0][i];
    }
    const double rmsDb = 10.0 * std::log10 (sumSquares / length);
    EXPECT_GT (rmsDb, -80.0);
    EXPECT_LT (rmsDb, -60.0);
}

TEST (TapeTransport, IdenticalChannelsStayIdenticalHissIncluded)
{
    TapeTransport left, right;
    for (auto* t : { &left, &right })
    {
        t->prepare (44100.0, 512);
        t->drive = 3.25;
        t->emphasis = 0.375;
        t->hissWeight = 0.03;
        t->hissLevel = 1.0;
    }
    const auto input = sine (997.0, 0.8, 44100.0, 8192);
    const auto outL = run (left, input);
    const auto outR = run (right, input);
    EXPECT_EQ (outL, outR);

    TapeTransport quiet;
    quiet.prepare (44100.0, 512);
    quiet.drive = 3.25;
    quiet.emphasis = 0.375;
    EXPECT_NE (run (quiet, input), outL); // the hiss is really there
}

TEST (TapeTransport, WithoutEmphasisOnlyTheToneLowPassShapesASmallSignal)
{
    // In its linear region the shaper has unit gain at a drive of 1, so with emphasis 0 the
    // response is that of the 10.5 kHz tone low-pass alone.
    const double sampleRate = 48000.0;
    for (double frequency : { 100.0, 1000.0, 3000.0, 8000.0, 12000.0 })
    {
        TapeTransport transport;
        transport.prepare (sampleRate, 512);
        const auto out = run (transport, sine (frequency, 0.001, sampleRate, 48000));
        const double gain = amplitudeAt (out, frequency, sampleRate, 4800) / 0.001;
        EXPECT_NEAR (20.0 * std::log10 (gain), 20.0 * std::log10 (onePoleMagnitude (10500.0, frequency, sampleRate)),
                     0.001)
            << frequency << " Hz";
    }

    // With emphasis the pair no longer cancels: the top loses level, the bottom does not.
    TapeTransport emphasised;
    emphasised.prepare (sampleRate, 512);
    emphasised.emphasis = 0.375;
    const auto high = run (emphasised, sine (12000.0, 0.001, sampleRate, 48000));
    const double highDb = 20.0
                          * std::log10 (amplitudeAt (high, 12000.0, sampleRate, 4800) / 0.001
                                        / onePoleMagnitude (10500.0, 12000.0, sampleRate));
    EXPECT_LT (highDb, -2.0);
    emphasised.prepare (sampleRate, 512);
    const auto low = run (emphasised, sine (100.0, 0.001, sampleRate, 48000));
    EXPECT_NEAR (20.0 * std::log10 (amplitudeAt (low, 100.0, sampleRate, 4800) / 0.001), 0.0, 0.05);
}

TEST (TapeTransport, NegativeHalfLimitsAtOneOverOnePointOneFiveOfThePositive)
{
    // A held input settles through every filter (all pass DC), leaving the shaper's ceiling
    // scaled by 3 x drive / max(1, 3 tanh(drive / 3)).
    struct Case
    {
        double drive, expectedCeiling;
    };
    const Case cases[] = { { 1.0, 3.0 }, { 3.25, 3.25 / std::tanh (3.25 / 3.0) }, { 6.0, 6.0 / std::tanh (2.0) } };

    for (const auto& c : cases)
    {
        double settled[2]{};
        const double inputs[2] = { 1000.0, -1000.0 };
        for (int k = 0; k < 2; ++k)
        {
            TapeTransport transport;
            transport.prepare (48000.0, 512);
            transport.drive = c.drive;
            transport.emphasis = 0.375;
            settled[k] = run (transport, std::vector<double> (48000, inputs[k])).back();
        }
        EXPECT_NEAR (settled[0], c.expectedCeiling, 1e-9) << "drive " << c.drive;
        EXPECT_NEAR (settled[1], -c.expectedCeiling / 1.15, 1e-9) << "drive " << c.drive;
    }
}

TEST (TapeTransport, NullOrEmptyCallsTouchNothing)
{
    TapeTransport transport;
    transport.prepare (48000.0, 512);
    transport.hissWeight = 0.03;
    transport.hissLevel = 1.0;
    transport.process (nullptr, 32);
    double sample = 0.5;
    transport.process (&sample, 0);
    transport.process (&sample, -3);
    EXPECT_EQ (sample, 0.5);
    EXPECT_EQ (transport.generator.state, TapeTransport::kGeneratorSeed);
}

TEST (TapeTransport, ResetReturnsToThePreparedState)
{
    const auto input = sine (440.0, 0.9, 48000.0, 2048);
    TapeTransport fresh, used;
    for (auto* t : { &fresh, &used })
    {
        t->prepare (48000.0, 512);
        t->drive = 2.0;
        t->emphasis = 0.3;
        t->hissWeight = 0.02;
        t->hissLevel = 0.7;
    }
    run (used, sine (3000.0, 1.0, 48000.0, 5000));
    used.reset();
    EXPECT_EQ (run (used, input), run (fresh, input));
}

TEST (TapeTransport, PairedTransportsProcessExactlyAsTwoSingleOnes)
{
    // The stereo pass runs both transports in SIMD lanes; it must give bit for bit what the two
    // give one after the other, states and generators included.
    struct Case
    {
        double drive, emphasis, hissWeight;
        int length;
    };
    const Case cases[] = {
        { 1.0, 0.0, 0.0, 32 },
        { 3.25, 0.375, 0.03, 32 },
        { 2.0, 0.2, 0.015, 7 },
        { 3.25, 0.375, 0.03, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "drive " << c.drive << " emphasis " << c.emphasis << " hiss "
                                         << c.hissWeight << " length " << c.length);
        TapeTransport single[2], paired[2];
        for (auto* t : { &single[0], &single[1], &paired[0], &paired[1] })
        {
            t->prepare (96000.0, 512);
            t->drive = c.drive;
            t->emphasis = c.emphasis;
            t->hissWeight = c.hissWeight;
            t->hissLevel = 1.0;
        }
        // Different on each side, both signs, far into saturation.
        auto left = sine (997.0, 1.5, 96000.0, 2000), right = sine (55.0, 4.0, 96000.0, 2000);
        auto pairedLeft = left, pairedRight = right;
        for (size_t j = 0; j < left.size(); j += (size_t) c.length)
        {
            const int n = (int) std::min<size_t> ((size_t) c.length, left.size() - j);
            single[0].process (left.data() + j, n);
            single[1].process (right.data() + j, n);
            TapeTransport::processPair (paired[0], paired[1], pairedLeft.data() + j, pairedRight.data() + j, n);
        }

        EXPECT_EQ (pairedLeft, left);
        EXPECT_EQ (pairedRight, right);
        EXPECT_EQ (paired[0].generator.state, single[0].generator.state);
        EXPECT_EQ (paired[1].generator.state, single[1].generator.state);
    }
}
