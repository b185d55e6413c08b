/*
 * Judges the measured CPU times, memory and creation times against a fixed table of goals and
 * prints the outcome. A caller builds a TargetTable from the subject list and the results, then
 * calls print, which asks each row of the table for one value per run and takes the median. Rows
 * find their subjects by role, format and block size; the index found is then used in the times
 * and the instance figures too, so all three must be in the same order. A missing measurement
 * travels up as an empty optional and ends as "not measured" instead of a miss.
 */
#pragma once

#include "PeerSubjects.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The targets. Speed: each computed run by run from times measured in the same run (so a change of
// the machine's load between runs cancels out), then summarised as the median over the runs with
// the lowest and highest run beside it. Memory and creation: one figure per format.
namespace peers
{
// Seconds of thread CPU time per subject (as listed by subjects()) and run; empty where a subject
// could not be loaded.
using Times = std::vector<std::vector<double>>;

// Per subject: the resident memory one instance adds and the median creation time; negative where
// not measured.
struct InstanceFigures
{
    // The negative defaults make an entry that nobody filled in read as unmeasured.
    double kilobytes = -1.0;
    double creationMs = -1.0;
};

// Takes a copy, so sorting leaves the caller's order alone. Needs at least one value, which print
// checks first. An even count averages the middle two: 1, 2, 3, 4 gives 2.5.
inline double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

class TargetTable
{
public:
    TargetTable (const std::vector<Subject>& list, const Times& measured, const std::vector<InstanceFigures>& figures,
                 double audioSeconds)
        : subjectList (list)
        , times (measured)
        , instanceFigures (figures)
        , seconds (audioSeconds)
    {
    }

    // Prints one line per target and format with a pass or miss mark, then how many were met.
    void print() const
    {
        struct Target
        {
            const char* what;
            // Decides both the direction of the comparison and the sign printed before the goal; a
            // median equal to the goal passes either way.
            bool atMost; // else at least
            double goal;
            bool isFactor; // printed as "123x"
            // An empty result drops that run from the median and the range.
            std::function<std::optional<double> (Format, size_t run)> perRun;
            std::vector<Format> formats = { Format::lv2, Format::vst3 };
        };
        const Target targets[] = {
            { "defaults: time / Tape Simulator's", true, 0.33, false,
              [this] (Format f, size_t run)
              {
                  // The peer is looked up as LV2 whatever f is, so our VST3 is held against the
                  // same peer times as our LV2.
                  return ratio (find (Role::oursDefaults, f, kLargeBlock),
                                { find (Role::tapeSimulator, Format::lv2, kLargeBlock) }, run);
              } },
            { "defaults: x realtime", false, 200.0, true,
              [this] (Format f, size_t run) -> std::optional<double>
              {
                  // Seconds of audio over seconds of CPU time: 60 s handled in 0.2 s gives 300x.
                  const auto t = time (find (Role::oursDefaults, f, kLargeBlock), run);
                  return t ? std::optional<double> (seconds / *t) : std::nullopt;
              } },
            { "worst case: time / (Tape Sim. + Saturator + Crusher)", true, 0.40, false,
              [this] (Format f, size_t run)
              {
                  return ratio (find (Role::oursWorst, f, kLargeBlock),
                                { find (Role::tapeSimulator, Format::lv2, kLargeBlock),
                                  find (Role::saturator, Format::lv2, kLargeBlock),
                                  find (Role::crusher, Format::lv2, kLargeBlock) },
                                run);
              } },
            { "16-frame blocks: defaults / Tape Simulator's", true, 0.45, false,
              [this] (Format f, size_t run)
              {
                  return ratio (find (Role::oursDefaults, f, kSmallBlock),
                                { find (Role::tapeSimulator, Format::lv2, kSmallBlock) }, run);
              } },
            { "1-frame blocks: defaults / Tape Simulator's", true, 2.5, false,
              [this] (Format f, size_t run)
              {
                  return ratio (find (Role::oursDefaults, f, kSingleFrame),
                                { find (Role::tapeSimulator, Format::lv2, kSingleFrame) }, run);
              } },
            // One figure each, so only the first "run" has one.
            { "memory per instance, 100 in one process (MB)", true, 0.8, false,
              [this] (Format f, size_t run) -> std::optional<double>
              {
                  const auto figures = instance (find (Role::oursDefaults, f, kLargeBlock));
                  if (run > 0 || ! figures)
                      return std::nullopt;
                  // Turns units of 1024 bytes into decimal megabytes, so the 0.8 goal equals
                  // 781.25 of those units.
                  return figures->kilobytes * 1024.0 / 1.0e6;
              } },
            { "creation: median time / our LV2's",
              true,
              1.5,
              false,
              [this] (Format f, size_t run) -> std::optional<double>
              {
                  const auto ours = instance (find (Role::oursDefaults, f, kLargeBlock));
                  const auto lv2 = instance (find (Role::oursDefaults, Format::lv2, kLargeBlock));
                  // Zero is refused for the LV2 time because it is the divisor, but allowed for
                  // ours.
                  if (run > 0 || ! ours || ! lv2 || ours->creationMs < 0.0 || lv2->creationMs <= 0.0)
                      return std::nullopt;
                  return ours->creationMs / lv2->creationMs;
              },
              { Format::vst3 } },
        };

        std::printf ("%-54s %-6s %9s %17s %9s  %s\n", "target", "format", "median", "runs (low-high)", "goal",
                     "result");
        int met = 0, total = 0, unmeasured = 0;
        for (const auto& target : targets)
            for (auto format : target.formats)
            {
                // Counted before measuring, so the total is 13 even when some are not measured:
                // six rows in two formats and one in VST3 only.
                ++total;
                std::vector<double> values;
                for (size_t run = 0; run < runs(); ++run)
                    if (auto v = target.perRun (format, run))
                        values.push_back (*v);
                const auto goal = std::string (target.atMost ? "<= " : ">= ") + number (target.goal, target.isFactor);
                if (values.empty())
                {
                    std::printf ("%-54s %-6s %9s %17s %9s  %s\n", target.what, formatName (format), "n/a", "",
                                 goal.c_str(), "not measured");
                    ++unmeasured;
                    continue;
                }
                const double m = median (values);
                const auto [low, high] = std::minmax_element (values.begin(), values.end());
                // Compares the unrounded median, so 0.334 against 0.33 is a miss although both
                // print as 0.33.
                const bool pass = target.atMost ? m <= target.goal : m >= target.goal;
                met += pass ? 1 : 0;
                const auto range = number (*low, target.isFactor) + "-" + number (*high, target.isFactor);
                std::printf ("%-54s %-6s %9s %17s %9s  %s\n", target.what, formatName (format),
                             number (m, target.isFactor).c_str(), range.c_str(), goal.c_str(), pass ? "pass" : "MISS");
            }
        if (unmeasured > 0)
            std::printf ("\n%d of %d targets met, %d not measured.\n", met, total, unmeasured);
        else
            std::printf ("\n%d of %d targets met.\n", met, total);
    }

private:
    // References, not copies: the list, times and figures must outlive the table.
    const std::vector<Subject>& subjectList;
    const Times& times;
    const std::vector<InstanceFigures>& instanceFigures;
    double seconds;

    // The longest row counts, since a subject that could not be loaded has an empty one.
    size_t runs() const
    {
        size_t n = 0;
        for (const auto& t : times)
            n = std::max (n, t.size());
        return n;
    }

    // The block size is part of the key because the same role and format is listed at several
    // sizes. The first match wins.
    std::optional<size_t> find (Role role, Format format, int block) const
    {
        for (size_t i = 0; i < subjectList.size(); ++i)
            if (subjectList[i].role == role && subjectList[i].format == format && subjectList[i].block == block)
                return i;
        return std::nullopt;
    }

    // A negative memory figure hides the whole entry, creation time included.
    std::optional<InstanceFigures> instance (std::optional<size_t> subject) const
    {
        if (! subject || *subject >= instanceFigures.size() || instanceFigures[*subject].kilobytes < 0.0)
            return std::nullopt;
        return instanceFigures[*subject];
    }

    std::optional<double> time (std::optional<size_t> subject, size_t run) const
    {
        // Only the run is checked against the row's length, so times needs a row for each listed
        // subject, even if empty.
        if (! subject || run >= times[*subject].size())
            return std::nullopt;
        return times[*subject][run];
    }

    // Our time over the peers' summed time in the same run.
    std::optional<double> ratio (std::optional<size_t> ours, std::vector<std::optional<size_t>> peerList,
                                 size_t run) const
    {
        const auto t = time (ours, run);
        double sum = 0.0;
        for (auto peer : peerList)
        {
            const auto p = time (peer, run);
            // One missing peer voids the run, as a smaller sum would make our share look larger
            // than it is.
            if (! p)
                return std::nullopt;
            sum += *p;
        }
        if (! t || sum <= 0.0)
            return std::nullopt;
        // For example, 0.15 s against peers of 0.1, 0.15 and 0.25 s gives 0.15 / 0.5 = 0.3.
        return *t / sum;
    }

    // Factors are rounded to whole numbers, so 212.6 prints as 213x; other values keep two
    // decimals.
    static std::string number (double value, bool isFactor)
    {
        char text[32];
        if (isFactor)
            std::snprintf (text, sizeof (text), "%.0fx", value);
        else
            std::snprintf (text, sizeof (text), "%.2f", value);
        return text;
    }
};
} // namespace peers
