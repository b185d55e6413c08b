#pragma once

#include "support/CraftedStates.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Times each state of the crafted-state table through one format of the built plug-in: the load
// (or refusal) on the calling thread, as a host's thread waits for it, then the save that follows.
// Each row runs in fresh instances, `runs` times; prints the median and the longest of each, as
// the thread's CPU time (what the call costs the host's thread, whatever else the machine runs)
// and as wall-clock time, with a mark against the targets (a load or refusal within 1 s, the next
// save under 1 s, in CPU time). Measures; asserts nothing.
namespace statetimes
{
// One instance of the plug-in as a host holds it: hands over what a project holds for it and
// takes back what the plug-in saves.
struct Instance
{
    virtual ~Instance() = default;
    virtual void load (const std::string& held) = 0;
    virtual std::string save() = 0;
};

struct Subject
{
    const char* format;
    std::function<std::unique_ptr<Instance>()> make;
    std::function<std::string (const craftedstates::CraftedState&, const std::string& block)>
        held; // what a project holds
};

// Wall-clock and the calling thread's CPU time, in seconds.
struct Clocks
{
    double wall = 0.0, cpu = 0.0;

    static Clocks now()
    {
        timespec cpuNow{};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &cpuNow);
        return { std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count(),
                 (double) cpuNow.tv_sec + (double) cpuNow.tv_nsec * 1.0e-9 };
    }

    Clocks operator- (const Clocks& start) const { return { wall - start.wall, cpu - start.cpu }; }
};

struct Durations
{
    std::vector<double> wall, cpu;

    void add (const Clocks& c)
    {
        wall.push_back (c.wall);
        cpu.push_back (c.cpu);
    }

    // "median / longest" in ms, CPU then wall-clock.
    std::string text()
    {
        std::sort (wall.begin(), wall.end());
        std::sort (cpu.begin(), cpu.end());
        char line[96];
        std::snprintf (line, sizeof (line), "%7.1f / %7.1f  %7.1f / %7.1f", 1000.0 * cpu[cpu.size() / 2],
                       1000.0 * cpu.back(), 1000.0 * wall[wall.size() / 2], 1000.0 * wall.back());
        return line;
    }
};

inline int run (const Subject& subject, int runs, bool includePrivateData)
{
    std::printf ("%s, %d runs per state, fresh instances; median / longest in ms, thread CPU time, wall-clock\n",
                 subject.format, runs);
    std::printf ("  %-44s %10s  %-34s  %-34s\n", "state", "bytes", "load: CPU, wall", "next save: CPU, wall");
    int misses = 0;
    for (const auto& row : craftedstates::table())
    {
        if (row.privateNames > 0 && !includePrivateData)
            continue;
        const auto held = subject.held (row, row.block());
        Durations loads, saves;
        std::size_t savedBytes = 0;
        for (int i = 0; i < runs; ++i)
        {
            auto instance = subject.make();
            if (instance == nullptr)
                return 1;
            auto start = Clocks::now();
            instance->load (held);
            loads.add (Clocks::now() - start);
            start = Clocks::now();
            savedBytes = instance->save().size();
            saves.add (Clocks::now() - start);
        }
        const auto longestLoad = *std::max_element (loads.cpu.begin(), loads.cpu.end());
        const auto longestSave = *std::max_element (saves.cpu.begin(), saves.cpu.end());
        const bool met = longestLoad <= 1.0 && longestSave < 1.0;
        misses += met ? 0 : 1;
        std::printf ("  %-44s %10zu  %-34s  %-34s %s (saved %zu bytes)\n", row.name, held.size(), loads.text().c_str(),
                     saves.text().c_str(), met ? "met" : "MISSED", savedBytes);
        std::fflush (stdout);
    }
    return misses;
}
} // namespace statetimes
