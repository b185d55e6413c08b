#include <gtest/gtest.h>

#include "processor/NimbraVeskMiniProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The Nimbra stage coming in and going out, through the real processor at default settings: no
// burst of level when it comes in, no click when it is switched.
namespace
{
constexpr double kTwoPi = 6.283185307179586;

void set (NimbraVeskMiniProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// A processor playing a steady 1 kHz sine on both channels; keeps the left output.
struct SinePlayer
{
    std::unique_ptr<NimbraVeskMiniProcessor> processor = std::make_unique<NimbraVeskMiniProcessor>();
    double rate;
    int block;
    double amplitude;
    int64_t t = 0;

    SinePlayer (double sampleRate, int blockSize, double sineAmplitude)
        : rate (sampleRate)
        , block (blockSize)
        , amplitude (sineAmplitude)
    {
    }

    void prepare() { processor->prepareToPlay (rate, block); }

    std::vector<float> play (double seconds)
    {
        const int total = (int) std::lround (seconds * rate);
        std::vector<float> out;
        out.reserve ((size_t) total);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int done = 0; done < total; done += block)
        {
            const int n = std::min (block, total - done);
            buffer.setSize (2, n, false, false, true);
            for (int i = 0; i < n; ++i, ++t)
            {
                const auto s = (float) (amplitude * std::sin (kTwoPi * 1000.0 * (double) t / rate));
                buffer.setSample (0, i, s);
                buffer.setSample (1, i, s);
            }
            processor->processBlock (buffer, midi);
            for (int i = 0; i < n; ++i)
                out.push_back (buffer.getSample (0, i));
        }
        return out;
    }
};

double rmsDb (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return 10.0 * std::log10 (sum / (double) (to - from));
}

// The loudest 10 ms window (sliding sample by sample) in dB.
double loudestWindowDb (const std::vector<float>& x, double rate)
{
    const auto window = (size_t) std::lround (0.01 * rate);
    double sum = 0.0, loudest = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        sum += (double) x[i] * x[i];
        if (i >= window)
            sum -= (double) x[i - window] * x[i - window];
        if (i + 1 >= window)
            loudest = std::max (loudest, sum);
    }
    return 10.0 * std::log10 (loudest / (double) window);
}

float largestStep (const std::vector<float>& x, size_t from)
{
    float largest = 0.0f;
    for (size_t i = std::max<size_t> (from, 1); i < x.size(); ++i)
        largest = std::max (largest, std::abs (x[i] - x[i - 1]));
    return largest;
}

enum class Onset
{
    afterPrepare,
    afterReset,
    nimbraFromZero,
    silenceAfterPrepare,
    silenceAfterSound
};

const char* onsetName (Onset o)
{
    switch (o)
    {
        case Onset::afterPrepare:
            return "after prepare";
        case Onset::afterReset:
            return "after an engine reset";
        case Onset::silenceAfterPrepare:
            return "after half a second of silence from prepare";
        case Onset::silenceAfterSound:
            return "after three seconds of silence";
        default:
            return "nimbra 0 -> 0.701";
    }
}

// Brings the stage in as `onset` says and returns the output from that moment on. With
// `gainFromUnity` the level match's gain is put back to 1 after the first block, so that from
// then on it ramps from 1 as a stage that had been running on silence would.
std::vector<float> comeIn (SinePlayer& player, Onset onset, double seconds, bool gainFromUnity = false)
{
    if (onset == Onset::nimbraFromZero)
        set (*player.processor, "nimbra", 0.0f);
    player.prepare();
    if (onset == Onset::afterReset)
    {
        player.play (1.0);
        player.processor->engineResetRequested = true; // as a state load does
    }
    if (onset == Onset::nimbraFromZero)
    {
        player.play (1.0);
        set (*player.processor, "nimbra", 0.701f);
    }
    if (onset == Onset::silenceAfterPrepare || onset == Onset::silenceAfterSound)
    {
        // As a host does before playback starts, and between takes.
        const double amplitude = player.amplitude;
        if (onset == Onset::silenceAfterSound)
            player.play (1.0);
        player.amplitude = 0.0;
        player.play (onset == Onset::silenceAfterSound ? 3.0 : 0.5);
        player.amplitude = amplitude;
    }
    auto out = player.play ((double) player.block / player.rate);
    if (gainFromUnity)
        player.processor->engine.levelMatch.levelMatchGain.setCurrentAndTargetValue (1.0f);
    const auto rest = player.play (seconds - (double) player.block / player.rate);
    out.insert (out.end(), rest.begin(), rest.end());
    return out;
}
} // namespace

TEST (NimbraSwitching, LevelStaysNearItsSettledValueWhenTheStageComesIn)
{
    const double amplitude = std::pow (10.0, -15.0 / 20.0); // -15 dBFS
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    const int blocks[] = { 1, 32, 64, 512, 2048 };
    for (Onset onset : { Onset::afterPrepare, Onset::afterReset, Onset::nimbraFromZero, Onset::silenceAfterPrepare,
                         Onset::silenceAfterSound })
        for (double rate : rates)
            for (int block : blocks)
            {
                const std::string what = std::string (onsetName (onset)) + " at " + std::to_string ((int) rate)
                                         + " Hz, blocks of " + std::to_string (block);
                SinePlayer player (rate, block, amplitude);
                const auto out = comeIn (player, onset, 1.5);
                const size_t settledFrom = (size_t) (1.0 * rate);
                const double settled = rmsDb (out, settledFrom, out.size());
                const double loudest = loudestWindowDb (out, rate);
                EXPECT_LE (loudest - settled, 3.0) << what << ": settled " << settled << " dB";

                // The settled level is the level match's own: the same stage with its gain ramping
                // from 1 settles at the same level.
                SinePlayer fromUnity (rate, block, amplitude);
                const auto reference = comeIn (fromUnity, onset, 1.5, true);
                EXPECT_NEAR (settled, rmsDb (reference, settledFrom, reference.size()), 0.01) << what;
            }
}

TEST (NimbraSwitching, SwitchingOffAndOnMakesNoClick)
{
    // Nimbra at full with a fast wow, switched off and on again; the same signal held at full
    // sets the scale of an ordinary step.
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    const int blocks[] = { 32, 64, 512, 2048 };
    for (double rate : rates)
        for (int block : blocks)
        {
            const std::string what = std::to_string ((int) rate) + " Hz, blocks of " + std::to_string (block);
            SinePlayer switched (rate, block, 0.25), held (rate, block, 0.25);
            for (auto* player : { &switched, &held })
            {
                set (*player->processor, "nimbra", 1.0f);
                set (*player->processor, "wow_rate", 1.0f);
                player->prepare();
                player->play (1.0);
            }

            std::vector<float> out;
            for (float nimbra : { 0.0f, 1.0f })
            {
                set (*switched.processor, "nimbra", nimbra);
                const auto part = switched.play (0.5);
                out.insert (out.end(), part.begin(), part.end());
            }
            const auto reference = held.play (1.0);

            const float ordinary = largestStep (reference, 0);
            EXPECT_LE (largestStep (out, 0), 1.5f * ordinary) << what << ": ordinary step " << ordinary;
        }
}
