#include <gtest/gtest.h>

#include "dsp/SineFit.h"
#include "dsp/TubeDrive.h"
#include "dsp/TubeTables.h"

#include <cmath>
#include <limits>
#include <vector>

using drivetest::amplitudeAt;
using drivetest::sine;

namespace
{
struct Stereo
{
    std::vector<double> left, right;
};

// Runs `input` (both channels the same) through `tube` in chunks of `chunk` samples.
Stereo run (TubeDrive& tube, const std::vector<double>& input, int chunk = 256)
{
    Stereo out{ input, input };
    for (size_t start = 0; start < input.size(); start += static_cast<size_t> (chunk))
    {
        const int n = static_cast<int> (std::min (input.size() - start, static_cast<size_t> (chunk)));
        tube.process (out.left.data() + start, out.right.data() + start, n);
    }
    return out;
}

void prepared (TubeDrive& tube, double rate, float drive, int block = 512)
{
    tube.prepare (rate, block);
    tube.setDrive (drive);
}
} // namespace

TEST (TubeDrive, MakeUpGainFollowsTheLevelTable)
{
    const struct
    {
        float drive;
        double expected;
        double tolerance;
    } cases[] = {
        { 0.0f, 1.3826, 5e-4 }, // column 0, rows 5 and 6 at 0.2667
        { 1.0f, 4.298, 1e-3 },  // column 9: +12.67 dB
    };

    for (const auto& c : cases)
    {
        TubeDrive tube;
        prepared (tube, 48000.0, c.drive);
        EXPECT_NEAR (tube.makeupTarget(), c.expected, c.tolerance) << "drive " << c.drive;

        // The make-up gain starts at its target on the first sample after a reset.
        std::vector<double> left (64, 0.0), right (64, 0.0);
        tube.process (left.data(), right.data(), 64);
        EXPECT_EQ (tube.makeupGain, tube.makeupTarget());
    }

    TubeDrive full;
    prepared (full, 48000.0, 1.0f);
    EXPECT_NEAR (drivetest::toDb (full.makeupTarget()), 12.67, 0.01);
}

TEST (TubeDrive, SilenceAfterResetStaysExactlyZero)
{
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    const float drives[] = { 0.0f, 0.3f, 4.0f / 9.0f, 0.6f, 1.0f };

    for (double rate : rates)
        for (float drive : drives)
        {
            TubeDrive tube;
            prepared (tube, rate, drive);
            // Some signal first, so that reset has state to clear.
            run (tube, sine (2000, 0.7, 300.0, rate));
            tube.reset();

            const auto out = run (tube, std::vector<double> (4096, 0.0));
            for (size_t i = 0; i < out.left.size(); ++i)
            {
                ASSERT_EQ (out.left[i], 0.0) << rate << " Hz, drive " << drive << ", sample " << i;
                ASSERT_EQ (out.right[i], 0.0) << rate << " Hz, drive " << drive << ", sample " << i;
            }
        }
}

TEST (TubeDrive, OversizedChunksAndCallsBeforePrepareLeaveTheBufferUntouched)
{
    const auto input = sine (65, 0.5, 1000.0, 48000.0);

    TubeDrive unprepared;
    auto left = input, right = input;
    unprepared.process (left.data(), right.data(), 64);
    EXPECT_EQ (left, input);
    EXPECT_EQ (right, input);

    TubeDrive tube;
    prepared (tube, 48000.0, 0.5f, 64);
    tube.process (left.data(), right.data(), 65);
    EXPECT_EQ (left, input);
    EXPECT_EQ (right, input);

    tube.process (left.data(), right.data(), 0);
    tube.process (nullptr, right.data(), 64);
    EXPECT_EQ (right, input);

    tube.process (left.data(), right.data(), 64);
    EXPECT_NE (left, input);
}

namespace
{
// Width of one table column in curve input units, as the look-up computes it.
const double kColumnWidth = static_cast<double> (0.95f) / 128.0;

// Slope of row `row` between columns `column` and `column + 1`.
double segmentSlope (int row, int column)
{
    return (static_cast<double> (nimbravesk::tube::kCurve[row][column + 1]) - nimbravesk::tube::kCurve[row][column])
           / kColumnWidth;
}
} // namespace

TEST (TubeDrive, SmallSignalGainIsTheCurveSlopeTimesTheMakeUp)
{
    // A tone smaller than a table column around x = 0 sees the two segments next to column 128
    // (their mean slope for its fundamental), times the extra gain above +100 dB; the input
    // level is divided out again and the make-up gain applied.
    const struct
    {
        float drive;
        int row;
        double extraGain;
    } cases[] = {
        { 0.0f, 0, 1.0 },                                  // -100 dB
        { 4.0f / 9.0f, 4, 1.0 },                           // 0 dB
        { 8.0f / 9.0f, 8, 1.0 },                           // +100 dB
        { 1.0f, 8, std::pow (10.0, 25.0 * 0.127 / 20.0) }, // +125 dB: about 1.441
    };

    const double rate = 48000.0, amplitude = 0.002;
    for (const auto& c : cases)
    {
        TubeDrive tube;
        prepared (tube, rate, c.drive);
        const auto input = sine (24000, amplitude, 1000.0, rate);
        const auto out = run (tube, input);
        const double slope = 0.5 * (segmentSlope (c.row, 127) + segmentSlope (c.row, 128));
        const double expected = amplitude * slope * c.extraGain * tube.makeupTarget();
        EXPECT_NEAR (amplitudeAt (out.left, 1000.0, rate, 9600), expected, 0.01 * expected) << "drive " << c.drive;
        EXPECT_EQ (out.left, out.right);

        // Same polarity as the input: the phase lags only by the model's latency.
        const double lag =
            std::arg (drivetest::toneAt (input, 1000.0, rate, 9600) / drivetest::toneAt (out.left, 1000.0, rate, 9600));
        const double latency = tube.getLatencyInSamples() + rate / (drivetest::kTwoPi * 16000.0);
        EXPECT_NEAR (lag, drivetest::kTwoPi * 1000.0 * latency / rate, 0.1) << "drive " << c.drive;
    }
}

TEST (TubeDrive, DriveZeroIsNearlyLinear)
{
    const double rate = 48000.0;
    TubeDrive tube;
    prepared (tube, rate, 0.0f);
    const auto out = run (tube, sine (24000, 0.3, 1000.0, rate));
    const double fundamental = amplitudeAt (out.left, 1000.0, rate, 9600);
    EXPECT_LT (amplitudeAt (out.left, 2000.0, rate, 9600), 0.02 * fundamental);
    EXPECT_LT (amplitudeAt (out.left, 3000.0, rate, 9600), 0.02 * fundamental);
}

TEST (TubeDrive, SustainedInputAboveThresholdMovesTheOperatingPointDown)
{
    // A small tone riding on 0.6 at the input: the curve sees 0.6 x 10^(3.8/20) = 0.929, pushed
    // down by 0.2 x 2 x (0.929 - 0.6) by the settled bias, so the tone takes the slope of the
    // segment there, not the one at 0.929.
    const double rate = 48000.0, probe = 0.001;
    TubeDrive tube;
    prepared (tube, rate, 4.0f / 9.0f); // row 4

    auto input = sine (48000, probe, 1000.0, rate);
    for (auto& v : input)
        v += 0.6;
    const auto out = run (tube, input);

    const double level = 0.6 * std::pow (10.0, 3.8 / 20.0);
    const double shifted = level - 0.2 * 2.0 * (level - 0.6);
    const int column = static_cast<int> ((shifted + static_cast<double> (0.95f)) / kColumnWidth);
    const double expected = probe * segmentSlope (4, column) * tube.makeupTarget();
    EXPECT_NEAR (amplitudeAt (out.left, 1000.0, rate, 24000), expected, 0.02 * expected);

    const int unshiftedColumn = static_cast<int> ((level + static_cast<double> (0.95f)) / kColumnWidth);
    EXPECT_GT (std::abs (segmentSlope (4, unshiftedColumn) - segmentSlope (4, column)), 0.1 * segmentSlope (4, column));
}

TEST (TubeDrive, DriveChangeRampsTheLevelOverTwentyMilliseconds)
{
    const double rate = 48000.0;
    TubeDrive tube;
    prepared (tube, rate, 0.0f);
    run (tube, std::vector<double> (256, 0.1));
    EXPECT_EQ (tube.levelRamp.getCurrentValue(), -100.0);

    tube.setDrive (1.0f);
    EXPECT_EQ (tube.lastDriveDb, 125.0);
    EXPECT_EQ (tube.driveAmount, 0.75);
    run (tube, std::vector<double> (480, 0.1), 240); // 10 ms
    EXPECT_NEAR (tube.levelRamp.getCurrentValue(), 12.5, 0.5);
    run (tube, std::vector<double> (480, 0.1), 240);
    EXPECT_EQ (tube.levelRamp.getCurrentValue(), 125.0);
}

TEST (TubeDrive, SustainedInputAboveThresholdShiftsTheBiasAndRecoversWith150ms)
{
    const double rate = 48000.0;
    TubeDrive tube;
    prepared (tube, rate, 0.5f);

    // 0.6 at the input is 0.6 x 10^(3.8/20) after the input level: 0.329 above the threshold.
    const double excess = 0.6 * std::pow (10.0, 3.8 / 20.0) - 0.6;
    run (tube, std::vector<double> (48, 0.6), 48); // 1 ms
    EXPECT_GT (tube.biasEnv[0], 0.8 * excess);
    run (tube, std::vector<double> (192, 0.6), 48); // 5 ms in all
    EXPECT_NEAR (tube.biasEnv[0], excess, 0.01 * excess);
    EXPECT_EQ (tube.biasEnv[0], tube.biasEnv[1]);

    run (tube, std::vector<double> (7200, 0.0)); // 150 ms of silence
    EXPECT_NEAR (tube.biasEnv[0], excess * std::exp (-1.0), 0.02 * excess);
    run (tube, std::vector<double> (14400, 0.0)); // 450 ms in all
    EXPECT_NEAR (tube.biasEnv[0], excess * std::exp (-3.0), 0.02 * excess);
}

TEST (TubeDrive, BiasIsCappedAndOnlyPositiveSwingsRaiseIt)
{
    TubeDrive tube;
    prepared (tube, 48000.0, 0.5f);
    run (tube, std::vector<double> (4800, -5.0));
    EXPECT_EQ (tube.biasEnv[0], 0.0);
    run (tube, std::vector<double> (4800, 5.0));
    EXPECT_EQ (tube.biasEnv[0], 1.2);
}

TEST (TubeDrive, ExtremeFiniteInputGivesBoundedFiniteOutput)
{
    const double big = 1e30;
    const std::vector<std::vector<double>> inputs = {
        std::vector<double> (2048, big),
        std::vector<double> (2048, -big),
        sine (2048, 1000.0, 5000.0, 48000.0),
        std::vector<double> (2048, std::numeric_limits<double>::denorm_min()),
        std::vector<double> (2048, std::numeric_limits<double>::max()),
    };

    for (float drive : { 0.0f, 0.5f, 1.0f })
        for (const auto& input : inputs)
        {
            TubeDrive tube;
            prepared (tube, 44100.0, drive);
            const auto out = run (tube, input);
            for (double v : out.left)
            {
                ASSERT_TRUE (std::isfinite (v));
                ASSERT_LE (std::abs (v), 64.0);
            }
        }
}

TEST (TubeDrive, ReportedLatencyMatchesTheMeasuredDelay)
{
    // The Drive stage delays the bypassed band by the oversampler's latency plus the 16 kHz
    // low-pass's delay; the model's real delay at low frequencies must match that sum.
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        TubeDrive tube;
        prepared (tube, rate, 0.0f);
        const double frequency = 2000.0;            // high enough that the 29 Hz high-pass adds no noticeable lead
        const int length = static_cast<int> (rate); // one second
        const auto input = sine (length, 0.02, frequency, rate);
        const auto out = run (tube, input);

        const size_t settled = static_cast<size_t> (length / 2);
        const double lag = std::arg (drivetest::toneAt (input, frequency, rate, settled)
                                     / drivetest::toneAt (out.left, frequency, rate, settled));
        const double measured = lag / (drivetest::kTwoPi * frequency) * rate;
        const double expected = tube.getLatencyInSamples() + rate / (drivetest::kTwoPi * 16000.0);
        EXPECT_GT (tube.getLatencyInSamples(), 0.0);
        EXPECT_NEAR (measured, expected, 0.25) << rate << " Hz";
    }
}

TEST (TubeDrive, ResetGivesTheSameOutputAsAFreshInstance)
{
    const auto before = sine (3000, 0.9, 220.0, 48000.0);
    const auto after = sine (3000, 0.8, 330.0, 48000.0, 17);

    TubeDrive used;
    prepared (used, 48000.0, 0.7f);
    run (used, before);
    used.reset();

    TubeDrive fresh;
    prepared (fresh, 48000.0, 0.7f);

    EXPECT_EQ (run (used, after).left, run (fresh, after).left);
}
