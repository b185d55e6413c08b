/*
 * Checks that the processor reports its life cycle and its blocks to its diagnostics member. One
 * test compares the log lines in memory, then destroys the processor and reads the log file; the
 * other plays two blocks and reads the counters. Each creates a TempHome before the processor, so
 * it outlives the processor.
 */
#include "processor/NimbraVeskMiniProcessor.h"
#include "qv/TempHome.h"

#include <gtest/gtest.h>

namespace
{
juce::StringArray messages (const NimbraVeskMiniProcessor& processor)
{
    juce::StringArray result;
    for (const auto& line : processor.diagnostics.copyLines())
        result.add (qvtest::messageOf (line));
    return result;
}

TEST (ProcessorLogLines, PrepareAndReleaseAreLoggedThroughTheMonitor)
{
    const qvtest::TempHome home;
    {
        NimbraVeskMiniProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        processor.releaseResources();
        processor.prepareToPlay (44100.0, 128);

        const auto lines = messages (processor);
        // Stops here on a wrong count, since the lines are then read by index.
        ASSERT_EQ (lines.size(), 4);
        EXPECT_TRUE (lines[0].startsWith ("opened (THE NIMBRA v1.5 1.5.0 "));
        EXPECT_EQ (lines[1], "prepared 48000 Hz, block 512, in Stereo (2 ch), out Stereo (2 ch), latency 0 samples");
        EXPECT_EQ (lines[2], "released");
        EXPECT_EQ (lines[3], "prepared 44100 Hz, block 128, in Stereo (2 ch), out Stereo (2 ch), latency 0 samples");
        // The atomics hold the latest prepare, not the first.
        EXPECT_EQ (processor.diagnostics.sampleRate.load(), 44100.0);
        EXPECT_EQ (processor.diagnostics.preparedBlock.load(), 128);
    }

    // Destroying the processor closes the monitor exactly once, and everything reached the file.
    const auto fileLines = home.fileLines();
    // The four lines above plus the closing one.
    ASSERT_EQ (fileLines.size(), 5);
    // The prefix accepts any open time under ten seconds.
    EXPECT_TRUE (qvtest::messageOfFileLine (fileLines[4]).startsWith ("closed (open 00:00:0"));
}

TEST (ProcessorLogLines, BlockScopeSeesTheProcessorsBlocks)
{
    const qvtest::TempHome home;
    NimbraVeskMiniProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    // One sample in otherwise silent input makes the expected peak exactly 0.5.
    buffer.setSample (0, 10, 0.5f);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    processor.processBlock (buffer, midi);

    EXPECT_EQ (processor.diagnostics.blocksInAll.load(), 2u);
    EXPECT_EQ (processor.diagnostics.maxBlock.load(), 256);
    EXPECT_EQ (processor.diagnostics.hostChannels.load(), 2);
    EXPECT_EQ (processor.diagnostics.inPeak.load(), 0.5f);
}
} // namespace
