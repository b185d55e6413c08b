/*
 * Compares a four-times oversampling chain built from HalfBandFilter stages with
 * juce::dsp::Oversampling and demands identical doubles. Both take the same stereo signal up
 * through two filters, through one nonlinear function, and down again in reverse order. JUCE works
 * on whole blocks, the other chain on one input sample at a time with left and right in two lanes.
 * The filter objects hold the design, while separate State objects carry the history from call to
 * call. A second test covers which section counts a design accepts.
 */
#include "dsp/HalfBandFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
// The Tube drive's two stages: up filter (transition width, stop band), then down filter.
constexpr float kFirst[4] = { 0.06f, -70.0f, 0.075f, -60.0f };
// Wider transitions and weaker stop bands than the first stage, so fewer sections are enough: 4 up
// and 3 down, against 5 and 4.
constexpr float kSecond[4] = { 0.12f, -62.0f, 0.15f, -52.0f };

// Something nonlinear to do at the oversampled rate, so that the way down sees what the way up
// alone would never produce.
double shape (double x) { return std::tanh (3.0 * x) + 0.1 * x * x; }

// Seeded stereo test signal: noise and sines, a loud stretch, then a tail decaying far below
// 1e-8 so that the tiny-state flush has work to do.
std::vector<double> testSignal (int length, std::uint32_t seed, double frequency)
{
    std::vector<double> signal (static_cast<size_t> (length));
    // The seed must not be 0: the xorshift steps would keep it there and the noise would be a
    // constant -0.05.
    std::uint32_t state = seed;
    for (int i = 0; i < length; ++i)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const double noise = (state / 4294967296.0 - 0.5) * 0.1;
        double x = 0.4 * std::sin (frequency * i) + noise;
        if (i > length / 3 && i < length / 2)
            x *= 4.0;
        // With 6000 samples the decay starts at 3000 and has reached e^-59.98, about 9e-27, on the
        // last one.
        if (i >= length / 2)
            x *= std::exp (-0.02 * (i - length / 2));
        signal[static_cast<size_t> (i)] = x;
    }
    return signal;
}
} // namespace

TEST (HalfBandFilter, FourTimesChainMatchesJuceOversamplingBitForBit)
{
    // 6000 is no multiple of 64 or 512, so those runs end in a shorter chunk, of 48 and 368
    // samples.
    const int chunkSizes[] = { 1, 5, 64, 512 };
    constexpr int kLength = 6000;

    for (int chunk : chunkSizes)
    {
        SCOPED_TRACE ("chunk " + std::to_string (chunk));
        const auto left = testSignal (kLength, 0x2545f491u, 0.031);
        const auto right = testSignal (kLength, 0x9e3779b9u, 0.017);

        // Reference: JUCE's oversampler, block by block.
        juce::dsp::Oversampling<double> reference (2);
        reference.clearOversamplingStages();
        using Filter = juce::dsp::Oversampling<double>::FilterType;
        reference.addOversamplingStage (Filter::filterHalfBandPolyphaseIIR, kFirst[0], kFirst[1], kFirst[2], kFirst[3]);
        reference.addOversamplingStage (Filter::filterHalfBandPolyphaseIIR, kSecond[0], kSecond[1], kSecond[2],
                                        kSecond[3]);
        // Integer latency would add a fractional delay on the way down, which the chain below does
        // not have.
        reference.setUsingIntegerLatency (false);
        reference.initProcessing (static_cast<size_t> (chunk));

        std::vector<double> expectedL = left, expectedR = right;
        for (int start = 0; start < kLength; start += chunk)
        {
            const int n = std::min (chunk, kLength - start);
            // The block points into the expected vectors, so the way down overwrites the input
            // there with the reference output.
            double* channels[] = { expectedL.data() + start, expectedR.data() + start };
            juce::dsp::AudioBlock<double> block (channels, 2, static_cast<size_t> (n));
            auto up = reference.processSamplesUp (block);
            for (size_t ch = 0; ch < 2; ++ch)
                for (size_t i = 0; i < up.getNumSamples(); ++i)
                    up.setSample (static_cast<int> (ch), static_cast<int> (i),
                                  shape (up.getSample (static_cast<int> (ch), static_cast<int> (i))));
            reference.processSamplesDown (block);
        }

        // The same chain one input sample at a time, both channels in lanes.
        HalfBandFilter<5> firstUp;
        HalfBandFilter<4> firstDown, secondUp;
        HalfBandFilter<3> secondDown;
        ASSERT_TRUE (firstUp.design (kFirst[0], kFirst[1]));
        ASSERT_TRUE (firstDown.design (kFirst[2], kFirst[3]));
        ASSERT_TRUE (secondUp.design (kSecond[0], kSecond[1]));
        ASSERT_TRUE (secondDown.design (kSecond[2], kSecond[3]));
        // One state per filter, kept for the whole signal: clearing them between chunks would lose
        // the filters' history.
        decltype (firstUp)::State up1;
        decltype (secondUp)::State up2;
        decltype (secondDown)::State down2;
        decltype (firstDown)::State down1;

        std::vector<double> actualL (kLength), actualR (kLength);
        for (int start = 0; start < kLength; start += chunk)
        {
            const int end = std::min (kLength, start + chunk);
            for (int i = start; i < end; ++i)
            {
                nimbravesk::Lanes even, odd, over[4];
                firstUp.up (up1, nimbravesk::Lanes{ left[(size_t) i], right[(size_t) i] }, even, odd);
                // Even is the earlier of the two samples and must go first, as both calls advance
                // up2. That leaves over[0] to over[3] in time order.
                secondUp.up (up2, even, over[0], over[1]);
                secondUp.up (up2, odd, over[2], over[3]);
                for (auto& lanes : over)
                    lanes = nimbravesk::Lanes{ shape (lanes[0]), shape (lanes[1]) };
                const auto outEven = secondDown.down (down2, over[0], over[1]);
                const auto outOdd = secondDown.down (down2, over[2], over[3]);
                const auto out = firstDown.down (down1, outEven, outOdd);
                actualL[(size_t) i] = out[0];
                actualR[(size_t) i] = out[1];
            }
            // JUCE flushes tiny filter states at the end of each block, so the flush belongs at
            // the same chunk ends. Done at other samples, it could change the last bits of the
            // decaying tail.
            up1.snapToZero();
            up2.snapToZero();
            down2.snapToZero();
            down1.snapToZero();
        }

        int mismatches = 0;
        for (size_t i = 0; i < (size_t) kLength; ++i)
            if (actualL[i] != expectedL[i] || actualR[i] != expectedR[i])
            {
                // Only the first difference is printed; later ones are just counted, as one early
                // slip can alter thousands of samples.
                if (mismatches++ == 0)
                    ADD_FAILURE() << "first difference at sample " << i << ": " << actualL[i] << " / " << expectedL[i]
                                  << ", " << actualR[i] << " / " << expectedR[i];
            }
        EXPECT_EQ (mismatches, 0);
        // The tail did reach the range where the flush acts.
        EXPECT_LT (std::abs (expectedL.back()), 1e-8);
    }
}

TEST (HalfBandFilter, DesignWithAnotherSectionCountIsRefused)
{
    HalfBandFilter<3> tooFew;
    EXPECT_FALSE (tooFew.design (kFirst[0], kFirst[1])); // needs 5
    // A spare section is no help either: the count has to match exactly.
    HalfBandFilter<6> tooMany;
    EXPECT_FALSE (tooMany.design (kFirst[0], kFirst[1]));
    HalfBandFilter<5> right;
    EXPECT_TRUE (right.design (kFirst[0], kFirst[1]));
}
