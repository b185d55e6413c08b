/*
 * Runs the engine's drive stage chunk by chunk and compares it with separate Tape and Tube models.
 * The stage splits its input into a driven band and a rest that bypasses the drive, sends the band
 * through Tape, Tube or a crossfade of both, and adds the rest back. The DriveStage fixture fills
 * the work buffers, calls the stage and reads the left output, the rest and the engine's fade
 * values. The first chunk after prepare or reset takes the settings without a fade, while later
 * changes fade over 20 ms. Filters, models and fades keep their state between chunks, so chunk
 * order and length decide the expected numbers.
 */
#include <gtest/gtest.h>

#include "dsp/NimbraVeskEngine.h"
#include "dsp/SineFit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using drivetest::sine;

namespace
{
constexpr double kPi = 3.141592653589793;

// Drives NimbraVeskEngine::stageDrive directly, one chunk at a time, at a fixed drive amount.
struct DriveStage
{
    NimbraVeskEngine engine;
    int position = 0; // samples processed so far

    DriveStage (double rate, float drive, int maxBlock = 512)
    {
        // The longest chunk the tests pass is 480 samples, which stays below the default maximum
        // of 512. A longer one would need a larger maxBlock here.
        engine.prepare (rate, maxBlock);
        // Current and target value are set together, so the drive stands still and the reference
        // models can be given one constant amount.
        engine.driveRamp.setCurrentAndTargetValue (drive);
    }

    nimbravesk::ParameterSnapshot& settings() { return engine.parameterSnapshot; }

    // Runs `input` (left; the right channel gets its negative) through the stage; returns the
    // left output. The chunk's bypassed rest stays in engine.restL.
    std::vector<double> run (const std::vector<double>& input)
    {
        const int n = static_cast<int> (input.size());
        for (int i = 0; i < n; ++i)
        {
            engine.workL[i] = input[static_cast<size_t> (i)];
            // With the right channel negated, a right sample that ended up in the left output
            // would have the wrong sign and fail the comparison.
            engine.workR[i] = -input[static_cast<size_t> (i)];
        }
        engine.stageDrive (n);
        // nextInput takes its phase from this count, so it must be called before run for each
        // chunk. Without the update every chunk would start at the same phase and the sine would
        // jump at the joins.
        position += n;
        return std::vector<double> (engine.workL.get(), engine.workL.get() + n);
    }

    // The copy is taken from the buffer the stage fills, so it has to be read after run and before
    // the next chunk overwrites it.
    std::vector<double> rest (int n) const { return std::vector<double> (engine.restL.get(), engine.restL.get() + n); }

    // A 0.4 sine at 700 Hz, continuing from the previous chunk.
    std::vector<double> nextInput (int n, double rate) const { return sine (n, 0.4, 700.0, rate, position); }
};

double filterFrequency (const NimbraVeskEngine& engine)
{
    // Undoes the filter's tangent mapping: the quotient of the two coefficients is g = tan(pi f /
    // rate). For 1000 Hz at 48 kHz g is 0.06554, and its arctangent times rate / pi gives 1000
    // again.
    const double g = engine.svfA2 / engine.svfA1;
    return std::atan (g) * engine.sampleRate / kPi;
}

void expectClose (const std::vector<double>& actual, const std::vector<double>& expected, const char* what, int chunk)
{
    // The sizes are compared first because the loop indexes both vectors by the length of actual.
    // A failed ASSERT leaves just this helper; the calling test goes on with its next chunk.
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        ASSERT_NEAR (actual[i], expected[i], 1e-12) << what << ": chunk " << chunk << ", sample " << i;
}
} // namespace

TEST (DriveStage, BandOffDrivesTheWholeSignalAndNeverWritesTheRing)
{
    for (bool tube : { false, true })
    {
        const double rate = 48000.0;
        DriveStage stage (rate, 0.6f);
        stage.settings().driveTube = tube;
        stage.settings().driveBand = 0;
        // 7.0 is a marker that the run must leave in place. The fill treats the ring's two rows of
        // 16 as 32 values in a row.
        std::fill (&stage.engine.restRing[0][0], &stage.engine.restRing[0][0] + 32, 7.0);

        DriveEffect tape;
        tape.prepare (rate);
        TubeDrive tubeModel;
        tubeModel.prepare (rate, 512);

        for (int chunk = 0; chunk < 20; ++chunk)
        {
            const auto input = stage.nextInput (100, rate);
            auto expectedL = input, expectedR = input;
            for (auto& v : expectedR)
                v = -v;
            if (tube)
            {
                tubeModel.setDrive (0.6f);
                tubeModel.process (expectedL.data(), expectedR.data(), 100);
            }
            else
            {
                tape.setAmountRange (0.6f, 0.6f);
                tape.process (expectedL.data(), expectedR.data(), 100);
            }
            // The comparison is exact: without a split the stage must pass the signal to the model
            // untouched, with no filter or mix in between that could round it. The reference
            // models run through all 20 chunks because their state carries over.
            EXPECT_EQ (stage.run (input), expectedL) << (tube ? "Tube" : "Tape") << ", chunk " << chunk;
        }

        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < 16; ++k)
                EXPECT_EQ (stage.engine.restRing[ch][k], 7.0);
    }
}

TEST (DriveStage, BandAndSlopeChangesFadeOutSwitchAndFadeIn)
{
    // At 48 kHz in chunks of 100: the split fades out over 960 samples with the filter in use,
    // the new filter takes over at the end of the tenth chunk, and fades in over the next 960.
    const struct
    {
        const char* name;
        int fromBand, fromSlope, toBand, toSlope;
    } cases[] = {
        { "LPF to HPF", 1, 0, 3, 0 },
        { "slope 6 to 12 dB/oct", 1, 0, 1, 1 },
        { "BPF 12 to LPF 6", 2, 1, 1, 0 },
        { "HPF to Off", 3, 1, 0, 1 },
    };

    const double rate = 48000.0;
    for (const auto& c : cases)
    {
        DriveStage stage (rate, 0.3f);
        stage.settings().driveBand = c.fromBand;
        stage.settings().driveSlope = c.fromSlope;
        for (int chunk = 0; chunk < 5; ++chunk)
            stage.run (stage.nextInput (100, rate));
        // The first chunk takes the band without a fade, so the split is already fully on and the
        // change below starts from 1.
        EXPECT_EQ (stage.engine.bandMix, 1.0) << c.name;

        stage.settings().driveBand = c.toBand;
        stage.settings().driveSlope = c.toSlope;
        for (int chunk = 1; chunk <= 9; ++chunk)
        {
            stage.run (stage.nextInput (100, rate));
            // Each chunk lowers the mix by 100 / 960, about 0.104, and after nine chunks 0.0625 is
            // left. Up to then the old band and slope must stay in use, because changing the
            // filter while part of its output is still heard would click.
            EXPECT_NEAR (stage.engine.bandMix, 1.0 - chunk * 100 / 960.0, 1e-9) << c.name << ", chunk " << chunk;
            EXPECT_EQ (stage.engine.bandInUse, c.fromBand) << c.name;
            EXPECT_EQ (stage.engine.slopeInUse, c.fromSlope) << c.name;
        }

        stage.run (stage.nextInput (100, rate));
        EXPECT_EQ (stage.engine.bandMix, 0.0) << c.name;
        EXPECT_EQ (stage.engine.bandInUse, c.toBand) << c.name;
        EXPECT_EQ (stage.engine.slopeInUse, c.toSlope) << c.name;
        // At the turning point the whole signal is driven: nothing bypasses the drive.
        const auto rest = stage.rest (100);
        // The tenth chunk needs just 60 samples to reach zero. Its first sample therefore still
        // has some rest, its last has none, and the mix stays at 0 for the other 40 samples
        // instead of rising again within the chunk.
        EXPECT_NE (rest[0], 0.0) << c.name;
        EXPECT_EQ (rest[99], 0.0) << c.name;

        if (c.toBand == 0)
        {
            // From here on the stage runs without split and leaves the ring alone.
            std::fill (&stage.engine.restRing[0][0], &stage.engine.restRing[0][0] + 32, 7.0);
            for (int chunk = 0; chunk < 5; ++chunk)
                stage.run (stage.nextInput (100, rate));
            EXPECT_EQ (stage.engine.restRing[0][3], 7.0) << c.name;
            EXPECT_EQ (stage.engine.bandMix, 0.0) << c.name;
            // Off has no split to fade in, so the checks below do not apply to this case.
            continue;
        }

        for (int chunk = 1; chunk <= 9; ++chunk)
        {
            stage.run (stage.nextInput (100, rate));
            EXPECT_NEAR (stage.engine.bandMix, chunk * 100 / 960.0, 1e-9) << c.name << ", chunk " << chunk;
        }
        // After 900 samples the mix is 0.9375; this chunk covers the last 60 steps and must then
        // stop at exactly 1.
        stage.run (stage.nextInput (100, rate));
        EXPECT_EQ (stage.engine.bandMix, 1.0) << c.name;
    }
}

TEST (DriveStage, BandSwitchedOnFromOffIsUsedAtOnceAndFadedIn)
{
    const double rate = 48000.0;
    DriveStage stage (rate, 0.3f);
    stage.settings().driveBand = 0;
    for (int chunk = 0; chunk < 3; ++chunk)
        stage.run (stage.nextInput (100, rate));

    stage.settings().driveBand = 2;
    stage.settings().driveSlope = 1;
    stage.run (stage.nextInput (100, rate));
    EXPECT_EQ (stage.engine.bandInUse, 2);
    EXPECT_EQ (stage.engine.slopeInUse, 1);
    // The mix was already 0 while the band was off, so there is nothing to fade out. The new
    // filter is taken at the start of this chunk, which gives 100 steps of fade-in by its end.
    EXPECT_NEAR (stage.engine.bandMix, 100 / 960.0, 1e-12);
    // The first sample's weight is tiny but not zero: a mix of 1 / 960 gives a smoothstep of about
    // 3.3e-6.
    EXPECT_NE (stage.rest (100)[0], 0.0); // the band-pass splits from the first sample

    for (int chunk = 0; chunk < 9; ++chunk)
        stage.run (stage.nextInput (100, rate));
    EXPECT_EQ (stage.engine.bandMix, 1.0);
}

TEST (DriveStage, SplitFadesInAlongASmoothstep)
{
    // A split faded in from Off bypasses smoothstep(mix) of what a split that is fully on from
    // the same moment bypasses (both filters start from silence there).
    const double rate = 48000.0;
    DriveStage fading (rate, 0.3f), full (rate, 0.3f);
    fading.settings().driveBand = 0;
    for (int chunk = 0; chunk < 3; ++chunk)
        fading.run (fading.nextInput (100, rate));

    fading.settings().driveBand = 1;
    full.settings().driveBand = 1;
    full.position = fading.position;
    // Counts samples across chunks, since the fade does not restart at a chunk boundary. It is
    // raised before use, so the first sample has a mix of 1 / 960 and not 0.
    int step = 0;
    for (int chunk = 0; chunk < 12; ++chunk)
    {
        const auto x = fading.nextInput (100, rate);
        fading.run (x);
        full.run (x);
        const auto partial = fading.rest (100), whole = full.rest (100);
        for (size_t i = 0; i < 100; ++i)
        {
            const double mix = std::min (1.0, ++step / 960.0);
            // At step 240 the mix is 0.25 and the weight 0.0625 * 2.5 = 0.156; at step 480 both
            // are 0.5. From step 960 on the weight is 1, and the last 240 samples must match the
            // full split.
            ASSERT_NEAR (partial[i], mix * mix * (3.0 - 2.0 * mix) * whole[i], 1e-12) << "sample " << step;
        }
    }
}

TEST (DriveStage, FirstChunkTakesBandAndModeWithoutFade)
{
    const double rate = 44100.0;
    DriveStage stage (rate, 0.5f);
    stage.settings().driveTube = true;
    stage.settings().driveBand = 3;
    stage.settings().driveSlope = 1;
    stage.settings().driveFreq = 2500.0f;
    stage.run (stage.nextInput (64, rate));
    // The mode fade is the weight of Tube: 1 means Tube alone and 0 means Tape alone. Starting at
    // 1 shows that no crossfade from Tape was run, although 64 samples are far fewer than a fade
    // needs.
    EXPECT_EQ (stage.engine.driveModeFade, 1.0);
    EXPECT_EQ (stage.engine.bandMix, 1.0);
    EXPECT_EQ (stage.engine.bandInUse, 3);
    EXPECT_NEAR (std::exp (stage.engine.logFreq), 2500.0, 1e-6);

    // After reset the flags apply again: a changed choice is taken at once.
    stage.engine.reset();
    stage.settings().driveTube = false;
    stage.settings().driveBand = 1;
    stage.run (stage.nextInput (64, rate));
    EXPECT_EQ (stage.engine.driveModeFade, 0.0);
    EXPECT_EQ (stage.engine.bandInUse, 1);
    EXPECT_EQ (stage.engine.bandMix, 1.0);
}

TEST (DriveStage, FilterFrequencyIsLimitedAndGlidesOnALogScale)
{
    {
        DriveStage stage (44100.0, 0.3f);
        stage.settings().driveBand = 1;
        stage.settings().driveFreq = 20000.0f;
        stage.run (stage.nextInput (32, 44100.0));
        // 19845 Hz is 0.45 times the sample rate. The limit keeps the filter away from half the
        // rate, where the tangent in its coefficients grows without bound.
        EXPECT_NEAR (filterFrequency (stage.engine), 19845.0, 1e-6);
    }
    {
        DriveStage stage (48000.0, 0.3f, 1024);
        stage.settings().driveBand = 1;
        stage.settings().driveFreq = 1000.0f;
        stage.run (stage.nextInput (32, 48000.0));
        EXPECT_NEAR (filterFrequency (stage.engine), 1000.0, 1e-6);

        // 20 ms after a jump to 100 Hz the logarithm has covered 1 - 1/e of the way (60 updates
        // of the 16-sample glide), and the filter follows it.
        stage.settings().driveFreq = 100.0f;
        stage.run (stage.nextInput (480, 48000.0));
        // Two chunks of 480 make the 960 samples of 20 ms. 480 is a multiple of 16, so each chunk
        // holds 30 whole updates.
        stage.run (stage.nextInput (480, 48000.0));
        // The distance left is 1 / e of ln 10, so the filter should stand at 100 * 10^0.368, about
        // 233 Hz. A glide on a linear scale would be at about 431 Hz by then.
        const double expectedLog = std::log (100.0) + (std::log (1000.0) - std::log (100.0)) * std::exp (-1.0);
        EXPECT_NEAR (stage.engine.logFreq, expectedLog, 1e-9);
        EXPECT_NEAR (filterFrequency (stage.engine), std::exp (expectedLog), 1e-6);
    }
    {
        DriveStage stage (48000.0, 0.3f);
        stage.settings().driveBand = 3;
        stage.settings().driveFreq = 20.0f;
        stage.run (stage.nextInput (32, 48000.0));
        EXPECT_NEAR (filterFrequency (stage.engine), 20.0, 1e-6);
    }
}

TEST (DriveStage, BandFiltersHaveTheirResponsesAtAndAroundTheCorner)
{
    // The band signal is what does not bypass the drive: input minus rest, with the split fully on.
    const double rate = 48000.0, corner = 1000.0;
    // The digital filter follows its analog model along a tangent-shaped frequency axis. 2000 Hz
    // therefore counts as 2.009 times the corner rather than 2, and the expected gains use that
    // ratio.
    const auto warped = [&] (double f) { return std::tan (kPi * f / rate) / std::tan (kPi * corner / rate); };
    const auto lowPass6 = [] (double w) { return 1.0 / std::sqrt (1.0 + w * w); };
    const auto lowPass12 = [] (double w) { return 1.0 / std::sqrt (1.0 + w * w * w * w); };
    // Scaled to a gain of 1 at the centre, where the first term under the root vanishes and
    // sqrt(2) / sqrt(2) remains.
    const auto bandPass = [] (double w)
    { return std::sqrt (2.0) * w / std::sqrt ((1.0 - w * w) * (1.0 - w * w) + 2.0 * w * w); };

    const struct
    {
        const char* name;
        int band, slope;
        double frequency;
        double expectedGain;
    } cases[] = {
        { "LPF 6 at corner", 1, 0, corner, std::sqrt (0.5) },
        { "LPF 12 at corner", 1, 1, corner, std::sqrt (0.5) },
        { "HPF 6 at corner", 3, 0, corner, std::sqrt (0.5) },
        { "HPF 12 at corner", 3, 1, corner, std::sqrt (0.5) },
        { "BPF 6 at centre", 2, 0, corner, 1.0 },
        { "BPF 12 at centre", 2, 1, corner, 1.0 },
        { "LPF 6 an octave up", 1, 0, 2 * corner, lowPass6 (warped (2 * corner)) },
        { "LPF 12 an octave up", 1, 1, 2 * corner, lowPass12 (warped (2 * corner)) },
        { "HPF 12 an octave down", 3, 1, corner / 2,
          warped (corner / 2) * warped (corner / 2) * lowPass12 (warped (corner / 2)) },
        { "BPF 6 an octave up", 2, 0, 2 * corner, bandPass (warped (2 * corner)) },
        { "BPF 12 an octave up", 2, 1, 2 * corner, std::pow (bandPass (warped (2 * corner)), 2.0) },
    };

    for (const auto& c : cases)
    {
        DriveStage stage (rate, 0.3f);
        stage.settings().driveBand = c.band;
        stage.settings().driveSlope = c.slope;
        stage.settings().driveFreq = static_cast<float> (corner);

        std::vector<double> input, band;
        for (int chunk = 0; chunk < 100; ++chunk)
        {
            // nextInput is fixed at 700 Hz, so the tone is made here and continues from the same
            // position count.
            const auto x = sine (480, 0.1, c.frequency, rate, stage.position);
            stage.run (x);
            const auto r = stage.rest (480);
            for (size_t i = 0; i < x.size(); ++i)
            {
                input.push_back (x[i]);
                // Subtracting the rest measures the split filter alone. The stage's output would
                // contain the drive model's harmonics and gain as well.
                band.push_back (x[i] - r[i]);
            }
        }
        // The first half second is left out so that the filter's start-up does not enter the fit.
        // Input and band use the same window.
        const size_t settled = input.size() / 2;
        const double gain = drivetest::amplitudeAt (band, c.frequency, rate, settled)
                            / drivetest::amplitudeAt (input, c.frequency, rate, settled);
        EXPECT_NEAR (drivetest::toDb (gain), drivetest::toDb (c.expectedGain), 0.02) << c.name;
    }
}

namespace
{
// Reference models that run beside the stage: the Tape and Tube models on their own, fed the
// same driven signal, mixed along the expected crossfade.
struct References
{
    double rate;
    std::unique_ptr<DriveEffect> tape;
    std::unique_ptr<TubeDrive> tube;

    explicit References (double sampleRate)
        : rate (sampleRate)
    {
        freshTape();
        freshTube();
    }

    // Builds a new object instead of calling reset, so the expected clean state does not depend on
    // the model's own reset being right.
    void freshTape()
    {
        tape = std::make_unique<DriveEffect>();
        tape->prepare (rate);
    }

    void freshTube()
    {
        tube = std::make_unique<TubeDrive>();
        tube->prepare (rate, 512);
    }

    // Tape and Tube outputs of the left channel for input x (right channel = -x).
    std::pair<std::vector<double>, std::vector<double>> run (const std::vector<double>& x, float drive)
    {
        auto tapeL = x, tapeR = x, tubeL = x, tubeR = x;
        for (auto* v : { &tapeR, &tubeR })
            for (auto& s : *v)
                s = -s;
        // Both models run on every call, even if one has no weight in the expected mix. A test
        // that needs the incoming model clean replaces it before the fade starts.
        tape->setAmountRange (drive, drive);
        tape->process (tapeL.data(), tapeR.data(), static_cast<int> (x.size()));
        tube->setDrive (drive);
        tube->process (tubeL.data(), tubeR.data(), static_cast<int> (x.size()));
        return { tapeL, tubeL };
    }
};
} // namespace

TEST (DriveStage, ModeSwitchesCrossfadeLinearlyAndStartTheIncomingModelClean)
{
    // Tape, then Tube, Tape and Tube again, 1200 samples each. Every switch moves the output by
    // 1/960 per sample (20 ms at 48 kHz) in a straight line, and the model faded in starts from
    // its reset state although it ran before: its reference is replaced by a fresh one.
    const double rate = 48000.0;
    const float drive = 0.7f;
    DriveStage stage (rate, drive);
    References refs (rate);

    double fade = 0.0;
    for (int chunk = 0; chunk < 48; ++chunk)
    {
        // Switches come at chunks 12, 24 and 36, before the chunk is processed. The 1200 samples
        // between them leave 240 after each 960-sample fade, so every fade is finished before the
        // next one begins.
        if (chunk > 0 && chunk % 12 == 0)
        {
            const bool toTube = (chunk / 12) % 2 == 1;
            stage.settings().driveTube = toTube;
            if (toTube)
                refs.freshTube();
            else
                refs.freshTape();
        }

        const double step = stage.settings().driveTube ? 1.0 / 960.0 : -1.0 / 960.0;
        const auto x = stage.nextInput (100, rate);
        const auto [tapeOut, tubeOut] = refs.run (x, drive);
        std::vector<double> expected (100);
        for (size_t i = 0; i < 100; ++i)
        {
            if (chunk >= 12)
                fade = std::clamp (fade + step, 0.0, 1.0);
            // The fade is advanced before it is used: the first sample after a switch to Tube
            // already has a weight of 1 / 960. It reaches 1 at the 60th sample of the tenth chunk.
            expected[i] = tapeOut[i] + fade * (tubeOut[i] - tapeOut[i]);
        }
        expectClose (stage.run (x), expected, "mode switches", chunk);
        if (chunk % 12 == 11)
        {
            // Exact equality is possible because at the end of each stretch both values have been
            // clamped to 0 or 1, which removes the rounding of the single steps.
            EXPECT_EQ (stage.engine.driveModeFade, fade);
        }
    }
}

TEST (DriveStage, ReversingMidFadeTurnsBackWithoutReset)
{
    const double rate = 44100.0;
    const float drive = 0.4f;
    // 20 ms at 44.1 kHz are 882 samples, so the 500 samples towards Tube bring the fade to about
    // 0.567.
    const double step = 1.0 / (0.02 * rate);
    DriveStage stage (rate, drive);
    References refs (rate);
    stage.run (stage.nextInput (100, rate)); // Tape, first chunk
    std::vector<double> warmL = sine (100, 0.4, 700.0, rate), warmR = warmL;
    for (auto& v : warmR)
        v = -v;
    // The stage's Tape model has already run one chunk, so the reference must process the same 100
    // samples to reach the same state. The Tube reference stays new, because the stage starts that
    // model clean at the switch.
    refs.tape->setAmountRange (drive, drive);
    refs.tape->process (warmL.data(), warmR.data(), 100);

    // 500 samples towards Tube, then back towards Tape from 500 steps in; both models keep
    // their state through the reversal.
    stage.settings().driveTube = true;
    double fade = 0.0;
    for (int chunk = 0; chunk < 12; ++chunk)
    {
        if (chunk == 5)
            stage.settings().driveTube = false;
        // The fade falls from where it stands rather than from 1. A stage that cleared a model at
        // the turn would differ from these references, which are kept as they are.
        const double direction = chunk < 5 ? step : -step;
        const auto x = stage.nextInput (100, rate);
        const auto [tapeOut, tubeOut] = refs.run (x, drive);
        std::vector<double> expected (100);
        for (size_t i = 0; i < 100; ++i)
        {
            fade = std::clamp (fade + direction, 0.0, 1.0);
            expected[i] = tapeOut[i] + fade * (tubeOut[i] - tapeOut[i]);
        }
        expectClose (stage.run (x), expected, "reversal", chunk);
    }
    // Chunks 5 to 9 undo the 500 steps, and the last two chunks hold the fade at the clamp, so the
    // result is exactly 0.
    EXPECT_EQ (stage.engine.driveModeFade, 0.0);
}

TEST (DriveStage, AfterResetWithTubeSelectedTheFirstChunkRunsTubeAlone)
{
    const double rate = 48000.0;
    DriveStage stage (rate, 0.8f);
    for (int chunk = 0; chunk < 4; ++chunk)
        stage.run (stage.nextInput (100, rate)); // Tape

    stage.engine.reset();
    stage.settings().driveTube = true;
    References refs (rate);
    const auto x = stage.nextInput (100, rate);
    const auto [tapeOut, tubeOut] = refs.run (x, 0.8f);
    // The expected output is Tube alone. Had the old Tape state or a crossfade survived the reset,
    // the first samples would already differ.
    expectClose (stage.run (x), tubeOut, "after reset", 0);
    EXPECT_EQ (stage.engine.driveModeFade, 1.0);
}

TEST (DriveStage, BypassedRestMovesFromUndelayedToDelayedAlongTheCrossfade)
{
    const double rate = 48000.0;
    const float drive = 0.6f;
    DriveStage stage (rate, drive);
    stage.settings().driveBand = 1;
    stage.settings().driveSlope = 1;
    stage.settings().driveFreq = 500.0f;
    References refs (rate);

    const auto& tube = stage.engine.tubeDrive;
    // At 48 kHz the first term is 0.477 samples. It is added to the latency the Tube model reports
    // before rounding, since rounding the two separately could give another whole number.
    const int delay = static_cast<int> (std::lround (rate / (2.0 * kPi * 16000.0) + tube.getLatencyInSamples()));
    ASSERT_GE (delay, 1);
    // Each channel of the ring holds 16 samples, so 15 is the longest delay that can be read
    // beside the current one. A delay of 0 would make the crossfade below pointless to test.
    ASSERT_LE (delay, 15);

    // Every rest sample so far, so that the delayed one can be looked up.
    std::vector<double> restHistory;
    double fade = 0.0;
    for (int chunk = 0; chunk < 20; ++chunk)
    {
        if (chunk == 4)
            stage.settings().driveTube = true;

        const auto x = stage.nextInput (100, rate);
        const auto out = stage.run (x);
        const auto rest = stage.rest (100);

        // The driven part is what the models saw; they run beside the stage on the same signal.
        std::vector<double> driven (100);
        for (size_t i = 0; i < 100; ++i)
            driven[i] = x[i] - rest[i];
        if (chunk < 4)
        {
            // While Tape runs alone just its reference is fed. The Tube reference must stay unused
            // until chunk 4, because the stage starts Tube from its reset state there.
            auto l = driven, r = driven;
            for (auto& v : r)
                v = -v;
            refs.tape->setAmountRange (drive, drive);
            refs.tape->process (l.data(), r.data(), 100);
            // In these first chunks driven now holds the finished Tape output and is read as the
            // model's output below. From chunk 4 on it stays the models' input.
            driven = l;
        }
        std::pair<std::vector<double>, std::vector<double>> models;
        if (chunk >= 4)
            models = refs.run (driven, drive);

        std::vector<double> expected (100);
        for (size_t i = 0; i < 100; ++i)
        {
            restHistory.push_back (rest[i]);
            const size_t now = restHistory.size() - 1;
            // The 0.0 is used for the first few samples, where the fade is still 0, so it adds
            // nothing. At the switch the delayed sample comes from chunk 3, so the stage has to
            // fill its ring while Tape is still alone.
            const double delayed =
                now >= static_cast<size_t> (delay) ? restHistory[now - static_cast<size_t> (delay)] : 0.0;
            double model = driven[i];
            if (chunk >= 4)
            {
                fade = std::min (1.0, fade + 1.0 / 960.0);
                model = models.first[i] + fade * (models.second[i] - models.first[i]);
            }
            // The rest follows the same linear fade as the models: at a fade of 0.25 it is three
            // quarters undelayed and one quarter delayed. This keeps it in step with the driven
            // band, which arrives later as Tube takes over.
            expected[i] = model + rest[i] * (1.0 - fade) + delayed * fade;
        }
        expectClose (out, expected, "split crossfade", chunk);
    }
}

TEST (DriveStage, ExtremeFiniteInputGivesFiniteOutputInEveryPath)
{
    // The stage sees host samples times at most +6 dB, so twice the largest float bounds its input.
    const double big = 2.0 * std::numeric_limits<float>::max();
    const double values[] = { big, -big, 1e30, std::numeric_limits<double>::denorm_min() };
    for (double value : values)
        for (int band : { 0, 2 })
        {
            DriveStage stage (44100.0, 1.0f);
            stage.settings().driveBand = band;
            stage.settings().driveSlope = 1;
            for (int chunk = 0; chunk < 30; ++chunk)
            {
                // Switch models and bands on the way so that crossfades and fades run too.
                if (chunk == 5 || chunk == 12)
                    stage.settings().driveTube = !stage.settings().driveTube;
                // Off becomes the high-pass and the band-pass becomes the low-pass, so one run
                // switches a split on and the other goes through fade-out, filter change and
                // fade-in.
                if (chunk == 8)
                    stage.settings().driveBand = 3 - band;
                // The sign flips from chunk to chunk, so the filters meet full-size jumps as well
                // as long constant stretches.
                const auto out = stage.run (std::vector<double> (100, (chunk % 2 == 0 ? 1.0 : -1.0) * value));
                for (double v : out)
                    ASSERT_TRUE (std::isfinite (v)) << value << ", band " << band << ", chunk " << chunk;
            }
        }
}
