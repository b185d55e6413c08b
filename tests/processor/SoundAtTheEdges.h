#pragma once

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// The moments where the level match and the ramps start from something other than a settled
// signal, played through any juce::AudioProcessor (the processor itself, or the built plug-in as
// a host loads it): a 1 kHz sine at -15 dBFS on both channels, a noise floor under it where the
// case has one, and one event. What is measured after the event: the loudest 10 ms window of the
// first 300 ms and the largest sample step of the first 30 ms, each against the same measure over
// the settled signal (0.8 s to 1.2 s after the event).
namespace edges
{
enum class Event
{
    prepare,            // a host prepares again with the settings already live
    reset,              // a state load resets the engine while the sine plays
    nimbraTo0701,       // nimbra from 0 to its default while the sine plays
    nimbraTo1,          // nimbra from 0 to 1
    phraseAfterFloor60, // the sine again after 2 s of a noise floor at -60 dBFS
    phraseAfterFloor80,
    phraseAfterFloor100,
    phraseAfterSilence, // the sine again after 2 s of digital silence
};

constexpr Event kEvents[] = { Event::prepare,
                              Event::reset,
                              Event::nimbraTo0701,
                              Event::nimbraTo1,
                              Event::phraseAfterFloor60,
                              Event::phraseAfterFloor80,
                              Event::phraseAfterFloor100,
                              Event::phraseAfterSilence };

inline const char* eventName (Event e)
{
    switch (e)
    {
        case Event::prepare:
            return "prepare";
        case Event::reset:
            return "reset";
        case Event::nimbraTo0701:
            return "nimbra 0 -> 0.701";
        case Event::nimbraTo1:
            return "nimbra 0 -> 1";
        case Event::phraseAfterFloor60:
            return "phrase after a -60 dBFS floor";
        case Event::phraseAfterFloor80:
            return "phrase after a -80 dBFS floor";
        case Event::phraseAfterFloor100:
            return "phrase after a -100 dBFS floor";
        default:
            return "phrase after digital silence";
    }
}

// RMS of the noise floor in dBFS, or none.
inline bool floorOf (Event e, double& floorDb)
{
    floorDb = e == Event::phraseAfterFloor60 ? -60.0 : e == Event::phraseAfterFloor80 ? -80.0 : -100.0;
    return e == Event::phraseAfterFloor60 || e == Event::phraseAfterFloor80 || e == Event::phraseAfterFloor100;
}

enum class Setting
{
    defaults,
    drive1Derez05,
    // The same with Nimbra last in the chain, where nothing after it smooths how it comes in.
    drive1Derez05DriveDerezNimbra,
    drive1Derez05DerezDriveNimbra,
};

inline const char* settingName (Setting s)
{
    switch (s)
    {
        case Setting::defaults:
            return "defaults";
        case Setting::drive1Derez05:
            return "drive 1, derez 0.5";
        case Setting::drive1Derez05DriveDerezNimbra:
            return "drive 1, derez 0.5, Drive Derez Nimbra";
        default:
            return "drive 1, derez 0.5, Derez Drive Nimbra";
    }
}

struct Case
{
    Event event;
    double rate;
    int block;
    Setting setting;

    std::string name() const
    {
        return std::string (eventName (event)) + ", " + settingName (setting) + ", " + std::to_string ((int) rate)
               + " Hz, blocks of " + std::to_string (block);
    }
};

struct Result
{
    double onsetLoudestDb = 0.0;   // loudest 10 ms window of the first 300 ms
    double settledLoudestDb = 0.0; // loudest 10 ms window of the settled signal
    float onsetLargestStep = 0.0f; // largest sample step of the first 30 ms
    float settledLargestStep = 0.0f;
};

// Sets a parameter by its name as the host lists it, as a normalised value.
inline void setByName (juce::AudioProcessor& processor, const juce::String& name, float value)
{
    for (auto* p : processor.getParameters())
        if (p->getName (100) == name)
        {
            p->setValueNotifyingHost (value);
            return;
        }
    ADD_FAILURE() << "no parameter named " << name;
}

class Player
{
public:
    Player (juce::AudioProcessor& p, const Case& c)
        : processor (p)
        , rate (c.rate)
        , block (c.block)
        , buffer (2, c.block)
    {
    }

    // Runs `seconds` of the signal; appends the output (left and right) when `keep`.
    void play (double seconds, bool keep)
    {
        const auto total = (int64_t) std::llround (seconds * rate);
        for (int64_t done = 0; done < total; done += block)
        {
            const int n = (int) std::min<int64_t> (block, total - done);
            buffer.setSize (2, n, false, false, true);
            for (int i = 0; i < n; ++i)
            {
                const double s = nextSample();
                buffer.setSample (0, i, (float) (s + nextNoise()));
                buffer.setSample (1, i, (float) (s + nextNoise()));
            }
            processor.processBlock (buffer, midi);
            for (int i = 0; i < n && keep; ++i)
            {
                left.push_back (buffer.getSample (0, i));
                right.push_back (buffer.getSample (1, i));
            }
        }
    }

    // The sine starts (again) from phase 0, so that its own first sample makes no step.
    void startSine() { sinePhase = 0, sineOn = true; }
    void stopSine() { sineOn = false; }
    void setFloor (double rmsDb)
    {
        noiseAmplitude = rmsDb <= -400.0 ? 0.0 : std::sqrt (3.0) * std::pow (10.0, rmsDb / 20.0);
    }

    std::vector<float> left, right;

private:
    juce::AudioProcessor& processor;
    double rate;
    int block;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    bool sineOn = false;
    int64_t sinePhase = 0;
    double noiseAmplitude = 0.0;
    uint32_t noiseState = 0x2545f491u;

    double nextSample()
    {
        if (!sineOn)
            return 0.0;
        constexpr double twoPi = 6.283185307179586;
        return std::pow (10.0, -15.0 / 20.0) * std::sin (twoPi * 1000.0 * (double) sinePhase++ / rate);
    }

    double nextNoise() // uniform white noise of the floor's RMS
    {
        noiseState ^= noiseState << 13;
        noiseState ^= noiseState >> 17;
        noiseState ^= noiseState << 5;
        return noiseAmplitude * ((double) noiseState / 2147483648.0 - 1.0);
    }
};

// The loudest 10 ms window of two channels in [from, to), sliding by one sample, in dB.
inline double loudestWindowDb (const std::vector<float>& left, const std::vector<float>& right, size_t from, size_t to,
                               double rate)
{
    const auto window = (size_t) std::lround (0.01 * rate);
    double sum = 0.0, loudest = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        sum += 0.5 * ((double) left[i] * left[i] + (double) right[i] * right[i]);
        if (i >= from + window)
        {
            const size_t j = i - window;
            sum -= 0.5 * ((double) left[j] * left[j] + (double) right[j] * right[j]);
        }
        if (i + 1 >= from + window)
            loudest = std::max (loudest, sum);
    }
    return 10.0 * std::log10 (std::max (loudest, 1e-30) / (double) window);
}

inline double loudestWindowDb (const Player& player, size_t from, size_t to, double rate)
{
    return loudestWindowDb (player.left, player.right, from, to, rate);
}

// The level of the `length` samples from `from` on, in dB.
inline double levelDb (const Player& player, size_t from, size_t length)
{
    double sum = 0.0;
    for (size_t i = from; i < from + length; ++i)
        sum += 0.5 * ((double) player.left[i] * player.left[i] + (double) player.right[i] * player.right[i]);
    return 10.0 * std::log10 (std::max (sum, 1e-30) / (double) length);
}

// Steps of two channels from sample `from` - 1 to `from` and on, up to `to`.
inline float largestStep (const std::vector<float>& left, const std::vector<float>& right, size_t from, size_t to)
{
    float largest = 0.0f;
    for (size_t i = std::max<size_t> (from, 1); i < to; ++i)
        largest = std::max ({ largest, std::abs (left[i] - left[i - 1]), std::abs (right[i] - right[i - 1]) });
    return largest;
}

inline float largestStep (const Player& player, size_t from, size_t to)
{
    return largestStep (player.left, player.right, from, to);
}

// Plays the case through `processor`, freshly made (prepared or not), and measures it.
inline Result run (juce::AudioProcessor& processor, const Case& c)
{
    processor.setPlayConfigDetails (2, 2, c.rate, c.block);
    processor.prepareToPlay (c.rate, c.block);

    const bool fromZero = c.event == Event::nimbraTo0701 || c.event == Event::nimbraTo1;
    if (fromZero)
        setByName (processor, "Nimbra", 0.0f);
    if (c.setting != Setting::defaults)
    {
        setByName (processor, "Drive", 1.0f);
        setByName (processor, "Derez", 0.5f);
    }
    // Character Order has six entries: 0.2 picks the second, 0.8 the fifth.
    if (c.setting == Setting::drive1Derez05DriveDerezNimbra)
        setByName (processor, "Character Order", 0.2f);
    if (c.setting == Setting::drive1Derez05DerezDriveNimbra)
        setByName (processor, "Character Order", 0.8f);

    Player player (processor, c);
    double floorDb = 0.0;
    const bool hasFloor = floorOf (c.event, floorDb);
    if (hasFloor)
        player.setFloor (floorDb);

    // A block of silence hands the settings over (a hosted plug-in receives them in it), then
    // the host prepares again: the engine starts from the live settings.
    player.play ((double) c.block / c.rate, true);
    processor.releaseResources();
    processor.prepareToPlay (c.rate, c.block);

    player.startSine();
    if (c.event != Event::prepare)
    {
        player.play (0.6, true);
        if (c.event == Event::reset)
        {
            juce::MemoryBlock state;
            processor.getStateInformation (state);
            processor.setStateInformation (state.getData(), (int) state.getSize());
        }
        else if (fromZero)
        {
            setByName (processor, "Nimbra", c.event == Event::nimbraTo1 ? 1.0f : 0.701f);
        }
        else
        {
            player.stopSine();
            player.play (2.0, true);
            player.startSine();
        }
    }

    const size_t start = player.left.size();
    player.play (1.2, true);

    const auto at = [&] (double seconds) { return start + (size_t) std::lround (seconds * c.rate); };
    Result r;
    r.onsetLoudestDb = loudestWindowDb (player, start, at (0.3), c.rate);
    r.settledLoudestDb = loudestWindowDb (player, at (0.8), at (1.2), c.rate);
    r.onsetLargestStep = largestStep (player, start, at (0.03));
    r.settledLargestStep = largestStep (player, at (0.8), at (1.2));
    return r;
}

// Every combination of event, rate, block and setting; NIMBRA_EDGES_ALL=1 asks a test for all
// of them (and a printed line per case) in place of its usual selection.
inline bool allCasesAsked() { return std::getenv ("NIMBRA_EDGES_ALL") != nullptr; }

template <typename Keep>
std::vector<Case> casesWhere (Keep&& keep)
{
    std::vector<Case> cases;
    for (auto event : kEvents)
        for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
            for (int block : { 1, 2, 64, 512, 4096 })
                for (auto setting : { Setting::defaults, Setting::drive1Derez05 })
                    if (allCasesAsked() || keep (Case{ event, rate, block, setting }))
                        cases.push_back ({ event, rate, block, setting });
    return cases;
}

inline void expectWithinLimits (const Case& c, const Result& r)
{
    EXPECT_LE (r.onsetLoudestDb - r.settledLoudestDb, 3.0)
        << c.name() << ": loudest 10 ms " << r.onsetLoudestDb << " dB, settled " << r.settledLoudestDb << " dB";
    EXPECT_LE (r.onsetLargestStep, 1.5f * r.settledLargestStep)
        << c.name() << ": largest step " << r.onsetLargestStep << ", settled " << r.settledLargestStep;
    if (allCasesAsked())
        std::printf ("%-70s loudest %+6.2f dB, step x%.2f\n", c.name().c_str(), r.onsetLoudestDb - r.settledLoudestDb,
                     (double) (r.onsetLargestStep / r.settledLargestStep));
}
} // namespace edges
