// Side-by-side cost of our plug-in (LV2 and VST3) and Debian's LV2 plug-ins for the same jobs,
// hosted through JUCE's hosting code in one process. Each gets the same 10 s of 48 kHz stereo
// programme per run; within a run the plug-ins take turns second by second of the programme, each
// timed as the thread's CPU time (so time the scheduler gives to other processes is not counted).
// Prints each plug-in's median time and real-time factor, the memory and creation time of one
// instance among 100 in the process, then the targets (speed as ratios measured within each run)
// with a pass or miss mark. It measures; it asserts nothing.
//
//   peer_compare [runs]

#include "PeerSubjects.h"
#include "PeerTargets.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kSeconds = 10;
constexpr int kInstances = 100; // per subject whose memory and creation time are measured

long residentKilobytes()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stol (line.substr (6));
    return 0;
}

std::string loadAverage()
{
    std::ifstream file ("/proc/loadavg");
    std::string oneMinute;
    file >> oneMinute;
    return oneMinute.empty() ? "unknown" : oneMinute;
}

double threadSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1.0e-9;
}

struct Formats
{
    juce::LV2PluginFormat lv2;
    juce::VST3PluginFormat vst3;

    Formats()
    {
        // JUCE's LV2 hosting reads only the default folders unless told where our bundle is.
        const juce::File ourBundle (NIMBRA_LV2_DIR);
        lv2.searchPathsForPlugins (juce::FileSearchPath (ourBundle.getParentDirectory().getFullPathName()), false,
                                   true);
    }

    juce::AudioPluginFormat& operator[] (peers::Format format)
    {
        return format == peers::Format::vst3 ? static_cast<juce::AudioPluginFormat&> (vst3) : lv2;
    }
};

// The subject's description as its format lists it; tells what went wrong and returns nothing
// when it is not there.
std::unique_ptr<juce::PluginDescription> describe (Formats& formats, const peers::Subject& subject)
{
    juce::OwnedArray<juce::PluginDescription> found;
    formats[subject.format].findAllTypesForFile (found, subject.identifier);
    if (found.isEmpty())
    {
        std::printf ("not found: %s %s (%s) - scripts/bench-peers.sh builds or installs it\n", subject.label.c_str(),
                     peers::formatName (subject.format), subject.identifier.toRawUTF8());
        return nullptr;
    }
    return std::make_unique<juce::PluginDescription> (*found.getFirst());
}

// Creates and prepares one instance as a host does before it plays; tells what went wrong and
// returns nothing on failure.
std::unique_ptr<juce::AudioPluginInstance> create (Formats& formats, const juce::PluginDescription& description,
                                                   const peers::Subject& subject)
{
    juce::String error;
    auto instance = formats[subject.format].createInstanceFromDescription (description, kRate, subject.block, error);
    if (instance == nullptr)
    {
        std::printf ("cannot load %s %s: %s\n", subject.label.c_str(), peers::formatName (subject.format),
                     error.toRawUTF8());
        return nullptr;
    }
    instance->enableAllBuses();
    instance->setPlayConfigDetails (2, 2, kRate, subject.block);
    instance->prepareToPlay (kRate, subject.block);
    return instance;
}

// Loads, prepares and sets up one instance; returns nothing on failure.
std::unique_ptr<juce::AudioPluginInstance> load (Formats& formats, const peers::Subject& subject)
{
    const auto description = describe (formats, subject);
    if (description == nullptr)
        return nullptr;
    auto instance = create (formats, *description, subject);
    if (instance == nullptr)
        return nullptr;
    for (const auto& [name, text] : subject.settings)
    {
        juce::AudioProcessorParameter* parameter = nullptr;
        for (auto* p : instance->getParameters())
            if (p->getName (100) == name)
                parameter = p;
        if (parameter == nullptr)
            std::printf ("%s %s: no parameter \"%s\"\n", subject.label.c_str(), peers::formatName (subject.format),
                         name.toRawUTF8());
        else
            parameter->setValueNotifyingHost (parameter->getValueForText (text));
    }
    return instance;
}

// The settings as the hosted instance reads them back, so a run shows what it measured.
std::string settingsAsRead (juce::AudioPluginInstance& instance, const peers::Subject& subject)
{
    std::string text;
    for (const auto& [name, wanted] : subject.settings)
        for (auto* p : instance.getParameters())
            if (p->getName (100) == name)
                text += (text.empty() ? "" : ", ") + (name + " " + p->getCurrentValueAsText()).toStdString();
    return text;
}

// 10 s of programme: two low tones with a little noise, left and right apart.
juce::AudioBuffer<float> programme()
{
    const int length = (int) (kSeconds * kRate);
    juce::AudioBuffer<float> buffer (2, length);
    uint32_t noise = 12345u;
    for (int i = 0; i < length; ++i)
    {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        const double t = i / kRate;
        const double n = ((double) noise / 4294967296.0 - 0.5) * 0.05;
        buffer.setSample (0, i, (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * t) + n));
        buffer.setSample (1, i, (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 165.0 * t) - n));
    }
    return buffer;
}

// Thread CPU seconds the instance takes for one second of the programme, in blocks of `block`.
double secondsFor (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input, int block, int second)
{
    const int perSecond = (int) kRate / block;
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    const double start = threadSeconds();
    for (int b = 0; b < perSecond; ++b)
    {
        const int from = (second * perSecond + b) * block;
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input, c, from, block);
        instance.processBlock (buffer, midi);
    }
    return threadSeconds() - start;
}

struct PerInstance
{
    long kilobytes = -1;      // growth of the resident set per instance
    double creationMs = -1.0; // median wall time from creation to prepared
};

// Creates, prepares and runs for a block one more instance of a subject, kept in `alive`; the
// wall time the creation took (to prepared), or nothing on failure.
std::optional<double> addInstance (Formats& formats, const juce::PluginDescription& description,
                                   const peers::Subject& subject, const juce::AudioBuffer<float>& input,
                                   std::vector<std::unique_ptr<juce::AudioPluginInstance>>& alive)
{
    const auto start = std::chrono::steady_clock::now();
    auto instance = create (formats, description, subject);
    const auto ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    if (instance == nullptr)
        return std::nullopt;
    juce::AudioBuffer<float> buffer (2, subject.block);
    juce::MidiBuffer midi;
    for (int c = 0; c < 2; ++c)
        buffer.copyFrom (c, 0, input, c, 0, subject.block);
    instance->processBlock (buffer, midi);
    alive.push_back (std::move (instance));
    return ms;
}

// For each subject so marked: kInstances more instances, one subject after the other, give the
// growth of the resident set divided by their number; then kInstances more of each, the subjects
// taking turns instance by instance (so a change of the machine's load falls on all alike), give
// the median time a creation took. All stay alive until every subject is measured, so no subject's
// instances settle into heap that another's freed.
std::vector<PerInstance> measureInstances (Formats& formats, const std::vector<peers::Subject>& subjects,
                                           const std::vector<std::unique_ptr<juce::AudioPluginInstance>>& loaded,
                                           const juce::AudioBuffer<float>& input)
{
    std::vector<std::unique_ptr<juce::PluginDescription>> descriptions (subjects.size());
    for (size_t s = 0; s < subjects.size(); ++s)
        if (loaded[s] != nullptr && subjects[s].measureInstances)
            descriptions[s] = describe (formats, subjects[s]);

    std::vector<PerInstance> figures (subjects.size());
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> alive;
    alive.reserve (2 * subjects.size() * kInstances);
    std::vector<bool> failed (subjects.size(), false);
    for (size_t s = 0; s < subjects.size(); ++s)
    {
        if (descriptions[s] == nullptr)
            continue;
        const long before = residentKilobytes();
        for (int added = 0; added < kInstances && ! failed[s]; ++added)
            failed[s] = ! addInstance (formats, *descriptions[s], subjects[s], input, alive);
        if (! failed[s])
            figures[s].kilobytes = (residentKilobytes() - before) / kInstances;
    }

    std::vector<std::vector<double>> creationMs (subjects.size());
    for (int added = 0; added < kInstances; ++added)
        for (size_t s = 0; s < subjects.size(); ++s)
            if (descriptions[s] != nullptr && ! failed[s])
            {
                const auto ms = addInstance (formats, *descriptions[s], subjects[s], input, alive);
                failed[s] = ! ms;
                if (ms)
                    creationMs[s].push_back (*ms);
            }
    for (size_t s = 0; s < subjects.size(); ++s)
        if (! failed[s] && (int) creationMs[s].size() == kInstances)
            figures[s].creationMs = peers::median (creationMs[s]);

    for (auto& instance : alive)
        instance->releaseResources();
    return figures;
}
} // namespace

int main (int argc, char** argv)
{
    const int runs = argc > 1 ? std::max (1, std::atoi (argv[1])) : 15;
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto loadAtStart = loadAverage();

    Formats formats;
    const auto subjects = peers::subjects();
    const auto input = programme();

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    for (const auto& subject : subjects)
        instances.push_back (load (formats, subject));

    const auto perInstance = measureInstances (formats, subjects, instances, input);

    // One run that is not counted warms caches and lets the hosts hand the settings over. In each
    // run the plug-ins take turns second by second of the programme, starting with a different one
    // each time, so a change of the machine's load falls on all of them alike.
    peers::Times times (subjects.size());
    for (int run = -1; run < runs; ++run)
    {
        std::vector<double> runTimes (subjects.size(), 0.0);
        for (int second = 0; second < kSeconds; ++second)
            for (size_t k = 0; k < subjects.size(); ++k)
            {
                const size_t index = (k + (size_t) std::max (run, 0) + (size_t) second) % subjects.size();
                if (instances[index] != nullptr)
                    runTimes[index] += secondsFor (*instances[index], input, subjects[index].block, second);
            }
        for (size_t i = 0; i < subjects.size(); ++i)
            if (run >= 0 && instances[i] != nullptr)
                times[i].push_back (runTimes[i]);
    }

    std::printf ("\nOur plug-in and Debian's LV2 peers in one process: %d s of 48 kHz stereo per run, thread CPU\n"
                 "time, the plug-ins taking turns second by second; median of %d runs after one warm-up run.\n",
                 kSeconds, runs);
    std::printf ("CPU: %s, %d logical cores, AVX2 %s, FMA %s; load average %s at the start, %s at the end.\n",
                 juce::SystemStats::getCpuModel().toRawUTF8(), juce::SystemStats::getNumCpus(),
                 juce::SystemStats::hasAVX2() ? "yes" : "no", juce::SystemStats::hasFMA3() ? "yes" : "no",
                 loadAtStart.c_str(), loadAverage().c_str());
    std::printf ("Our worst case, as the hosted plug-in reads it back:\n");
    for (size_t i = 0; i < subjects.size(); ++i)
        if (instances[i] != nullptr && ! subjects[i].settings.empty())
            std::printf ("  %-5s %s\n", (peers::formatName (subjects[i].format) + std::string (":")).c_str(),
                         settingsAsRead (*instances[i], subjects[i]).c_str());

    std::printf ("\nPer instance: of %d more in the process, the resident memory each adds and the median\n"
                 "time from creation to prepared.\n",
                 kInstances);
    std::printf ("\n%-26s %-6s %6s %10s %11s %13s %12s\n", "plug-in", "format", "block", "time (ms)", "x realtime",
                 "KiB/instance", "creation ms");
    std::vector<peers::InstanceFigures> instanceFigures (subjects.size());
    for (size_t i = 0; i < subjects.size(); ++i)
    {
        if (times[i].empty())
            continue;
        const double t = peers::median (times[i]);
        const auto& figures = perInstance[i];
        const auto memory = figures.kilobytes >= 0 ? std::to_string (figures.kilobytes) : std::string ("-");
        char creation[32] = "-";
        if (figures.creationMs >= 0.0)
            std::snprintf (creation, sizeof (creation), "%.1f", figures.creationMs);
        std::printf ("%-26s %-6s %6d %10.1f %11.0f %13s %12s\n", subjects[i].label.c_str(),
                     peers::formatName (subjects[i].format), subjects[i].block, t * 1000.0, kSeconds / t,
                     memory.c_str(), creation);
        if (figures.kilobytes >= 0)
            instanceFigures[i] = { (double) figures.kilobytes, figures.creationMs };
    }
    std::printf ("\n");
    peers::TargetTable (subjects, times, instanceFigures, kSeconds).print();

    for (auto& instance : instances)
        if (instance != nullptr)
            instance->releaseResources();
    return 0;
}
