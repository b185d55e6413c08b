#include "dsp/NimbraEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

struct Stereo
{
    std::vector<double> left, right;
};

Stereo testSignal (int length, double sampleRate, double amplitude = 0.5)
{
    Stereo s{ std::vector<double> ((size_t) length), std::vector<double> ((size_t) length) };
    for (int i = 0; i < length; ++i)
    {
        s.left[(size_t) i] = amplitude * std::sin (2.0 * kPi * 220.0 * i / sampleRate) + 0.1;
        s.right[(size_t) i] = amplitude * std::sin (2.0 * kPi * 3300.0 * i / sampleRate);
    }
    return s;
}

// Processes `signal` in chunks of `chunk` with constant controls.
Stereo runChunks (NimbraEffect& effect, Stereo signal, int chunk)
{
    const int length = (int) signal.left.size();
    for (int start = 0; start < length; start += chunk)
        effect.process (signal.left.data() + start, signal.right.data() + start, std::min (chunk, length - start));
    return signal;
}

double rmsDb (const std::vector<double>& x, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += x[i] * x[i];
    return 10.0 * std::log10 (sum / (double) (x.size() - from) + 1e-300);
}
} // namespace

TEST (NimbraEffect, BelowTheActiveAmountNothingIsTouched)
{
    NimbraEffect effect;
    effect.prepare (48000.0, 512);
    auto signal = testSignal (512, 48000.0);
    const auto original = signal;
    for (double nimbra : { 0.0, 0.00009999 })
    {
        effect.setControls (nimbra, nimbra, 1.0, 1.0, 1.0, 1.0);
        effect.process (signal.left.data(), signal.right.data(), 512);
        EXPECT_EQ (signal.left, original.left);
        EXPECT_EQ (signal.right, original.right);
    }
}

TEST (NimbraEffect, DryWetFadeRunsLinearlyFromStartToEnd)
{
    struct Case
    {
        int n;
        double wetStart, wetEnd;
    };
    const Case cases[] = { { 480, 0.0, 0.5 }, { 2, 0.25, 0.75 }, { 1, 0.3, 0.9 }, { 33, 1.0, 0.0 } };
    for (const auto& c : cases)
    {
        // Dry 0 and wet 1: the output is the wet weight itself.
        std::vector<double> dry ((size_t) c.n, 0.0), wet ((size_t) c.n, 1.0);
        NimbraEffect::applyDryWetFade (dry.data(), wet.data(), c.n, c.wetStart, c.wetEnd);
        EXPECT_NEAR (wet.front(), c.wetStart, 1e-15);
        if (c.n > 1)
        {
            EXPECT_NEAR (wet.back(), c.wetEnd, 1e-12);
            for (int i = 1; i < c.n; ++i)
                EXPECT_NEAR (wet[(size_t) i] - wet[(size_t) i - 1], (c.wetEnd - c.wetStart) / (c.n - 1), 1e-12);
        }
    }
}

TEST (NimbraEffect, LeavingZeroFadesFromDryToHalfWet)
{
    // From nimbra 0 to 0.005 the effect opens linearly from fully dry to half wet across the
    // chunk. The reference is a chunk held at 0.005 (half wet throughout), whose processed
    // signal differs from the rising chunk's only by the tiny change of the settings.
    const double rate = 48000.0;
    const int n = 240;
    Stereo outputs[2];
    const double starts[2] = { 0.0, 0.005 };
    for (int k = 0; k < 2; ++k)
    {
        NimbraEffect effect;
        effect.prepare (rate, 512);
        effect.setControls (starts[k], 0.005, 1.0, 1.0, 1.0, 1.0);
        outputs[k] = runChunks (effect, testSignal (n, rate), n);
    }
    const auto dry = testSignal (n, rate);
    const auto& rising = outputs[0];
    const auto& halfWet = outputs[1];

    EXPECT_EQ (rising.left[0], dry.left[0]);
    EXPECT_EQ (rising.right[0], dry.right[0]);

    double effectSize = 0.0, worst = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double weight = (double) i / (n - 1); // 0 .. 1 of the half-wet reference
        for (auto channel : { &Stereo::left, &Stereo::right })
        {
            const double reference = (halfWet.*channel)[(size_t) i] - (dry.*channel)[(size_t) i];
            const double actual = (rising.*channel)[(size_t) i] - (dry.*channel)[(size_t) i];
            effectSize = std::max (effectSize, std::abs (reference));
            worst = std::max (worst, std::abs (actual - weight * reference));
        }
    }
    EXPECT_GT (effectSize, 0.02);
    EXPECT_LT (worst, 0.05 * effectSize);
}

TEST (NimbraEffect, SteadyControlsGiveTheSameSoundForAnyChunkSize)
{
    const double rate = 44100.0;
    Stereo reference;
    for (int chunk : { 512, 1, 17, 32, 100 })
    {
        NimbraEffect effect;
        effect.prepare (rate, 512);
        effect.setControls (0.93, 0.93, 0.8, 0.8, 0.6, 0.6);
        const auto out = runChunks (effect, testSignal (4410, rate), chunk);
        if (chunk == 512)
            reference = out;
        EXPECT_EQ (out.left, reference.left) << "chunk " << chunk;
        EXPECT_EQ (out.right, reference.right) << "chunk " << chunk;
    }
}

TEST (NimbraEffect, HissSoundsOnlyAboveZeroPointEight)
{
    // The processor's hiss switch takes only the hiss away, so the difference between the two
    // runs is the hiss itself.
    const double rate = 48000.0;
    const int length = 48000;
    struct Case
    {
        double nimbra, hiss;
        double lowestDb, highestDb; // of the hiss on silence; both -1000 for none at all
    };
    const Case cases[] = {
        { 0.5, 1.0, -1000.0, -1000.0 }, { 0.8, 1.0, -1000.0, -1000.0 }, { 0.9, 1.0, -90.0, -60.0 },
        { 1.0, 1.0, -85.0, -55.0 },     { 1.0, 0.0, -1000.0, -1000.0 }, // the hiss parameter at 0
    };
    for (const auto& c : cases)
    {
        Stereo outputs[2];
        for (int enabled = 0; enabled < 2; ++enabled)
        {
            NimbraEffect effect;
            effect.prepare (rate, 512);
            effect.setHissEnabled (enabled == 1);
            effect.setControls (c.nimbra, c.nimbra, c.hiss, c.hiss, 1.0, 1.0);
            Stereo silence{ std::vector<double> ((size_t) length, 0.0), std::vector<double> ((size_t) length, 0.0) };
            outputs[enabled] = runChunks (effect, silence, 480);
        }

        if (c.highestDb <= -1000.0)
        {
            EXPECT_EQ (outputs[1].left, outputs[0].left) << c.nimbra;
            continue;
        }
        std::vector<double> hiss ((size_t) length);
        for (size_t i = 0; i < hiss.size(); ++i)
            hiss[i] = outputs[1].left[i] - outputs[0].left[i];
        const double level = rmsDb (hiss, 4800);
        EXPECT_GT (level, c.lowestDb) << c.nimbra;
        EXPECT_LT (level, c.highestDb) << c.nimbra;
    }
}

TEST (NimbraEffect, ResetReturnsEverythingButTheHeatGeneratorsToRest)
{
    const double rate = 48000.0;
    NimbraEffect used, fresh;
    for (auto* e : { &used, &fresh })
    {
        e->prepare (rate, 64);
        e->setControls (0.95, 0.95, 1.0, 1.0, 1.0, 1.0);
    }
    runChunks (used, testSignal (4800, rate, 0.9), 64);
    used.reset();

    // The heat channels' generators run on through a reset; put them back by hand and the
    // reset effect must sound exactly like a fresh one.
    EXPECT_NE (used.heat[0].generator.state, fresh.heat[0].generator.state);
    for (int ch = 0; ch < 2; ++ch)
        used.heat[ch].generator.state = fresh.heat[ch].generator.state;

    const auto a = runChunks (used, testSignal (2048, rate), 64);
    const auto b = runChunks (fresh, testSignal (2048, rate), 64);
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);
}

TEST (NimbraEffect, LongerCallsThanPreparedLeaveTheRestUntouched)
{
    NimbraEffect effect;
    effect.prepare (48000.0, 100);
    effect.setControls (0.5, 0.5, 1.0, 1.0, 1.0, 1.0);
    auto signal = testSignal (150, 48000.0);
    const auto original = signal;
    effect.process (signal.left.data(), signal.right.data(), 150);
    EXPECT_NE (signal.left[99], original.left[99]);
    for (size_t i = 100; i < 150; ++i)
        EXPECT_EQ (signal.left[i], original.left[i]);
}

TEST (NimbraEffect, FallingToZeroWithinAChunkFadesOutWithTheToneStillOn)
{
    // Two effects in step; in one chunk one falls from 0.8 to 0, the other holds 0.8. The chunk
    // starts fully wet in both, so it must start on the same sample: no step at the boundary.
    NimbraEffect falling, holding;
    for (auto* effect : { &falling, &holding })
    {
        effect->prepare (48000.0, 512);
        effect->setControls (0.8, 0.8, 1.0, 1.0, 1.0, 1.0);
    }
    const auto signal = testSignal (512 * 21, 48000.0);
    auto chunkOf = [&signal] (int index)
    {
        Stereo s;
        s.left.assign (signal.left.begin() + index * 512, signal.left.begin() + (index + 1) * 512);
        s.right.assign (signal.right.begin() + index * 512, signal.right.begin() + (index + 1) * 512);
        return s;
    };
    for (int chunk = 0; chunk < 20; ++chunk)
    {
        runChunks (falling, chunkOf (chunk), 512);
        runChunks (holding, chunkOf (chunk), 512);
    }

    falling.setControls (0.8, 0.0, 1.0, 1.0, 1.0, 1.0);
    const auto dry = chunkOf (20);
    const auto out = runChunks (falling, dry, 512);
    const auto held = runChunks (holding, dry, 512);
    EXPECT_EQ (out.left[0], held.left[0]);
    EXPECT_EQ (out.right[0], held.right[0]);
    EXPECT_EQ (out.left[511], dry.left[511]); // and it ends dry
}
