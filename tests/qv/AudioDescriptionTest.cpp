/*
 * Checks the readable text that Diagnostics builds: bus names and speaker orders, the tempo
 * suffix, and the ten lines of describeAudio. The table test needs just a stub processor. The
 * fixture tests start from a prepared monitor, feed it through a BlockScope or by writing its
 * counters directly, and then compare lines by index. Position and wording are both part of the
 * check, so adding, moving or rewording a line means updating these expectations.
 */
#include "StubProcessor.h"
#include "TempHome.h"
#include "qv/Diagnostics.h"

#include <gtest/gtest.h>

#include <regex>

namespace
{
using qv::Diagnostics;
using Buses = qvtest::StubProcessor::Buses;

TEST (BusDescription, NamesTheMainLayoutAndItsBufferOrder)
{
    const auto stereo = juce::AudioChannelSet::stereo();
    struct Case
    {
        const char* name;
        Buses buses;
        const char* input;
        const char* inputOrder;
        const char* output;
        const char* outputOrder;
    };
    // A disabled bus still exists, so it reads "Disabled (0 ch)" with an empty order, while a
    // missing bus reads "none" with "-". The two must stay distinguishable.
    const Case cases[] = {
        { "stereo", Buses().withInput ("In", stereo, true).withOutput ("Out", stereo, true), "Stereo (2 ch)", "L R",
          "Stereo (2 ch)", "L R" },
        { "mono in", Buses().withInput ("In", juce::AudioChannelSet::mono(), true).withOutput ("Out", stereo, true),
          "Mono (1 ch)", "C", "Stereo (2 ch)", "L R" },
        { "disabled in", Buses().withInput ("In", stereo, false).withOutput ("Out", stereo, true), "Disabled (0 ch)",
          "", "Stereo (2 ch)", "L R" },
        { "no input bus", Buses().withOutput ("Out", stereo, true), "none", "-", "Stereo (2 ch)", "L R" },
        { "5.1 out",
          Buses().withInput ("In", stereo, true).withOutput ("Out", juce::AudioChannelSet::create5point1(), true),
          "Stereo (2 ch)", "L R", "5.1 Surround (6 ch)", "L R C Lfe Ls Rs" },
    };

    for (const auto& c : cases)
    {
        qvtest::StubProcessor processor (c.buses);
        EXPECT_EQ (Diagnostics::describeBus (processor, true), c.input) << c.name;
        EXPECT_EQ (Diagnostics::speakerOrder (processor, true), c.inputOrder) << c.name;
        EXPECT_EQ (Diagnostics::describeBus (processor, false), c.output) << c.name;
        EXPECT_EQ (Diagnostics::speakerOrder (processor, false), c.outputOrder) << c.name;
    }
}

class AudioDescriptionTest : public ::testing::Test
{
protected:
    // Processor and monitor get the same rate and block size, so the expected lines hold whichever
    // of the two a figure is read from.
    AudioDescriptionTest()
    {
        processor.setRateAndBufferSizeDetails (48000.0, 512);
        monitor.resetForPrepare (48000.0, 512);
    }

    void block (int n, float value)
    {
        juce::AudioBuffer<float> buffer (2, n);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, n);
        // The scope measures on entry and again on exit, so it needs a name to live until the
        // function ends. Declared after the buffer, it is destroyed while the samples still exist.
        const Diagnostics::BlockScope scope (monitor, processor, buffer);
    }

    // Must stay ahead of the monitor: members are destroyed in reverse order, and the monitor logs
    // a line both when it opens and when it closes.
    qvtest::TempHome home;
    qvtest::StubProcessor processor;
    Diagnostics monitor;
};

TEST_F (AudioDescriptionTest, TempoTextNeedsATempo)
{
    EXPECT_EQ (monitor.tempo(), "");

    monitor.bpm = 120.0;
    monitor.timeSigNum = 3;
    monitor.timeSigDen = 4;
    EXPECT_EQ (monitor.tempo(), ", 120.00 bpm, 3/4");

    // The signature does not decide whether the text appears: 0/0 is printed as it is while there
    // is a tempo.
    monitor.timeSigNum = 0;
    monitor.timeSigDen = 0;
    EXPECT_EQ (monitor.tempo(), ", 120.00 bpm, 0/0");

    // A negative tempo blanks the whole text, signature included.
    monitor.bpm = -1.0;
    EXPECT_EQ (monitor.tempo(), "");
}

TEST_F (AudioDescriptionTest, FreshlyPreparedMonitorBeforeAnyBlock)
{
    // The bus lines already say 2 channels while the host buffer says 0, because that figure is
    // learnt from blocks. Peaks of exactly zero print as "silence", since zero has no finite
    // decibel value.
    const auto lines = monitor.describeAudio (processor);
    ASSERT_EQ (lines.size(), 10);
    EXPECT_EQ (lines[0], "Sample rate 48000 Hz, prepared block 512 (seen 0 .. 0 in 0 blocks since prepare; 0 in all)");
    EXPECT_EQ (lines[1], "In:  Stereo (2 ch)  [buffer order: L R]");
    EXPECT_EQ (lines[2], "Out: Stereo (2 ch)  [buffer order: L R]");
    EXPECT_EQ (lines[3], "Buses: 1 in, 1 out; host buffer 0 channels");
    EXPECT_EQ (lines[4], "Latency 0 samples; tail 0.0 s; realtime; float");
    EXPECT_EQ (lines[5], "Transport: stopped");
    EXPECT_EQ (lines[6], "Levels, last 10 s: input peak silence, output peak silence");
    EXPECT_EQ (lines[7], "DSP time per block (% of the block's real time): average 0.0 %, peak 0.0 % since prepare, "
                         "peak 0.0 % in the last 10 s");
    EXPECT_EQ (lines[8], "Problems counted: 0 blocks over real time, 0 blocks of NaN / Inf output, 0 blocks larger "
                         "than prepared, 0 blocks before prepare");
    EXPECT_EQ (lines[9], "Last block: never");
}

TEST_F (AudioDescriptionTest, AfterBlocksAndATick)
{
    for (int i = 0; i < 3; ++i)
        block (512, 0.5f);
    // Moves the peaks of the three blocks into the ring, which the last-10-s levels are read from.
    // A peak of 0.5 is 20 * log10 (0.5) = -6.02, printed as -6.0 dBFS.
    monitor.timerCallback();
    monitor.playing = true;
    monitor.bpm = 120.0;
    monitor.timeSigNum = 3;
    monitor.timeSigDen = 4;

    const auto lines = monitor.describeAudio (processor);
    ASSERT_EQ (lines.size(), 10);
    EXPECT_EQ (lines[0],
               "Sample rate 48000 Hz, prepared block 512 (seen 512 .. 512 in 3 blocks since prepare; 3 in all)");
    EXPECT_EQ (lines[3], "Buses: 1 in, 1 out; host buffer 2 channels");
    EXPECT_EQ (lines[5], "Transport: playing, 120.00 bpm, 3/4");
    EXPECT_EQ (lines[6], "Levels, last 10 s: input peak -6.0 dBFS, output peak -6.0 dBFS");
    // The age depends on how fast the test runs, so only its form with one decimal is checked.
    EXPECT_TRUE (std::regex_match (lines[9].toStdString(), std::regex ("Last block: \\d+\\.\\d s ago"))) << lines[9];
}

TEST_F (AudioDescriptionTest, LoadsAndProblemCounters)
{
    monitor.accountBlockLoad (0.25f);
    monitor.accountBlockLoad (0.75f);
    // The average divides the summed loads by this count, so it is set by hand to match the loads
    // fed in.
    monitor.blocksSincePrepare = 2;
    // Closes a second whose worst load is 0.75. The 1.5 that follows reaches the average, the peak
    // since prepare and the over-real-time count at once, but not the ring.
    monitor.timerCallback();
    monitor.accountBlockLoad (1.5f);
    monitor.blocksSincePrepare = 3;
    monitor.nanBlocks = 4;
    monitor.oversized = 5;
    monitor.beforePrepare = 6;

    const auto lines = monitor.describeAudio (processor);
    // Average (0.25 + 0.75 + 1.5) / 3; the last-10-s peak only holds seconds already ticked.
    EXPECT_EQ (lines[7], "DSP time per block (% of the block's real time): average 83.3 %, peak 150.0 % since prepare, "
                         "peak 75.0 % in the last 10 s");
    EXPECT_EQ (lines[8], "Problems counted: 1 blocks over real time, 4 blocks of NaN / Inf output, 5 blocks larger "
                         "than prepared, 6 blocks before prepare");
}

TEST_F (AudioDescriptionTest, FullScaleAndQuietPeaksInDecibels)
{
    // Two slots away from the start show that the whole ring is searched. 1.0e-12 works out at
    // -240 dB, which the text limits to -200.0 instead of calling it silence.
    monitor.ring[3].inPeak = 1.0f;
    monitor.ring[7].outPeak = 1.0e-12f;
    EXPECT_EQ (monitor.describeAudio (processor)[6], "Levels, last 10 s: input peak 0.0 dBFS, output peak -200.0 dBFS");
}

TEST_F (AudioDescriptionTest, ProcessorFlagsOnTheLatencyLine)
{
    processor.tailSeconds = 2.5;
    processor.setLatencySamples (64);
    processor.setNonRealtime (true);
    processor.suspendProcessing (true);
    // Read from the processor at the time of the call, so no block or tick is needed. "OFFLINE
    // render" takes the place of "realtime", while "SUSPENDED" is an extra item at the end.
    EXPECT_EQ (monitor.describeAudio (processor)[4],
               "Latency 64 samples; tail 2.5 s; OFFLINE render; float; SUSPENDED");
}
} // namespace
