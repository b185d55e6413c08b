#include "dsp/LevelMatch.h"
#include "dsp/NimbraEffect.h"
#include "processor/ProgrammeMaterial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

TEST (LevelMatch, TargetIsTheLevelRatioWithinItsLimits)
{
    struct Case
    {
        double input, output;
        float expected;
    };
    const Case cases[] = {
        { 0.5, 0.25, 2.0f },     // plain ratio
        { 0.2, 0.8, 0.25f },     //
        { 0.2, 0.01, 8.0f },     // ratio 20 stops at 8
        { 0.001, 0.1, 0.125f },  // ratio 0.01 stops at 0.125
        { 0.5, 0.00001, 1.0f },  // the effect's output near silence: leave the level alone
        { 0.5, 0.000001, 1.0f }, //
        { 0.00001, 0.5, 1.0f },  // silent input
        { 0.0, 0.0, 1.0f },      //
        { 0.3, 0.3, 1.0f },      //
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (LevelMatch::targetGain (c.input, c.output), c.expected) << c.input << " / " << c.output;
}

TEST (LevelMatch, EnvelopesRiseInTwoAndFallInTwoHundredMilliseconds)
{
    const double rate = 48000.0;
    LevelMatch match;
    match.prepare (rate, 8192);

    // One time constant of a step: 1 - 1/e of the way.
    const int rise = (int) (0.002 * rate);
    std::vector<double> ones ((size_t) rise, 1.0), minusOnes ((size_t) rise, -1.0);
    match.followInput (ones.data(), minusOnes.data(), rise);
    EXPECT_NEAR (match.inputEnvelope, 1.0 - std::exp (-1.0), 1e-9);

    LevelMatch falling;
    falling.prepare (rate, 8192);
    falling.outputEnvelope = 1.0;
    const int fall = (int) (0.2 * rate);
    std::vector<double> silence ((size_t) fall, 0.0);
    falling.followOutput (silence.data(), silence.data(), fall);
    EXPECT_NEAR (falling.outputEnvelope, std::exp (-1.0), 1e-9);

    // The louder of the two channels counts.
    LevelMatch peaks;
    peaks.prepare (rate, 8192);
    std::vector<double> quiet ((size_t) rise, 0.1);
    peaks.followInput (quiet.data(), minusOnes.data(), rise);
    EXPECT_NEAR (peaks.inputEnvelope, 1.0 - std::exp (-1.0), 1e-9);
}

TEST (LevelMatch, GainMovesToItsTargetOnAHundredMillisecondRamp)
{
    const double rate = 44100.0;
    const int rampLength = 4410;
    LevelMatch match;
    match.prepare (rate, 8192);
    EXPECT_EQ (match.levelMatchGain.getCurrentValue(), 1.0f);

    // Sound has been flowing at a ratio of 1 since well before: its onset is over.
    std::vector<double> flowing (4096, 1.0);
    match.inputEnvelope = match.outputEnvelope = 0.5;
    for (int chunk = 0; chunk < 2; ++chunk)
        match.applyGain (flowing.data(), flowing.data(), (int) flowing.size());
    EXPECT_EQ (match.levelMatchGain.getCurrentValue(), 1.0f);

    match.inputEnvelope = 0.8;
    match.outputEnvelope = 0.2; // target 4
    std::vector<double> left ((size_t) rampLength, 1.0), right ((size_t) rampLength, -1.0);
    match.applyGain (left.data(), right.data(), rampLength / 2);
    EXPECT_NEAR (left[0], 1.0 + 3.0 / rampLength, 1e-5);
    EXPECT_NEAR (left[(size_t) rampLength / 2 - 1], 2.5, 1e-4);
    EXPECT_EQ (right[10], -left[10]);

    match.applyGain (left.data() + rampLength / 2, right.data() + rampLength / 2, rampLength / 2);
    EXPECT_EQ (left[(size_t) rampLength - 1], 4.0);

    match.reset();
    EXPECT_EQ (match.levelMatchGain.getCurrentValue(), 1.0f);
    EXPECT_FALSE (match.levelMatchGain.isSmoothing());
    EXPECT_EQ (match.inputEnvelope, 0.0);
    EXPECT_EQ (match.outputEnvelope, 0.0);
}

namespace
{
// Runs one chunk of ones through the gain, the envelopes asking for `target` (the input at a
// steady 0.5); returns the gains.
std::vector<double> gainsOfAChunk (LevelMatch& match, int n, double target)
{
    match.inputEnvelope = 0.5;
    match.outputEnvelope = 0.5 / target;
    std::vector<double> left ((size_t) n, 1.0), right ((size_t) n, -1.0);
    match.applyGain (left.data(), right.data(), n);
    for (size_t i = 0; i < left.size(); ++i)
        EXPECT_EQ (right[i], -left[i]);
    return left;
}
} // namespace

TEST (LevelMatch, ComingInAfterPrepareStartsAtTheFirstTargetAndFollowsTheNextOnesQuickly)
{
    const double rate = 48000.0; // 20 ms = 960 samples, 2 ms = 96, 100 ms = 4800
    LevelMatch match;
    match.prepare (rate, 8192);
    match.restart();

    // No earlier output to join: the whole first chunk at its target.
    for (double g : gainsOfAChunk (match, 64, 0.25))
        ASSERT_EQ (g, (double) 0.25f);

    // Within 20 ms of coming in, each chunk reaches its own target linearly within 64 samples
    // (2 ms would be 96).
    auto g = gainsOfAChunk (match, 256, 0.3);
    EXPECT_NEAR (g[0], 0.25 + 0.05 / 64.0, 1e-7);
    EXPECT_NEAR (g[31], 0.275, 1e-7);
    EXPECT_NEAR (g[63], (double) 0.3f, 1e-7);
    EXPECT_EQ (g[255], (double) 0.3f);
    gainsOfAChunk (match, 700, 0.3); // starts at 320 samples: still within 20 ms

    // From 20 ms on, the 100 ms ramp as before.
    g = gainsOfAChunk (match, 256, 0.5);
    EXPECT_NEAR (g[0], (double) 0.3f + 0.2 / 4800.0, 1e-6);
    EXPECT_NEAR (g[255], (double) 0.3f + 256 * 0.2 / 4800.0, 1e-5);
}

TEST (LevelMatch, ComingBackInEasesFromWhereTheGainWas)
{
    const double rate = 48000.0;
    LevelMatch match;
    match.prepare (rate, 8192);
    for (int chunk = 0; chunk < 20; ++chunk)
        gainsOfAChunk (match, 512, 1.0); // output flowing at a gain of 1

    // The effect fades in across this chunk: the gain leaves 1 without a step, falls fastest
    // at first, and lands on the target on the chunk's last sample.
    match.restart();
    EXPECT_EQ (match.inputEnvelope, 0.0);
    EXPECT_EQ (match.outputEnvelope, 0.0);
    const int n = 2048; // longer than the 20 ms of the onset
    auto g = gainsOfAChunk (match, n, 0.25);
    EXPECT_GT (g[0], 0.99);
    for (int i = 1; i < n; ++i)
        ASSERT_LT (g[(size_t) i], g[(size_t) i - 1]) << i;
    EXPECT_LE (g[n / 2 - 1], 1.0 - 0.75 * 0.75 + 1e-12); // three quarters of the way at half the chunk
    EXPECT_EQ (g[n - 1], (double) 0.25f);

    // However long the first chunk was, the next one still reaches its target within 2 ms.
    g = gainsOfAChunk (match, 256, 0.3);
    EXPECT_NEAR (g[95], (double) 0.3f, 1e-7);

    // A reset forgets the earlier output: coming in next starts at the target again.
    match.reset();
    match.restart();
    for (double gain : gainsOfAChunk (match, 64, 0.5))
        ASSERT_EQ (gain, (double) 0.5f);
}

TEST (LevelMatch, APauseHoldsTheGainAndSoundReturnsFromIt)
{
    const double rate = 48000.0;
    struct Pause
    {
        const char* what;
        double input, output; // the envelopes through the pause
    };
    const Pause pauses[] = {
        { "digital silence", LevelMatch::kSilence / 2, LevelMatch::kSilence / 2 },
        { "a -80 dBFS floor", 0.0002, 0.00002 },              // its own ratio asks for 8
        { "a -60 dBFS floor as the envelope reads it", 0.0018, 0.0006 }, // about -55 dBFS; ratio 3
        { "a floor right at the gate", LevelMatch::kPauseFloor, LevelMatch::kPauseFloor / 4 },
    };
    for (const auto& pause : pauses)
    {
        LevelMatch match;
        match.prepare (rate, 8192);
        for (int chunk = 0; chunk < 20; ++chunk)
            gainsOfAChunk (match, 512, 0.25); // sound at 0.25, pulled down by 12 dB

        for (int chunk = 0; chunk < 100; ++chunk) // a second
        {
            match.inputEnvelope = pause.input;
            match.outputEnvelope = pause.output;
            std::vector<double> left (512, 1.0), right (512, 1.0);
            match.applyGain (left.data(), right.data(), 512);
            for (double g : left)
                ASSERT_EQ (g, (double) 0.25f) << pause.what << ", chunk " << chunk;
        }

        // Sound returns asking for a little more: the onset joins the held gain and eases to the
        // target across its first chunk, then follows the next target within 2 ms.
        const auto first = gainsOfAChunk (match, 512, 0.3);
        EXPECT_GT (first[0], 0.25) << pause.what;
        EXPECT_LT (first[0], 0.252) << pause.what;
        EXPECT_EQ (first[511], (double) 0.3f) << pause.what;
        EXPECT_NEAR (gainsOfAChunk (match, 256, 0.35)[95], (double) 0.35f, 1e-7) << pause.what;
    }

    // A quieter passage above the gate is sound however far below what played before: the gain
    // follows it on its ramp rather than holding the loud passage's gain.
    for (double quieter : { 0.06, 0.004 }) // 18 and 42 dB below 0.5
    {
        LevelMatch match;
        match.prepare (rate, 8192);
        for (int chunk = 0; chunk < 20; ++chunk)
            gainsOfAChunk (match, 512, 0.25);
        match.inputEnvelope = quieter;
        match.outputEnvelope = 2.0 * quieter; // asks for 0.5
        std::vector<double> left (512, 1.0), right (512, 1.0);
        match.applyGain (left.data(), right.data(), 512);
        EXPECT_NEAR (left[511], 0.25 + 512 * 0.25 / 4800.0, 1e-5) << quieter;
    }

    // Below the gate the gain follows the ratio on its ramp up to the gain the pause began with:
    // a passage quieter than the gate is played no louder than alone, and one that asks for more
    // again goes back no higher than that gain. The onset after it joins the gain it left.
    {
        LevelMatch match;
        match.prepare (rate, 8192);
        for (int chunk = 0; chunk < 20; ++chunk)
            gainsOfAChunk (match, 512, 0.25);
        auto belowTheGate = [&match] (double asks)
        {
            match.inputEnvelope = 0.002; // -54 dBFS
            match.outputEnvelope = 0.002 / asks;
            std::vector<double> left (512, 1.0), right (512, 1.0);
            match.applyGain (left.data(), right.data(), 512);
            return left;
        };
        EXPECT_NEAR (belowTheGate (0.125)[511], 0.25 - 512 * 0.125 / 4800.0, 1e-5);
        for (int chunk = 0; chunk < 20; ++chunk)
            for (double g : belowTheGate (0.5))
                ASSERT_LE (g, (double) 0.25f) << "chunk " << chunk;
        const auto settled = belowTheGate (0.5);
        EXPECT_EQ (settled[511], (double) 0.25f);
        const auto first = gainsOfAChunk (match, 512, 0.3);
        EXPECT_LT (first[0], 0.252);
        EXPECT_EQ (first[511], (double) 0.3f);
    }
}

TEST (LevelMatch, WithNothingCarriedTheFirstInputBeginsAtItsTargetAndAFloorIsNoGainToJoin)
{
    const double rate = 48000.0;
    LevelMatch match;
    match.prepare (rate, 8192);
    match.restart();

    // A noise floor first: nothing to hold yet, so it begins the onset at its own target, which
    // then holds through the floor.
    for (int chunk = 0; chunk < 10; ++chunk)
    {
        match.inputEnvelope = 0.003;
        match.outputEnvelope = 0.001;
        std::vector<double> left (512, 1.0), right (512, 1.0);
        match.applyGain (left.data(), right.data(), 512);
        for (double g : left)
            ASSERT_EQ (g, 3.0) << "chunk " << chunk;
    }

    // The first phrase, 38 dB above: the gain carried only the floor, so the phrase starts at
    // its target rather than 12 dB loud on its way down from 3.
    for (double g : gainsOfAChunk (match, 512, 0.25))
        ASSERT_EQ (g, (double) 0.25f);
}

// The level match takes its targets every 64 samples of a long chunk, so it moves the same in
// blocks of 64 and of 4096: a sound that asks for another gain late in a chunk moves nothing
// before it. And an onset after a pause begins on the sample where the input leaves the pause.
TEST (LevelMatch, TheGainMovesNoEarlierThanTheSoundThatMovesIt)
{
    const double rate = 48000.0;
    const int n = 4096, hitAt = 3000;
    for (bool afterPause : { false, true })
    {
        SCOPED_TRACE (afterPause ? "a hit after a pause" : "a hit in quiet music");
        LevelMatch match;
        match.prepare (rate, n);
        // Quiet music at 0.03 that the effect makes twice as loud (a gain of 0.5), then on or a
        // second of silence.
        std::vector<double> in ((size_t) n, 0.03), out ((size_t) n, 0.06);
        for (int chunk = 0; chunk < 30 + (afterPause ? 12 : 0); ++chunk)
        {
            if (chunk == 30)
                std::fill (in.begin(), in.end(), 0.0), std::fill (out.begin(), out.end(), 0.0);
            auto left = out, right = out;
            match.followInput (in.data(), in.data(), n);
            match.followOutput (out.data(), out.data(), n);
            match.applyGain (left.data(), right.data(), n);
        }
        const float before = match.levelMatchGain.getCurrentValue();

        // A loud hit late in the next chunk, which the effect passes at its own level: a gain of 1.
        for (int i = hitAt; i < n; ++i)
            in[(size_t) i] = out[(size_t) i] = 0.8;
        match.followInput (in.data(), in.data(), n);
        match.followOutput (out.data(), out.data(), n);
        std::vector<double> gains ((size_t) n, 1.0), right ((size_t) n, 1.0);
        match.applyGain (gains.data(), right.data(), n);

        // Nothing moves until the 64 samples that hold the hit's first sample (a pause: until
        // the hit's own first sample).
        const int firstMoved = afterPause ? hitAt : hitAt / 64 * 64;
        for (int i = 0; i < firstMoved; ++i)
            ASSERT_EQ (gains[(size_t) i], (double) before) << "sample " << i;
        EXPECT_NE (gains[(size_t) hitAt], (double) before);
    }
}

TEST (LevelMatch, TheFirstTargetIsTakenOverAMillisecondOfShortChunks)
{
    const double rate = 48000.0; // 1 ms = 48 samples
    // The targets of single-sample chunks, from envelopes that were just cleared: after prepare
    // anywhere between the limits at first; when the stage comes back in, near 1 while the
    // effect is still dry, then falling as it fades in.
    auto wild = [] (int k) { return k < 4 ? 8.0 : k < 8 ? 3.4 : k < 16 ? 1.7 : 0.3; };
    auto fadingIn = [] (int k) { return k < 8 ? 1.0 : std::max (0.3, 1.0 - 0.7 * (k - 8) / 20.0); };

    for (bool carried : { false, true })
    {
        const std::string what = carried ? "coming back in" : "after prepare";
        LevelMatch match;
        match.prepare (rate, 8192);
        if (carried)
            for (int chunk = 0; chunk < 20; ++chunk)
                gainsOfAChunk (match, 512, 0.289); // a stage switched off a moment ago
        match.restart();

        double previous = carried ? (double) 0.289f : 0.0;
        for (int k = 0; k < 48; ++k)
        {
            const double g = gainsOfAChunk (match, 1, carried ? fadingIn (k) : wild (k))[0];
            if (carried)
            {
                // Not the jump from 0.289 to the first target, 1.
                EXPECT_LT (std::abs (g - previous), 0.03) << what << ", sample " << k;
            }
            else
            {
                // In from silence, and the early targets of up to 8 make no burst.
                if (k == 0)
                {
                    EXPECT_LT (g, 0.01) << what;
                }
                EXPECT_LE (g, (double) 0.3f) << what << ", sample " << k;
            }
            previous = g;
        }
        EXPECT_EQ (previous, (double) 0.3f) << what << ": the span's end lands on the target";

        // Then the onset follows each target within 2 ms, still in single samples.
        EXPECT_EQ (gainsOfAChunk (match, 1, 0.31)[0], (double) 0.31f) << what;
    }
}

namespace
{
// The plain level match: the two peak envelopes, their ratio as each chunk's target, and the
// 100 ms ramp, with no pause gate, onsets or segments.
struct PlainLevelMatch
{
    double in = 0.0, out = 0.0, rise, fall;
    juce::SmoothedValue<float> gain;

    explicit PlainLevelMatch (double rate)
        : rise (std::exp (-1.0 / (0.002 * rate)))
        , fall (std::exp (-1.0 / (0.2 * rate)))
    {
        gain.reset ((int) std::floor (0.1 * rate));
        gain.setCurrentAndTargetValue (1.0f);
    }

    void follow (double& env, const double* l, const double* r, int n) const
    {
        for (int i = 0; i < n; ++i)
        {
            const double m = std::max (std::abs (l[i]), std::abs (r[i]));
            const double c = m > env ? rise : fall;
            env = c * env + (1.0 - c) * m;
        }
    }

    void apply (double* l, double* r, int n)
    {
        gain.setTargetValue (LevelMatch::targetGain (in, out));
        for (int i = 0; i < n; ++i)
        {
            const double g = gain.getNextValue();
            l[i] *= g;
            r[i] *= g;
        }
    }
};

// Speech-like bursts or plucked notes at `gain` through the stage (Nimbra at 0.701) with our level
// match and, on the same output, the plain one.
struct StageTakes
{
    programme::Take ours, plain;
};

StageTakes playThroughTheStage (double rate, int chunk, bool speech, double gain, double seconds)
{
    programme::Source source = speech ? programme::Source (programme::SpeechLike (rate, 99u))
                                      : programme::Source (programme::Plucks (rate, 7u));
    NimbraEffect effect;
    effect.prepare (rate, chunk);
    effect.setControls (0.701, 0.701, 1.0, 1.0, 1.0, 1.0);
    LevelMatch match;
    match.prepare (rate, chunk);
    PlainLevelMatch plain (rate);

    const auto length = (int64_t) (seconds * rate);
    StageTakes takes;
    takes.ours.rate = takes.plain.rate = rate;
    std::vector<double> l ((size_t) chunk), r ((size_t) chunk), pl ((size_t) chunk), pr ((size_t) chunk);
    for (int64_t done = 0; done < length; done += chunk)
    {
        for (int i = 0; i < chunk; ++i)
        {
            source (done + i, l[(size_t) i], r[(size_t) i]);
            l[(size_t) i] *= gain, r[(size_t) i] *= gain;
            for (auto* take : { &takes.ours, &takes.plain })
                take->inLeft.push_back ((float) l[(size_t) i]), take->inRight.push_back ((float) r[(size_t) i]);
        }
        match.followInput (l.data(), r.data(), chunk);
        plain.follow (plain.in, l.data(), r.data(), chunk);
        effect.process (l.data(), r.data(), chunk);
        match.followOutput (l.data(), r.data(), chunk);
        plain.follow (plain.out, l.data(), r.data(), chunk);
        pl = l, pr = r;
        match.applyGain (l.data(), r.data(), chunk);
        plain.apply (pl.data(), pr.data(), chunk);
        for (int i = 0; i < chunk; ++i)
        {
            takes.ours.outLeft.push_back ((float) l[(size_t) i]), takes.ours.outRight.push_back ((float) r[(size_t) i]);
            takes.plain.outLeft.push_back ((float) pl[(size_t) i]), takes.plain.outRight.push_back ((float) pr[(size_t) i]);
        }
    }
    return takes;
}

// Output over input energy from `from` on, in dB.
double outputOverInputDb (const programme::Take& t, size_t from)
{
    double in = 0.0, out = 0.0;
    for (size_t i = from; i < t.inLeft.size(); ++i)
    {
        in += (double) t.inLeft[i] * t.inLeft[i] + (double) t.inRight[i] * t.inRight[i];
        out += (double) t.outLeft[i] * t.outLeft[i] + (double) t.outRight[i] * t.outRight[i];
    }
    return 10.0 * std::log10 (out / in);
}
} // namespace

// On material with pauses and decays (speech-like bursts, plucked notes) the level match leaves
// the output as loud as the plain envelope ratio does: its pause gate, onsets and segments change
// when the gain moves, not where it settles.
TEST (LevelMatch, OnSpeechAndPlucksTheOutputIsAsLoudAsThePlainRatioMakesIt)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int chunk : { 64, 4096 })
            for (bool speech : { true, false })
            {
                SCOPED_TRACE (std::string (speech ? "speech-like bursts" : "plucked notes") + ", " + std::to_string ((int) rate)
                              + " Hz, chunks of " + std::to_string (chunk));
                const auto takes = playThroughTheStage (rate, chunk, speech, 0.5, 10.0); // -6 dBFS
                const auto& ours = takes.ours;
                const auto& reference = takes.plain;
                const double oursDb = programme::medianGainDb (ours, ours.at (1.0), ours.at (10.0));
                const double plainDb = programme::medianGainDb (reference, reference.at (1.0), reference.at (10.0));
                EXPECT_NEAR (oursDb, plainDb, 0.5) << "median output minus input";
            }
}

// Material that never rises past the pause gate is matched as well: the plain ratio would swell
// speech's pauses (about +10 dB at -60 dBFS), holding one gain throughout plays plucked notes
// 5 dB loud, and following the ratio only downwards 2.6 dB quiet.
TEST (LevelMatch, MaterialThatStaysBelowTheGateIsAsLoudAsItsInput)
{
    for (double gain : { 0.0025, 0.001 }) // peaks at -52 and -60 dBFS
        for (int chunk : { 64, 4096 })
            for (bool speech : { true, false })
            {
                SCOPED_TRACE (std::string (speech ? "speech-like bursts" : "plucked notes") + " at " + std::to_string (gain)
                              + ", chunks of " + std::to_string (chunk));
                const auto takes = playThroughTheStage (48000.0, chunk, speech, gain, 10.0);
                EXPECT_NEAR (outputOverInputDb (takes.ours, (size_t) takes.ours.at (1.0)), 0.0, 1.5);
            }
}
