/*
 * Drives the Diagnostics monitor with blocks and hand-called timer ticks, then checks its counters
 * and the lines it logs. A BlockScope gathers sizes, peaks, loads and transport facts during a
 * block; timerCallback turns what changed since the previous tick into log lines and moves the
 * second's peaks into a ring. Calling the callback directly lets each call stand for one second,
 * so idle time is tested without waiting. The tests after the fixture cover duration text, the
 * closing line, instance numbers and the timer's settings.
 */
#include "StubProcessor.h"
#include "TempHome.h"
#include "qv/Diagnostics.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

namespace
{
using qv::Diagnostics;

class MonitorTest : public ::testing::Test
{
protected:
    // Runs one block of `n` samples through a block scope, every sample set to `value`.
    void block (int n, float value = 0.0f, int channels = 2)
    {
        juce::AudioBuffer<float> buffer (channels, n);
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, n);
        const Diagnostics::BlockScope scope (monitor, processor, buffer);
    }

    // The messages logged by one tick.
    juce::StringArray tick()
    {
        // New messages are found by comparing line counts, which works only while the memory log
        // is below its limit of 400 lines. Once it is full the count stops growing, and a tick's
        // lines would be missed here.
        const auto before = monitor.copyLines().size();
        monitor.timerCallback();
        const auto after = monitor.copyLines();
        juce::StringArray messages;
        for (int i = before; i < after.size(); ++i)
            messages.add (qvtest::messageOf (after[i]));
        return messages;
    }

    // Built before the monitor and destroyed after it, so that both the opening and the closing
    // log line go to this home.
    qvtest::TempHome home;
    qvtest::StubProcessor processor;
    Diagnostics monitor;
};

using Lines = juce::StringArray;

TEST_F (MonitorTest, FirstTickAfterAStereoBlockSaysRunningThenTheChannelCount)
{
    monitor.resetForPrepare (48000.0, 512);
    block (512);

    // The channel count starts at 0, so the first stereo block already counts as a change.
    EXPECT_EQ (tick(), (Lines{ "audio running", "host buffer now 2 channels" }));
    EXPECT_EQ (tick(), Lines()); // first idle tick: nothing yet
}

TEST_F (MonitorTest, StoppedComesOnlyOnTheSecondIdleTick)
{
    monitor.resetForPrepare (48000.0, 512);
    block (512);
    tick();

    // The stopped line is logged once, when the second idle tick in a row arrives, and not
    // repeated on the third. A busy tick starts the count again.
    EXPECT_EQ (tick(), Lines());
    EXPECT_EQ (tick(), (Lines{ "audio stopped (no blocks for 2 s)" }));
    EXPECT_EQ (tick(), Lines());

    // The buffer still has 2 channels, so only the running line comes back.
    block (512);
    EXPECT_EQ (tick(), (Lines{ "audio running" }));

    // One idle tick between busy ones says nothing.
    EXPECT_EQ (tick(), Lines());
    block (512);
    EXPECT_EQ (tick(), Lines());
    EXPECT_EQ (tick(), Lines());
    EXPECT_EQ (tick(), (Lines{ "audio stopped (no blocks for 2 s)" }));
}

TEST_F (MonitorTest, BlocksOverRealTimeReportCountAndWorstLoadOfTheSecond)
{
    // 1.1, 1.25 and 1.05 lie above 1.0, which gives a count of 3 and a worst load of 1.25, printed
    // as 125.0 %.
    for (const float load : { 1.1f, 1.25f, 0.5f, 1.0f, 1.05f })
        monitor.accountBlockLoad (load);

    EXPECT_EQ (tick(), (Lines{ "3 block(s) took longer than real time (worst 125.0 % of the block's time)" }));
    // The total keeps its value across ticks, while the logged line gives the rise since the
    // previous tick and is left out when there is none.
    EXPECT_EQ (monitor.overRealTime.load(), 3u);
    EXPECT_EQ (tick(), Lines());

    monitor.accountBlockLoad (1.0f); // exactly real time is not over it
    EXPECT_EQ (tick(), Lines());
    EXPECT_EQ (monitor.overRealTime.load(), 3u);
}

TEST_F (MonitorTest, BlockLoadIsMeasuredAgainstTheBlocksDuration)
{
    // Holds a block open until the high-resolution clock has moved on by at least two ticks.
    auto heldBlock = [this] (int n)
    {
        juce::AudioBuffer<float> buffer (2, n);
        buffer.clear();
        // The load is worked out when the scope ends, so the waiting loop has to run inside its
        // lifetime.
        const Diagnostics::BlockScope scope (monitor, processor, buffer);
        const auto ticksPerSecond = (double) juce::Time::getHighResolutionTicksPerSecond();
        // Counting from the scope's own startTicks ensures that the time it measures covers the
        // whole wait, however long the setup took.
        while ((double) (juce::Time::getHighResolutionTicks() - scope.startTicks) / ticksPerSecond < 2.0e-6)
        {
        }
    };

    // One sample at 1 MHz lasts a microsecond: a block held open for two is over real time.
    monitor.resetForPrepare (1.0e6, 1);
    heldBlock (1);
    EXPECT_EQ (monitor.overRealTime.load(), 1u);
    // Load is the time taken divided by the block's duration: at least 2 microseconds over 1
    // microsecond gives 2.0 or more.
    EXPECT_GE (monitor.loadPeakSincePrepare.load(), 2.0f);
    EXPECT_GE (monitor.loadPeakWindow.load(), 2.0f);

    // 4096 samples at 1 Hz last over an hour: the load is tiny and not over real time.
    monitor.resetForPrepare (1.0, 4096);
    heldBlock (4096);
    // The second prepare cleared this peak, so it now reflects the long block alone. 4096 samples
    // at 1 Hz last 4096 s, so even a block held for a whole second would load only about 0.00024.
    EXPECT_GT (monitor.loadPeakSincePrepare.load(), 0.0f);
    EXPECT_LT (monitor.loadPeakSincePrepare.load(), 1.0e-3f);
    EXPECT_GT (monitor.loadSum.load(), 0.0);
    // Still 1 from the first block, as a prepare does not clear this total.
    EXPECT_EQ (monitor.overRealTime.load(), 1u);
}

TEST_F (MonitorTest, OversizedBlockIsReportedOncePerPrepare)
{
    monitor.resetForPrepare (48000.0, 512);
    block (1024);
    EXPECT_TRUE (tick().contains ("host sent a block of 1024 samples; prepared for 512"));
    block (1024);
    EXPECT_FALSE (tick().contains ("host sent a block of 1024 samples; prepared for 512"));

    monitor.resetForPrepare (48000.0, 2048);
    for (const auto& line : tick()) // no block since this prepare yet
        EXPECT_FALSE (line.startsWith ("host sent")) << line;
    block (256);
    EXPECT_TRUE (tick().contains ("host sent a block of 1024 samples; prepared for 2048"));
    // Both 1024-sample blocks are counted, including the one that was not logged, and the total
    // survives the second prepare.
    EXPECT_EQ (monitor.oversized.load(), 2u);
}

TEST_F (MonitorTest, BlocksBeforePrepareAreReportedEverySecondWithThatSecondsCount)
{
    // Nothing has been prepared yet, so these blocks count as early ones. The lines report 3 and
    // then 2, the rise since the previous tick, while beforePrepare keeps the sum of 5.
    for (int i = 0; i < 3; ++i)
        block (64);
    EXPECT_TRUE (tick().contains ("3 block(s) before prepareToPlay"));

    block (64);
    block (64);
    EXPECT_TRUE (tick().contains ("2 block(s) before prepareToPlay"));

    monitor.resetForPrepare (48000.0, 64);
    block (64);
    const auto lines = tick();
    for (const auto& line : lines)
        EXPECT_FALSE (line.contains ("before prepareToPlay")) << line;
    EXPECT_EQ (monitor.beforePrepare.load(), 5u);
}

TEST_F (MonitorTest, TransportLinesFollowThePlayHead)
{
    qvtest::FixedPlayHead playHead;
    processor.setPlayHead (&playHead);
    monitor.resetForPrepare (48000.0, 512);

    juce::AudioPlayHead::PositionInfo position;
    position.setIsPlaying (true);
    position.setBpm (120.0);
    position.setTimeSignature (juce::AudioPlayHead::TimeSignature{ 4, 4 });
    playHead.position = position;
    block (512);
    // The first tick also logs the running and channel lines, so this looks for one line among
    // several. Later ticks can be compared whole.
    EXPECT_TRUE (tick().contains ("transport started, 120.00 bpm, 4/4"));

    // The position still carries 120 bpm and 4/4, but the stopped line leaves the tempo out.
    position.setIsPlaying (false);
    playHead.position = position;
    block (512);
    EXPECT_EQ (tick(), (Lines{ "transport stopped" }));

    // No tempo from the host: the line stands alone.
    juce::AudioPlayHead::PositionInfo bare;
    // This position has neither tempo nor signature, so the earlier 120 bpm must be forgotten too,
    // or it would show up in the line.
    bare.setIsPlaying (true);
    playHead.position = bare;
    block (512);
    EXPECT_EQ (tick(), (Lines{ "transport started" }));

    // A play head without a position leaves the last facts alone.
    playHead.position = {};
    block (512);
    EXPECT_EQ (tick(), Lines());
    EXPECT_TRUE (monitor.playing.load());

    // The play head is local to this test and the processor outlives it, so the pointer is dropped
    // before it dangles.
    processor.setPlayHead (nullptr);
}

TEST_F (MonitorTest, OfflineRenderingIsReportedBothWays)
{
    monitor.resetForPrepare (48000.0, 512);
    processor.setNonRealtime (true);
    block (512);
    EXPECT_TRUE (tick().contains ("offline render started"));

    processor.setNonRealtime (false);
    block (512);
    // Audio was already running with the same channel count, so the change of mode is the only
    // news.
    EXPECT_EQ (tick(), (Lines{ "offline render ended" }));
}

TEST_F (MonitorTest, ChannelCountChangesAreReported)
{
    monitor.resetForPrepare (48000.0, 512);
    block (512, 0.0f, 2);
    // Uses up the first-block lines, including the change to 2 channels, so that the next tick
    // holds only the change to 6.
    tick();
    block (512, 0.0f, 6);
    EXPECT_EQ (tick(), (Lines{ "host buffer now 6 channels" }));
}

TEST_F (MonitorTest, NonFiniteOutputNamesTheChannel)
{
    monitor.resetForPrepare (48000.0, 512);

    // What the processor's output guard does for a block with a NaN on the right channel.
    monitor.nanBlocks.fetch_add (1);
    monitor.nanChannel.store (1);

    // No block went through a scope, so no running or channel line joins this one. Channels are
    // numbered from 0, which makes the right one 1.
    EXPECT_EQ (tick(), (Lines{ "1 block(s) of NaN / Inf output (channel 1)" }));
    EXPECT_EQ (tick(), Lines());
}

TEST_F (MonitorTest, PeaksTakeTheLargestMagnitudeAndIgnoreNaN)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        std::vector<float> samples;
        float peak;
    };
    // Comparisons with NaN are false, so a careless maximum could return it or lose the 0.5
    // between two of them. Infinity counts by magnitude, and a block without samples peaks at 0.
    const Case cases[] = {
        { { 0.25f, -0.75f, 0.5f }, 0.75f },
        { { nan, 0.5f, nan }, 0.5f },
        { { 0.1f, -inf }, inf },
        { {}, 0.0f },
    };

    monitor.resetForPrepare (48000.0, 512);
    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> buffer (2, (int) c.samples.size());
        buffer.clear();
        // Only channel 1 gets the samples while channel 0 stays silent, so the peak has to be
        // taken over both channels.
        for (size_t i = 0; i < c.samples.size(); ++i)
            buffer.setSample (1, (int) i, c.samples[i]);
        {
            // The input peak is read as the scope opens and the output peak as it closes. Clearing
            // the buffer in between makes the two differ.
            const Diagnostics::BlockScope scope (monitor, processor, buffer);
            buffer.clear(); // what the block sends out: silence
        }
        // This is the slot the next tick fills. The tick also moves the index on, so it has to be
        // saved first.
        const auto slot = monitor.ringIndex;
        tick();
        EXPECT_EQ (monitor.ring[slot].inPeak, c.peak);
        EXPECT_EQ (monitor.ring[slot].outPeak, 0.0f);
        EXPECT_EQ (monitor.inPeak.load(), 0.0f); // taken by the tick
    }
}

TEST_F (MonitorTest, RingHoldsTenSecondsAndWraps)
{
    monitor.resetForPrepare (48000.0, 512);
    for (int second = 0; second < 12; ++second)
    {
        // Each second has its own level, so a slot's value tells which second wrote it. Twelve
        // ticks over ten slots leave the index at 2, and slot 2 still holds 0.03 from the third
        // second because it is next to be overwritten.
        block (512, 0.01f * (float) (second + 1));
        tick();
    }
    EXPECT_EQ (monitor.ringIndex, 2u);
    EXPECT_FLOAT_EQ (monitor.ring[0].inPeak, 0.11f); // second 11 overwrote slot 0
    EXPECT_FLOAT_EQ (monitor.ring[1].inPeak, 0.12f);
    EXPECT_FLOAT_EQ (monitor.ring[2].inPeak, 0.03f);
}

TEST_F (MonitorTest, BlockSizesAndCountersSincePrepare)
{
    monitor.resetForPrepare (48000.0, 512);
    for (const int n : { 256, 512, 128 })
        block (n);
    EXPECT_EQ (monitor.minBlock.load(), 128);
    EXPECT_EQ (monitor.maxBlock.load(), 512);
    EXPECT_EQ (monitor.blocksSincePrepare.load(), 3u);

    block (0); // an empty block reads as "none yet", so the next one sets the minimum again
    EXPECT_EQ (monitor.minBlock.load(), 0);
    block (300);
    EXPECT_EQ (monitor.minBlock.load(), 300);
    EXPECT_NE (monitor.lastBlockMs.load(), 0u);

    // No block here exceeds 512 samples, so the 7 can only come from this line, and finding it
    // later shows that the reset leaves it alone.
    monitor.oversized.store (7);
    monitor.resetForPrepare (44100.0, 256);
    EXPECT_EQ (monitor.minBlock.load(), 0);
    EXPECT_EQ (monitor.maxBlock.load(), 0);
    EXPECT_EQ (monitor.blocksSincePrepare.load(), 0u);
    EXPECT_EQ (monitor.loadPeakSincePrepare.load(), 0.0f);
    // The sum has to be cleared together with the block count, because the average load is one
    // divided by the other.
    EXPECT_EQ (monitor.loadSum.load(), 0.0);
    // Three blocks, the empty one and the last one make 5. This total, oversized and hostChannels
    // carry on across a prepare.
    EXPECT_EQ (monitor.blocksInAll.load(), 5u);
    EXPECT_EQ (monitor.oversized.load(), 7u);
    EXPECT_EQ (monitor.hostChannels.load(), 2);
    EXPECT_EQ (monitor.sampleRate.load(), 44100.0);
    EXPECT_EQ (monitor.preparedBlock.load(), 256);
}

//==============================================================================
TEST (MonitorDuration, PrintsHoursMinutesSecondsWithoutWrappingHours)
{
    struct Case
    {
        juce::int64 millis;
        const char* text;
    };
    // Fractions of a second are cut off, not rounded: 3723500 ms is 3723.5 s, or 1 h 2 min 3.5 s,
    // printed as 01:02:03. Hours run past 24 and grow to three digits at 100, and a negative
    // duration prints as zero.
    const Case cases[] = {
        { 0, "00:00:00" },        { 999, "00:00:00" },      { 3723500, "01:02:03" },    { 3725000, "01:02:05" },
        { 86399999, "23:59:59" }, { 90000000, "25:00:00" }, { 360000000, "100:00:00" }, { -5000, "00:00:00" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (qv::formatDuration (c.millis), c.text) << c.millis;
}

TEST (MonitorLifetime, ClosedLineCarriesTheOpenTime)
{
    const qvtest::TempHome home;
    {
        // The inner braces destroy the monitor before the file is read, since its destructor
        // writes the closed line.
        Diagnostics monitor;
        constexpr juce::int64 now = 1'800'000'000'000;
        monitor.clock = [] { return now; };
        // Puts the opening 3725000 ms before the fixed clock, which is 1 h 2 min 5 s.
        monitor.openedAt = now - 3725000;
    }
    const auto lines = home.fileLines();
    ASSERT_EQ (lines.size(), 2);
    EXPECT_EQ (qvtest::messageOfFileLine (lines[1]), "closed (open 01:02:05)");
}

TEST (MonitorLifetime, InstancesAreNumberedAndCountedWhileAlive)
{
    const qvtest::TempHome home;
    // The count covers the whole process, so the test compares against its starting value instead
    // of assuming zero.
    const int aliveBefore = Diagnostics::aliveCount().load();

    auto first = std::make_unique<Diagnostics>();
    auto second = std::make_unique<Diagnostics>();
    EXPECT_EQ (second->instance, first->instance + 1);
    EXPECT_EQ (Diagnostics::aliveCount().load(), aliveBefore + 2);

    const int firstNumber = first->instance;
    first.reset();
    auto third = std::make_unique<Diagnostics>();
    // Numbers are not reused after an instance is gone, so log lines of different instances stay
    // distinct. The alive count does drop, which leaves two here.
    EXPECT_EQ (third->instance, firstNumber + 2);
    EXPECT_EQ (Diagnostics::aliveCount().load(), aliveBefore + 2);
    EXPECT_TRUE (third->isTimerRunning());
    // One tick per 1000 ms is what makes the "2 s" in the stopped line and the ring's ten seconds
    // true.
    EXPECT_EQ (third->getTimerInterval(), 1000);
}

// The expected text contains the product name and version, so a version change must be made here
// and in the opened-line patterns of the event log tests.
TEST (MonitorLifetime, DescribesThePluginAndTheWrapperThatLoadedIt)
{
    // The unit tests load the processor without a plug-in client.
    EXPECT_EQ (Diagnostics::describePlugin(), "THE NIMBRA v1.5 1.5.0 Undefined");
}
} // namespace
