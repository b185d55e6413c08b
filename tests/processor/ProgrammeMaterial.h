#pragma once

#include "SoundAtTheEdges.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Music-like material made in the test, played through any juce::AudioProcessor (the processor
// itself, or the built plug-in as a host loads it) in blocks of a given size, with parameter moves
// at given times. Levels are peak levels in dBFS; every source is deterministic.
namespace programme
{
constexpr double kTwoPi = 6.283185307179586;

inline double gainOfDb (double db) { return std::pow (10.0, db / 20.0); }

struct Noise // xorshift32, uniform in -1..1
{
    uint32_t state;
    double next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (double) state / 2147483648.0 - 1.0;
    }
};

// A stereo source: writes the sample at index i (counted from the source's own start).
using Source = std::function<void (int64_t i, double& left, double& right)>;

// A 110 Hz tone with six partials and a 1.25 kHz part swelling at 3 Hz, peak 1; the right
// channel's partials start at other phases.
inline Source tone (double rate)
{
    auto unscaled = [rate] (int64_t i, double& left, double& right)
    {
        const double t = (double) i / rate;
        double l = 0.0, r = 0.0;
        for (int k = 1; k <= 6; ++k)
        {
            l += std::sin (kTwoPi * 110.0 * k * t) / k;
            r += std::sin (kTwoPi * 110.0 * k * t + 0.7 * k) / k;
        }
        const double swell = 0.35 * (1.0 + 0.5 * std::sin (kTwoPi * 3.0 * t));
        l += swell * std::sin (kTwoPi * 1250.0 * t);
        r += swell * std::sin (kTwoPi * 1250.0 * t + 1.1);
        left = l;
        right = r;
    };
    double peak = 0.0; // over a whole swell
    for (int64_t i = 0; i < (int64_t) (rate / 3.0); ++i)
    {
        double l, r;
        unscaled (i, l, r);
        peak = std::max ({ peak, std::abs (l), std::abs (r) });
    }
    return [unscaled, scale = 1.0 / peak] (int64_t i, double& left, double& right)
    {
        unscaled (i, left, right);
        left *= scale;
        right *= scale;
    };
}

// 220 and 330 Hz with white noise on each channel, a tenth of their peak.
inline Source noisyTone (double rate)
{
    return [rate, noise = Noise{ 777u }] (int64_t i, double& left, double& right) mutable
    {
        const double t = (double) i / rate;
        const double s = 0.5 * std::sin (kTwoPi * 220.0 * t) + 0.4 * std::sin (kTwoPi * 330.0 * t);
        left = s + 0.1 * noise.next();
        right = s + 0.1 * noise.next();
    };
}

// A hit: a noise burst of full scale decaying over 8 ms, over the tone at -30 dB.
inline Source hit (double rate)
{
    return [rate, burst = Noise{ 12345u }, under = tone (rate)] (int64_t i, double& left, double& right) mutable
    {
        under (i, left, right);
        const double decay = std::exp (-(double) i / (0.008 * rate));
        left = 0.0316 * left + decay * burst.next();
        right = 0.0316 * right + decay * burst.next();
    };
}

// A 1 kHz sine of peak 1 on both channels.
inline Source sine (double rate, double hz = 1000.0)
{
    return [rate, hz] (int64_t i, double& left, double& right) { left = right = std::sin (kTwoPi * hz * (double) i / rate); };
}

// Speech-like bursts: syllables of 90-260 ms voiced at 110-190 Hz through two formants, 20-90 ms
// apart, in phrases of 3-7 syllables with 250-700 ms of digital silence between them. Peak about 1.
class SpeechLike
{
public:
    SpeechLike (double sampleRate, uint32_t seed)
        : rate (sampleRate)
        , random{ seed }
    {
        plan();
    }

    void operator() (int64_t i, double& left, double& right)
    {
        while (i >= syllableEnd)
            plan();
        double y = 0.0;
        if (i >= syllableStart)
        {
            const double position = (double) (i - syllableStart) / (double) (syllableEnd - syllableStart);
            const double shape = std::sin (juce::MathConstants<double>::pi * position);
            phase += pitch / rate;
            double excitation = 0.0;
            if (phase >= 1.0)
            {
                phase -= 1.0;
                excitation = 1.0;
            }
            excitation += 0.05 * random.next(); // breath
            y = shape * (formant[0].process (excitation) + 0.6 * formant[1].process (excitation));
        }
        left = right = y * scale;
    }

private:
    struct Resonator
    {
        double a1 = 0.0, a2 = 0.0, g = 0.0, y1 = 0.0, y2 = 0.0;
        void set (double hz, double bandwidth, double sampleRate)
        {
            const double radius = std::exp (-juce::MathConstants<double>::pi * bandwidth / sampleRate);
            a1 = 2.0 * radius * std::cos (kTwoPi * hz / sampleRate);
            a2 = -radius * radius;
            g = 1.0 - radius;
        }
        double process (double x)
        {
            const double y = g * x + a1 * y1 + a2 * y2;
            y2 = y1;
            y1 = y;
            return y;
        }
    };

    double rate;
    Noise random;
    int64_t syllableStart = 0, syllableEnd = 0;
    int syllablesLeft = 0;
    double pitch = 150.0, phase = 0.0, scale = 1.0;
    Resonator formant[2];

    double uniform (double low, double high) { return low + (high - low) * 0.5 * (random.next() + 1.0); }

    void plan()
    {
        const bool newPhrase = syllablesLeft <= 0;
        if (newPhrase)
            syllablesLeft = (int) uniform (3.0, 7.99);
        --syllablesLeft;
        const double gap = newPhrase ? uniform (0.25, 0.7) : uniform (0.02, 0.09);
        syllableStart = syllableEnd + (int64_t) (gap * rate);
        syllableEnd = syllableStart + (int64_t) (uniform (0.09, 0.26) * rate);
        pitch = uniform (110.0, 190.0);
        formant[0].set (uniform (350.0, 850.0), 90.0, rate);
        formant[1].set (uniform (1000.0, 2400.0), 140.0, rate);
        // The formants' gain at their peaks, so that a syllable peaks near 1 whatever its vowel.
        scale = 1.0 / (pitch / rate) * 0.0009 * uniform (0.5, 1.0);
    }
};

// Plucked strings (Karplus-Strong): a note every 350-700 ms at one of five pitches, each ringing
// out over about a second, on both channels. Peak about 1.
class Plucks
{
public:
    Plucks (double sampleRate, uint32_t seed)
        : rate (sampleRate)
        , random{ seed }
    {
    }

    void operator() (int64_t i, double& left, double& right)
    {
        if (i >= nextNote)
            pluck (i);
        double sum = 0.0;
        for (auto& s : strings)
            sum += s.next();
        left = right = sum;
    }

private:
    struct String
    {
        std::vector<double> line;
        size_t position = 0;
        double decay = 0.996;
        double next()
        {
            if (line.empty())
                return 0.0;
            const size_t following = position + 1 < line.size() ? position + 1 : 0;
            const double out = line[position];
            line[position] = decay * 0.5 * (line[position] + line[following]);
            position = following;
            return out;
        }
    };

    double rate;
    Noise random;
    int64_t nextNote = 0;
    String strings[3];
    int nextString = 0;

    void pluck (int64_t i)
    {
        static constexpr double kPitches[] = { 196.0, 246.9, 293.7, 392.0, 440.0 };
        const double hz = kPitches[(size_t) ((random.next() + 1.0) * 2.49)];
        auto& s = strings[nextString];
        nextString = (nextString + 1) % 3;
        s.line.assign ((size_t) std::max (2.0, std::round (rate / hz)), 0.0);
        for (auto& v : s.line)
            v = 0.8 * random.next();
        s.position = 0;
        // About one second to -60 dB whatever the rate.
        s.decay = std::pow (0.001, 1.0 / (1.0 * hz));
        nextNote = i + (int64_t) ((0.35 + 0.175 * (random.next() + 1.0)) * rate);
    }
};

// One piece of a programme: `seconds` of `source` at `levelDb` (peak), with a white noise floor
// of `floorRmsDb` under it (none at -400).
struct Piece
{
    double seconds;
    Source source; // empty: silence
    double levelDb = 0.0;
    double floorRmsDb = -400.0;
};

// A parameter move at a time in seconds, as a normalised value by the parameter's name.
struct Move
{
    double atSeconds;
    juce::String name;
    float value;
};

using edges::setByName; // by the name the host lists, as a normalised value

// What went in and what came out, left and right.
struct Take
{
    double rate = 48000.0;
    std::vector<float> inLeft, inRight, outLeft, outRight;

    size_t at (double seconds) const { return (size_t) std::llround (seconds * rate); }
};

// Plays the pieces one after the other through `processor` (prepared here at `rate` in blocks of
// `block`), moving parameters at the start of the block that holds their time. `settings` are set
// before prepare.
inline Take play (juce::AudioProcessor& processor, double rate, int block, const std::vector<Piece>& pieces,
                  const std::vector<Move>& settings, std::vector<Move> moves = {})
{
    // Released first: JUCE's VST3 hosting skips a prepare whose rate and block size it has already
    // been told, and a hosted plug-in prepared for other blocks must be prepared for these.
    processor.releaseResources();
    processor.setPlayConfigDetails (2, 2, rate, block);
    processor.prepareToPlay (rate, block);
    for (const auto& s : settings)
        setByName (processor, s.name, s.value);
    // A block of silence hands the settings over (a hosted plug-in receives them in it), then the
    // host prepares again, so the engine starts from them.
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    buffer.clear();
    processor.processBlock (buffer, midi);
    processor.releaseResources();
    processor.prepareToPlay (rate, block);

    Take take;
    take.rate = rate;
    std::sort (moves.begin(), moves.end(), [] (const Move& a, const Move& b) { return a.atSeconds < b.atSeconds; });
    size_t nextMove = 0;
    Noise floorNoise{ 0x2545f491u };

    // Every piece's samples, first into the input.
    for (const auto& piece : pieces)
    {
        // A copy: sources keep state (phases, generators), and every take starts them afresh.
        Source source = piece.source;
        const auto length = (int64_t) std::llround (piece.seconds * rate);
        const double gain = gainOfDb (piece.levelDb);
        const double floorAmplitude = piece.floorRmsDb <= -400.0 ? 0.0 : std::sqrt (3.0) * gainOfDb (piece.floorRmsDb);
        for (int64_t i = 0; i < length; ++i)
        {
            double l = 0.0, r = 0.0;
            if (source)
                source (i, l, r);
            take.inLeft.push_back ((float) (gain * l + floorAmplitude * floorNoise.next()));
            take.inRight.push_back ((float) (gain * r + floorAmplitude * floorNoise.next()));
        }
    }

    const size_t total = take.inLeft.size();
    take.outLeft.resize (total);
    take.outRight.resize (total);
    for (size_t done = 0; done < total; done += (size_t) block)
    {
        while (nextMove < moves.size() && take.at (moves[nextMove].atSeconds) < done + (size_t) block)
        {
            setByName (processor, moves[nextMove].name, moves[nextMove].value);
            ++nextMove;
        }
        const int n = (int) std::min<size_t> ((size_t) block, total - done);
        buffer.setSize (2, n, false, false, true);
        for (int i = 0; i < n; ++i)
        {
            buffer.setSample (0, i, take.inLeft[done + (size_t) i]);
            buffer.setSample (1, i, take.inRight[done + (size_t) i]);
        }
        processor.processBlock (buffer, midi);
        for (int i = 0; i < n; ++i)
        {
            take.outLeft[done + (size_t) i] = buffer.getSample (0, i);
            take.outRight[done + (size_t) i] = buffer.getSample (1, i);
        }
    }
    return take;
}

// Mean square of both channels over [from, to).
inline double meanSquare (const std::vector<float>& left, const std::vector<float>& right, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += 0.5 * ((double) left[i] * left[i] + (double) right[i] * right[i]);
    return sum / (double) std::max<size_t> (1, to - from);
}

inline double dbOfMeanSquare (double ms) { return 10.0 * std::log10 (std::max (ms, 1e-30)); }

inline double outputDb (const Take& t, size_t from, size_t to) { return dbOfMeanSquare (meanSquare (t.outLeft, t.outRight, from, to)); }
inline double inputDb (const Take& t, size_t from, size_t to) { return dbOfMeanSquare (meanSquare (t.inLeft, t.inRight, from, to)); }

// The output's 10 ms windows (hopping by 10 ms) in [from, to), in dB.
inline std::vector<double> windowsDb (const Take& t, size_t from, size_t to, double seconds = 0.01)
{
    const auto window = (size_t) std::llround (seconds * t.rate);
    std::vector<double> levels;
    for (size_t i = from; i + window <= to; i += window)
        levels.push_back (outputDb (t, i, i + window));
    return levels;
}

// The loudest 10 ms window of the output in [from, to), sliding by one sample, in dB.
inline double loudestWindowDb (const Take& t, size_t from, size_t to)
{
    return edges::loudestWindowDb (t.outLeft, t.outRight, from, to, t.rate);
}

// The largest step from one output sample to the next in [from, to).
inline float largestStep (const Take& t, size_t from, size_t to)
{
    return edges::largestStep (t.outLeft, t.outRight, from, to);
}

// Output minus input over 50 ms windows in [from, to) whose input is above -50 dBFS: the median.
inline double medianGainDb (const Take& t, size_t from, size_t to)
{
    const auto window = (size_t) std::llround (0.05 * t.rate);
    std::vector<double> gains;
    for (size_t i = from; i + window <= to; i += window)
    {
        const double in = inputDb (t, i, i + window);
        if (in > -50.0)
            gains.push_back (outputDb (t, i, i + window) - in);
    }
    if (gains.empty())
        return 0.0;
    std::nth_element (gains.begin(), gains.begin() + (long) gains.size() / 2, gains.end());
    return gains[gains.size() / 2];
}

//==============================================================================
// The table: what a listener would notice of the level match and the wow on this material.
enum class Kind
{
    nimbraToZero,     // after a loud passage Nimbra goes to 0 in a quieter one: as if it had been 0 all along
    drop,             // a quieter passage after a loud one: as loud as the same passage alone
    phraseAfterPause, // the tone again after a pause: no burst
    hitInQuietMusic,  // a loud hit in quiet music: nothing moves before it
    speech,           // speech-like bursts with pauses: matched the same in every block size
    plucks,           // plucked notes: the same
    wowRandomMoves,   // Wow Rnd moved across its range: no click
    nimbraLeavesZero, // Nimbra leaves 0 in chunks of a few samples: no click
};

struct Row
{
    Kind kind;
    double rate;
    int block;
    double a = 0.0, b = 0.0; // drop: loud level and drop in dB; phrase: the pause's floor (dB RMS,
                             // -400 silence); nimbraLeavesZero: 1 for the noisy tone, 0 for a sine

    std::string name() const
    {
        static const char* const kNames[] = { "Nimbra to 0 after a loud passage", "drop", "phrase after a pause",
                                              "hit in quiet music", "speech-like bursts", "plucked notes",
                                              "Wow Rnd moved", "Nimbra leaves 0" };
        std::string n = kNames[(int) kind];
        if (kind == Kind::drop)
            n += " of " + std::to_string ((int) b) + " dB from " + std::to_string ((int) a) + " dBFS";
        if (kind == Kind::phraseAfterPause)
            n += a <= -400.0 ? " of silence" : " with a floor at " + std::to_string ((int) a) + " dBFS";
        if (kind == Kind::nimbraLeavesZero)
            n += a > 0.0 ? " (noisy tone)" : " (sine)";
        return n + ", " + std::to_string ((int) rate) + " Hz, blocks of " + std::to_string (block);
    }
};

// Every row at the rates and block sizes hosts use; NIMBRA_PROGRAMME_ALL=1 asks a test for all of
// them (and a line per row) in place of its selection.
inline bool allRowsAsked() { return std::getenv ("NIMBRA_PROGRAMME_ALL") != nullptr; }

template <typename Keep>
std::vector<Row> rowsWhere (Keep&& keep)
{
    std::vector<Row> rows;
    auto add = [&rows, &keep] (Row r)
    {
        if (allRowsAsked() || keep (r))
            rows.push_back (r);
    };
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int block : { 1, 64, 512, 4096 })
        {
            add ({ Kind::nimbraToZero, rate, block });
            for (double loud : { -6.0, 0.0, 6.0 })
                for (double drop : { 10.0, 25.0, 40.0, 55.0 }) // 55: to -61, -55 (below the pause gate) and -49 dBFS
                    add ({ Kind::drop, rate, block, loud, drop });
            for (double floorDb : { -400.0, -60.0, -80.0 })
                add ({ Kind::phraseAfterPause, rate, block, floorDb });
            for (Kind k : { Kind::hitInQuietMusic, Kind::speech, Kind::plucks, Kind::wowRandomMoves })
                add ({ k, rate, block });
        }
    for (double rate : { 48000.0, 96000.0, 192000.0 })
        for (int block : { 1, 2, 3, 5, 8 })
            for (double noisy : { 0.0, 1.0 })
                add ({ Kind::nimbraLeavesZero, rate, block, noisy });
    return rows;
}

// What a row measures and its limit, for the failure message and the printed line.
struct Outcome
{
    double worst = 0.0, limit = 0.0;
    std::string what;
};

// The output's levels in consecutive windows of `seconds` over [from, to) of one take against
// [refFrom, ...) of another: the largest difference in dB.
inline double largestLevelDifference (const Take& t, size_t from, size_t to, const Take& reference, size_t refFrom,
                                      double seconds)
{
    const auto a = windowsDb (t, from, to, seconds);
    const auto b = windowsDb (reference, refFrom, refFrom + (to - from), seconds);
    double worst = 0.0;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        worst = std::max (worst, std::abs (a[i] - b[i]));
    return worst;
}

// Plays the row through fresh processors from `make` (a callable returning a pointer-like owner
// of a juce::AudioProcessor) and measures it.
template <typename Make>
Outcome measure (const Row& row, Make&& make)
{
    const double rate = row.rate;
    const int block = row.block;
    Outcome o;
    switch (row.kind)
    {
        case Kind::nimbraToZero:
        {
            const std::vector<Piece> pieces = { { 2.0, tone (rate), 0.0 }, { 2.0, tone (rate), -30.0 } };
            auto moved = make();
            auto zero = make();
            const auto t = play (*moved, rate, block, pieces, {}, { { 2.5, "Nimbra", 0.0f } });
            const auto r = play (*zero, rate, block, pieces, { { 0.0, "Nimbra", 0.0f } });
            // From 200 ms after the 5 ms ramp to 0 ends, in 50 ms windows.
            const auto from = t.at (2.705), to = t.at (4.0);
            o = { largestLevelDifference (t, from, to, r, from, 0.05), 0.3, "largest difference from Nimbra at 0 throughout (dB)" };
            break;
        }
        case Kind::drop:
        {
            // Each second of the quieter passage from 1 s after the drop, against the same second of
            // the passage alone. Seconds, not shorter windows: the heat's bias wanders at random and
            // moves shorter windows of a quiet passage by up to a decibel whatever came before.
            auto after = make();
            auto alone = make();
            const auto t = play (*after, rate, block, { { 2.5, tone (rate), row.a }, { 3.0, tone (rate), row.a - row.b } }, {});
            const auto r = play (*alone, rate, block, { { 3.0, tone (rate), row.a - row.b } }, {});
            o = { largestLevelDifference (t, t.at (3.5), t.at (5.5), r, r.at (1.0), 1.0), 1.0,
                  "largest difference from the passage alone (dB)" };
            break;
        }
        case Kind::phraseAfterPause:
        {
            auto p = make();
            const auto t = play (*p, rate, block,
                                 { { 1.5, tone (rate), -6.0 }, { 2.0, {}, 0.0, row.a }, { 1.3, tone (rate), -6.0, row.a } }, {});
            const double onset = loudestWindowDb (t, t.at (3.5), t.at (3.8));
            const double settled = loudestWindowDb (t, t.at (4.3), t.at (4.8));
            o = { onset - settled, 3.0, "loudest 10 ms of the phrase's first 300 ms over its settled level (dB)" };
            break;
        }
        case Kind::hitInQuietMusic:
        {
            // The 50 ms before the hit against the same music without it, window by window.
            auto with = make();
            auto without = make();
            const auto t = play (*with, rate, block, { { 2.0, tone (rate), -30.0 }, { 0.03, hit (rate), 0.0 }, { 0.5, tone (rate), -30.0 } }, {});
            const auto r = play (*without, rate, block, { { 2.53, tone (rate), -30.0 } }, {});
            const auto at = t.at (2.0), before = at - t.at (0.05);
            const double stepRatio = largestStep (t, before, at) / largestStep (r, before, at);
            EXPECT_LE (stepRatio, 1.5) << row.name() << ": largest step in the 50 ms before the hit over the same without it";
            o = { largestLevelDifference (t, before, at, r, before, 0.01), 0.5,
                  "largest difference of the 10 ms windows before the hit from the music without it (dB)" };
            break;
        }
        case Kind::speech:
        case Kind::plucks:
        {
            // The same material in blocks of 64, the step at which the level match takes its
            // targets in longer blocks: the median of output minus input as the reference.
            auto makeSource = [&row, rate]
            { return row.kind == Kind::speech ? Source (SpeechLike (rate, 99u)) : Source (Plucks (rate, 7u)); };
            auto p = make();
            auto r = make();
            const auto t = play (*p, rate, block, { { 8.0, makeSource(), -6.0 } }, {});
            const auto ref = play (*r, rate, 64, { { 8.0, makeSource(), -6.0 } }, {});
            o = { std::abs (medianGainDb (t, t.at (1.0), t.at (8.0)) - medianGainDb (ref, ref.at (1.0), ref.at (8.0))), 0.5,
                  "median output minus input, difference from blocks of 64 (dB)" };
            break;
        }
        case Kind::wowRandomMoves:
        {
            const std::vector<Piece> pieces = { { 2.5, tone (rate), -6.0 } };
            auto moved = make();
            auto held = make();
            const auto t = play (*moved, rate, block, pieces, { { 0.0, "Wow Rnd", 0.0f } },
                                 { { 0.8, "Wow Rnd", 1.0f }, { 1.4, "Wow Rnd", 0.3f }, { 1.9, "Wow Rnd", 1.0f } });
            const auto r = play (*held, rate, block, pieces, { { 0.0, "Wow Rnd", 1.0f } });
            o = { largestStep (t, t.at (0.7), t.at (2.5)) / largestStep (r, r.at (0.7), r.at (2.5)), 1.5,
                  "largest step over the one with Wow Rnd held" };
            break;
        }
        case Kind::nimbraLeavesZero:
        {
            auto p = make();
            const auto t = play (*p, rate, block, { { 1.8, row.a > 0.0 ? noisyTone (rate) : sine (rate), -15.0 } },
                                 { { 0.0, "Nimbra", 0.0f } }, { { 0.6, "Nimbra", 0.701f } });
            const auto at = t.at (0.6);
            // The signal's own steps: before, the input itself (its noise is steeper than the
            // effect's output), and settled after.
            const float own = std::max (largestStep (t, at - t.at (0.2), at), largestStep (t, at + t.at (0.8), at + t.at (1.2)));
            o = { largestStep (t, at, at + t.at (0.03)) / own, 1.5, "largest step of the first 30 ms over the signal's own" };
            break;
        }
    }
    return o;
}

inline void expectWithinLimit (const Row& row, const Outcome& o)
{
    EXPECT_LE (o.worst, o.limit) << row.name() << ": " << o.what << " " << o.worst;
    if (allRowsAsked())
        std::printf ("%-70s %8.3f (limit %.1f)\n", row.name().c_str(), o.worst, o.limit);
}
} // namespace programme
