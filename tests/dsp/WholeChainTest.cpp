#include <gtest/gtest.h>

#include "processor/NimbraVeskMiniProcessor.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The whole chain through the real processor, over every stage order, both drive models, the band
// split off and on, nimbra and derez at 0, mid and full, five kinds of signal, three sample rates
// and block sizes from 1 to 4096.
namespace
{
enum class Signal { sine, noise, silence, dc, square };

const char* signalName (Signal s)
{
    switch (s)
    {
        case Signal::sine: return "sine";
        case Signal::noise: return "noise";
        case Signal::silence: return "silence";
        case Signal::dc: return "dc";
        default: return "square";
    }
}

struct Chain
{
    int order;
    bool tube;
    int band;
    float nimbra, derez;
};

std::string describe (const Chain& c, Signal s, double rate, int block)
{
    return "order " + std::to_string (c.order) + (c.tube ? " tube" : " tape") + " band " + std::to_string (c.band)
           + " nimbra " + std::to_string (c.nimbra) + " derez " + std::to_string (c.derez) + " " + signalName (s) + " "
           + std::to_string ((int) rate) + " Hz, blocks of " + std::to_string (block);
}

void set (NimbraVeskMiniProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

std::unique_ptr<NimbraVeskMiniProcessor> makeChain (const Chain& c, double rate, int block)
{
    auto p = std::make_unique<NimbraVeskMiniProcessor>();
    set (*p, "char_order", (float) c.order);
    set (*p, "drive_mode", c.tube ? 1.0f : 0.0f);
    set (*p, "drive_band", (float) c.band);
    set (*p, "drive_freq", 1000.0f);
    set (*p, "nimbra", c.nimbra);
    set (*p, "derez", c.derez);
    set (*p, "drive", 0.7f);
    p->prepareToPlay (rate, block);
    return p;
}

struct Generator
{
    Signal kind;
    double rate;
    int64_t n = 0;
    uint32_t state = 0x9e3779b9u;

    float next()
    {
        const double t = (double) n++ / rate;
        switch (kind)
        {
            case Signal::sine: return (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t);
            case Signal::noise:
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                return (float) ((double) state / 2147483648.0 - 1.0);
            case Signal::silence: return 0.0f;
            case Signal::dc: return 1.0f;
            default: return std::fmod (t * 110.0, 1.0) < 0.5 ? 1.0f : -1.0f;
        }
    }
};

// Runs `seconds` of the signal; returns the output, left and right interleaved per sample.
std::vector<float> run (NimbraVeskMiniProcessor& p, Generator& g, int block, double seconds)
{
    const int total = (int) (seconds * g.rate);
    std::vector<float> out;
    out.reserve ((size_t) total * 2);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (int done = 0; done < total; done += block)
    {
        const int n = std::min (block, total - done);
        buffer.setSize (2, n, false, false, true);
        for (int i = 0; i < n; ++i)
        {
            const float v = g.next();
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, g.kind == Signal::noise ? g.next() : v);
        }
        p.processBlock (buffer, midi);
        for (int i = 0; i < n; ++i)
        {
            out.push_back (buffer.getSample (0, i));
            out.push_back (buffer.getSample (1, i));
        }
    }
    return out;
}

std::vector<Chain> allChains()
{
    std::vector<Chain> chains;
    for (int order = 0; order < 6; ++order)
        for (bool tube : { false, true })
            for (int band : { 0, 2 })
                for (float nimbra : { 0.0f, 0.5f, 1.0f })
                    for (float derez : { 0.0f, 0.5f, 1.0f })
                        chains.push_back ({ order, tube, band, nimbra, derez });
    return chains;
}
} // namespace

TEST (WholeChain, FiniteAndHeldAtTheCeilingAfterLoudOnsets)
{
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    const int blocks[] = { 1, 17, 64, 512, 4096 };
    const Signal signals[] = { Signal::sine, Signal::noise, Signal::silence, Signal::dc, Signal::square };
    const auto chains = allChains();

    int runIndex = 0;
    for (const auto& chain : chains)
        for (Signal s : signals)
        {
            // Rotate the rates and block sizes through the configurations rather than crossing them all.
            const double rate = rates[runIndex % 3];
            const int block = blocks[(runIndex / 3) % 5];
            ++runIndex;

            auto p = makeChain (chain, rate, block);
            Generator g { s, rate };
            const auto out = run (*p, g, block, 0.12);
            const auto what = describe (chain, s, rate, block);

            const size_t settled = (size_t) (0.03 * rate) * 2; // 30 ms after the onset
            float peakAfter = 0.0f;
            for (size_t i = 0; i < out.size(); ++i)
            {
                ASSERT_TRUE (std::isfinite (out[i])) << what << " sample " << i / 2;
                if (i >= settled)
                    peakAfter = std::max (peakAfter, std::abs (out[i]));
            }
            double worstRms = 0.0;
            const size_t window = (size_t) (0.01 * rate) * 2;
            for (size_t start = settled; start + window <= out.size(); start += window)
            {
                double sum = 0.0;
                for (size_t i = start; i < start + window; ++i)
                    sum += (double) out[i] * out[i];
                worstRms = std::max (worstRms, std::sqrt (sum / (double) window));
            }
            // The limiter holds the level at its 1.0 ceiling; having no look-ahead, it lets single
            // transients through above it (noise, square edges), but never far. A level still
            // settling (full-scale DC into the Tube drive's band split) rises through the
            // ceiling by the lag of its 50 ms recovery: 1.00005 after 35 ms.
            EXPECT_LE (worstRms, 1.0001) << what;
            EXPECT_LE (peakAfter, 2.0f) << what;
            if (s == Signal::dc)
            {
                EXPECT_LE (peakAfter, 1.001f) << what;
            }
            if (s == Signal::sine)
            {
                EXPECT_LE (peakAfter, 1.3f) << what;
            }
        }
}

TEST (WholeChain, SilenceAfterAResetStaysNearSilence)
{
    for (const auto& chain : allChains())
    {
        auto p = makeChain (chain, 48000.0, 256);
        set (*p, "hiss", 0.0f);
        Generator loud { Signal::noise, 48000.0 };
        run (*p, loud, 256, 0.05);
        p->engineResetRequested = true;
        Generator quiet { Signal::silence, 48000.0 };
        const auto out = run (*p, quiet, 256, 0.1);
        // The old sound fades out first; the reset comes where it has reached silence.
        const size_t fadeEnd = 2 * (size_t) (ResetFade::kFadeSeconds * 48000.0 + 0.5);
        float peak = 0.0f;
        for (size_t i = fadeEnd; i < out.size(); ++i)
            peak = std::max (peak, std::abs (out[i]));
        EXPECT_LT (peak, 2.0e-3f) << describe (chain, Signal::silence, 48000.0, 256);
    }
}

TEST (WholeChain, OrderChangeFadesThroughSilenceWithoutAClick)
{
    for (int from = 0; from < 6; ++from)
    {
        const int to = (from + 3) % 6;
        const Chain chain { from, from % 2 == 1, 2, 0.7f, 0.3f };
        auto p = makeChain (chain, 48000.0, 64);
        set (*p, "hiss", 0.0f);
        Generator g { Signal::sine, 48000.0 };
        run (*p, g, 64, 0.1);

        set (*p, "char_order", (float) to);
        const auto out = run (*p, g, 64, 0.1);

        // Silence falls within 25 ms (plus the chunk that was running) and the order then switches.
        int firstSilent = -1;
        for (size_t i = 0; i + 1 < out.size(); i += 2)
            if (out[i] == 0.0f && out[i + 1] == 0.0f)
            {
                firstSilent = (int) (i / 2);
                break;
            }
        ASSERT_GE (firstSilent, 0) << "order " << from << " -> " << to;
        EXPECT_LE (firstSilent, 1200 + 64) << "order " << from << " -> " << to;
        EXPECT_EQ (p->engine.orderInUse, to);

        // No click: during the fade the output never steps more than a steady sine does.
        float largestStep = 0.0f;
        for (size_t i = 2; i < out.size(); i += 2)
            largestStep = std::max (largestStep, std::abs (out[i] - out[i - 2]));
        EXPECT_LT (largestStep, 0.2f) << "order " << from << " -> " << to;
    }
}
