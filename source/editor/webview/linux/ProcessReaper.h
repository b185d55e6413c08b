#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace nimbravesk::webview::linuxengine
{
// Ends and reaps child processes that are no longer wanted, on a thread of its own, so that no
// host thread ever waits for one. Each process handed over gets a grace time to end by itself;
// after it, its whole process group is killed. Every process is reaped (no zombie is left); one
// that the host reaps first (a SIGCHLD handler of its own) simply counts as gone.
//
// One per process; its thread runs only while it has processes to watch. When the plug-in's
// code is unloaded (or the process exits) the rest are killed and reaped at once.
class ProcessReaper
{
public:
    static ProcessReaper& instance();

    // Takes `pid` (a child of this process, leader of its own group) off the caller's hands.
    // Never blocks on the process.
    void endAndReap (pid_t pid, int graceMs);

    // How many handed-over processes have not been reaped yet.
    std::size_t pendingCount();

    // Waits until every handed-over process is reaped, at most `timeoutMs`; true if so. For tests
    // and for orderly shutdowns, never for a host's threads.
    bool waitUntilIdle (int timeoutMs);

    ~ProcessReaper();

private:
    ProcessReaper() = default;

    struct Child
    {
        pid_t pid;
        std::chrono::steady_clock::time_point killAt;
        bool killed = false;
    };

    void run();
    // Reaps what has ended and kills what is due; true when nothing is left to watch.
    bool sweep (bool killEverything);

    std::mutex lock;
    std::condition_variable changed;
    std::vector<Child> children;
    std::thread thread;
    bool threadRunning = false;
    bool stopping = false;
};
} // namespace nimbravesk::webview::linuxengine
