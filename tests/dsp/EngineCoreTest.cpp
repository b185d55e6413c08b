#include <gtest/gtest.h>

#include "dsp/NimbraVeskEngine.h"

#include <cmath>
#include <vector>

namespace
{
// After prepare or reset the wow delay (at most 1 + 2 ms x 0.44^3 at 48 kHz, about 9 samples)
// reads its zeroed ring for the first samples.
constexpr int kWowStartSamples = 16;

// A steady stereo signal that no stage can turn into exact zeros.
void fillSignal (juce::AudioBuffer<float>& buffer, int startSample)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = (startSample + i) / 48000.0;
        buffer.setSample (0, i, (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 330.0 * t) + 0.05));
        buffer.setSample (1, i, (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 550.0 * t) - 0.05));
    }
}

// Runs `total` samples through the engine in chunks of `chunk`, switching char_order to
// `newOrder` before the chunk that starts at `switchAt`; returns the left channel.
std::vector<float> runWithOrderChange (NimbraVeskEngine& engine, int chunk, int total, int switchAt, int newOrder)
{
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, chunk);
    for (int start = 0; start < total; start += chunk)
    {
        if (start == switchAt)
            engine.charOrderTarget = newOrder;
        fillSignal (buffer, start);
        engine.processChunk (buffer);
        for (int i = 0; i < chunk; ++i)
            out.push_back (buffer.getSample (0, i));
    }
    return out;
}

// Index of the first exact zero at or after `from`, or -1.
int firstSilentSample (const std::vector<float>& samples, int from)
{
    for (int i = from; i < (int) samples.size(); ++i)
        if (samples[(size_t) i] == 0.0f)
            return i;
    return -1;
}
} // namespace

TEST (EngineCore, GainLaw)
{
    EXPECT_EQ (NimbraVeskEngine::gainFromRampValue (0.0f), 0.0);
    EXPECT_EQ (NimbraVeskEngine::gainFromRampValue (0.001f), 0.0);
    EXPECT_GT (NimbraVeskEngine::gainFromRampValue (0.0011f), 0.0);
    EXPECT_NEAR (NimbraVeskEngine::gainFromRampValue (10.0f / 11.0f), 1.0, 1e-6);
    EXPECT_NEAR (20.0 * std::log10 (NimbraVeskEngine::gainFromRampValue (1.0f)), 6.0, 1e-6);
    EXPECT_NEAR (20.0 * std::log10 (NimbraVeskEngine::gainFromRampValue (0.909f)), -0.006, 1e-4);
    EXPECT_NEAR (20.0 * std::log10 (NimbraVeskEngine::gainFromRampValue (0.5f)), -27.0, 1e-4);
}

TEST (EngineCore, SilentGainsGiveExactSilence)
{
    for (bool inputSide : { true, false })
    {
        NimbraVeskEngine engine;
        engine.prepare (48000.0, 256);
        (inputSide ? engine.parameterSnapshot.inputGain : engine.parameterSnapshot.outputGain) = 0.001f;
        juce::AudioBuffer<float> buffer (2, 256);
        for (int block = 0; block < 8; ++block)
        {
            fillSignal (buffer, block * 256);
            engine.processChunk (buffer);
        }
        // The ramp has settled after 5 ms; a further chunk must be exactly silent (hiss aside,
        // which only the input side removes, so check the output side strictly).
        fillSignal (buffer, 0);
        engine.processChunk (buffer);
        if (!inputSide)
            EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f);
        else
            EXPECT_LT (buffer.getMagnitude (0, 256), 0.01f);
    }
}

TEST (EngineCore, RampsStartAtTheLiveValuesAfterPrepareAndMoveOncePerChunk)
{
    NimbraVeskEngine engine;
    engine.prepare (48000.0, 512);
    engine.parameterSnapshot.inputGain = 0.5f;
    engine.parameterSnapshot.nimbra = 0.0f;
    engine.parameterSnapshot.wowRate = 0.3f;
    juce::AudioBuffer<float> buffer (2, 48);
    fillSignal (buffer, 0);

    // The first chunk after prepare takes the handed-over values at once.
    engine.processChunk (buffer);
    EXPECT_EQ (engine.inputGainRamp.getCurrentValue(), 0.5f);
    EXPECT_FALSE (engine.inputGainRamp.isSmoothing());
    EXPECT_EQ (engine.nimbraRamp.getCurrentValue(), 0.0f);
    EXPECT_EQ (engine.wowRateRamp.getCurrentValue(), 0.3f);

    // Later changes ramp: 5 ms at 48 kHz is 240 samples, five 48-sample chunks.
    engine.parameterSnapshot.inputGain = 0.909f;
    engine.processChunk (buffer);
    EXPECT_NEAR (engine.inputGainRamp.getCurrentValue(), 0.5f + (0.909f - 0.5f) * 48.0f / 240.0f, 1e-6);
    for (int i = 0; i < 4; ++i)
        engine.processChunk (buffer);
    EXPECT_EQ (engine.inputGainRamp.getCurrentValue(), 0.909f);

    // A new prepare again takes the values handed over before its first chunk, wherever the
    // ramps stood; a chunk the engine refuses does not use up that first hand-over.
    engine.parameterSnapshot.inputGain = 0.2f;
    engine.processChunk (buffer);
    engine.prepare (48000.0, 512);
    engine.parameterSnapshot.inputGain = 0.7f;
    juce::AudioBuffer<float> tooLong (2, 513);
    engine.processChunk (tooLong);
    engine.processChunk (buffer);
    EXPECT_EQ (engine.inputGainRamp.getCurrentValue(), 0.7f);
    EXPECT_FALSE (engine.inputGainRamp.isSmoothing());

    // A reset keeps the ramps where they are: a change then ramps as usual.
    engine.parameterSnapshot.inputGain = 0.4f;
    engine.reset();
    engine.processChunk (buffer);
    EXPECT_NEAR (engine.inputGainRamp.getCurrentValue(), 0.7f + (0.4f - 0.7f) * 48.0f / 240.0f, 1e-6);
}

TEST (EngineCore, OrderFadeReachesSilenceOnTheExpectedSample)
{
    struct Case
    {
        int chunk;
        int silentAfter; // samples of fade-out, counted from the change
    };
    const Case cases[] = { { 100, 1200 }, { 64, 1216 }, { 512, 1536 }, { 4096, 4096 } };

    for (const auto& c : cases)
    {
        NimbraVeskEngine engine;
        engine.prepare (48000.0, 4096);
        const int switchAt = 4 * c.chunk;
        const auto out = runWithOrderChange (engine, c.chunk, switchAt + 3 * 4096, switchAt, 3);

        // The Nimbra stage's wow delay starts from an empty ring: skip its first few samples.
        for (int i = kWowStartSamples; i < switchAt; ++i)
            ASSERT_NE (out[(size_t) i], 0.0f) << "chunk " << c.chunk << " sample " << i;
        EXPECT_EQ (firstSilentSample (out, switchAt), switchAt + c.silentAfter - 1) << "chunk " << c.chunk;
        EXPECT_EQ (engine.orderInUse, 3) << "chunk " << c.chunk;
        // It fades in again with the new order.
        EXPECT_NE (out.back(), 0.0f);
        EXPECT_EQ (engine.orderFade, 1.0);
    }
}

TEST (EngineCore, OrderChangeReversedBeforeSilenceDoesNotSwitch)
{
    NimbraVeskEngine engine;
    engine.prepare (48000.0, 100);
    juce::AudioBuffer<float> buffer (2, 100);
    int start = 0;
    auto run = [&] (int chunks)
    {
        for (int i = 0; i < chunks; ++i, start += 100)
        {
            fillSignal (buffer, start);
            engine.processChunk (buffer);
            ASSERT_NE (buffer.getSample (0, 99), 0.0f);
        }
    };
    run (3);
    engine.charOrderTarget = 5;
    run (6); // halfway down
    EXPECT_GT (engine.orderFade, 0.0);
    EXPECT_LT (engine.orderFade, 1.0);
    engine.charOrderTarget = 0;
    run (20);
    EXPECT_EQ (engine.orderInUse, 0);
    EXPECT_EQ (engine.orderFade, 1.0);
}

TEST (EngineCore, NoFadeAfterPrepareOrReset)
{
    for (bool viaReset : { false, true })
    {
        NimbraVeskEngine engine;
        engine.prepare (48000.0, 256);
        juce::AudioBuffer<float> buffer (2, 256);
        fillSignal (buffer, 0);
        engine.processChunk (buffer);

        engine.charOrderTarget = 4;
        if (viaReset)
            engine.reset();
        else
            engine.prepare (48000.0, 256);

        fillSignal (buffer, 256);
        engine.processChunk (buffer);
        EXPECT_EQ (engine.orderInUse, 4);
        EXPECT_EQ (engine.orderFade, 1.0);
        for (int i = kWowStartSamples; i < 256; ++i)
            ASSERT_NE (buffer.getSample (0, i), 0.0f) << i;
    }
}

TEST (EngineCore, LimiterSettlesAtHalfOnTwoAndPassesASingleSpike)
{
    nimbravesk::SafetyLimiter limiter;
    limiter.prepare (48000.0);
    double gain = 1.0;
    for (int i = 0; i < 48000; ++i)
        gain = limiter.process (2.0, -2.0);
    EXPECT_NEAR (gain, 0.5, 1e-9);

    limiter.prepare (48000.0);
    EXPECT_EQ (limiter.process (0.0, 0.0), 1.0);
    const double spikeGain = limiter.process (4.0, 0.0);
    EXPECT_GT (spikeGain, 0.9999);
    EXPECT_NEAR (limiter.limiterEnv, 4.0 * (1.0 - std::exp (-1.0 / 48.0)), 1e-12);
    EXPECT_LT (limiter.limiterEnv, 0.09);
}

TEST (EngineCore, BuffersItCannotTakeComeBackUntouched)
{
    NimbraVeskEngine unprepared;
    juce::AudioBuffer<float> early (2, 64);
    fillSignal (early, 0);
    juce::AudioBuffer<float> earlyCopy (early);
    unprepared.processChunk (early);
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (0, std::memcmp (early.getReadPointer (c), earlyCopy.getReadPointer (c), 64 * sizeof (float)));

    NimbraVeskEngine engine;
    engine.prepare (48000.0, 128);
    for (auto [channels, samples] : { std::pair{ 2, 129 }, std::pair{ 1, 64 }, std::pair{ 2, 0 } })
    {
        juce::AudioBuffer<float> buffer (channels, samples);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                buffer.setSample (c, i, 0.25f + 0.001f * i);
        juce::AudioBuffer<float> copy (buffer);
        engine.processChunk (buffer);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                ASSERT_EQ (buffer.getSample (c, i), copy.getSample (c, i)) << channels << "x" << samples;
    }

    // A third channel is never touched.
    juce::AudioBuffer<float> three (3, 64);
    fillSignal (three, 0);
    three.copyFrom (2, 0, three, 0, 0, 64);
    juce::AudioBuffer<float> before (three);
    engine.processChunk (three);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (three.getSample (2, i), before.getSample (2, i));
}
