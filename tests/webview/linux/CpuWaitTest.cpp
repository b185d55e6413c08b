#include <gtest/gtest.h>

#include "support/Waiting.h"
#include "webview/linux/CpuWait.h"

#include <csignal>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

using nimbravesk::webview::linuxengine::CpuWait;

namespace
{
// A child process running `program` through the shell, pinned to the first CPU this process may use.
struct Child
{
    explicit Child (const char* program)
    {
        cpu_set_t allowed;
        CPU_ZERO (&allowed);
        ::sched_getaffinity (0, sizeof (allowed), &allowed);
        int first = 0;
        while (first < CPU_SETSIZE && !CPU_ISSET (first, &allowed))
            ++first;
        pid = ::fork();
        if (pid == 0)
        {
            cpu_set_t one;
            CPU_ZERO (&one);
            CPU_SET (first, &one);
            ::sched_setaffinity (0, sizeof (one), &one);
            ::execl ("/bin/sh", "sh", "-c", program, (char*) nullptr);
            ::_exit (127);
        }
    }
    ~Child()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }
    pid_t pid = -1;
};
} // namespace

TEST (CpuWait, TheRunQueueWaitIsTheSecondNumberOfSchedstat)
{
    const struct
    {
        const char* text;
        std::optional<std::uint64_t> waitNs;
    } cases[] = {
        { "12868085 531191 3\n", 531191 },
        { "0 0 0", 0 },
        { "5 9999999999999999999 2", 9999999999999999999ull },
        { "5 18446744073709551615 2", std::nullopt }, // more than 19 digits
        { "5", std::nullopt },
        { "", std::nullopt },
        { "x 5 2", std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (CpuWait::parseWaitNs (c.text), c.waitNs);
    }
}

TEST (CpuWait, AProcessSharingItsCpuWaitsAndASleepingOneDoesNot)
{
    // Two busy processes on one CPU: each waits while the other runs, however idle the machine.
    Child busy ("while :; do :; done"), rival ("while :; do :; done");
    Child sleeping ("exec sleep 600");
    ASSERT_GT (busy.pid, 0);
    ASSERT_GT (rival.pid, 0);

    // The sleeper is looked at once it sleeps (its start may wait for a CPU like any other).
    const auto asleep = [&]
    {
        const auto stat = juce::File ("/proc/" + juce::String (sleeping.pid) + "/stat").loadFileAsString();
        return stat.contains (" (sleep) S ");
    };
    ASSERT_TRUE (testsupport::waitUntil (asleep));

    CpuWait busyWait, sleepingWait;
    busyWait.watch (busy.pid);
    sleepingWait.watch (sleeping.pid);
    busyWait.waitedSinceLastLookMs();
    sleepingWait.waitedSinceLastLookMs();

    juce::uint64 busyTotal = 0, sleepingTotal = 0;
    ASSERT_TRUE (testsupport::waitUntil (
        [&]
        {
            busyTotal += busyWait.waitedSinceLastLookMs();
            sleepingTotal += sleepingWait.waitedSinceLastLookMs();
            return busyTotal >= 200;
        }));
    EXPECT_LT (sleepingTotal, 20u);

    // A process that is gone waits no more.
    ::kill (busy.pid, SIGKILL);
    ::waitpid (busy.pid, nullptr, 0);
    busy.pid = -1;
    busyWait.waitedSinceLastLookMs();
    EXPECT_EQ (busyWait.waitedSinceLastLookMs(), 0u);
}
