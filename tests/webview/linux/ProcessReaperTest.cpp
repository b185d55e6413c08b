/*
 * Starts real bash scripts as child processes, lets go of them and checks in the process table
 * that they vanish, then drives a restart limit with a clock set by hand. Each script's pid, start
 * time and process tree are recorded while it still runs, because the later checks compare against
 * them.
 */
#include <gtest/gtest.h>

#include "support/Waiting.h"
#include "webview/linux/HostProcess.h"
#include "webview/linux/ProcessReaper.h"
#include "webview/linux/RestartBudget.h"
#include "host/support/ProcessTree.h"

#include <unistd.h>

using nimbravesk::webview::linuxengine::HostProcess;
using nimbravesk::webview::linuxengine::ProcessReaper;
using nimbravesk::webview::linuxengine::RestartBudget;

namespace
{
// A stand-in for the web-view process: a script started the way the real one is (its own
// process group, the socket's end as its argument).
struct ScriptProcess
{
    explicit ScriptProcess (const char* body)
    {
        // Forces a bare newline: with a carriage return the kernel would look for an interpreter
        // whose name ends in one.
        script.getFile().replaceWithText (juce::String ("#!/bin/bash\n") + body, false, false, "\n");
        script.getFile().setExecutePermission (true);
        process = HostProcess::launch (script.getFile(), socketFd);
    }
    ~ScriptProcess()
    {
        process.reset();
        if (socketFd >= 0)
            ::close (socketFd);
    }

    const juce::TemporaryFile script{ ".sh" };
    int socketFd = -1;
    std::unique_ptr<HostProcess> process;
};

// Index 0 holds the state letter, which makes index 19 the start time. A zombie keeps its entry
// and start time, so it is not yet reaped; a reused pid shows another start time and counts as
// reaped.
bool isReaped (const proctest::ProcessId& process)
{
    const auto fields = proctest::statFields (process.pid);
    return fields.size() <= 19 || fields[19] != process.startTime;
}

using testsupport::waitUntil;

// The pids of the processes whose parent is `parent`.
std::vector<proctest::ProcessId> childrenOf (pid_t parent)
{
    auto tree = proctest::processTree (parent);
    tree.erase (tree.begin());
    return tree;
}
} // namespace

TEST (ProcessReaper, AProcessLetGoIsEndedWithItsGroupAndReapedWithoutAnyoneWaiting)
{
    const struct
    {
        const char* name;
        const char* body;
        bool staysBehindWithoutAKill;
    } cases[] = {
        { "ends by itself", "exit 0\n", false },
        { "ignores requests to end, with a child", "trap '' TERM HUP INT\nsleep 600 &\nwait\n", true },
        { "stopped", "kill -STOP $$\n", true },
    };
    for (const auto& c : cases)
    {
        ScriptProcess child (c.body);
        ASSERT_NE (child.process, nullptr) << c.name;
        const auto pid = child.process->getProcessId();
        const auto leader = proctest::identify (pid);
        if (c.staysBehindWithoutAKill)
        {
            // The sleep starts after the trap, so seeing that child proves the signals are already
            // ignored.
            ASSERT_TRUE (waitUntil (
                [&]
                {
                    return juce::String (c.body).contains ("sleep") ? childrenOf (pid).size() == 1
                                                                    : proctest::statFields (pid)[0] == "T";
                }))
                << c.name;
        }
        // Taken before the end, as orphaned children get another parent and can no longer be found
        // from this pid.
        const auto group = proctest::processTree (pid);

        child.process->endInBackground (200);

        EXPECT_TRUE (waitUntil ([&] { return isReaped (leader); })) << c.name << ": left as a zombie or running";
        // An orphan is reaped by whichever process inherits it, so here it is enough that it no
        // longer runs.
        for (const auto& p : group)
            EXPECT_TRUE (waitUntil ([&] { return !proctest::isRunning (p); })) << c.name << ": " << p.pid;
    }
    EXPECT_TRUE (ProcessReaper::instance().waitUntilIdle (testsupport::kWaitCeilingMs));
    EXPECT_EQ (ProcessReaper::instance().pendingCount(), 0u);
}

TEST (RestartBudget, AllowsThreeWithinAnyMinute)
{
    // 4096 ms before the wrap: the first step of 10000 lands on 5904.
    juce::uint32 now = 0xfffff000u; // the counter wraps within the window
    RestartBudget budget (3, 60000);
    budget.now = [&] { return now; };

    EXPECT_TRUE (budget.tryTake());
    now += 10000;
    EXPECT_TRUE (budget.tryTake());
    now += 10000;
    EXPECT_TRUE (budget.tryTake());
    now += 39999;
    EXPECT_FALSE (budget.tryTake()); // the first is 59.999 s old
    // The refusal must not use up a place, or the next take would still find three within the
    // minute.
    now += 1;
    EXPECT_TRUE (budget.tryTake()); // now it is a minute old
    EXPECT_FALSE (budget.tryTake());
    // The grants at 10, 20 and 60 s after the start are now all at least a minute old, so three
    // places are free again.
    now += 60000;
    EXPECT_TRUE (budget.tryTake());
    EXPECT_TRUE (budget.tryTake());
    EXPECT_TRUE (budget.tryTake());
    EXPECT_FALSE (budget.tryTake());
}
