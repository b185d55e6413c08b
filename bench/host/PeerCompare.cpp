// Side-by-side cost of our plug-in (LV2 and VST3) and Debian's LV2 plug-ins for the same jobs,
// hosted through JUCE's hosting code in one process. Each gets the same 10 s of 48 kHz stereo
// programme per run; within a run the plug-ins take turns second by second of the programme, each
// timed as the thread's CPU time (so time the scheduler gives to other processes is not counted).
// Prints each plug-in's median time, real-time factor and the memory one more instance costs, then
// the speed targets as ratios measured within each run, with a pass or miss mark. It measures; it
// asserts nothing.
//
//   peer_compare [runs]

#include "PeerSubjects.h"
#include "PeerTargets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kSeconds = 10;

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

// Loads, prepares and sets up one instance; tells what went wrong and returns nothing on failure.
std::unique_ptr<juce::AudioPluginInstance> load (Formats& formats, const peers::Subject& subject)
{
    auto& format = formats[subject.format];
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, subject.identifier);
    if (found.isEmpty())
    {
        std::printf ("not found: %s %s (%s) - scripts/bench-peers.sh builds or installs it\n", subject.label.c_str(),
                     peers::formatName (subject.format), subject.identifier.toRawUTF8());
        return nullptr;
    }
    juce::String error;
    auto instance = format.createInstanceFromDescription (*found.getFirst(), kRate, subject.block, error);
    if (instance == nullptr)
    {
        std::printf ("cannot load %s %s: %s\n", subject.label.c_str(), peers::formatName (subject.format),
                     error.toRawUTF8());
        return nullptr;
    }
    instance->enableAllBuses();
    instance->setPlayConfigDetails (2, 2, kRate, subject.block);
    instance->prepareToPlay (kRate, subject.block);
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

// 10 s of programme as blocks of the given size: two low tones with a little noise, left and right apart.
std::vector<juce::AudioBuffer<float>> programme (int block)
{
    std::vector<juce::AudioBuffer<float>> blocks;
    uint32_t noise = 12345u;
    const int count = (int) (kSeconds * kRate) / block;
    blocks.reserve ((size_t) count);
    for (int b = 0; b < count; ++b)
    {
        juce::AudioBuffer<float> buffer (2, block);
        for (int i = 0; i < block; ++i)
        {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            const double t = (b * block + i) / kRate;
            const double n = ((double) noise / 4294967296.0 - 0.5) * 0.05;
            buffer.setSample (0, i, (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * t) + n));
            buffer.setSample (1, i, (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 165.0 * t) - n));
        }
        blocks.push_back (std::move (buffer));
    }
    return blocks;
}

// Thread CPU seconds the instance takes for one second of the programme (its blocks in that second).
double secondsFor (juce::AudioPluginInstance& instance, const std::vector<juce::AudioBuffer<float>>& input, int second)
{
    const size_t perSecond = input.size() / kSeconds;
    juce::AudioBuffer<float> buffer (2, input.front().getNumSamples());
    juce::MidiBuffer midi;
    const double start = threadSeconds();
    for (size_t b = (size_t) second * perSecond; b < (size_t) (second + 1) * perSecond; ++b)
    {
        buffer.makeCopyOf (input[b], true);
        instance.processBlock (buffer, midi);
    }
    return threadSeconds() - start;
}

// The growth of the resident set over four more instances of each subject, each prepared and run
// for a block, divided by four. All stay alive until every subject is measured, so no subject's
// instances settle into heap that another's freed.
std::vector<long> extraMemoryPerInstance (Formats& formats, const std::vector<peers::Subject>& subjects,
                                          const std::vector<std::unique_ptr<juce::AudioPluginInstance>>& loaded,
                                          const std::map<int, std::vector<juce::AudioBuffer<float>>>& input)
{
    std::vector<long> kilobytes (subjects.size(), -1);
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> more;
    for (size_t s = 0; s < subjects.size(); ++s)
    {
        if (loaded[s] == nullptr || ! subjects[s].measureMemory)
            continue;
        const long before = residentKilobytes();
        int added = 0;
        for (; added < 4; ++added)
        {
            more.push_back (load (formats, subjects[s]));
            if (more.back() == nullptr)
                break;
            juce::AudioBuffer<float> buffer (input.at (subjects[s].block).front());
            juce::MidiBuffer midi;
            more.back()->processBlock (buffer, midi);
        }
        if (added == 4)
            kilobytes[s] = (residentKilobytes() - before) / 4;
    }
    for (auto& instance : more)
        if (instance != nullptr)
            instance->releaseResources();
    return kilobytes;
}
} // namespace

int main (int argc, char** argv)
{
    const int runs = argc > 1 ? std::max (1, std::atoi (argv[1])) : 15;
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto loadAtStart = loadAverage();

    Formats formats;
    const auto subjects = peers::subjects();
    // Built in place: a copy freed here would leave heap that the instances then fill unseen.
    std::map<int, std::vector<juce::AudioBuffer<float>>> input;
    for (int block : { peers::kLargeBlock, peers::kSmallBlock })
        input.emplace (block, programme (block));

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    for (const auto& subject : subjects)
        instances.push_back (load (formats, subject));

    const auto extraKilobytes = extraMemoryPerInstance (formats, subjects, instances, input);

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
                    runTimes[index] += secondsFor (*instances[index], input.at (subjects[index].block), second);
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

    std::printf ("\n%-26s %-6s %6s %10s %11s %13s\n", "plug-in", "format", "block", "time (ms)", "x realtime",
                 "KiB/instance");
    for (size_t i = 0; i < subjects.size(); ++i)
    {
        if (times[i].empty())
            continue;
        const double t = peers::median (times[i]);
        const auto memory = extraKilobytes[i] >= 0 ? std::to_string (extraKilobytes[i]) : std::string ("-");
        std::printf ("%-26s %-6s %6d %10.1f %11.0f %13s\n", subjects[i].label.c_str(),
                     peers::formatName (subjects[i].format), subjects[i].block, t * 1000.0, kSeconds / t,
                     memory.c_str());
    }
    std::printf ("\n");
    peers::TargetTable (subjects, times, kSeconds).print();

    for (auto& instance : instances)
        if (instance != nullptr)
            instance->releaseResources();
    return 0;
}
