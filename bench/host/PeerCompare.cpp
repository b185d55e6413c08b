// Side-by-side cost of our LV2 plug-in and Debian's LV2 plug-ins for the same jobs, hosted the
// same way through JUCE's LV2 hosting: each gets the same 10 s of 48 kHz stereo programme in
// 512-frame blocks, the plug-ins take turns run by run, and the median time of each is printed
// with its ratio to ours, plus the memory one more instance costs.
//
//   peer_compare [runs]

#include "HostedPlugin.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kSeconds = 10;

struct Subject
{
    std::string label;
    std::string uri;
    std::vector<std::pair<juce::String, float>> settings; // parameter name, normalised value
};

long residentKilobytes()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stol (line.substr (6));
    return 0;
}

std::unique_ptr<juce::AudioPluginInstance> load (juce::LV2PluginFormat& format, const Subject& subject)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, subject.uri);
    if (found.isEmpty())
        return nullptr;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*found.getFirst(), kRate, kBlock, error);
    if (instance == nullptr)
        return nullptr;
    instance->enableAllBuses();
    instance->setPlayConfigDetails (2, 2, kRate, kBlock);
    instance->prepareToPlay (kRate, kBlock);
    for (const auto& [name, value] : subject.settings)
    {
        bool found = false;
        for (auto* p : instance->getParameters())
            if (p->getName (100) == name)
            {
                p->setValueNotifyingHost (value);
                found = true;
            }
        if (! found)
            std::printf ("%s: no parameter \"%s\"\n", subject.label.c_str(), name.toRawUTF8());
    }
    return instance;
}

std::vector<juce::AudioBuffer<float>> programme()
{
    std::vector<juce::AudioBuffer<float>> blocks;
    uint32_t noise = 12345u;
    const int count = (int) (kSeconds * kRate) / kBlock;
    for (int b = 0; b < count; ++b)
    {
        juce::AudioBuffer<float> block (2, kBlock);
        for (int i = 0; i < kBlock; ++i)
        {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            const double t = (b * kBlock + i) / kRate;
            const double n = ((double) noise / 4294967296.0 - 0.5) * 0.05;
            block.setSample (0, i, (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * t) + n));
            block.setSample (1, i, (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 165.0 * t) - n));
        }
        blocks.push_back (std::move (block));
    }
    return blocks;
}

double secondsFor (juce::AudioPluginInstance& instance, const std::vector<juce::AudioBuffer<float>>& input)
{
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& block : input)
    {
        buffer.makeCopyOf (block, true);
        instance.processBlock (buffer, midi);
    }
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}
} // namespace

int main (int argc, char** argv)
{
    const int runs = argc > 1 ? std::max (1, std::atoi (argv[1])) : 5;
    const juce::ScopedJuceInitialiser_GUI juce;

    juce::LV2PluginFormat format;
    const juce::File ourBundle (NIMBRA_LV2_DIR);
    format.searchPathsForPlugins (juce::FileSearchPath (ourBundle.getParentDirectory().getFullPathName()), false, true);

    const std::vector<Subject> subjects = {
        { "THE NIMBRA (defaults)", NIMBRA_LV2_URI, {} },
        { "THE NIMBRA (worst: Tube, BPF split, nimbra 1, derez 1)", NIMBRA_LV2_URI,
          { { "Drive Mode", 1.0f }, { "Drive Band", 2.0f / 3.0f }, { "Drive Slope", 1.0f }, { "Drive", 1.0f },
            { "Nimbra", 1.0f }, { "Derez", 1.0f } } },
        { "Calf Tape Simulator", "http://calf.sourceforge.net/plugins/TapeSimulator", {} },
        { "Calf Saturator", "http://calf.sourceforge.net/plugins/Saturator", {} },
        { "Calf Crusher", "http://calf.sourceforge.net/plugins/Crusher", {} },
        { "mda Degrade", "http://drobilla.net/plugins/mda/Degrade", {} },
    };

    const auto input = programme();
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    std::vector<long> extraKilobytes;
    for (const auto& subject : subjects)
    {
        instances.push_back (load (format, subject));
        if (instances.back() == nullptr)
        {
            std::printf ("not found: %s (%s) - scripts/bench-peers.sh installs it\n", subject.label.c_str(), subject.uri.c_str());
            extraKilobytes.push_back (-1);
            continue;
        }
        // Memory of four more instances, each prepared and run for a block, once the library is loaded.
        const long before = residentKilobytes();
        std::vector<std::unique_ptr<juce::AudioPluginInstance>> more;
        for (int i = 0; i < 4; ++i)
        {
            more.push_back (load (format, subject));
            juce::AudioBuffer<float> buffer (input.front());
            juce::MidiBuffer midi;
            more.back()->processBlock (buffer, midi);
        }
        extraKilobytes.push_back ((residentKilobytes() - before) / 4);
    }

    std::map<size_t, std::vector<double>> times;
    for (int run = 0; run < runs; ++run)
        for (size_t k = 0; k < subjects.size(); ++k)
        {
            // Take turns, starting with a different plug-in each run.
            const size_t index = (k + (size_t) run) % subjects.size();
            if (instances[index] != nullptr)
                times[index].push_back (secondsFor (*instances[index], input));
        }

    const double ours = times.count (0) ? median (times[0]) : 0.0;
    std::printf ("\n%d s of 48 kHz stereo in %d-frame blocks, median of %d runs\n\n", kSeconds, kBlock, runs);
    std::printf ("%-58s %10s %10s %10s %12s\n", "plug-in", "time (ms)", "x realtime", "vs ours", "KiB/instance");
    for (size_t i = 0; i < subjects.size(); ++i)
    {
        if (! times.count (i))
            continue;
        const double t = median (times[i]);
        std::printf ("%-58s %10.1f %10.0f %10.2f %12ld\n", subjects[i].label.c_str(), t * 1000.0, kSeconds / t,
                     ours > 0 ? t / ours : 0.0, extraKilobytes[i]);
    }
    if (times.count (1) && times.count (2) && times.count (3) && times.count (4))
    {
        const double chain = median (times[2]) + median (times[3]) + median (times[4]);
        std::printf ("\nTape Simulator + Saturator + Crusher: %.1f ms; our worst case: %.1f ms (ratio %.2f)\n",
                     chain * 1000.0, median (times[1]) * 1000.0, median (times[1]) / chain);
    }
    for (auto& instance : instances)
        if (instance != nullptr)
            instance->releaseResources();
    return 0;
}
