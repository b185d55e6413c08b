/*
 * Runs the processor's audio callback on generated sine blocks and checks what comes out, sample
 * by sample where two runs must agree. Most tests build processors with makeProcessor, which
 * prepares them, then feed blocks from signal() through process(), which works in place, so the
 * input buffer becomes the output. Many cases compare two processors that should be
 * indistinguishable, such as mono against duplicated stereo. Others damage the engine's state
 * directly and read the diagnostics counters. Blocks must be fed in time order, since the engine
 * carries state from one to the next.
 */
#include <gtest/gtest.h>

#include "processor/NimbraVeskMiniProcessor.h"

#include <cmath>
#include <limits>
#include <memory>

namespace
{
constexpr double kRate = 48000.0;

std::unique_ptr<NimbraVeskMiniProcessor> makeProcessor (int blockSize, bool monoInput = false)
{
    auto processor = std::make_unique<NimbraVeskMiniProcessor>();
    if (monoInput)
    {
        juce::AudioProcessor::BusesLayout layout;
        // The layout is set before prepareToPlay, so that the processor is prepared for the
        // channel count it will run with.
        layout.inputBuses.add (juce::AudioChannelSet::mono());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        EXPECT_TRUE (processor->setBusesLayout (layout));
    }
    processor->prepareToPlay (kRate, blockSize);
    return processor;
}

juce::AudioBuffer<float> signal (int length, int offset = 0)
{
    juce::AudioBuffer<float> buffer (2, length);
    for (int i = 0; i < length; ++i)
    {
        // `offset` continues the sines across calls: signal (512, 512) begins where signal (512)
        // stopped. The channels differ in pitch and level, so swapped or mixed channels change the
        // result.
        const double t = (offset + i) / kRate;
        buffer.setSample (0, i, (float) (0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t)));
        buffer.setSample (1, i, (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 660.0 * t)));
    }
    return buffer;
}

void process (NimbraVeskMiniProcessor& processor, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
}

void expectIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, const char* what)
{
    // A failed ASSERT leaves only this helper, not the calling test. The samples are compared
    // without tolerance, because both sides should go through the same arithmetic.
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << what << ": channel " << c << " sample " << i;
}

void setParameter (NimbraVeskMiniProcessor& processor, const char* id, float value)
{
    // The host-facing setter takes 0..1, so a value in the parameter's own units is converted
    // first.
    auto* p = processor.parameters.getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}
} // namespace

TEST (AudioCallback, FixedAnswersAndLayouts)
{
    NimbraVeskMiniProcessor processor;
    EXPECT_EQ (processor.getName(), "THE NIMBRA v1.5");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    processor.setCurrentProgram (5);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (7), "");
    EXPECT_TRUE (processor.isTimerRunning());
    EXPECT_EQ (processor.midiLearnTarget.load(), -1);
    // In this table -1 means the controller is bound to no parameter. In the next one NaN means no
    // value is waiting, which leaves 0 free to be a real controller value.
    for (auto& cc : processor.ccToParam)
        EXPECT_EQ (cc.load(), -1);
    for (auto& pending : processor.pendingCcValue)
        EXPECT_TRUE (std::isnan (pending.load()));

    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, out;
        bool accepted;
    };
    // The output must be stereo, and the input mono or stereo. The other rows break one side of
    // that rule at a time, or both with mono to mono.
    const Case cases[] = { { Set::stereo(), Set::stereo(), true },    { Set::mono(), Set::stereo(), true },
                           { Set::mono(), Set::mono(), false },       { Set::stereo(), Set::mono(), false },
                           { Set::disabled(), Set::stereo(), false }, { Set::stereo(), Set::disabled(), false },
                           { Set::create5point1(), Set::stereo(), false }, { Set::stereo(), Set::create5point1(), false } };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (AudioCallback, MonoInputReachesTheEngineOnBothChannels)
{
    auto mono = makeProcessor (512, true);
    auto stereo = makeProcessor (512);
    for (int block = 0; block < 4; ++block)
    {
        // The buffer has two channels even with mono input, because the stereo output is written
        // into the same buffer. The large constant in channel 1 would be plain in the result if it
        // were read as input.
        auto fromMono = signal (512, block * 512);
        for (int i = 0; i < 512; ++i)
            fromMono.setSample (1, i, 123.0f); // whatever the host leaves in the unused channel
        auto fromStereo = signal (512, block * 512);
        fromStereo.copyFrom (1, 0, fromStereo, 0, 0, 512);
        process (*mono, fromMono);
        process (*stereo, fromStereo);
        expectIdentical (fromMono, fromStereo, "mono vs duplicated stereo");
    }
}

TEST (AudioCallback, LongBlocksAreCutIntoChunksOfThePreparedSize)
{
    // Changing char_order makes the output depend on where the chunks start: the fade's down
    // step is fixed per chunk.
    auto whole = makeProcessor (512);
    auto split = makeProcessor (512);
    auto oneChunk = makeProcessor (1300);
    // All three get the same 256-sample warm-up and the same change, so from here only the
    // division into chunks can make them differ.
    for (auto* p : { whole.get(), split.get(), oneChunk.get() })
    {
        auto warmUp = signal (256);
        process (*p, warmUp);
        setParameter (*p, "char_order", 5.0f);
    }

    auto a = signal (1300, 256);
    process (*whole, a);

    juce::AudioBuffer<float> b (2, 1300);
    int start = 0;
    // These are the pieces that a prepared size of 512 makes of 1300 samples: 512 + 512 = 1024,
    // which leaves 276. Each piece starts at 256 + start to follow on from the warm-up.
    for (int length : { 512, 512, 276 })
    {
        auto piece = signal (length, 256 + start);
        process (*split, piece);
        for (int c = 0; c < 2; ++c)
            b.copyFrom (c, start, piece, c, 0, length);
        start += length;
    }
    expectIdentical (a, b, "1300 in one call vs 512 + 512 + 276");

    // The fade-out of 1200 samples is stretched over the last chunk: silence on sample 1299.
    EXPECT_EQ (a.getSample (0, 1299), 0.0f);
    // Sample 1023 ends the second chunk, 1024 samples into a fade of 1200, so it must still sound.
    // Together with the zero at 1299 this places the end of the fade inside the last chunk.
    EXPECT_NE (a.getSample (0, 1023), 0.0f);

    auto c = signal (1300, 256);
    process (*oneChunk, c);
    EXPECT_NE (c.getSample (0, 600), a.getSample (0, 600)) << "a 1300-sample chunk fades more slowly";
}

TEST (AudioCallback, NonFiniteInputIsReplacedByZero)
{
    auto withNaN = makeProcessor (256);
    auto withZero = makeProcessor (256);
    for (int block = 0; block < 3; ++block)
    {
        auto x = signal (256, block * 256);
        auto y = signal (256, block * 256);
        // One bad sample per channel, at different positions, shows that each is replaced on its
        // own. Repeating it over three blocks would also reveal bad values left behind in the
        // engine's state.
        x.setSample (1, 17, std::numeric_limits<float>::quiet_NaN());
        x.setSample (0, 99, std::numeric_limits<float>::infinity());
        y.setSample (1, 17, 0.0f);
        y.setSample (0, 99, 0.0f);
        process (*withNaN, x);
        process (*withZero, y);
        expectIdentical (x, y, "NaN/inf input vs zero input");
    }
}

TEST (AudioCallback, NonFiniteOutputSilencesTheBlockAndResetsTheNextOne)
{
    auto processor = makeProcessor (256);
    auto warmUp = signal (256);
    process (*processor, warmUp);

    // Poison the limiter so that the engine's output is not finite.
    processor->engine.safetyLimiter.limiterGain = std::numeric_limits<double>::infinity();
    auto block = signal (256, 256);
    process (*processor, block);
    // The counter goes up by one for the block, however many samples are bad. Both channels share
    // this limiter gain, and the channel reported is 0.
    EXPECT_EQ (processor->diagnostics.nanBlocks.load(), 1u);
    EXPECT_EQ (processor->diagnostics.nanChannel.load(), 0);
    EXPECT_EQ (block.getMagnitude (0, 256), 0.0f);

    // The next block starts from a reset engine and sounds again.
    auto next = signal (256, 512);
    process (*processor, next);
    EXPECT_EQ (processor->diagnostics.nanBlocks.load(), 1u) << "the reset cleared the bad state";
    EXPECT_GT (next.getMagnitude (0, 256), 0.0f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            ASSERT_TRUE (std::isfinite (next.getSample (c, i)));
}

TEST (AudioCallback, AnInfinityOnTheRightChannelOnlyIsCountedOnChannelOne)
{
    auto processor = makeProcessor (256);
    setParameter (*processor, "drive_band", 2.0f); // band split on: each channel has its own filter state
    auto warmUp = signal (256);
    process (*processor, warmUp);

    // The first index is the channel, so only the right side is damaged. The warm-up comes first,
    // so that the parameter change has already been processed when the state is overwritten.
    processor->engine.bandState[1][0] = std::numeric_limits<double>::infinity();
    auto block = signal (256, 256);
    process (*processor, block);
    EXPECT_EQ (processor->diagnostics.nanBlocks.load(), 1u);
    EXPECT_EQ (processor->diagnostics.nanChannel.load(), 1);
    EXPECT_EQ (block.getMagnitude (0, 0, 256), 0.0f) << "the whole block goes out silent, left included";
    EXPECT_EQ (block.getMagnitude (1, 0, 256), 0.0f);

    auto next = signal (256, 512);
    process (*processor, next);
    EXPECT_EQ (processor->diagnostics.nanBlocks.load(), 1u) << "the reset cleared the bad state";
}

TEST (AudioCallback, ZeroCapacityPassesAudioThroughAndEmptyBlocksStillCount)
{
    // Prepared for blocks of 0 samples, the processor has no room to run the engine, so the input
    // comes back unchanged. The NaN at sample 5 still turns into 0, so the scrubbing does not
    // depend on the engine.
    auto processor = makeProcessor (0);
    auto block = signal (300);
    block.setSample (0, 5, std::numeric_limits<float>::quiet_NaN());
    const auto original = signal (300);
    process (*processor, block);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ (block.getSample (c, i), (c == 0 && i == 5) ? 0.0f : original.getSample (c, i));

    auto prepared = makeProcessor (128);
    const int before = prepared->processedBlockCount.load();
    prepared->engineResetRequested.store (true);
    juce::AudioBuffer<float> empty (2, 0);
    process (*prepared, empty);
    // The count is compared with the value read beforehand, so the test does not depend on where
    // counting starts.
    EXPECT_EQ (prepared->processedBlockCount.load(), before + 1);
    EXPECT_FALSE (prepared->engineResetRequested.load()) << "an empty block still takes the reset";
}

TEST (AudioCallback, PrepareDropsAPendingResetRequest)
{
    auto processor = makeProcessor (128);
    processor->engineResetRequested.store (true);
    // Preparing again drops the old request, so it cannot reset the engine in a later block. The
    // chunk size follows the new block size of 64 rather than the earlier 128.
    processor->prepareToPlay (44100.0, 64);
    EXPECT_FALSE (processor->engineResetRequested.load());
    EXPECT_EQ (processor->engine.chunkCapacity, 64);
}
