#include <gtest/gtest.h>

#include "webview/linux/TurnPacer.h"

#include <vector>

using nimbravesk::webview::linuxengine::TurnPacer;

namespace
{
// A pacer on clocks the test moves: each frame costs the thread its given CPU time, and the wall
// clock moves with it (plus what the test adds for the rest of the loop).
struct Paced
{
    Paced()
    {
        pacer.cpuMs = [this] { return cpu; };
        pacer.wallMs = [this] { return wall; };
    }

    void work (double ms)
    {
        cpu += ms;
        wall += ms;
    }

    // Runs one turn over frames costing `costs`; returns how many it took.
    int turn (const std::vector<double>& costs, bool framesLeft = false)
    {
        TurnPacer::Turn t (pacer);
        int taken = 0;
        for (const auto cost : costs)
        {
            if (!t.mayTake())
                break;
            t.took();
            work (cost);
            ++taken;
        }
        t.finish (framesLeft || taken < (int) costs.size());
        return taken;
    }

    TurnPacer pacer;
    double cpu = 1000.0, wall = 5000.0;
};
} // namespace

TEST (TurnPacer, ATurnTakesFramesUntilItsBudgetIsSpent)
{
    const struct
    {
        const char* name;
        std::vector<double> costs;
        int taken;
    } cases[] = {
        { "cheap frames, until the budget is spent", { 0.5, 0.5, 0.5, 0.5, 0.5, 0.5 }, 4 },
        { "one frame always, however long", { 9.0, 0.1 }, 1 },
        { "frames until the budget, the last may overrun it", { 1.9, 1.0, 1.0 }, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Paced p;
        EXPECT_EQ (p.turn (c.costs), c.taken);
    }
}

TEST (TurnPacer, ATurnThatWorkedItsFillOrLeftFramesMakesEveryChannelRestAsLongAsItWorked)
{
    const struct
    {
        const char* name;
        std::vector<double> costs;
        bool framesLeft; // for another reason than the budget (the process's answers wait)
        double rest;
    } cases[] = {
        { "a short turn that took everything", { 0.3, 0.3 }, false, 0.0 },
        { "a short turn that left frames", { 0.3 }, true, 2.0 },
        { "a turn that spent its budget", { 1.5, 1.0 }, false, 2.5 },
        { "a turn that spent its budget and left frames", { 1.5, 1.0, 1.0 }, false, 2.5 },
        { "one long frame", { 4.5 }, false, 4.5 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Paced p;
        p.turn (c.costs, c.framesLeft);
        EXPECT_DOUBLE_EQ (p.pacer.restLeftMs(), c.rest);
        // The rest is time: the rest of the loop uses it up, whatever it does meanwhile.
        p.wall += c.rest;
        EXPECT_DOUBLE_EQ (p.pacer.restLeftMs(), 0.0);
    }
}

TEST (TurnPacer, TimeTheThreadWasPreemptedDoesNotCountAgainstATurn)
{
    // A turn whose thread loses its core for 50 ms in the middle still takes its budget's worth.
    Paced p;
    TurnPacer::Turn t (p.pacer);
    int taken = 0;
    for (int i = 0; i < 10 && t.mayTake(); ++i)
    {
        t.took();
        p.work (0.5);
        p.wall += 50.0;
        ++taken;
    }
    t.finish (true);
    EXPECT_EQ (taken, 4);
    EXPECT_DOUBLE_EQ (p.pacer.restLeftMs(), 2.0);
}
