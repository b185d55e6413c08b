#include "dsp/HeatChannel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

std::vector<double> sine (double frequency, double amplitude, double sampleRate, int length)
{
    std::vector<double> out ((size_t) length);
    for (int i = 0; i < length; ++i)
        out[(size_t) i] = amplitude * std::sin (2.0 * kPi * frequency * i / sampleRate);
    return out;
}

std::vector<double> run (HeatChannel& channel, std::vector<double> samples)
{
    for (size_t j = 0; j < samples.size(); j += 32)
        channel.process (samples.data() + j, (int) std::min<size_t> (32, samples.size() - j));
    return samples;
}

struct Amounts
{
    double q, s, g, y;
};

void setAmounts (HeatChannel& channel, Amounts a)
{
    channel.saturationAmount = a.q;
    channel.biasAmount = a.s;
    channel.highCutAmount = a.g;
    channel.compressionAmount = a.y;
}

// The amounts the Nimbra effect writes at nimbra 0.7 and saturation 1.
constexpr Amounts kTypical{ 0.2173, 0.7, 0.35, 0.3167 };
} // namespace

TEST (HeatChannel, WithoutSaturationTheSampleIsUnchangedButTheWalkMoves)
{
    HeatChannel channel;
    channel.prepare (48000.0, 0);
    setAmounts (channel, { 0.0, 0.8, 0.0, 0.0 });
    const auto input = sine (220.0, 0.7, 48000.0, 4000);
    EXPECT_EQ (run (channel, input), input);

    // One draw per sample: the generator moved exactly as far as the samples processed.
    nimbravesk::Xorshift32 reference{ HeatChannel::kChannelTolerances[0].seed };
    for (int i = 0; i < 4000; ++i)
        reference.next();
    EXPECT_EQ (channel.generator.state, reference.state);

    // The envelope, low-pass and walk moved too: switching the saturation on now sounds
    // different from switching it on in a channel that has run nothing.
    HeatChannel fresh;
    fresh.prepare (48000.0, 0);
    fresh.generator.state = channel.generator.state;
    for (auto* c : { &channel, &fresh })
        setAmounts (*c, { 0.2, 0.8, 0.0, 0.0 });
    const auto next = sine (220.0, 0.7, 48000.0, 64);
    EXPECT_NE (run (channel, next), run (fresh, next));
}

TEST (HeatChannel, AllAmountsAtRestTouchNothing)
{
    HeatChannel channel;
    channel.prepare (44100.0, 1);
    setAmounts (channel, { 0.0, 0.0, 0.0, 0.0 });
    const auto input = sine (1000.0, 0.5, 44100.0, 512);
    EXPECT_EQ (run (channel, input), input);
    EXPECT_EQ (channel.generator.state, HeatChannel::kChannelTolerances[1].seed);

    channel.process (nullptr, 32);
    double sample = 0.25;
    setAmounts (channel, kTypical);
    channel.process (&sample, 0);
    EXPECT_EQ (sample, 0.25);
}

TEST (HeatChannel, HeatAndCompressionStayWithinTheirLimits)
{
    // A very loud square wave drives the heat and the gain reduction as far as they go.
    HeatChannel channel;
    channel.prepare (48000.0, 0);
    setAmounts (channel, { 0.25, 1.0, 0.45, 0.35 });
    std::vector<double> input (96000);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = (i / 60) % 2 == 0 ? 100.0 : -100.0;

    double highestHeat = 0.0, lowestGain = 1.0, lowestHighCut = 1.0e9;
    for (size_t j = 0; j < input.size(); j += 32)
    {
        channel.process (input.data() + j, 32);
        highestHeat = std::max (highestHeat, channel.getHeat());
        lowestGain = std::min (lowestGain, channel.getCompressionGain());
        lowestHighCut = std::min (lowestHighCut, channel.getDynamicHighCutHz());
    }
    EXPECT_DOUBLE_EQ (highestHeat, 0.8);
    EXPECT_GE (lowestGain, 0.4);
    EXPECT_NEAR (lowestGain, 0.4, 1e-6); // two seconds is twenty attack time constants
    EXPECT_DOUBLE_EQ (lowestHighCut, 10000.0);
    for (double x : input)
        ASSERT_TRUE (std::isfinite (x));
}

TEST (HeatChannel, HeatDecaysSlowlyAndStartsAtZero)
{
    HeatChannel channel;
    channel.prepare (48000.0, 0);
    setAmounts (channel, { 0.0, 0.0, 0.0, 0.35 });
    EXPECT_EQ (channel.getHeat(), 0.0);
    EXPECT_EQ (channel.getCompressionGain(), 1.0);

    run (channel, std::vector<double> (4800, 10.0));
    const double hot = channel.getHeat();
    EXPECT_GT (hot, 0.5);

    // On silence the heat loses 0.002 % per sample: after 48000 samples e^-0.96 of it remains.
    run (channel, std::vector<double> (48000, 0.0));
    EXPECT_NEAR (channel.getHeat() / hot, std::exp (-0.96), 1e-4);
}

TEST (HeatChannel, LeftAndRightDifferOnIdenticalInput)
{
    HeatChannel left, right;
    left.prepare (48000.0, 0);
    right.prepare (48000.0, 1);
    setAmounts (left, kTypical);
    setAmounts (right, kTypical);
    const auto input = sine (330.0, 0.6, 48000.0, 4800);
    const auto outL = run (left, input);
    const auto outR = run (right, input);

    double largestDifference = 0.0;
    for (size_t i = 0; i < input.size(); ++i)
        largestDifference = std::max (largestDifference, std::abs (outL[i] - outR[i]));
    EXPECT_GT (largestDifference, 1e-4);
}

TEST (HeatChannel, ResetClearsStateButTheGeneratorRunsOn)
{
    HeatChannel used, fresh;
    used.prepare (48000.0, 0);
    fresh.prepare (48000.0, 0);
    setAmounts (used, kTypical);
    setAmounts (fresh, kTypical);
    run (used, sine (500.0, 0.9, 48000.0, 3000));
    const auto stateBeforeReset = used.generator.state;
    EXPECT_NE (stateBeforeReset, HeatChannel::kChannelTolerances[0].seed);

    used.reset();
    EXPECT_EQ (used.generator.state, stateBeforeReset);
    EXPECT_EQ (used.getHeat(), 0.0);
    EXPECT_EQ (used.getCompressionGain(), 1.0);

    // With the generator put back by hand, a reset channel sounds exactly like a fresh one.
    used.generator.state = fresh.generator.state;
    const auto input = sine (700.0, 0.5, 48000.0, 2048);
    EXPECT_EQ (run (used, input), run (fresh, input));
}

TEST (HeatChannel, PreparedValuesDifferPerChannel)
{
    EXPECT_EQ (HeatChannel::kChannelTolerances[0].seed, 0x7b142c4du);
    EXPECT_EQ (HeatChannel::kChannelTolerances[1].seed, 0xb1c51b69u);

    HeatChannel unprepared;
    EXPECT_EQ (unprepared.generator.state, 0x12345678u);
    unprepared.prepare (96000.0, 1);
    EXPECT_EQ (unprepared.generator.state, 0xb1c51b69u);
}

TEST (HeatChannel, LoudInputStaysFiniteAndBoundedAtEveryRate)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        HeatChannel channel;
        channel.prepare (rate, 0);
        setAmounts (channel, { 0.25, 1.0, 0.45, 0.35 });
        auto out = run (channel, sine (50.0, 1.0e6, rate, (int) rate));
        for (double x : out)
            ASSERT_TRUE (std::isfinite (x)) << rate;
    }
}

TEST (HeatChannel, PairedChannelsProcessExactlyAsTwoSingleOnes)
{
    // The stereo pass runs both channels in SIMD lanes (and, on CPUs with AVX, shapes two
    // samples at a time, with the odd one of an odd length in two lanes); it must give bit for
    // bit what the two channels give one after the other, states and generators included.
    const Amounts amounts[] = {
        kTypical,
        { 0.0, 0.8, 0.0, 0.0 },    // saturation section without saturation
        { 0.25, 1.0, 0.45, 0.35 }, // everything at full
        { 0.1, 0.3, 0.0, 0.2 },    // high cut off
        { 0.2, 0.6, 0.3, 0.0 },    // compression off
    };
    const int lengths[] = { 1, 7, 32 };

    for (const auto& a : amounts)
        for (int length : lengths)
        {
            SCOPED_TRACE (testing::Message()
                          << "q " << a.q << " s " << a.s << " g " << a.g << " y " << a.y << " length " << length);
            HeatChannel single[2], paired[2];
            for (int ch = 0; ch < 2; ++ch)
            {
                single[ch].prepare (44100.0, ch);
                paired[ch].prepare (44100.0, ch);
            }
            // Loud and quiet, both signs, different on each side.
            auto left = sine (173.0, 2.5, 44100.0, 3000), right = sine (61.0, 0.3, 44100.0, 3000);
            for (size_t i = 0; i < right.size(); i += 97)
                right[i] = -3.0;
            auto pairedLeft = left, pairedRight = right;

            for (size_t j = 0; j < left.size(); j += (size_t) length)
            {
                const int n = (int) std::min<size_t> ((size_t) length, left.size() - j);
                for (int ch = 0; ch < 2; ++ch)
                {
                    setAmounts (single[ch], a);
                    setAmounts (paired[ch], a);
                }
                single[0].process (left.data() + j, n);
                single[1].process (right.data() + j, n);
                HeatChannel::processPair (paired[0], paired[1], pairedLeft.data() + j, pairedRight.data() + j, n);
            }

            EXPECT_EQ (pairedLeft, left);
            EXPECT_EQ (pairedRight, right);
            for (int ch = 0; ch < 2; ++ch)
            {
                EXPECT_EQ (paired[ch].getHeat(), single[ch].getHeat());
                EXPECT_EQ (paired[ch].getCompressionGain(), single[ch].getCompressionGain());
                EXPECT_EQ (paired[ch].generator.state, single[ch].generator.state);
            }
        }
}

TEST (HeatChannel, PairedChannelsWithDifferentAmountsStillProcessEachAsItsOwn)
{
    HeatChannel single[2], paired[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        single[ch].prepare (48000.0, ch);
        paired[ch].prepare (48000.0, ch);
    }
    setAmounts (single[0], kTypical);
    setAmounts (paired[0], kTypical);
    setAmounts (single[1], { 0.05, 0.2, 0.1, 0.05 });
    setAmounts (paired[1], { 0.05, 0.2, 0.1, 0.05 });

    auto left = sine (300.0, 0.9, 48000.0, 32), right = left;
    auto pairedLeft = left, pairedRight = right;
    single[0].process (left.data(), 32);
    single[1].process (right.data(), 32);
    HeatChannel::processPair (paired[0], paired[1], pairedLeft.data(), pairedRight.data(), 32);
    EXPECT_EQ (pairedLeft, left);
    EXPECT_EQ (pairedRight, right);
    EXPECT_NE (left, right);
}
