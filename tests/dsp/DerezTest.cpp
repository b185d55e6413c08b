#include <gtest/gtest.h>

#include "dsp/Derez.h"
#include "dsp/NimbraVeskEngine.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

using nimbravesk::Derez;

namespace
{
struct Stereo
{
    std::vector<double> left, right;
};

Stereo noise (int length, unsigned seed, double level = 0.5)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<double> uniform (-level, level);
    Stereo s{ std::vector<double> (static_cast<size_t> (length)), std::vector<double> (static_cast<size_t> (length)) };
    for (int i = 0; i < length; ++i)
    {
        s.left[static_cast<size_t> (i)] = uniform (generator);
        s.right[static_cast<size_t> (i)] = uniform (generator);
    }
    return s;
}

Stereo constant (int length, double value)
{
    return { std::vector<double> (static_cast<size_t> (length), value),
             std::vector<double> (static_cast<size_t> (length), value) };
}

// Runs the whole signal through in chunks of `chunk` samples at a constant amount.
void run (Derez& derez, Stereo& s, float amount, int chunk = 512)
{
    const int length = static_cast<int> (s.left.size());
    for (int start = 0; start < length; start += chunk)
    {
        const int n = std::min (chunk, length - start);
        derez.processStereo (s.left.data() + start, s.right.data() + start, n, amount, amount);
    }
}

double dbToGain (double db) { return std::pow (10.0, db / 20.0); }
} // namespace

//==============================================================================
TEST (Derez, CompensationGainsFollowTheTables)
{
    // Expected gains in dB: the tables' level changes, undone (and interpolated by hand).
    struct Case
    {
        float amount;
        double micDb, rateDb;
    };
    const Case cases[] = {
        { 0.0f, 0.0, 0.0 },
        { 1.0f, 0.018, 4.509 },
        { 0.5f, 2.615, 3.574 },
        { 0.25f, 2.156, 2.869 },
        { 0.125f, 1.233, 1.496 },        // halfway between indices 1 and 2
        { 0.96875f, 0.24675, 4.526625 }, // 5/8 of the way from index 11 to 12
        { 1.5f, 0.018, 4.509 },          // clamped to 1
        { -0.25f, 0.0, 0.0 },            // clamped to 0
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.amount);
        const auto gains = Derez::compensationGains (c.amount);
        EXPECT_NEAR (gains.mic, dbToGain (c.micDb), 1e-12);
        EXPECT_NEAR (gains.rate, dbToGain (c.rateDb), 1e-12);
    }

    EXPECT_NEAR (Derez::compensationGains (1.0f).mic, 1.0020744753364788, 1e-15);  // 10^(0.018/20)
    EXPECT_NEAR (Derez::compensationGains (1.0f).rate, 1.6805444347425376, 1e-15); // 10^(4.509/20)
}

TEST (Derez, RationalClipCurve)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        double z, expected;
    } cases[] = {
        { 0.0, 0.0 },     { 1.0, 28.0 / 36.0 }, { 3.0, 1.0 }, { -3.0, -1.0 }, { 4.0, 172.0 / 171.0 }, { 4.001, 1.0 },
        { -4.001, -1.0 }, { 250.0, 1.0 },       { inf, 1.0 }, { -inf, -1.0 }, { 1e-6, 1e-6 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.z);
        EXPECT_NEAR (Derez::rationalClip (c.z), c.expected, 1e-15);
    }
}

//==============================================================================
// A step that starts on sample k of a silent, fresh stage reaches the output on that very sample
// only if the hold path in use takes a new value there: at amount 0.5 the signal is path A alone,
// at 1 path B alone, and before the step every state is 0. So the output's first sample tells
// which samples each path refreshes on.
TEST (Derez, HoldPathsRefreshAtTheirRates)
{
    struct Case
    {
        int sampleRate;
        float amount;
        int refreshRate; // path A 16000 Hz, path B 9000 Hz
        int onsets;      // steps tried: up to the first sample where a refresh falls exactly on a boundary
    };
    const Case cases[] = {
        { 48000, 0.5f, 16000, 60 }, { 44100, 0.5f, 16000, 150 }, { 72000, 0.5f, 16000, 60 }, { 96000, 0.5f, 16000, 60 },
        { 12000, 0.5f, 16000, 40 }, { 8000, 0.5f, 16000, 40 },   { 48000, 1.0f, 9000, 15 },  { 44100, 1.0f, 9000, 48 },
        { 72000, 1.0f, 9000, 60 },  { 8000, 1.0f, 9000, 40 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sampleRate << " Hz, amount " << c.amount);
        for (int k = 0; k < c.onsets; ++k)
        {
            // A multiple of the period falls in (k, k + 1]: floor ((k + 1) f / sr) > floor (k f / sr).
            const long long f = c.refreshRate, sr = c.sampleRate;
            const bool expectRefresh = ((k + 1) * f) / sr > (k * f) / sr;

            Derez derez;
            derez.prepare (c.sampleRate);
            Stereo s = constant (k + 1, 0.0);
            s.left[static_cast<size_t> (k)] = 0.5;
            s.right[static_cast<size_t> (k)] = -0.5;
            derez.processStereo (s.left.data(), s.right.data(), k + 1, c.amount, c.amount);

            SCOPED_TRACE (testing::Message() << "step on sample " << k);
            EXPECT_EQ (s.left[static_cast<size_t> (k)] != 0.0, expectRefresh);
            EXPECT_EQ (s.right[static_cast<size_t> (k)] != 0.0, expectRefresh);
            for (int i = 0; i < k; ++i)
                ASSERT_EQ (s.left[static_cast<size_t> (i)], 0.0);
        }
    }
}

//==============================================================================
// With a constant input the mic and speaker chains (both start with a high-pass) settle to 0, so
// the output settles to (1 - a)^2 of the mix of clean and held signal, times the compensation
// gains. The held value is the quantiser's: j/7 of the full scale max(envelope, 0.0001), where the
// paths see the input limited to +-64.
TEST (Derez, ConstantInputSettlesOnTheQuantisedLevel)
{
    struct Case
    {
        const char* name;
        double x;
        float amount;
        double held;          // the quantised value both paths hold
        double micDb, rateDb; // compensation at this amount
    };
    const Case cases[] = {
        { "below floor: 0.8 of it rounds to 6/7", 8e-5, 0.5f, 6.0 / 7.0 * 1e-4, 2.615, 3.574 },
        { "below floor, negative: -1.75 rounds to -2", -2.5e-5, 0.5f, -2.0 / 7.0 * 1e-4, 2.615, 3.574 },
        { "far below floor quantises to 0", 1e-7, 0.5f, 0.0, 2.615, 3.574 },
        { "above floor: full scale", 0.3, 0.5f, 0.3, 2.615, 3.574 },
        { "above floor, negative", -0.3, 0.5f, -0.3, 2.615, 3.574 },
        { "paths see 64 of 200: 2/7", 200.0, 0.5f, 2.0 / 7.0 * 200.0, 2.615, 3.574 },
        { "paths see 64 of 1000: 0", 1000.0, 0.5f, 0.0, 2.615, 3.574 },
        { "amount 0.25 is half clean", 8e-5, 0.25f, 6.0 / 7.0 * 1e-4, 2.156, 2.869 },
        { "amount 0.75", 8e-5, 0.75f, 6.0 / 7.0 * 1e-4, 1.678, 4.387 },
        { "amount 1: colourings fully in", 0.3, 1.0f, 0.3, 0.018, 4.509 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const double a = c.amount;
        const double towardsHeld = std::min (1.0, 2.0 * a);
        const double mix = c.x + towardsHeld * (c.held - c.x);
        const double expected = (1.0 - a) * (1.0 - a) * mix * dbToGain (c.micDb) * dbToGain (c.rateDb);

        Derez derez;
        derez.prepare (48000.0);
        Stereo s = constant (72000, c.x);
        run (derez, s, c.amount);

        const double tolerance = 1e-9 * std::max (std::abs (c.x), 1e-4);
        EXPECT_NEAR (s.left.back(), expected, tolerance);
        EXPECT_NEAR (s.right.back(), expected, tolerance);
    }
}

//==============================================================================
TEST (Derez, AmountRampLandsExactlyOnItsEnd)
{
    // Stepping 1/n at a time, or taking n times 1/n, misses 1 for some n (0.9999999999999999 for
    // 6, 10 and 49 steps). A step on the last sample starts from silence, so that sample depends
    // only on its own amount and gains; at 8 kHz both paths refresh on every sample.
    for (int n : { 6, 10, 49 })
    {
        SCOPED_TRACE (n);
        auto lastSample = [n] (float start, float end)
        {
            Derez derez;
            derez.prepare (8000.0);
            Stereo s = constant (n, 0.0);
            s.left.back() = s.right.back() = 0.4;
            derez.processStereo (s.left.data(), s.right.data(), n, start, end);
            return s.left.back();
        };

        const double ramped = lastSample (0.0f, 1.0f);
        EXPECT_NE (ramped, 0.0);
        EXPECT_EQ (ramped, lastSample (1.0f, 1.0f));
        EXPECT_EQ (lastSample (1.0f, 0.3f), lastSample (0.3f, 0.3f));
    }
}

// For small signals the clips are straight lines of slope 1.1 (mic) and 1.6 x 1.55 (speaker), so at
// amount 1 a quiet low tone, which path B passes almost unchanged, comes out shaped by the two
// chains, their trims and the compensation gains. The chains' responses come from the biquad
// designs, checked on their own.
TEST (Derez, QuietToneAtFullAmountFollowsTheColourings)
{
    constexpr double pi = 3.14159265358979323846;
    const double sampleRate = 48000.0;
    const double frequency = 200.0;
    const double level = 0.01;
    const double w = 2.0 * pi * frequency / sampleRate;
    const int length = 3 * 48000, settle = 48000;

    auto toneAmplitude = [&] (const std::vector<double>& y)
    {
        std::complex<double> sum;
        for (int i = settle; i < length; ++i)
            sum += y[static_cast<size_t> (i)] * std::polar (1.0, -w * i);
        return 2.0 * std::abs (sum) / (length - settle);
    };

    auto chainGain = [&] (bool mic)
    {
        nimbravesk::DerezBiquad chain[4];
        if (mic)
        {
            chain[0].setHighPass (50.0, sampleRate);
            chain[1].setPeak (5000.0, sampleRate, 3.5, 1.0);
            chain[2].setLowPass (7000.0, sampleRate);
            chain[3].setLowPass (7000.0, sampleRate);
        }
        else
        {
            chain[0].setHighPass (220.0, sampleRate);
            chain[1].setPeak (1200.0, sampleRate, 6.0, 1.8);
            chain[2].setPeak (2600.0, sampleRate, 3.0, 3.0);
            chain[3].setLowPass (7000.0, sampleRate);
        }
        std::vector<double> y (static_cast<size_t> (length));
        for (int i = 0; i < length; ++i)
        {
            double v = std::sin (w * i);
            for (auto& biquad : chain)
                v = biquad.process (v);
            y[static_cast<size_t> (i)] = v;
        }
        return toneAmplitude (y);
    };

    Derez derez;
    derez.prepare (sampleRate);
    Stereo s = constant (length, 0.0);
    for (int i = 0; i < length; ++i)
        s.left[static_cast<size_t> (i)] = s.right[static_cast<size_t> (i)] = level * std::sin (w * i);
    run (derez, s, 1.0f);

    const double expected = 1.1 * Derez::kMicT * chainGain (true) * 1.6 * 1.55 * Derez::kSpkT * chainGain (false)
                            * dbToGain (0.018) * dbToGain (4.509);
    // Path B's 15 levels and 9 kHz hold cost the tone about half a percent.
    EXPECT_NEAR (toneAmplitude (s.left) / level, expected, 0.015 * expected);
    EXPECT_NEAR (toneAmplitude (s.right) / level, expected, 0.015 * expected);
}

TEST (Derez, AmountAndGainsMoveLinearlyAcrossTheChunk)
{
    // Sample k of an 8-sample chunk ramping 0 -> 1 has amount (k + 1)/8 and gains (k + 1)/8 of the
    // way from the start gains to the end gains. Compared, for a step on sample k, with a chunk
    // held at that amount and its own gains divided out.
    const int n = 8;
    const auto gainsStart = Derez::compensationGains (0.0f);
    const auto gainsEnd = Derez::compensationGains (1.0f);

    for (int k = 0; k < n; ++k)
    {
        SCOPED_TRACE (k);
        const float amount = static_cast<float> (k + 1) / n;
        auto stepOutput = [k] (float start, float end)
        {
            Derez derez;
            derez.prepare (44100.0);
            Stereo s = constant (n, 0.0);
            s.left[static_cast<size_t> (k)] = 0.25;
            derez.processStereo (s.left.data(), s.right.data(), n, start, end);
            return s.left[static_cast<size_t> (k)];
        };

        const double t = (k + 1.0) / n;
        const double rampedMic = gainsStart.mic + t * (gainsEnd.mic - gainsStart.mic);
        const double rampedRate = gainsStart.rate + t * (gainsEnd.rate - gainsStart.rate);
        const auto held = Derez::compensationGains (amount);
        const double expected = stepOutput (amount, amount) / (held.mic * held.rate) * rampedMic * rampedRate;

        EXPECT_NEAR (stepOutput (0.0f, 1.0f), expected, 1e-13);
    }
}

//==============================================================================
TEST (Derez, OffLeavesAudioAloneAndTheNextActiveChunkStartsClean)
{
    const unsigned seed = 5107;
    SCOPED_TRACE (testing::Message() << "seed " << seed);
    const Stereo warmUp = noise (3000, seed);
    const Stereo quiet = noise (700, seed + 1);
    const Stereo next = noise (900, seed + 2);

    Derez derez;
    derez.prepare (48000.0);
    Stereo s = warmUp;
    run (derez, s, 0.7f);
    ASSERT_TRUE (derez.isActive());

    // Both ends below 0.0001: untouched.
    s = quiet;
    derez.processStereo (s.left.data(), s.right.data(), 700, 0.00005f, 0.00009f);
    EXPECT_FALSE (derez.isActive());
    EXPECT_EQ (s.left, quiet.left);
    EXPECT_EQ (s.right, quiet.right);

    // The next active chunk sounds like a fresh stage's first chunk...
    Stereo resumed = next;
    derez.processStereo (resumed.left.data(), resumed.right.data(), 900, 0.7f, 0.7f);
    Derez fresh;
    fresh.prepare (48000.0);
    Stereo expected = next;
    fresh.processStereo (expected.left.data(), expected.right.data(), 900, 0.7f, 0.7f);
    EXPECT_EQ (resumed.left, expected.left);
    EXPECT_EQ (resumed.right, expected.right);

    // ...which it would not have, had it stayed on with its state from the warm-up.
    Derez stayedOn;
    stayedOn.prepare (48000.0);
    s = warmUp;
    run (stayedOn, s, 0.7f);
    Stereo continued = next;
    stayedOn.processStereo (continued.left.data(), continued.right.data(), 900, 0.7f, 0.7f);
    EXPECT_NE (continued.left, expected.left);
}

TEST (Derez, OneEndAboveThresholdIsActive)
{
    const struct
    {
        float start, end;
    } cases[] = { { 0.0f, 0.0002f }, { 0.0002f, 0.0f }, { 0.00009f, 0.5f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.start << " -> " << c.end);
        Derez derez;
        derez.prepare (48000.0);
        const Stereo in = noise (256, 77);
        Stereo s = in;
        derez.processStereo (s.left.data(), s.right.data(), 256, c.start, c.end);
        EXPECT_TRUE (derez.isActive());
        EXPECT_NE (s.left, in.left);
    }
}

TEST (Derez, ResetAndPrepareStartFromCleanState)
{
    const Stereo dirt = noise (5000, 11);
    const Stereo probe = noise (1000, 12);

    auto output = [&] (Derez& derez)
    {
        Stereo s = probe;
        run (derez, s, 0.9f, 333);
        return s;
    };

    Derez fresh48, fresh44;
    fresh48.prepare (48000.0);
    fresh44.prepare (44100.0);
    const Stereo expected48 = output (fresh48);
    const Stereo expected44 = output (fresh44);

    Derez derez;
    derez.prepare (48000.0);
    Stereo s = dirt;
    run (derez, s, 0.6f, 100);
    derez.reset();
    EXPECT_FALSE (derez.isActive());
    const Stereo afterReset = output (derez);
    EXPECT_EQ (afterReset.left, expected48.left);
    EXPECT_EQ (afterReset.right, expected48.right);

    s = dirt;
    run (derez, s, 0.6f, 100);
    derez.prepare (44100.0);
    const Stereo afterPrepare = output (derez);
    EXPECT_EQ (afterPrepare.left, expected44.left);
    EXPECT_EQ (afterPrepare.right, expected44.right);
}

TEST (Derez, ChunkSizeDoesNotChangeTheSound)
{
    const Stereo in = noise (4096, 2024);
    Derez reference;
    reference.prepare (96000.0);
    Stereo expected = in;
    run (reference, expected, 0.8f, 4096);

    for (int chunk : { 1, 17, 512 })
    {
        SCOPED_TRACE (chunk);
        Derez derez;
        derez.prepare (96000.0);
        Stereo s = in;
        run (derez, s, 0.8f, chunk);
        EXPECT_EQ (s.left, expected.left);
        EXPECT_EQ (s.right, expected.right);
    }
}

TEST (Derez, ChannelsAreIndependent)
{
    const Stereo in = noise (2048, 31);

    Derez derez;
    derez.prepare (48000.0);
    Stereo oneSided{ std::vector<double> (2048, 0.0), in.right };
    run (derez, oneSided, 0.8f);
    EXPECT_TRUE (std::all_of (oneSided.left.begin(), oneSided.left.end(), [] (double v) { return v == 0.0; }));

    Derez straight, swapped;
    straight.prepare (48000.0);
    swapped.prepare (48000.0);
    Stereo a = in;
    Stereo b{ in.right, in.left };
    run (straight, a, 0.8f);
    run (swapped, b, 0.8f);
    EXPECT_EQ (a.left, b.right);
    EXPECT_EQ (a.right, b.left);
    EXPECT_EQ (oneSided.right, a.right);
}

TEST (Derez, ExtremeInputGivesFiniteOutput)
{
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double levels[] = { 1e6, 64.0, 65.0, 1e-310, tiny };

    for (double level : levels)
    {
        for (float amount : { 0.1f, 0.5f, 0.8f, 1.0f })
        {
            SCOPED_TRACE (testing::Message() << "level " << level << ", amount " << amount);
            Derez derez;
            derez.prepare (44100.0);
            Stereo s = constant (4410, 0.0);
            for (size_t i = 0; i < s.left.size(); ++i)
            {
                s.left[i] = (i / 37) % 2 == 0 ? level : -level; // square wave
                s.right[i] = level;
            }
            run (derez, s, amount, 441);
            EXPECT_TRUE (std::all_of (s.left.begin(), s.left.end(), [] (double v) { return std::isfinite (v); }));
            EXPECT_TRUE (std::all_of (s.right.begin(), s.right.end(), [] (double v) { return std::isfinite (v); }));
        }
    }
}

//==============================================================================
TEST (EngineDerez, PrepareAndResetReachTheStage)
{
    NimbraVeskEngine engine;
    engine.prepare (44100.0, 256);

    Stereo s = noise (2000, 41);
    run (engine.derezStage, s, 0.7f, 256);
    engine.reset();
    EXPECT_FALSE (engine.derezStage.isActive());

    const Stereo probe = noise (512, 42);
    Stereo viaEngine = probe;
    run (engine.derezStage, viaEngine, 0.7f, 256);

    Derez fresh;
    fresh.prepare (44100.0);
    Stereo expected = probe;
    run (fresh, expected, 0.7f, 256);
    EXPECT_EQ (viaEngine.left, expected.left);
    EXPECT_EQ (viaEngine.right, expected.right);
}

TEST (EngineDerez, AmountBelowThresholdLeavesTheChainAsItIs)
{
    // Three engines alike but for the derez amount: below the threshold nothing changes, bit for
    // bit; above it the stage is heard.
    auto render = [] (float derez)
    {
        NimbraVeskEngine engine;
        engine.prepare (48000.0, 256);
        engine.parameterSnapshot.derez = derez;

        juce::AudioBuffer<float> buffer (2, 256);
        std::vector<float> out;
        for (int block = 0; block < 20; ++block)
        {
            for (int i = 0; i < 256; ++i)
            {
                const float v = 0.3f * std::sin (0.05f * static_cast<float> (block * 256 + i));
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, -v);
            }
            engine.processChunk (buffer);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 256);
            out.insert (out.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + 256);
        }
        return out;
    };

    const auto off = render (0.0f);
    EXPECT_EQ (render (0.00009f), off);
    EXPECT_NE (render (0.6f), off);
}
