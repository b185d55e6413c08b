/*
 * Checks the level meters that the processor updates once per processBlock call, for input and
 * output, each with left, right and mid. A meter jumps to a higher block peak at once, and
 * otherwise moves 5 % of the way towards the new peak. That memory is why the tests either start
 * with a fresh processor, whose meters rise from 0, or carry an expected value along from block to
 * block.
 */
#include <gtest/gtest.h>

#include "processor/NimbraVeskMiniProcessor.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// One host block of constant-magnitude content per channel (alternating sign so the block is
// audio-like); channelPeaks.size() is the buffer's channel count.
juce::AudioBuffer<float> blockOf (std::vector<float> channelPeaks, int length = 256)
{
    // The samples form a ramp that reaches the given peak only at the end: with 256 samples and
    // peak 1, the first is 1/256 and the last is -1. The meter therefore has to read the whole
    // block and take magnitudes.
    juce::AudioBuffer<float> buffer ((int) channelPeaks.size(), length);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (
                c, i, (i % 2 == 0 ? 1.0f : -1.0f) * channelPeaks[(size_t) c] * (float) (i + 1) / (float) length);
    return buffer;
}

// The buffer is taken by value, so the caller's copy stays as it was and the output is dropped. A
// test that needs the output calls processBlock itself.
void process (NimbraVeskMiniProcessor& processor, juce::AudioBuffer<float> buffer)
{
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
}

float peakOf (const juce::AudioBuffer<float>& buffer, int channel)
{
    float peak = 0.0f;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        peak = std::max (peak, std::abs (buffer.getSample (channel, i)));
    return peak;
}
} // namespace

TEST (Meters, RiseAtOnceAndFallFivePercentPerBlock)
{
    NimbraVeskMiniProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    process (processor, blockOf ({ 1.0f, 1.0f }));
    EXPECT_FLOAT_EQ (processor.inL.load(), 1.0f);

    float expected = 1.0f;
    for (int block = 0; block < 5; ++block)
    {
        process (processor, blockOf ({ 0.0f, 0.0f }));
        // The levels run 0.95, 0.9025, 0.857 and so on, to about 0.774 after five silent blocks.
        expected *= 0.95f;
        EXPECT_FLOAT_EQ (processor.inL.load(), expected) << "silent block " << block + 1;
        EXPECT_FLOAT_EQ (processor.inR.load(), expected) << "silent block " << block + 1;
    }

    // A quieter but non-silent block pulls the level towards its own peak by 5 %.
    process (processor, blockOf ({ 0.5f, 0.5f }));
    // With the level near 0.774 this gives 0.735 + 0.025, about 0.760. The level is still above
    // the block's own peak of 0.5, so it goes on falling.
    expected = expected * 0.95f + 0.5f * 0.05f;
    EXPECT_FLOAT_EQ (processor.inL.load(), expected);

    // A louder block lifts it at once.
    process (processor, blockOf ({ 0.9f, 0.9f }));
    EXPECT_FLOAT_EQ (processor.inL.load(), 0.9f);

    // An empty block counts as a silent one.
    process (processor, juce::AudioBuffer<float> (2, 0));
    EXPECT_FLOAT_EQ (processor.inL.load(), 0.9f * 0.95f);
}

TEST (Meters, InputPeaksOfLeftRightAndMid)
{
    struct Case
    {
        const char* name;
        std::vector<float> left, right;
        float peakL, peakR, peakM;
    };
    // Mid is the peak of (left + right) / 2 taken sample by sample, not the mean of the two peaks.
    // In "mixed" the samples give 0.3 and -0.3, hence 0.3, while the mean of 0.7 and 0.4 would be
    // 0.55.
    const Case cases[] = {
        { "identical", { 0.5f, -0.25f }, { 0.5f, -0.25f }, 0.5f, 0.5f, 0.5f },
        { "opposite", { 0.8f, -0.8f }, { -0.8f, 0.8f }, 0.8f, 0.8f, 0.0f },
        { "left only", { 0.6f, 0.1f }, { 0.0f, 0.0f }, 0.6f, 0.0f, 0.3f },
        { "mixed", { 0.2f, -0.7f }, { 0.4f, 0.1f }, 0.7f, 0.4f, 0.3f },
        { "non-finite input is metered as scrubbed",
          { std::numeric_limits<float>::quiet_NaN(), 0.25f },
          { std::numeric_limits<float>::infinity(), -0.5f },
          0.25f,
          0.5f,
          0.125f },
    };

    for (const auto& c : cases)
    {
        // Each case needs its own processor, or a louder case before it would still show in the
        // meters.
        NimbraVeskMiniProcessor processor;
        processor.prepareToPlay (48000.0, 64);

        juce::AudioBuffer<float> buffer (2, (int) c.left.size());
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            buffer.setSample (0, i, c.left[(size_t) i]);
            buffer.setSample (1, i, c.right[(size_t) i]);
        }
        process (processor, buffer);

        EXPECT_FLOAT_EQ (processor.inL.load(), c.peakL) << c.name;
        EXPECT_FLOAT_EQ (processor.inR.load(), c.peakR) << c.name;
        // Despite its name, inRms is compared with the peak of the mid signal.
        EXPECT_FLOAT_EQ (processor.inRms.load(), c.peakM) << c.name;
    }
}

TEST (Meters, OneChannelBufferMetersRightAndMidAsLeft)
{
    NimbraVeskMiniProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    process (processor, blockOf ({ 0.7f }));
    EXPECT_FLOAT_EQ (processor.inL.load(), 0.7f);
    EXPECT_FLOAT_EQ (processor.inR.load(), 0.7f);
    EXPECT_FLOAT_EQ (processor.inRms.load(), 0.7f);
    EXPECT_FLOAT_EQ (processor.outR.load(), processor.outL.load());
    EXPECT_FLOAT_EQ (processor.outRms.load(), processor.outL.load());
}

TEST (Meters, OutputMetersFollowTheFinalOutput)
{
    NimbraVeskMiniProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    juce::AudioBuffer<float> buffer (2, 256);
    for (int i = 0; i < 256; ++i)
    {
        buffer.setSample (0, i, 0.5f * (float) std::sin (0.05 * i));
        buffer.setSample (1, i, 0.3f * (float) std::sin (0.11 * i));
    }
    juce::MidiBuffer midi;
    // Called directly because the buffer is processed in place and then holds the output to
    // measure.
    processor.processBlock (buffer, midi);

    // The first block rises from 0, so each meter is exactly the peak of what left the plug-in.
    float peakMid = 0.0f;
    for (int i = 0; i < 256; ++i)
        peakMid = std::max (peakMid, std::abs ((buffer.getSample (0, i) + buffer.getSample (1, i)) * 0.5f));
    // Without this check a silent output would satisfy the comparisons below with zeros.
    EXPECT_GT (peakOf (buffer, 0), 0.0f);
    EXPECT_FLOAT_EQ (processor.outL.load(), peakOf (buffer, 0));
    EXPECT_FLOAT_EQ (processor.outR.load(), peakOf (buffer, 1));
    EXPECT_FLOAT_EQ (processor.outRms.load(), peakMid);
}
