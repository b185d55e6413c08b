// A tool, not a test: runs the engine over a table of configurations (every stage order,
// Tape/Tube, each band and slope, nimbra and derez at 0/0.5/1, wow_rnd, parameter timelines with
// ramps, crossfades, band and order switches) at 44.1, 48 and 96 kHz in chunks of 1, 64 and 512
// samples, and either records the output or compares it with a recording. Record before changing
// the signal chain for speed, compare after: a change that only reorders work shows no difference
// at all. Each run records, per sample, the float output and the double work arrays (the chain's
// output before the output gain, fade and limiter).
//
// Usage: engine_golden record DIR [FILTER] | engine_golden compare DIR [FILTER] [TOLERANCE] [baseline]
// (built and run by scripts/engine-golden.sh). compare exits with 1 when any difference exceeds
// TOLERANCE (default 1e-7 of full scale: a speed change may move the sound by no more).

#include "../WorstCaseSettings.h"
#include "dsp/CpuPath.h"
#include "dsp/NimbraVeskEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
using Snapshot = nimbravesk::ParameterSnapshot;
using Setter = std::function<void (Snapshot&, int&)>;

// A change of settings during a run, applied before the first chunk that starts at or after its
// time.
struct Event
{
    double time; // seconds
    Setter apply;
};

// One entry of the table: setup gives a new engine its starting settings, timeline then edits
// them. Events must stand in ascending time, because run walks them with one index and waits at
// the first not yet due.
struct Configuration
{
    std::string name;
    Setter setup;
    std::vector<Event> timeline;
    double seconds = 0.5;
};

// Programme at about -10 dBFS with a slow swell, a loud stretch (limiter, clips, table ends, the
// Tube bias), then silence with clicks and denormal-range values so that every tail decays.
void fillInput (std::vector<float>& left, std::vector<float>& right, double rate, double seconds)
{
    constexpr double twoPi = 6.283185307179586;
    const auto n = static_cast<size_t> (rate * seconds);
    left.resize (n);
    right.resize (n);
    // A fixed seed, since a recording can only be compared if the input repeats exactly. It must
    // not be zero, where xorshift would stay forever.
    uint32_t noise = 0x1234567u;
    for (size_t i = 0; i < n; ++i)
    {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        const double t = static_cast<double> (i) / rate;
        // Runs from 0 towards 1, so the sections below stretch with the run. In 0.5 s the loud one
        // lasts from 0.22 to 0.32 s and the silence starts at 0.36 s.
        const double position = t / seconds;
        const double hiss = (noise / 4294967296.0 - 0.5) * 0.05;
        double amplitude = 0.3 * (0.5 + 0.5 * std::sin (twoPi * 3.0 * t));
        // A fixed amplitude replaces the swell here. The left sines can add up to at most 1.6 * (1
        // + 0.5 + 0.3) = 2.88, far over full scale.
        if (position > 0.44 && position < 0.64)
            amplitude = 1.6;
        double l = amplitude
                       * (std::sin (twoPi * 110.0 * t) + 0.5 * std::sin (twoPi * 2500.0 * t)
                          + 0.3 * std::sin (twoPi * 9000.0 * t))
                   + hiss;
        double r = amplitude * (std::sin (twoPi * 111.3 * t) + 0.4 * std::sin (twoPi * 3700.0 * t)) - hiss;
        if (position > 0.72)
        {
            // 997 and 1499 are primes, so the clicks fall at changing places within the chunks,
            // and the channels would first click together at sample 1494503, beyond the longest
            // input of 0.8 * 96000 = 76800 samples.
            l = i % 997 == 0 ? 0.9 : 0.0;
            r = i % 1499 == 0 ? -0.9 : 1e-30 * static_cast<double> (i & 1);
        }
        left[i] = static_cast<float> (l);
        right[i] = static_cast<float> (r);
    }
}

void worstCase (Snapshot& p, int& order, int row) { bench::applyWorstCase (p, order, row); }

// The text becomes part of a configuration's name and so of its file name. One decimal suffices
// for 0.5 or 4.0, but amounts such as 0.51 and 0.54 would share a file.
std::string amountText (float value)
{
    char text[16];
    std::snprintf (text, sizeof text, "%.1f", static_cast<double> (value));
    return text;
}

// Builds 37 entries, which make 333 runs with three rates and three chunk sizes. A name identifies
// its recording on disk, so it has to be unique and stay the same between record and compare, as
// do the settings behind it.
std::vector<Configuration> configurations()
{
    std::vector<Configuration> list;
    list.push_back ({ "defaults",
                      [] (Snapshot& p, int&)
                      {
                          p = {};
                          p.driveBand = 3;
                          p.driveFreq = 400.0f;
                      },
                      {} });
    for (int row = 0; row < 6; ++row)
        list.push_back (
            { "worst_o" + std::to_string (row), [row] (Snapshot& p, int& order) { worstCase (p, order, row); }, {} });

    // Band 0 gets one slope and the other three get both, which makes 7 combinations for each
    // model and 14 in total.
    for (int tube = 0; tube < 2; ++tube)
        for (int band = 0; band < 4; ++band)
            for (int slope = 0; slope < (band == 0 ? 1 : 2); ++slope)
                list.push_back ({ std::string (tube != 0 ? "tube" : "tape") + "_b" + std::to_string (band) + "_s"
                                      + std::to_string (slope),
                                  [=] (Snapshot& p, int& order)
                                  {
                                      p = {};
                                      p.driveTube = tube != 0;
                                      p.drive = 0.7f;
                                      p.driveBand = band;
                                      p.driveSlope = slope;
                                      p.driveFreq = band == 1 ? 800.0f : band == 2 ? 2000.0f : 300.0f;
                                      p.nimbra = 0.5f;
                                      p.derez = 0.5f;
                                      // Gives 0 for band 0, 1 and 3 for band 1, 2 and 4 for band
                                      // 2, 3 and 5 for band 3: all six orders.
                                      order = band + 2 * slope; // varies the order as well
                                  },
                                  {} });

    for (float nimbra : { 0.0f, 0.5f, 1.0f })
        for (float derez : { 0.0f, 0.5f, 1.0f })
            list.push_back ({ "nimbra" + amountText (nimbra) + "_derez" + amountText (derez),
                              [=] (Snapshot& p, int&)
                              {
                                  p = {};
                                  p.nimbra = nimbra;
                                  p.derez = derez;
                              },
                              {} });

    for (float random : { 0.0f, 1.0f, 4.0f })
        list.push_back ({ "wowrnd" + amountText (random),
                          [=] (Snapshot& p, int&)
                          {
                              p = {};
                              p.nimbra = 1.0f;
                              p.wowRate = 2.0f;
                              p.wowRnd = random;
                          },
                          {} });

    list.push_back ({ "tube_drive0_saturation0_hiss0",
                      [] (Snapshot& p, int&)
                      {
                          p = {};
                          p.driveTube = true;
                          p.drive = 0.0f;
                          p.saturation = 0.0f;
                          p.hiss = 0.0f;
                          p.nimbra = 0.9f;
                      },
                      {} });

    // Lasts 0.8 s because the last event, at 0.60 s, would miss a run of the default 0.5 s. The
    // events at 0.40 and 0.48 s meet the loud stretch, the last one the silence with its clicks.
    Configuration drive{ "timeline_drive", [] (Snapshot& p, int&) { p = {}, p.drive = 0.0f; }, {}, 0.8 };
    drive.timeline = {
        { 0.05, [] (Snapshot& p, int&) { p.drive = 1.0f; } },
        { 0.10, [] (Snapshot& p, int&) { p.driveTube = true; } },
        { 0.11, [] (Snapshot& p, int&) { p.driveTube = false; } }, // reversal mid-crossfade
        { 0.16,
          [] (Snapshot& p, int&)
          {
              p.driveTube = true;
              p.driveBand = 1;
              p.driveFreq = 500.0f;
          } },
        { 0.22, [] (Snapshot& p, int&) { p.driveBand = 3; } },
        { 0.28,
          [] (Snapshot& p, int&)
          {
              p.driveSlope = 1;
              p.driveFreq = 15000.0f;
          } },
        { 0.34,
          [] (Snapshot& p, int&)
          {
              p.driveBand = 0;
              p.drive = 0.3f;
          } },
        { 0.40,
          [] (Snapshot& p, int&)
          {
              p.driveBand = 2;
              p.driveFreq = 100.0f;
              p.driveTube = false;
          } },
        { 0.48,
          [] (Snapshot& p, int&)
          {
              p.drive = 0.6f;
              p.driveTube = true;
          } },
        { 0.60,
          [] (Snapshot& p, int&)
          {
              p.driveFreq = 20000.0f;
              p.drive = 0.9f;
          } },
    };
    list.push_back (drive);

    Configuration nimbra{ "timeline_nimbra", [] (Snapshot& p, int&) { p = {}, p.nimbra = 0.0f; }, {}, 0.8 };
    nimbra.timeline = {
        { 0.05, [] (Snapshot& p, int&) { p.nimbra = 0.005f; } },
        { 0.10,
          [] (Snapshot& p, int&)
          {
              p.nimbra = 1.0f;
              p.wowRate = 3.0f;
              p.wowRnd = 2.0f;
          } },
        { 0.20,
          [] (Snapshot& p, int&)
          {
              p.hiss = 0.0f;
              p.saturation = 0.3f;
          } },
        { 0.30, [] (Snapshot& p, int&) { p.nimbra = 0.0f; } },
        { 0.40,
          [] (Snapshot& p, int&)
          {
              p.nimbra = 0.85f;
              p.hiss = 1.0f;
              p.inputGain = 1.0f;
          } },
        { 0.50,
          [] (Snapshot& p, int&)
          {
              p.derez = 1.0f;
              p.outputGain = 0.5f;
          } },
        { 0.60,
          [] (Snapshot& p, int&)
          {
              p.derez = 0.0f;
              p.inputGain = 0.0f;
          } },
    };
    list.push_back (nimbra);

    // Visits the orders 0, 3, 5, 3, 1, 4 and 2, so each of the six is reached. From 0.30 s on, an
    // amount changes along with the order.
    Configuration order{ "timeline_order", [] (Snapshot& p, int& o) { worstCase (p, o, 0); }, {}, 0.8 };
    order.timeline = {
        { 0.05, [] (Snapshot&, int& o) { o = 3; } },
        { 0.15, [] (Snapshot&, int& o) { o = 5; } },
        { 0.16, [] (Snapshot&, int& o) { o = 3; } }, // back before the fade reaches silence
        { 0.30,
          [] (Snapshot& p, int& o)
          {
              o = 1;
              p.derez = 0.3f;
          } },
        { 0.45,
          [] (Snapshot& p, int& o)
          {
              o = 4;
              p.drive = 0.2f;
          } },
        { 0.60,
          [] (Snapshot& p, int& o)
          {
              o = 2;
              p.nimbra = 0.2f;
          } },
    };
    list.push_back (order);
    return list;
}

// Runs one configuration; per sample: left and right output, left and right work array.
std::vector<double> run (const Configuration& configuration, double rate, int chunk)
{
    std::vector<float> inL, inR;
    fillInput (inL, inR, rate, configuration.seconds);
    const int total = static_cast<int> (inL.size());

    NimbraVeskEngine engine;
    engine.prepare (rate, chunk);
    configuration.setup (engine.parameterSnapshot, engine.charOrderTarget);
    size_t nextEvent = 0;

    std::vector<double> recorded;
    // Four values a sample, in the order main relies on when it turns an index back into a sample
    // (i / 4) and tells output from work array (i % 4).
    recorded.reserve (static_cast<size_t> (total) * 4);
    juce::AudioBuffer<float> buffer (2, chunk);
    for (int start = 0; start < total; start += chunk)
    {
        // The last chunk is shorter when the length does not divide evenly: 22050 samples in
        // chunks of 512 leave 34.
        const int n = std::min (chunk, total - start);
        // A loop, so that several events due at one chunk are applied in order. An event at 0.05 s
        // is sample 2205 at 44.1 kHz; it takes effect at 2240 with chunks of 64 but at 2560 with
        // chunks of 512, so each chunk size needs its own recording.
        while (nextEvent < configuration.timeline.size() && configuration.timeline[nextEvent].time * rate <= start)
            configuration.timeline[nextEvent++].apply (engine.parameterSnapshot, engine.charOrderTarget);
        engine.nimbraEffect.setHissEnabled (true);

        // Refers to the first n samples of buffer without owning or copying them, so the engine
        // sees the true length of a short last chunk.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, n);
        for (int i = 0; i < n; ++i)
        {
            block.setSample (0, i, inL[static_cast<size_t> (start + i)]);
            block.setSample (1, i, inR[static_cast<size_t> (start + i)]);
        }
        engine.processChunk (block);
        for (int i = 0; i < n; ++i)
        {
            // Widening a float to double is exact, so storing it this way adds no difference.
            recorded.push_back (block.getSample (0, i));
            recorded.push_back (block.getSample (1, i));
            recorded.push_back (engine.workL[static_cast<size_t> (i)]);
            recorded.push_back (engine.workR[static_cast<size_t> (i)]);
        }
    }
    return recorded;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3 || (std::strcmp (argv[1], "record") != 0 && std::strcmp (argv[1], "compare") != 0))
    {
        std::fprintf (stderr, "usage: %s record|compare DIR [FILTER] [TOLERANCE] [baseline]\n", argv[0]);
        return 2;
    }
    const bool recording = std::strcmp (argv[1], "record") == 0;
    const std::string directory = argv[2];
    const char* filter = argc > 3 ? argv[3] : "";
    // The arguments go by position: a TOLERANCE needs a FILTER before it, and "baseline" needs
    // both. A tolerance of 0 accepts equal values only.
    const double tolerance = argc > 4 ? std::atof (argv[4]) : 1e-7;
    // "baseline" runs the stages as built for any x86-64 processor, not on the processor's best
    // instruction set.
    if (argc > 5 && std::strcmp (argv[5], "baseline") == 0)
        nimbravesk::cpuPath::pin (nimbravesk::cpuPath::Path::baseline);

    // differing counts runs with any difference, failed those above the tolerance or without a
    // usable recording; only failed decides the exit code of a comparison.
    int runs = 0, differing = 0, failed = 0;
    double worstOutput = 0.0, worstWork = 0.0;
    for (const auto& configuration : configurations())
        for (double rate : { 44100.0, 48000.0, 96000.0 })
            for (int chunk : { 1, 64, 512 })
            {
                const std::string name =
                    configuration.name + "_" + std::to_string (static_cast<int> (rate)) + "_" + std::to_string (chunk);
                // A plain substring of the full name, so _48000_ selects one rate and worst_o3 the
                // nine runs of one configuration.
                if (name.find (filter) == std::string::npos)
                    continue;

                const auto recorded = run (configuration, rate, chunk);
                const std::string path = directory + "/" + name + ".bin";
                ++runs;
                if (recording)
                {
                    // The file is the bare array of doubles without a header: 0.5 s at 48 kHz
                    // gives 24000 * 4 * 8 = 768000 bytes. The directory has to exist, since fopen
                    // does not create it.
                    FILE* file = std::fopen (path.c_str(), "wb");
                    if (file == nullptr
                        || std::fwrite (recorded.data(), sizeof (double), recorded.size(), file) != recorded.size())
                    {
                        std::fprintf (stderr, "cannot write %s\n", path.c_str());
                        return 2;
                    }
                    std::fclose (file);
                    continue;
                }

                // Sized after the new run, so a file with fewer values, for instance from before a
                // configuration was lengthened, reads short and counts as no recording.
                std::vector<double> reference (recorded.size());
                FILE* file = std::fopen (path.c_str(), "rb");
                const bool complete =
                    file != nullptr
                    && std::fread (reference.data(), sizeof (double), reference.size(), file) == reference.size();
                if (file != nullptr)
                    std::fclose (file);
                if (!complete)
                {
                    std::printf ("%-44s no recording\n", name.c_str());
                    ++failed;
                    continue;
                }

                double output = 0.0, work = 0.0;
                int samplesDiffering = 0;
                size_t firstDifference = 0, lastAboveTolerance = 0;
                for (size_t i = 0; i < recorded.size(); ++i)
                {
                    // Testing equality first makes two equal infinities count as no difference,
                    // where subtracting them would give NaN.
                    const double difference = recorded[i] == reference[i] ? 0.0 : std::abs (recorded[i] - reference[i]);
                    // Comparisons with NaN are false, so it would slip through the tests below; as
                    // HUGE_VAL it exceeds any finite tolerance, even when both runs hold NaN
                    // there.
                    const double d = std::isnan (difference) ? HUGE_VAL : difference;
                    // The count rises only for a difference, and its old value of 0 marks the
                    // first one. Value 9, for example, belongs to sample 9 / 4 = 2 and, as 9 % 4 =
                    // 1, to the right output.
                    if (d > 0.0 && samplesDiffering++ == 0)
                        firstDifference = i / 4;
                    // Overwritten as the loop goes on, so it ends at the last such sample; an
                    // early one means the difference fell back within the tolerance.
                    if (d > tolerance)
                        lastAboveTolerance = i / 4;
                    if (i % 4 < 2)
                        output = std::max (output, d);
                    else
                        work = std::max (work, d);
                }
                worstOutput = std::max (worstOutput, output);
                worstWork = std::max (worstWork, work);
                if (samplesDiffering > 0)
                {
                    ++differing;
                    std::printf ("%-44s output %.3g, work %.3g (%d differing values, the first at sample %zu",
                                 name.c_str(), output, work, samplesDiffering, firstDifference);
                    if (std::max (output, work) > tolerance)
                        std::printf ("; above the tolerance until sample %zu of %zu", lastAboveTolerance,
                                     recorded.size() / 4);
                    std::printf (")\n");
                }
                if (std::max (output, work) > tolerance)
                    ++failed;
            }

    if (recording)
    {
        std::printf ("recorded %d runs in %s\n", runs, directory.c_str());
        return 0;
    }
    std::printf ("compared %d runs: %d differ; largest difference %.3g in the output, %.3g in the work arrays; "
                 "%d above %.3g\n",
                 runs, differing, worstOutput, worstWork, failed, tolerance);
    // Wrong usage and files that cannot be written give 2 instead, so a script can tell them from
    // a failed comparison.
    return failed > 0 ? 1 : 0;
}
