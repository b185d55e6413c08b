/*
 * Checks the processor's spectrum analysis: which FFT bins belong to which band, how samples
 * gather into frames of 2048, and how a frame turns into three levels and a row of display bands.
 * The first two tests look only at the tables that prepareToPlay derives from the sample rate. The
 * others feed sines through pushFrame straight into pushSampleToFFT, except the last, which goes
 * through processBlock with spectrumEnabled on or off. fftFifoIndex is the place within the
 * current frame, so whole frames leave it where it was, while a partial one shifts everything
 * after it until a prepare sets it back to 0.
 */
#include <gtest/gtest.h>

#include "processor/NimbraVeskMiniProcessor.h"

#include <cmath>
#include <vector>

namespace
{
constexpr int kFrame = NimbraVeskMiniProcessor::kFftSize;
constexpr int kBands = NimbraVeskMiniProcessor::kNumDisplayBands;

// A sine that completes a whole number of cycles in one 2048-sample frame: with no window its
// transform has exactly one non-zero bin below Nyquist, of magnitude amplitude * 2048 / 2.
float binSine (int bin, float amplitude, int i)
{
    return amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * bin * i / kFrame);
}

// The sine starts at phase zero on each call, so count samples form one clean frame only if the
// frame under way is empty. Bin 0 stands for silence, not for a constant level.
void pushFrame (NimbraVeskMiniProcessor& processor, int bin, float amplitude, int count = kFrame)
{
    for (int i = 0; i < count; ++i)
        processor.pushSampleToFFT (bin > 0 ? binSine (bin, amplitude, i) : 0.0f);
}

// Copies the levels into plain floats, so that a test can compare them with a later state of the
// same processor.
std::vector<float> bands (const NimbraVeskMiniProcessor& processor)
{
    std::vector<float> values;
    for (const auto& band : processor.spectrumBands)
        values.push_back (band.load());
    return values;
}

// A band's range is half-open, and neighbours may share their boundary bin, so more than one band
// can hold the same bin.
bool bandHolds (const NimbraVeskMiniProcessor& processor, int band, int bin)
{
    return processor.displayBandFirstBin[band] <= bin && bin < processor.displayBandEndBin[band];
}
} // namespace

TEST (SpectrumAnalyser, BandTablesForTheSampleRate)
{
    // At 48 kHz a bin is 23.4375 Hz wide and the bands run from 40 Hz to 24 kHz, a ratio of 600.
    // Band 0 ends at 40 * 600^(1/60) = 44.5 Hz, or 1.9 bins, rounded up to 2; band 59 starts at
    // 21573 Hz, or 920.4 bins, rounded down to 920. At 44.1 kHz band 0 ends at 2.06 bins, which
    // gives 3.
    struct Case
    {
        double rate;
        int bassEnd, midEnd;
        int band0First, band0End, band59First, band59End;
    };
    const Case cases[] = {
        { 48000.0, 12, 85, 1, 2, 920, 1024 },
        { 44100.0, 13, 92, 1, 3, 921, 1024 },
    };

    for (const auto& c : cases)
    {
        NimbraVeskMiniProcessor processor;
        processor.prepareToPlay (c.rate, 512);
        EXPECT_EQ (processor.bassEndBin, c.bassEnd) << c.rate;
        EXPECT_EQ (processor.midEndBin, c.midEnd) << c.rate;
        EXPECT_EQ (processor.displayBandFirstBin[0], c.band0First) << c.rate;
        EXPECT_EQ (processor.displayBandEndBin[0], c.band0End) << c.rate;
        EXPECT_EQ (processor.displayBandFirstBin[59], c.band59First) << c.rate;
        EXPECT_EQ (processor.displayBandEndBin[59], c.band59End) << c.rate;
    }
}

TEST (SpectrumAnalyser, BandsCoverFortyHertzToNyquistInEqualRatios)
{
    // The rates put 40 Hz on both sides of bin 1: at 22.05 kHz a bin is 10.8 Hz wide and 40 Hz
    // lies above bin 3, while at 192 kHz it is 93.75 Hz wide and 40 Hz lies below bin 1.
    for (const double rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        NimbraVeskMiniProcessor processor;
        processor.prepareToPlay (rate, 512);
        const double binHz = rate / kFrame;

        for (int b = 0; b < kBands; ++b)
        {
            const int first = processor.displayBandFirstBin[b];
            const int end = processor.displayBandEndBin[b];
            EXPECT_GE (first, 1) << rate << " band " << b;
            EXPECT_GT (end, first) << rate << " band " << b << " holds at least one bin";
            EXPECT_LE (end, 1024) << rate << " band " << b;

            // The band's geometric centre lies inside the band's bins (or, for the lowest bands at
            // high rates, below bin 1, which is the lowest bin analysed).
            const double centre = 40.0 * std::pow (rate / 80.0, (b + 0.5) / kBands);
            // Where the first bin is 1, the band may have been raised to it from below, so its
            // centre has no lower limit to meet. The 0.01 of a bin leaves room for rounding.
            if (first > 1)
            {
                EXPECT_GE (centre, (first - 0.01) * binHz) << rate << " band " << b;
            }
            EXPECT_LT (centre, end * binHz) << rate << " band " << b;

            // Neighbours meet or share their boundary bin; no gap, no going back.
            if (b > 0)
            {
                EXPECT_GE (first, processor.displayBandFirstBin[b - 1]) << rate << " band " << b;
                EXPECT_LE (first, processor.displayBandEndBin[b - 1]) << rate << " band " << b;
            }
        }
        EXPECT_EQ (processor.displayBandEndBin[kBands - 1], 1024) << rate;
    }
}

TEST (SpectrumAnalyser, AFrameIsComputedOnExactlyEvery2048thSample)
{
    NimbraVeskMiniProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    // Bin 40 is in the mid range at 48 kHz (bins 12 to 84), so mid is the level that shows whether
    // a frame was computed.
    pushFrame (processor, 40, 0.5f, kFrame - 1);
    EXPECT_EQ (processor.fftFifoIndex, kFrame - 1);
    EXPECT_EQ (processor.mid.load(), 0.0f) << "2047 samples compute nothing";
    for (const float band : bands (processor))
        EXPECT_EQ (band, 0.0f);

    // Index 2047 continues the sine where pushFrame stopped, which completes its whole number of
    // cycles.
    processor.pushSampleToFFT (binSine (40, 0.5f, kFrame - 1));
    EXPECT_EQ (processor.fftFifoIndex, 0);
    EXPECT_GT (processor.mid.load(), 0.0f) << "the 2048th computes a frame";

    processor.pushSampleToFFT (0.0f);
    EXPECT_EQ (processor.fftFifoIndex, 1) << "the next sample starts a new frame";
}

TEST (SpectrumAnalyser, ASineLightsTheBandsThatHoldItsBin)
{
    struct Case
    {
        int bin;       // 48 kHz: 4 = 93.75 Hz (bass), 43 = 1007.8 Hz (mid), 427 = 10008 Hz (high)
        int levelBand; // 0 bass, 1 mid, 2 high
        // Follows from the edges at 48 kHz: bass has bins 1 to 11, mid 12 to 84 and high 85 to
        // 1023, which makes 11, 73 and 939 bins.
        int levelBinCount;
    };
    const Case cases[] = { { 4, 0, 11 }, { 43, 1, 73 }, { 427, 2, 939 } };
    // Quiet enough to stay clear of the clamp at 1: the magnitude is 0.002 * 1024 = 2.048, so even
    // a band of a single bin reads only 2.048 * 0.25 = 0.512.
    constexpr float amplitude = 0.002f;
    const float magnitude = amplitude * kFrame / 2.0f;

    for (const auto& c : cases)
    {
        NimbraVeskMiniProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        pushFrame (processor, c.bin, amplitude);

        // Level of each band: mean magnitude over its bins, scaled by 0.2 (bass / mid / high)
        // or 0.25 (display bands).
        const float levels[3] = { processor.bass.load(), processor.mid.load(), processor.high.load() };
        for (int l = 0; l < 3; ++l)
        {
            // For bin 4 the bass level is 2.048 / 11 * 0.2 = 0.037, and the other two get nothing,
            // because the sine has no energy outside its own bin.
            const float expected = l == c.levelBand ? magnitude / (float) c.levelBinCount * 0.2f : 0.0f;
            EXPECT_NEAR (levels[l], expected, 1.0e-3f * magnitude * 0.2f) << "bin " << c.bin << " level " << l;
        }

        const auto values = bands (processor);
        int lit = 0;
        for (int b = 0; b < kBands; ++b)
        {
            if (bandHolds (processor, b, c.bin))
            {
                const int count = processor.displayBandEndBin[b] - processor.displayBandFirstBin[b];
                const float expected = std::min (1.0f, magnitude / (float) count * 0.25f);
                EXPECT_NEAR (values[(size_t) b], expected, 0.01f * expected) << "bin " << c.bin << " band " << b;
                ++lit;
            }
            else
            {
                EXPECT_LT (values[(size_t) b], 1.0e-4f) << "bin " << c.bin << " band " << b;
            }
        }
        // Without this the loop would also pass if no band held the bin, since only the dark bands
        // would then be checked.
        EXPECT_GE (lit, 1) << "bin " << c.bin;
    }
}

TEST (SpectrumAnalyser, LoudFramesClampAtOne)
{
    NimbraVeskMiniProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    pushFrame (processor, 4, 1.0f);

    EXPECT_FLOAT_EQ (processor.bass.load(), 1.0f); // 1024 / 11 * 0.2 = 18.6 before the clamp
    for (int b = 0; b < kBands; ++b)
    {
        if (bandHolds (processor, b, 4))
        {
            // The magnitude is 1024, so a band of up to 256 bins reaches 1024 / 256 * 0.25 = 1 and
            // ends at the clamp.
            EXPECT_FLOAT_EQ (processor.spectrumBands[(size_t) b].load(), 1.0f);
        }
    }
}

TEST (SpectrumAnalyser, SilentFrameLowersEachLevelByItsFactor)
{
    NimbraVeskMiniProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    // One frame for each of mid, high and bass, so that all three levels are above zero before the
    // silence. The earlier ones have already fallen by the time the last frame is done, which is
    // why the test compares with the values read here and not with computed ones.
    pushFrame (processor, 43, 0.002f);
    pushFrame (processor, 427, 0.002f);
    pushFrame (processor, 4, 0.002f);

    const float bass = processor.bass.load(), mid = processor.mid.load(), high = processor.high.load();
    const auto before = bands (processor);
    ASSERT_GT (bass, 0.0f);
    ASSERT_GT (mid, 0.0f);
    ASSERT_GT (high, 0.0f);

    pushFrame (processor, 0, 0.0f);

    EXPECT_FLOAT_EQ (processor.bass.load(), bass * 0.92f);
    EXPECT_FLOAT_EQ (processor.mid.load(), mid * 0.92f);
    EXPECT_FLOAT_EQ (processor.high.load(), high * 0.92f);
    const auto after = bands (processor);
    // The display bands fall faster than the three levels, by 0.88 a frame against 0.92.
    for (int b = 0; b < kBands; ++b)
        EXPECT_FLOAT_EQ (after[(size_t) b], before[(size_t) b] * 0.88f) << "band " << b;
}

// The band edges come from the sample rate, which is not known before prepareToPlay. Bin 4, which
// is bass at 48 kHz, therefore counts towards high, and the display bands have no bins to show.
TEST (SpectrumAnalyser, BeforeAnyPrepareEveryBinCountsAsHigh)
{
    NimbraVeskMiniProcessor processor;
    pushFrame (processor, 4, 0.5f);

    EXPECT_EQ (processor.bass.load(), 0.0f);
    EXPECT_EQ (processor.mid.load(), 0.0f);
    EXPECT_GT (processor.high.load(), 0.0f);
    for (const float band : bands (processor))
        EXPECT_EQ (band, 0.0f);
}

TEST (SpectrumAnalyser, PrepareRestartsTheFrameButKeepsTheLevels)
{
    NimbraVeskMiniProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    pushFrame (processor, 43, 0.002f);
    const float mid = processor.mid.load();
    ASSERT_GT (mid, 0.0f);

    // Leaves 1000 loud samples in the frame. If the prepare kept them, the silence pushed later
    // would complete a frame with a strong bin 43, and mid would rise instead of falling by 0.92.
    pushFrame (processor, 43, 0.5f, 1000);
    processor.prepareToPlay (44100.0, 512);
    EXPECT_EQ (processor.fftFifoIndex, 0);
    EXPECT_EQ (processor.mid.load(), mid);

    // The loud partial frame was dropped: the next frame holds only what came after the prepare.
    pushFrame (processor, 0, 0.0f);
    EXPECT_FLOAT_EQ (processor.mid.load(), mid * 0.92f);
}

TEST (SpectrumAnalyser, FedFromTheOutputOnlyWhileSwitchedOn)
{
    NimbraVeskMiniProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    // The offset is passed by reference so that the tone runs on without a jump from one call to
    // the next. Four blocks of 512 make one frame.
    auto runBlocks = [&processor] (int count, int& offset)
    {
        for (int block = 0; block < count; ++block)
        {
            // processBlock works in place, so each block needs a buffer filled afresh with the
            // input.
            juce::AudioBuffer<float> buffer (2, 512);
            for (int i = 0; i < 512; ++i)
            {
                const float s =
                    0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (offset + i) / 48000.0);
                buffer.setSample (0, i, s);
                buffer.setSample (1, i, s);
            }
            offset += 512;
            juce::MidiBuffer midi;
            processor.processBlock (buffer, midi);
        }
    };

    int offset = 0;
    // Eight blocks are 4096 samples, enough for two frames if the analyser were being fed.
    runBlocks (8, offset);
    EXPECT_EQ (processor.fftFifoIndex, 0);
    EXPECT_EQ (processor.mid.load(), 0.0f) << "a closed editor costs no analysis";

    processor.spectrumEnabled = true;
    runBlocks (3, offset);
    EXPECT_EQ (processor.fftFifoIndex, 1536);
    EXPECT_EQ (processor.mid.load(), 0.0f);
    runBlocks (1, offset);
    EXPECT_EQ (processor.fftFifoIndex, 0);
    EXPECT_GT (processor.mid.load(), 0.0f) << "a 1 kHz tone shows in the mid level";

    // Switched off part-way through a frame: levels and the partial frame wait untouched.
    runBlocks (2, offset);
    processor.spectrumEnabled = false;
    const float bass = processor.bass.load(), mid = processor.mid.load(), high = processor.high.load();
    const auto spectrum = bands (processor);
    runBlocks (10, offset);
    EXPECT_EQ (processor.fftFifoIndex, 1024);
    EXPECT_EQ (processor.bass.load(), bass);
    EXPECT_EQ (processor.mid.load(), mid);
    EXPECT_EQ (processor.high.load(), high);
    EXPECT_EQ (bands (processor), spectrum);

    processor.spectrumEnabled = true;
    // The 1024 samples that waited and these 1024 complete the frame. Had switching on started a
    // new one, the index would be 1024 here.
    runBlocks (2, offset);
    EXPECT_EQ (processor.fftFifoIndex, 0) << "the partial frame was continued";
}
