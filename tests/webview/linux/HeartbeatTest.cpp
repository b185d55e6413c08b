#include <gtest/gtest.h>

#include "webview/linux/Heartbeat.h"

#include <vector>

using nimbravesk::webview::linuxengine::Heartbeat;
using Step = Heartbeat::Step;

namespace
{
// A heartbeat of 1 s and 8 s (30 s without progress to start) on a clock the test moves, ticked
// every 50 ms as the backend does.
struct Clocked
{
    Clocked()
    {
        heartbeat.now = [this] { return time; };
    }

    // Ticks until `ms` have passed; answers each ping at once when `answering`. Returns the steps
    // other than wait, in order.
    std::vector<Step> run (juce::uint32 ms, bool watching, bool answering)
    {
        return run (ms, watching ? Heartbeat::Watch::page : Heartbeat::Watch::nothing, answering);
    }

    std::vector<Step> run (juce::uint32 ms, Heartbeat::Watch watch, bool answering)
    {
        std::vector<Step> steps;
        for (const auto end = time + ms; time < end;)
        {
            time += 50;
            const auto step = heartbeat.tick (watch);
            if (step == Step::ping && answering)
                heartbeat.answered (heartbeat.getLastSequence());
            if (step != Step::wait)
                steps.push_back (step);
        }
        return steps;
    }

    static int count (const std::vector<Step>& steps, Step wanted)
    {
        int n = 0;
        for (const auto s : steps)
            n += s == wanted ? 1 : 0;
        return n;
    }

    juce::uint32 time = 4000000000u; // wraps within the test: differences still count right
    Heartbeat heartbeat{ 1000, 8000, 30000 };
};
} // namespace

TEST (Heartbeat, AnAnsweringProcessIsPingedOnceASecondAndNeverGivenUp)
{
    Clocked c;
    const auto steps = c.run (600000, true, true);
    EXPECT_EQ (Clocked::count (steps, Step::stoppedAnswering), 0);
    EXPECT_NEAR (Clocked::count (steps, Step::ping), 600, 1);
}

TEST (Heartbeat, ASilentProcessIsGivenUpWhenItsFirstUnansweredPingHasWaitedTheTimeout)
{
    Clocked c;
    c.run (5000, true, true);
    const auto stoppedAt = c.time;
    const auto steps = c.run (7950, true, false);
    EXPECT_EQ (Clocked::count (steps, Step::stoppedAnswering), 0) << "given up too early";

    const auto more = c.run (1100, true, false);
    ASSERT_EQ (Clocked::count (more, Step::stoppedAnswering), 1);
    // The last ping answered went out at most a second before the stop.
    EXPECT_LE (c.time - stoppedAt, 9050u);

    // It starts afresh for the next process.
    EXPECT_EQ (Clocked::count (c.run (5000, true, true), Step::stoppedAnswering), 0);
}

TEST (Heartbeat, TimeWhileThePageCannotBeSeenDoesNotCount)
{
    const struct
    {
        juce::uint32 silentWhileShownMs, hiddenMs, silentAfterMs;
        int stops;
    } cases[] = {
        { 7000, 3600000, 7000, 0 }, // neither stretch alone reaches the timeout
        { 0, 3600000, 9100, 1 },    // shown again, a silent process is given up in full time
        { 9100, 0, 0, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.silentWhileShownMs << " / " << c.hiddenMs << " / " << c.silentAfterMs);
        Clocked clock;
        clock.run (2000, true, true);
        auto steps = clock.run (c.silentWhileShownMs, true, false);
        const auto hidden = clock.run (c.hiddenMs, false, false);
        EXPECT_TRUE (hidden.empty()) << "no pings while hidden";
        const auto after = clock.run (c.silentAfterMs, true, false);
        steps.insert (steps.end(), after.begin(), after.end());
        EXPECT_EQ (Clocked::count (steps, Step::stoppedAnswering), c.stops);
    }
}

TEST (Heartbeat, OnlyAnAnswerToAPingSentCounts)
{
    Clocked c;
    c.run (1000, true, false);
    const auto sent = c.heartbeat.getLastSequence();
    // Answers that no ping asked for (a process making them up) do not keep it alive.
    for (const auto bogus : { sent + 1, sent + 1000, (juce::uint64) 0 })
        c.heartbeat.answered (bogus);
    EXPECT_EQ (Clocked::count (c.run (8100, true, false), Step::stoppedAnswering), 1);
}

TEST (Heartbeat, AStartingProcessIsGivenUpOnlyWhenItMakesNoProgressForTheStartTimeout)
{
    using Watch = Heartbeat::Watch;
    // A start that reports progress at these times (ms after it began) and then none: given up
    // 30 s after its last progress, however long the start took before.
    const struct
    {
        const char* name;
        std::vector<juce::uint32> progressAt;
    } cases[] = {
        { "nothing after the launch", {} },
        { "its window, then nothing", { 900 } },
        { "a slow load that stops", { 900, 20000, 45000, 74000, 103000 } },
        { "a load that moves every 29.9 s for ten minutes",
          []
          {
              std::vector<juce::uint32> at;
              for (juce::uint32 t = 29900; t < 600000; t += 29900)
                  at.push_back (t);
              return at;
          }() },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Clocked clock;
        const auto began = clock.time;
        clock.run (50, Watch::starting, false); // the first look starts the clock
        auto lastProgress = clock.time;
        for (const auto at : c.progressAt)
        {
            const auto steps = clock.run (began + at - clock.time, Watch::starting, false);
            EXPECT_TRUE (steps.empty()) << "given up or pinged at " << (clock.time - began) << " ms";
            clock.heartbeat.progressed();
            lastProgress = clock.time;
        }
        const auto steps = clock.run (29950, Watch::starting, false);
        EXPECT_TRUE (steps.empty()) << "given up too early";
        clock.time += 50;
        ASSERT_EQ (clock.heartbeat.tick (Watch::starting), Step::stoppedAnswering);
        EXPECT_EQ (clock.time - lastProgress, 30000u);
        // The next process has its own time to start.
        EXPECT_TRUE (clock.run (29900, Watch::starting, true).empty());
    }
    {
        // Hidden while starting: only the time it can be seen counts, from the start again.
        Clocked c;
        c.run (20000, Watch::starting, false);
        EXPECT_TRUE (c.run (3600000, Watch::nothing, false).empty());
        EXPECT_EQ (Clocked::count (c.run (29900, Watch::starting, false), Step::stoppedAnswering), 0);
    }
    {
        // Running in time: from then on the pings count, and the start's time is forgotten.
        Clocked c;
        c.run (29000, Watch::starting, false);
        const auto shown = c.run (60000, Watch::page, true);
        EXPECT_EQ (Clocked::count (shown, Step::stoppedAnswering), 0);
        EXPECT_GT (Clocked::count (shown, Step::ping), 0);
        // A new load puts it back in its start, with nothing to ping and a clock of its own.
        const auto loading = c.run (29900, Watch::starting, true);
        EXPECT_TRUE (loading.empty());
        EXPECT_EQ (Clocked::count (c.run (200, Watch::starting, true), Step::stoppedAnswering), 1);
    }
}

TEST (Heartbeat, TimeTheOwnersThreadStoodStillDoesNotCountAgainstTheProcess)
{
    using Watch = Heartbeat::Watch;
    // The host holds its message thread for a minute: the answer that came meanwhile waits
    // unread, and the tick after the hold must not give the process up for it. A process that
    // really stopped is given up all the same once the thread runs again.
    for (const auto watch : { Watch::page, Watch::starting })
    {
        SCOPED_TRACE (watch == Watch::page ? "page" : "starting");
        Clocked c;
        c.run (5000, watch, true);
        c.time += 60000;
        EXPECT_NE (c.heartbeat.tick (watch), Step::stoppedAnswering);
        c.heartbeat.answered (c.heartbeat.getLastSequence());
        c.heartbeat.progressed();
        EXPECT_EQ (Clocked::count (c.run (5000, watch, true), Step::stoppedAnswering), 0);

        const auto limit = watch == Watch::page ? 9100u : 30100u;
        const auto silent = c.run (limit, watch, false);
        EXPECT_EQ (Clocked::count (silent, Step::stoppedAnswering), 1);
    }
}

TEST (Heartbeat, TimeTheProcessWaitedForACpuDoesNotCountAgainstIt)
{
    using Watch = Heartbeat::Watch;
    // A silent process that waits for a CPU this share of every tick (a stopped one waits for
    // none): given up when its time to run, not the clock's, has reached the timeout.
    const struct
    {
        Watch watch;
        juce::uint32 waitedPerTickMs;
        juce::uint32 givenUpAfterMs;
    } cases[] = {
        { Watch::page, 0, 8000 },      { Watch::page, 45, 80000 },      { Watch::page, 50, 0 },
        { Watch::starting, 0, 30000 }, { Watch::starting, 45, 300000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (c.watch == Watch::page ? "page" : "starting") << ", waits "
                                         << c.waitedPerTickMs << " ms of 50");
        Clocked clock;
        clock.heartbeat.waitedForCpuMs = [&] { return c.waitedPerTickMs; };
        clock.run (50, c.watch, false); // the first look
        const auto began = clock.time;
        juce::uint32 givenUpAt = 0;
        for (int tick = 0; tick < 20000 && givenUpAt == 0; ++tick)
        {
            clock.time += 50;
            if (clock.heartbeat.tick (c.watch) == Step::stoppedAnswering)
                givenUpAt = clock.time;
        }
        if (c.givenUpAfterMs == 0)
        {
            EXPECT_EQ (givenUpAt, 0u) << "a process that never gets a CPU is never given up for it";
            continue;
        }
        ASSERT_NE (givenUpAt, 0u);
        // Pinged at the first look: the ping's wait began then.
        EXPECT_NEAR ((double) (givenUpAt - began), (double) c.givenUpAfterMs, 100.0);
    }
}
