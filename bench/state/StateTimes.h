#pragma once

#include "support/CraftedStates.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Times each state of the crafted-state table through one format of the built plug-in: the load
// (or refusal) on the calling thread, as a host's thread waits for it, then the save that follows.
// Each row runs in fresh instances, `runs` times; prints the median and the longest of each with
// a mark against the targets (a load or refusal within 1 s, the next save under 1 s). Measures;
// asserts nothing.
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

inline double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

inline int run (const Subject& subject, int runs, bool includePrivateData)
{
    std::printf ("%s, %d runs per state, fresh instances; median / longest in ms\n", subject.format, runs);
    std::printf ("  %-46s %10s %18s %18s\n", "state", "bytes", "load", "next save");
    int misses = 0;
    for (const auto& row : craftedstates::table())
    {
        if (row.privateNames > 0 && !includePrivateData)
            continue;
        const auto held = subject.held (row, row.block());
        std::vector<double> loads, saves;
        std::size_t savedBytes = 0;
        for (int i = 0; i < runs; ++i)
        {
            auto instance = subject.make();
            if (instance == nullptr)
                return 1;
            auto start = std::chrono::steady_clock::now();
            instance->load (held);
            loads.push_back (secondsSince (start));
            start = std::chrono::steady_clock::now();
            savedBytes = instance->save().size();
            saves.push_back (secondsSince (start));
        }
        std::sort (loads.begin(), loads.end());
        std::sort (saves.begin(), saves.end());
        const bool met = loads.back() <= 1.0 && saves.back() < 1.0;
        misses += met ? 0 : 1;
        std::printf ("  %-46s %10zu %8.1f / %7.1f %8.2f / %7.2f  %s (saved %zu bytes)\n", row.name, held.size(),
                     1000.0 * loads[loads.size() / 2], 1000.0 * loads.back(), 1000.0 * saves[saves.size() / 2],
                     1000.0 * saves.back(), met ? "met" : "MISSED", savedBytes);
        std::fflush (stdout);
    }
    return misses;
}
} // namespace statetimes
