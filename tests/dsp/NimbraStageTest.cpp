/*
 * Drives stageNimbra chunk by chunk through a small rig that fills the engine's work arrays, runs
 * the stage and reads the arrays back. The parameters reach the stage through the engine's ramps,
 * so a test either lets them glide or sets them at once, depending on what it measures. The tests
 * then compare the audio or look straight into the engine's state: the level-match gain and
 * envelopes, the heat, the wow settings and the active flag. Exact equality is asked for where the
 * stage must be transparent or repeatable, a tolerance elsewhere.
 */
#include "dsp/NimbraVeskEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

// The Nimbra stage as the engine runs it: stageNimbra on the engine's work arrays, with the
// stage's ramps set directly.
namespace
{
constexpr double kPi = 3.14159265358979323846;

// One engine with its own sample clock. Since t runs on across calls to run, a signal computed
// from t stays continuous from one call to the next; a test that needs two rigs to hear the same
// input must bring their clocks together first.
struct StageRig
{
    NimbraVeskEngine engine;
    double rate;
    long t = 0;

    StageRig (double sampleRate, int block)
        : rate (sampleRate)
    {
        engine.prepare (sampleRate, block);
    }

    // Writes the targets of all five ramps, so arguments left out go back to their defaults rather
    // than keep their last values. Tests that need a value from the first sample call
    // setCurrentAndTargetValue on the ramp as well.
    void set (float nimbra, float hiss = 1.0f, float saturation = 1.0f, float wowRate = 0.028f, float wowRnd = 0.02f)
    {
        engine.nimbraRamp.setTargetValue (nimbra);
        engine.hissRamp.setTargetValue (hiss);
        engine.saturationRamp.setTargetValue (saturation);
        engine.wowRateRamp.setTargetValue (wowRate);
        engine.wowRndRamp.setTargetValue (wowRnd);
    }

    // Runs `chunks` chunks of n samples of `signal(t, channel)`; returns the last chunk's input
    // and output.
    template <typename Signal>
    std::pair<std::vector<double>, std::vector<double>> run (int chunks, int n, Signal signal)
    {
        // Both vectors are overwritten on every chunk and hold the left channel alone. A test that
        // needs the right channel reads workR or computes the signal again. The tests keep n
        // within the block size given to prepare.
        std::vector<double> in ((size_t) n), out ((size_t) n);
        for (int c = 0; c < chunks; ++c)
        {
            for (int i = 0; i < n; ++i, ++t)
            {
                engine.workL[(size_t) i] = signal (t, 0);
                engine.workR[(size_t) i] = signal (t, 1);
                in[(size_t) i] = engine.workL[(size_t) i];
            }
            engine.stageNimbra (n);
            for (int i = 0; i < n; ++i)
                out[(size_t) i] = engine.workL[(size_t) i];
        }
        return { in, out };
    }
};

// The channel number shifts the 220 Hz part by one radian, so left and right differ and a mix-up
// of the channels would show. The value depends on t alone, which lets a test rebuild any past
// chunk.
auto music (double rate)
{
    return [rate] (long t, int channel)
    {
        const double s = (double) t / rate;
        return 0.4 * std::sin (2.0 * kPi * 220.0 * s + channel) + 0.2 * std::sin (2.0 * kPi * 1760.0 * s);
    };
}
} // namespace

TEST (NimbraStage, NimbraZeroPassesAudioUnchangedOnceTheLevelMatchIsBackAtOne)
{
    StageRig rig (48000.0, 480);
    rig.set (0.85f);
    rig.run (100, 480, music (48000.0)); // a second of tape character

    rig.set (0.0f);
    // 200 chunks of 480 samples are two seconds at 48 kHz, ample time for the gain to settle. It
    // has to arrive at exactly 1, because the comparison of output with input below allows no
    // rounding difference.
    rig.run (200, 480, music (48000.0)); // the gain glides back within 100 ms of the envelopes meeting
    EXPECT_EQ (rig.engine.levelMatch.levelMatchGain.getCurrentValue(), 1.0f);
    EXPECT_FALSE (rig.engine.levelMatch.levelMatchGain.isSmoothing());

    const auto [in, out] = rig.run (10, 480, music (48000.0));
    EXPECT_EQ (out, in);
    EXPECT_FALSE (rig.engine.nimbraWasActive);
}

TEST (NimbraStage, ComingBackFromZeroStartsTheEffectFromRest)
{
    StageRig rig (48000.0, 480);
    rig.set (1.0f);
    // A loud square wave that changes sign every 40 samples, 600 Hz at this rate, builds up the
    // heat that the later checks compare with.
    rig.run (100, 480, [] (long t, int) { return (t / 40) % 2 == 0 ? 0.9 : -0.9; });
    const double heat = rig.engine.nimbraEffect.heat[0].getHeat();
    EXPECT_GT (heat, 0.001);

    // Going inactive stops the effect but resets nothing (the first chunk still ramps down).
    rig.set (0.0f);
    rig.run (1, 480, music (48000.0));
    // Read after the ramp-down chunk, in which the effect still runs. The 20 chunks that follow
    // must leave the value exactly as it is, which shows that the effect is no longer being
    // processed.
    const double heatWhenStopped = rig.engine.nimbraEffect.heat[0].getHeat();
    rig.run (20, 480, music (48000.0));
    EXPECT_FALSE (rig.engine.nimbraWasActive);
    EXPECT_EQ (rig.engine.nimbraEffect.heat[0].getHeat(), heatWhenStopped);

    // The first chunk that leaves zero resets the effect and the level-match envelopes first:
    // the heat starts again from nothing and the envelopes follow only this chunk.
    rig.set (0.005f);
    const auto [in, out] = rig.run (1, 240, music (48000.0));
    EXPECT_TRUE (rig.engine.nimbraWasActive);
    EXPECT_LT (rig.engine.nimbraEffect.heat[0].getHeat(), 1e-6 * heat);

    // A fresh LevelMatch fed with the same chunk gives the envelope expected after a reset.
    // Anything left from the loud square wave would make the engine's envelope differ.
    LevelMatch reference;
    reference.prepare (48000.0, 240);
    std::vector<double> right (240);
    // run has already moved t past the chunk, so its first sample lies at t - 240. The right
    // channel is rebuilt this way because run returns the left one alone.
    for (int i = 0; i < 240; ++i)
        right[(size_t) i] = music (48000.0) (rig.t - 240 + i, 1);
    reference.followInput (in.data(), right.data(), 240);
    EXPECT_DOUBLE_EQ (rig.engine.levelMatch.inputEnvelope, reference.inputEnvelope);
}

TEST (NimbraStage, LevelMatchPullsTheOutputBackWithinItsLimits)
{
    struct Case
    {
        const char* name;
        float nimbra;
        double frequency; // of the input; 0 for a held level
        float expectedTarget;
    };
    const Case cases[] = {
        { "held level: the DC blocker silences the effect's output, the gain stays at 1", 0.01f, 0.0, 1.0f },
        { "5 Hz: the effect takes nearly all of it away, the gain stops at 8", 0.7f, 5.0, 8.0f },
    };
    for (const auto& c : cases)
    {
        StageRig rig (48000.0, 480);
        rig.engine.nimbraRamp.setCurrentAndTargetValue (c.nimbra);
        rig.set (c.nimbra);
        const double frequency = c.frequency;
        // 500 chunks of 480 samples last five seconds, or 25 periods at 5 Hz. Frequency 0 gets its
        // own branch because the sine would give silence instead of a held level.
        rig.run (500, 480,
                 [frequency] (long t, int)
                 { return frequency == 0.0 ? 0.5 : 0.5 * std::sin (2.0 * kPi * frequency * (double) t / 48000.0); });
        EXPECT_FLOAT_EQ (rig.engine.levelMatch.levelMatchGain.getTargetValue(), c.expectedTarget) << c.name;
        // The target shows which gain was chosen, the current value that the glide has reached it.
        EXPECT_FLOAT_EQ (rig.engine.levelMatch.levelMatchGain.getCurrentValue(), c.expectedTarget) << c.name;
    }

    // On ordinary material the stage comes out near the level it went in at.
    StageRig rig (44100.0, 441);
    rig.set (0.9f);
    rig.run (100, 441, music (44100.0));
    const auto [in, out] = rig.run (50, 441, music (44100.0));
    // The gain that matches the levels is input envelope over output envelope. The gain trails the
    // envelopes as they move with the music, hence the 5 percent tolerance. The bounds below keep
    // the ratio under the upper limit of 8, where the gain would stop following it.
    const double ratio = rig.engine.levelMatch.inputEnvelope / rig.engine.levelMatch.outputEnvelope;
    EXPECT_NEAR (rig.engine.levelMatch.levelMatchGain.getCurrentValue(), ratio, 0.05 * ratio);
    EXPECT_GT (ratio, 0.125);
    EXPECT_LT (ratio, 8.0);
}

TEST (NimbraStage, WowDepthFollowsTheNimbraAmountCubed)
{
    struct Case
    {
        float nimbra;
        double base;
    };
    // The base is the wow depth curve's value at this amount, and the depth is its cube. At 0.05,
    // halfway to the breakpoint at 0.1, the base is half of 0.24, so the depth is 0.12 * 0.12 *
    // 0.12 = 0.001728.
    const Case cases[] = { { 0.0f, 0.0 }, { 0.05f, 0.12 }, { 0.35f, 0.40 }, { 0.8f, 0.44 }, { 1.0f, 0.44 } };
    for (const auto& c : cases)
    {
        StageRig rig (48000.0, 256);
        rig.engine.nimbraRamp.setCurrentAndTargetValue (c.nimbra);
        rig.set (c.nimbra, 1.0f, 1.0f, 9.0f, -1.0f);
        rig.run (1, 256, music (48000.0));
        EXPECT_NEAR (rig.engine.wowDelay.depth, c.base * c.base * c.base, 1e-6) << c.nimbra;
    }

    // Rate and random share are limited; the rate is taken at the chunk's start.
    StageRig rig (48000.0, 256);
    // Current and target are set together because a gliding ramp would still be near its old value
    // at the chunk's start. Rate 9 must come out as 4 and rate 0 as 0.001; the random share is
    // held between 0 and 4.
    rig.engine.wowRateRamp.setCurrentAndTargetValue (9.0f);
    rig.engine.wowRndRamp.setCurrentAndTargetValue (-1.0f);
    rig.run (1, 256, music (48000.0));
    EXPECT_EQ (rig.engine.wowDelay.rate, 4.0);
    EXPECT_EQ (rig.engine.wowDelay.randomAmount, 0.0);
    rig.engine.wowRateRamp.setCurrentAndTargetValue (0.0f);
    rig.engine.wowRndRamp.setCurrentAndTargetValue (7.0f);
    rig.run (1, 256, music (48000.0));
    EXPECT_EQ (rig.engine.wowDelay.rate, 0.001);
    EXPECT_EQ (rig.engine.wowDelay.randomAmount, 4.0);
}

TEST (NimbraStage, EveryFiniteInputGivesFiniteOutputAtEveryRate)
{
    struct Input
    {
        const char* name;
        double (*sample) (long t, int channel);
    };
    const Input inputs[] = {
        { "silence", [] (long, int) { return 0.0; } },
        { "full-scale square", [] (long t, int) { return (t / 7) % 2 == 0 ? 1.0 : -1.0; } },
        { "huge alternating", [] (long t, int c) { return (t + c) % 2 == 0 ? 1.0e6 : -1.0e6; } },
        { "huge held", [] (long, int c) { return c == 0 ? 3.0e5 : -3.0e5; } },
        { "denormal", [] (long t, int) { return (t % 3 - 1) * 1.0e-310; } },
        { "impulses", [] (long t, int) { return t % 997 == 0 ? 50.0 : 0.0; } },
    };
    // Each row holds the arguments of StageRig::set in order: nimbra, hiss, saturation, wow rate,
    // wow random share.
    const float settings[][5] = {
        { 1.0f, 1.0f, 1.0f, 4.0f, 4.0f },
        { 0.701f, 1.0f, 1.0f, 0.028f, 0.02f },
        { 0.3f, 0.0f, 0.0f, 0.001f, 0.0f },
        { 0.005f, 1.0f, 1.0f, 4.0f, 4.0f },
    };

    // The fixed seed makes the chunk lengths repeat on each run. One generator serves all
    // combinations, so adding or removing a case shifts the lengths used by those after it.
    std::mt19937 random (1234);
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto& input : inputs)
            for (const auto& s : settings)
            {
                StageRig rig (rate, 512);
                rig.set (s[0], s[1], s[2], s[3], s[4]);
                for (int chunk = 0; chunk < 200; ++chunk)
                {
                    // Lengths run from 1 to 512, the prepared block size, so single-sample chunks
                    // can occur as well as full ones.
                    const int n = 1 + (int) (random() % 512);
                    rig.run (1, n, input.sample);
                    for (int i = 0; i < n; ++i)
                    {
                        ASSERT_TRUE (std::isfinite (rig.engine.workL[(size_t) i])) << input.name << " at " << rate;
                        ASSERT_TRUE (std::isfinite (rig.engine.workR[(size_t) i])) << input.name << " at " << rate;
                    }
                }
            }
}

TEST (NimbraStage, EngineResetReturnsTheStageToRest)
{
    StageRig used (44100.0, 256), fresh (44100.0, 256);
    used.set (0.95f, 1.0f, 1.0f, 2.0f, 3.0f);
    used.run (300, 256, music (44100.0));
    used.engine.reset();
    EXPECT_FALSE (used.engine.nimbraWasActive);
    EXPECT_EQ (used.engine.levelMatch.levelMatchGain.getCurrentValue(), 1.0f);

    // The parameter ramps survive a reset; give both the same settings. The heat channels'
    // generators run on through a reset by design: put them back by hand.
    for (auto* rig : { &used, &fresh })
    {
        rig->engine.nimbraRamp.setCurrentAndTargetValue (0.95f);
        rig->engine.hissRamp.setCurrentAndTargetValue (1.0f);
        rig->engine.saturationRamp.setCurrentAndTargetValue (1.0f);
        rig->engine.wowRateRamp.setCurrentAndTargetValue (2.0f);
        rig->engine.wowRndRamp.setCurrentAndTargetValue (3.0f);
        // The used rig's clock stands at 76800 after its 300 chunks; without this the two would be
        // fed different parts of the signal.
        rig->t = 0;
    }
    for (int ch = 0; ch < 2; ++ch)
        used.engine.nimbraEffect.heat[ch].generator.state = fresh.engine.nimbraEffect.heat[ch].generator.state;

    // Several chunks are compared because state left in a delay or an envelope need not show in
    // the first one.
    for (int chunk = 0; chunk < 20; ++chunk)
    {
        const auto a = used.run (1, 256, music (44100.0));
        const auto b = fresh.run (1, 256, music (44100.0));
        ASSERT_EQ (a.second, b.second) << "chunk " << chunk;
        // run returns the left channel alone, so the right one is compared straight from the work
        // arrays.
        ASSERT_EQ (std::vector<double> (used.engine.workR.get(), used.engine.workR.get() + 256),
                   std::vector<double> (fresh.engine.workR.get(), fresh.engine.workR.get() + 256));
    }
}
