#include "dsp/HeatChannel.h"

#include "dsp/CpuPath.h"
#include "dsp/FastTanh.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace
{
constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kActive = 0.000001;

// Soft knee on the positive side that keeps rising with slope 0.05 above the knee; the negative
// side limits at -1/1.2. One tanh per value: its argument is picked per lane. The result is a
// fraction numerator / denominator (denominator 1 or more), left for the caller to divide. For
// one channel (W = double) or several values side by side in a vector; always inlined, with the
// vectors by reference (see fastTanhVector).
template <typename W>
[[gnu::always_inline]] inline void shapeFraction (const W& z, double knee, double tanhKnee, W& numerator,
                                                  W& denominator) noexcept
{
    const auto positive = z >= 0.0;
    const W argument = positive ? z : 1.2 * z;
    W tanhNumerator, tanhDenominator;
    nimbravesk::fastTanhFraction (argument, tanhNumerator, tanhDenominator);
    const auto aboveKnee = positive & (z > knee);
    numerator = aboveKnee ? (W{} + tanhKnee) + 0.05 * (z - knee) : tanhNumerator;
    denominator = aboveKnee ? W{} + 1.0 : (positive ? tanhDenominator : 1.2 * tanhDenominator);
}

// The saturation's shaping of one sample, which needs nothing from the samples around it: the
// mean of the shaped sample and the shaped half step softens the curve's upper harmonics;
// taking the shaped bias back out keeps the bias from adding an offset. Mixes the result into x.
// The tanh values and the quotients are carried as fractions and divided once at the end: the
// same value to within a few units in the last place, with one division where there were nine.
template <typename W>
[[gnu::always_inline]] inline void shapeAndMix (W& x, const W& half, const W& shaperInput, const W& shapedBias,
                                                const W& level, const W& drive, double knee, double tanhKnee,
                                                double mix) noexcept
{
    W na, da, nb, db, nd, dd, nz, dz;
    shapeFraction (half, knee, tanhKnee, na, da);
    shapeFraction (shaperInput, knee, tanhKnee, nb, db);
    shapeFraction (shapedBias, knee, tanhKnee, nd, dd);
    nimbravesk::fastTanhFraction (level, nz, dz);

    // (a + b) / 2 - d
    const W differenceNumerator = (na * db + nb * da) * dd - 2.0 * nd * da * db;
    const W differenceDenominator = 2.0 * da * db * dd;

    // norm = level / tanh (level) where that tanh is above 0.01 (level is not negative, the
    // denominators are positive), else 1; then min (0.8 drive, norm) / drive.
    const auto normFromTanh = nz > 0.01 * dz;
    const W normNumerator = normFromTanh ? level * dz : W{} + 1.0;
    const W normDenominator = normFromTanh ? nz : W{} + 1.0;
    const W limit = 0.8 * drive;
    const auto belowLimit = normNumerator < limit * normDenominator;
    const W wet = (differenceNumerator * (belowLimit ? normNumerator : limit))
                  / (differenceDenominator * drive * (belowLimit ? normDenominator : W{} + 1.0));
    x = x * (1.0 - mix) + mix * wet;
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define NIMBRA_WIDE_SHAPING 1

// The shaping of two samples of both channels at once, in the 256-bit registers of CPUs with
// AVX (checked at prepare): the values of consecutive samples lie side by side in memory, and
// lane by lane the operations are those of the two-lane code (no fused multiply-add), so the
// result is the same. Returns how many samples it did (an even number; the caller does the
// last one of an odd count).
using Quad = double __attribute__ ((vector_size (32)));

__attribute__ ((target ("avx"))) int shapeAndMixWide (nimbravesk::Lanes* xs, const nimbravesk::Lanes* half,
                                                      const nimbravesk::Lanes* shaperInput,
                                                      const nimbravesk::Lanes* shapedBias,
                                                      const nimbravesk::Lanes* level, int m, nimbravesk::Lanes drive,
                                                      double knee, double tanhKnee, double mix) noexcept
{
    const Quad drives{ drive[0], drive[1], drive[0], drive[1] };
    int i = 0;
    for (; i + 1 < m; i += 2)
    {
        Quad x, h, s, b, l;
        __builtin_memcpy (&x, xs + i, sizeof x);
        __builtin_memcpy (&h, half + i, sizeof h);
        __builtin_memcpy (&s, shaperInput + i, sizeof s);
        __builtin_memcpy (&b, shapedBias + i, sizeof b);
        __builtin_memcpy (&l, level + i, sizeof l);
        shapeAndMix (x, h, s, b, l, drives, knee, tanhKnee, mix);
        __builtin_memcpy (xs + i, &x, sizeof x);
    }
    return i;
}
#else
#define NIMBRA_WIDE_SHAPING 0
#endif
} // namespace

const HeatChannel::Tolerances HeatChannel::kChannelTolerances[2] = {
    { -0.04584359922446311, 0.07619717428460718, 1.1322009035851806, 7942.329698940739, 0x7b142c4du },
    { -0.045005797012709084, 0.041433687414973976, 1.1474660033592954, 8583.241595653817, 0xb1c51b69u },
};

HeatChannel::HeatChannel() { setCompressionCoefficients(); }

void HeatChannel::prepare (double newSampleRate, int channel)
{
    sampleRate = newSampleRate;
    tolerances = kChannelTolerances[channel == 0 ? 0 : 1];
    generator.state = tolerances.seed;
    setCompressionCoefficients();
#if NIMBRA_WIDE_SHAPING
    __builtin_cpu_init();
    wideShaping = __builtin_cpu_supports ("avx");
#endif
    // The rate or the tolerances may have changed: the next call recomputes every coefficient.
    highCutCoeffAmount = lowPassCoeffAmount = std::numeric_limits<double>::quiet_NaN();
    dynamicCoeffHz = std::numeric_limits<double>::quiet_NaN();
    reset();
}

void HeatChannel::reset()
{
    highCutState = 0.0;
    walkPosition = walkVelocity = 0.0;
    previousShaperInput = 0.0;
    envelope = 0.0;
    lowPassed = 0.0;
    heat = 0.0;
    dynamicHighCutState = 0.0;
    lowBandState = 0.0;
    compressionGain = 1.0;
    counter = 0;
}

void HeatChannel::setCompressionCoefficients() noexcept
{
    attackCoeff = std::exp (-1.0 / (0.1 * sampleRate));
    releaseCoeff = std::exp (-1.0 / (0.5 * sampleRate));
    lowBandCoeff = std::exp (-kTwoPi * 800.0 / sampleRate);
}

bool HeatChannel::isAtRest() const noexcept
{
    return saturationAmount + biasAmount + highCutAmount + compressionAmount < kActive;
}

void HeatChannel::updateCoefficients() noexcept
{
    // Exponentials at most once per call, and only when their amount has moved since the last
    // call; the compression coefficients depend on the rate alone and come from prepare().
    const double q = saturationAmount, g = highCutAmount;
    if (g > kActive && !(g == highCutCoeffAmount))
    {
        highCutCoeff = std::exp (
            -kTwoPi * std::max (1500.0, (1.0 - 0.92 * g * g * g * g) * 20000.0 * tolerances.highCut) / sampleRate);
        highCutCoeffAmount = g;
    }
    if ((q > kActive || biasAmount > kActive) && !(q == lowPassCoeffAmount))
    {
        const double q2 = q * q;
        lowPassCoeff = std::exp (-kTwoPi * (tolerances.lowPassHz / (3.0 * q2 + 1.0)) / sampleRate);
        lowPassCoeffAmount = q;
    }
}

void HeatChannel::process (double* samples, int n) noexcept
{
    if (samples == nullptr || n < 1 || isAtRest())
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
        HeatChannel twin = *this;
        HeatChannel* pair[] = { this, &twin };
        double* pieces[] = { samples + start, dropped };
        nimbravesk::cpuPath::run ([&pair, &pieces, m] { run<nimbravesk::Lanes> (pair, pieces, m); });
    }
}

void HeatChannel::processPair (HeatChannel& left, HeatChannel& right, double* leftSamples, double* rightSamples,
                               int n) noexcept
{
    const bool inStep = left.saturationAmount == right.saturationAmount && left.biasAmount == right.biasAmount
                        && left.highCutAmount == right.highCutAmount
                        && left.compressionAmount == right.compressionAmount && left.counter == right.counter;
    if (!inStep || leftSamples == nullptr || rightSamples == nullptr)
    {
        left.process (leftSamples, n);
        right.process (rightSamples, n);
        return;
    }
    if (n < 1 || left.isAtRest())
        return;

    left.updateCoefficients();
    right.updateCoefficients();
    HeatChannel* pair[] = { &left, &right };
    double* samples[] = { leftSamples, rightSamples };
    nimbravesk::cpuPath::run ([&pair, &samples, n] { run<nimbravesk::Lanes> (pair, samples, n); });
}

template <typename V>
[[gnu::always_inline]] inline void HeatChannel::run (HeatChannel* const* channels, double* const* samples, int n) noexcept
{
    namespace lanes = nimbravesk::lanes;
    using nimbravesk::fastTanh;

    // Every lane's channel has the same amounts; only the tolerances, coefficients, states and
    // generators differ from lane to lane.
    const HeatChannel& first = *channels[0];
    const double q = first.saturationAmount, s = first.biasAmount, g = first.highCutAmount, y = first.compressionAmount;
    const bool highCutOn = g > kActive;
    const bool saturationOn = q > kActive || s > kActive;
    const bool compressionOn = y > kActive;

    const auto gather = [channels] (double HeatChannel::*member)
    { return lanes::perLane<V> ([channels, member] (int lane) { return channels[lane]->*member; }); };
    const auto scatter = [channels] (double HeatChannel::*member, V value)
    {
        lanes::forEachLane<V> ([channels, member, value] (int lane)
                               { channels[lane]->*member = lanes::get (value, lane); });
    };

    const double q2 = q * q;
    const double knee = 3.0 - 2.0 * q;
    const double tanhKnee = fastTanh (knee);
    const V drive = lanes::perLane<V> ([channels, q2] (int lane)
                                       { return (1.0 + channels[lane]->tolerances.drive) * (9.0 * q2 + 1.0); });
    const V biasTolerance = lanes::perLane<V> ([channels] (int lane) { return channels[lane]->tolerances.bias; });
    const double mix = std::min (1.0, 3.0 * q);
    const double y2 = y * y;
    const double threshold = 0.3 - 0.2 * y2;

    // The states live in locals for the call: the sample pointers could alias the members,
    // which would force a reload and store of every state on every sample.
    V hcState = gather (&HeatChannel::highCutState);
    const V hcCoeff = gather (&HeatChannel::highCutCoeff), lpCoeff = gather (&HeatChannel::lowPassCoeff);
    V position = gather (&HeatChannel::walkPosition), velocity = gather (&HeatChannel::walkVelocity);
    V previousInput = gather (&HeatChannel::previousShaperInput);
    V env = gather (&HeatChannel::envelope), lowPass = gather (&HeatChannel::lowPassed);
    V gain = gather (&HeatChannel::compressionGain), heatEnergy = gather (&HeatChannel::heat);
    V dynamicState = gather (&HeatChannel::dynamicHighCutState),
      dynamicCoeff = gather (&HeatChannel::dynamicHighCutCoeff);
    V dynamicHz = gather (&HeatChannel::dynamicHighCutHz), coeffHz = gather (&HeatChannel::dynamicCoeffHz);
    V lowBand = gather (&HeatChannel::lowBandState);
    const V attack = gather (&HeatChannel::attackCoeff), release = gather (&HeatChannel::releaseCoeff);
    const V lowBandC = gather (&HeatChannel::lowBandCoeff);
    const V rate = gather (&HeatChannel::sampleRate);
    int count = first.counter;
    nimbravesk::Xorshift32 noise[lanes::kCount<V>];
    lanes::forEachLane<V> ([&noise, channels] (int lane) { noise[lane] = channels[lane]->generator; });

    // The three sections run one after the other over blocks of up to 32 samples, each section
    // on the whole block before the next: every section still sees its own input stream in
    // order, so the result is the same as running them sample by sample, but each pass keeps
    // fewer states live and the shaping pass has no sample-to-sample dependency at all.
    constexpr int kBlock = 32;
    V xs[kBlock], shaperIn[kBlock], half[kBlock], shapedBias[kBlock], level[kBlock];

    for (int start = 0; start < n; start += kBlock)
    {
        const int m = std::min (kBlock, n - start);
        for (int i = 0; i < m; ++i)
            xs[i] = lanes::perLane<V> ([samples, start, i] (int lane) { return samples[lane][start + i]; });

        // The high cut on its own, or inside the saturation's pass below, where its chain from
        // sample to sample runs beside the others.
        if (highCutOn && !saturationOn)
            for (int i = 0; i < m; ++i)
            {
                hcState = (1.0 - hcCoeff) * xs[i] + hcCoeff * hcState;
                xs[i] = hcState;
            }

        if (saturationOn)
        {
            // The envelope, the low-pass and the bias walk, sample by sample. Each state moves by
            // one fused multiply-add from the last (the same filters, rounded differently): these
            // chains set the loop's pace.
            for (int i = 0; i < m; ++i)
            {
                if (highCutOn)
                {
                    hcState = (1.0 - hcCoeff) * xs[i] + hcCoeff * hcState;
                    xs[i] = hcState;
                }
                const V x = xs[i];
                const V magnitude = lanes::abs (x);
                const V risen = 0.995 * env + 0.005 * magnitude;
                const V fallen = 0.9995 * env + 0.0005 * magnitude;
                env = lanes::select (magnitude > env, risen, fallen);
                lowPass = lpCoeff * lowPass + (1.0 - lpCoeff) * x;

                // The bias wanders faster while the signal is loud.
                const V u = lanes::perLane<V> ([&noise] (int lane) { return noise[lane].nextUnit(); });
                velocity = 0.999 * velocity + 0.999 * ((0.7 * env + 0.3) * 0.0004 * s * (u - 0.5));
                position = 0.9997 * position + 0.9997 * velocity;
                const V bias = 0.2 * (s * biasTolerance + position);

                const V shaperInput = ((1.0 - 0.6 * q2) * x + 0.6 * q2 * lowPass + bias) * drive;
                half[i] = (previousInput + shaperInput) * 0.5;
                previousInput = shaperInput;
                shaperIn[i] = shaperInput;
                shapedBias[i] = bias * drive;
                level[i] = env * drive;
            }

            // The shaping: each sample on its own, two at a time where the CPU allows.
            int i = 0;
#if NIMBRA_WIDE_SHAPING
            if constexpr (std::is_same_v<V, nimbravesk::Lanes>)
                if (first.wideShaping)
                    i = shapeAndMixWide (xs, half, shaperIn, shapedBias, level, m, drive, knee, tanhKnee, mix);
#endif
            for (; i < m; ++i)
                shapeAndMix (xs[i], half[i], shaperIn[i], shapedBias[i], level[i], drive, knee, tanhKnee, mix);
        }

        if (compressionOn)
            for (int i = 0; i < m; ++i)
            {
                const V x = xs[i];
                const V energy = (1.0 - 0.00002) * heatEnergy + (x * x * y2 * 0.00008) * (1.0 - 0.00002);
                heatEnergy =
                    lanes::select (energy > 0.0, lanes::min (lanes::both<V> (0.8), energy), lanes::both<V> (0.0));

                const V magnitude = lanes::abs (x);
                V target = lanes::select (magnitude > threshold, 1.0 - 1.5 * y2 * (magnitude - threshold),
                                          lanes::both<V> (1.0));
                target = lanes::select (target <= 0.4, lanes::both<V> (0.4), target);

                // Both candidates, then the choice: the comparison leaves the chain.
                const V attacked = attack * gain + (1.0 - attack) * target;
                const V released = release * gain + (1.0 - release) * target;
                gain = lanes::select (gain > target, attacked, released);

                lowBand = lowBandC * lowBand + (1.0 - lowBandC) * x;

                const int taken = count--;
                if (taken < 2)
                {
                    dynamicHz = lanes::max (lanes::both<V> (4000.0), 18000.0 - 10000.0 * heatEnergy);
                    lanes::forEachLane<V> (
                        [&] (int lane)
                        {
                            const double hz = lanes::get (dynamicHz, lane);
                            if (!(hz == lanes::get (coeffHz, lane)))
                            {
                                lanes::set (dynamicCoeff, lane, std::exp (-kTwoPi * hz / lanes::get (rate, lane)));
                                lanes::set (coeffHz, lane, hz);
                            }
                        });
                    count = 32;
                }

                // The gain acts on the band below 800 Hz; the divisor makes up the lost level.
                const V low = lowBand;
                const V comp = (x - low + low * gain) / lanes::max (lanes::both<V> (0.5), 0.5 * gain + 0.5);
                dynamicState = dynamicCoeff * dynamicState + (1.0 - dynamicCoeff) * comp;
                const V blend = y2 * heatEnergy * 0.7;
                xs[i] = (1.0 - blend) * comp + blend * dynamicState;
            }

        for (int i = 0; i < m; ++i)
            lanes::forEachLane<V> ([samples, start, i, &xs] (int lane)
                                   { samples[lane][start + i] = lanes::get (xs[i], lane); });
    }

    scatter (&HeatChannel::highCutState, hcState);
    scatter (&HeatChannel::walkPosition, position);
    scatter (&HeatChannel::walkVelocity, velocity);
    scatter (&HeatChannel::previousShaperInput, previousInput);
    scatter (&HeatChannel::envelope, env);
    scatter (&HeatChannel::lowPassed, lowPass);
    scatter (&HeatChannel::compressionGain, gain);
    scatter (&HeatChannel::heat, heatEnergy);
    scatter (&HeatChannel::dynamicHighCutState, dynamicState);
    scatter (&HeatChannel::dynamicHighCutCoeff, dynamicCoeff);
    scatter (&HeatChannel::dynamicHighCutHz, dynamicHz);
    scatter (&HeatChannel::dynamicCoeffHz, coeffHz);
    scatter (&HeatChannel::lowBandState, lowBand);
    lanes::forEachLane<V> (
        [&noise, channels, count] (int lane)
        {
            channels[lane]->counter = count;
            channels[lane]->generator = noise[lane];
        });
}
