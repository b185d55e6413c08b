#include "dsp/TapeTransport.h"

#include "dsp/CpuPath.h"
#include "dsp/FastTanh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kEmphasisHz = 3180.0;
constexpr double kNegativeSoftness = 1.15; // the negative half limits at -1/1.15
constexpr double kEmphasisDepth = 1.8;
} // namespace

TapeTransport::TapeTransport() { emphasisCoeff = std::exp (-kTwoPi * kEmphasisHz / sampleRate); }

void TapeTransport::prepare (double newSampleRate, int /*maxBlock*/)
{
    sampleRate = newSampleRate;
    emphasisCoeff = std::exp (-kTwoPi * kEmphasisHz / sampleRate);
    // The rate may have changed: the next call recomputes every coefficient.
    toneCoeffTone = hissCoeffTone = std::numeric_limits<double>::quiet_NaN();
    reset();
}

void TapeTransport::reset()
{
    emphasisState = deEmphasisState = toneState = 0.0;
    hiss1 = hiss2 = hiss3 = hissEnvelope = 0.0;
    generator.state = kGeneratorSeed;
}

bool TapeTransport::hissRuns() const noexcept { return hissEnabled && hissWeight >= 0.000001 && hissLevel >= 0.000001; }

void TapeTransport::updateCoefficients() noexcept
{
    // Every libm call happens here, at most once per call and only when the setting it depends
    // on has moved since the call that computed it; the per-sample loop runs none.
    if (!(tone == toneCoeffTone))
    {
        toneCoeff = std::exp (-kTwoPi * std::max (2000.0, 10000.0 * tone + 8000.0) / sampleRate);
        toneCoeffTone = tone;
    }

    if (hissRuns())
    {
        if (!(tone == hissCoeffTone))
        {
            hissA1 = std::exp (-kTwoPi * 1000.0 / sampleRate);
            hissA2 = std::exp (-kTwoPi * 100.0 / sampleRate);
            hissA3 = std::exp (-kTwoPi * (6000.0 * tone + 12000.0) / sampleRate);
            hissCoeffTone = tone;
        }
        if (!(hissWeight == hissGainWeight))
        {
            hissGain = std::pow (10.0, (26.0 * hissWeight - 66.0) / 20.0);
            hissGainWeight = hissWeight;
        }
    }

    // Keeps the small-signal gain at `drive` while the shaper's ceiling grows with it.
    if (!(drive == normaliserDrive))
    {
        normaliser = std::max (1.0, 3.0 * std::tanh (drive / 3.0));
        normaliserDrive = drive;
    }
}

void TapeTransport::process (double* samples, int n) noexcept
{
    if (samples == nullptr || n < 1)
        return;

    // One channel runs in the first lane of the stereo pass, beside a copy of itself whose result
    // is dropped: alone it goes through exactly the operations it goes through in a pair,
    // whichever products and sums the compiler fuses on either instruction set.
    updateCoefficients();
    constexpr int kPiece = 32;
    double dropped[kPiece];
    for (int start = 0; start < n; start += kPiece)
    {
        const int m = std::min (kPiece, n - start);
        std::copy (samples + start, samples + start + m, dropped);
        TapeTransport twin = *this;
        TapeTransport* pair[] = { this, &twin };
        double* pieces[] = { samples + start, dropped };
        nimbravesk::cpuPath::run ([&pair, &pieces, m] { run<nimbravesk::Lanes> (pair, pieces, m); });
    }
}

void TapeTransport::processPair (TapeTransport& left, TapeTransport& right, double* leftSamples, double* rightSamples,
                                 int n) noexcept
{
    const bool inStep = left.drive == right.drive && left.tone == right.tone && left.emphasis == right.emphasis
                        && left.hissWeight == right.hissWeight && left.hissLevel == right.hissLevel
                        && left.hissEnabled == right.hissEnabled;
    if (!inStep || leftSamples == nullptr || rightSamples == nullptr)
    {
        left.process (leftSamples, n);
        right.process (rightSamples, n);
        return;
    }
    if (n < 1)
        return;

    left.updateCoefficients();
    right.updateCoefficients();
    TapeTransport* pair[] = { &left, &right };
    double* samples[] = { leftSamples, rightSamples };
    nimbravesk::cpuPath::run ([&pair, &samples, n] { run<nimbravesk::Lanes> (pair, samples, n); });
}

template <typename V>
[[gnu::always_inline]] inline void TapeTransport::run (TapeTransport* const* transports, double* const* samples, int n) noexcept
{
    namespace lanes = nimbravesk::lanes;
    using nimbravesk::fastTanh;

    // Every lane's transport has the same settings; coefficients, states and generators are
    // each transport's own.
    const TapeTransport& first = *transports[0];
    const bool hissOn = first.hissRuns();
    const double drive = first.drive, emphasis = first.emphasis, weight = first.hissWeight, level = first.hissLevel;

    const auto gather = [transports] (double TapeTransport::*member)
    { return lanes::perLane<V> ([transports, member] (int lane) { return transports[lane]->*member; }); };
    const auto scatter = [transports] (double TapeTransport::*member, V value)
    {
        lanes::forEachLane<V> ([transports, member, value] (int lane)
                               { transports[lane]->*member = lanes::get (value, lane); });
    };

    const V outScale = 3.0 * drive / gather (&TapeTransport::normaliser);
    const V m1 = gather (&TapeTransport::emphasisCoeff);
    const V toneC = gather (&TapeTransport::toneCoeff);
    const V a1 = gather (&TapeTransport::hissA1), a2 = gather (&TapeTransport::hissA2),
            a3 = gather (&TapeTransport::hissA3);
    const V gain = gather (&TapeTransport::hissGain);

    // The states live in locals for the call: the sample pointers could alias the members,
    // which would force a reload and store of every state on every sample.
    V emphasisS = gather (&TapeTransport::emphasisState), deEmphasisS = gather (&TapeTransport::deEmphasisState);
    V toneS = gather (&TapeTransport::toneState);
    V h1 = gather (&TapeTransport::hiss1), h2 = gather (&TapeTransport::hiss2), h3 = gather (&TapeTransport::hiss3);
    V envelope = gather (&TapeTransport::hissEnvelope);
    nimbravesk::Xorshift32 noiseSource[lanes::kCount<V>];
    lanes::forEachLane<V> ([&noiseSource, transports] (int lane) { noiseSource[lane] = transports[lane]->generator; });
    const auto draw = [&noiseSource]
    { return lanes::perLane<V> ([&noiseSource] (int lane) { return noiseSource[lane].nextUnit(); }); };

    // Blocks of up to 32 samples: first the shaper on the whole block (each sample on its own,
    // no sample-to-sample dependency: four values at a time, the block's values side by side as
    // they lie in memory), then the filters and the hiss sample by sample. Each sample goes through
    // the same operations as in one pass.
    constexpr int kBlock = 32;
    constexpr int kLanes = lanes::kCount<V>;
    using Quad = double __attribute__ ((vector_size (32)));
    Quad scale;
    for (int j = 0; j < 4; ++j)
        scale[j] = lanes::get (outScale, j % kLanes);
    double values[kBlock * kLanes];

    for (int start = 0; start < n; start += kBlock)
    {
        const int m = std::min (kBlock, n - start);
        for (int i = 0; i < m; ++i)
            for (int lane = 0; lane < kLanes; ++lane)
                values[i * kLanes + lane] = samples[lane][start + i];
        const int count = m * kLanes;
        const int padded = (count + 3) & ~3;
        std::fill (values + count, values + padded, 0.0);
        for (int j = 0; j < padded; j += 4)
        {
            Quad x;
            std::memcpy (&x, values + j, sizeof x);
            const Quad s = x * drive / 3.0;
            // The negative half is softer and limits at -1/1.15. One tanh: its argument is
            // picked per lane; its fraction and the 1/1.15 share one division.
            const auto positive = s >= 0.0;
            Quad numerator, denominator;
            nimbravesk::fastTanhFraction (Quad (positive ? s : kNegativeSoftness * s), numerator, denominator);
            const Quad y = numerator / (positive ? denominator : kNegativeSoftness * denominator) * scale;
            std::memcpy (values + j, &y, sizeof y);
        }
        V shaped[kBlock];
        for (int i = 0; i < m; ++i)
            shaped[i] = lanes::perLane<V> ([&values, i] (int lane) { return values[i * kLanes + lane]; });

        for (int i = 0; i < m; ++i)
        {
            V r = shaped[i];

            // Record emphasis lifts the top before the tape, playback de-emphasis takes it back out.
            emphasisS = m1 * emphasisS + (1.0 - m1) * r;
            r = r + kEmphasisDepth * emphasis * (r - emphasisS);
            deEmphasisS = m1 * deEmphasisS + (1.0 - m1) * r;
            const V d = r - kEmphasisDepth * emphasis * (r - deEmphasisS);

            toneS = toneC * toneS + (1.0 - toneC) * d;
            V out = toneS;

            if (hissOn)
            {
                const V noise = 2.0 * draw() - 1.0;
                h1 = a1 * h1 + (1.0 - a1) * noise;
                const V lifted = noise + 0.5 * (noise - h1); // lift above 1 kHz
                h2 = a2 * h2 + (1.0 - a2) * lifted;
                const V band = lifted - h2; // high-pass at 100 Hz
                h3 = a3 * h3 + (1.0 - a3) * band;

                // Modulation noise rides on the signal's own slow level.
                envelope = 0.999 * envelope + 0.001 * lanes::abs (out);
                const V modulation = 2.0 * draw() - 1.0;
                out += level * (weight * 0.1 * modulation * envelope + gain * h3);
            }

            lanes::forEachLane<V> ([samples, start, i, out] (int lane)
                                   { samples[lane][start + i] = lanes::get (out, lane); });
        }
    }

    scatter (&TapeTransport::emphasisState, emphasisS);
    scatter (&TapeTransport::deEmphasisState, deEmphasisS);
    scatter (&TapeTransport::toneState, toneS);
    scatter (&TapeTransport::hiss1, h1);
    scatter (&TapeTransport::hiss2, h2);
    scatter (&TapeTransport::hiss3, h3);
    scatter (&TapeTransport::hissEnvelope, envelope);
    lanes::forEachLane<V> ([&noiseSource, transports] (int lane) { transports[lane]->generator = noiseSource[lane]; });
}
