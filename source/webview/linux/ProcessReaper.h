#pragma once

#include "webview/linux/HostProcess.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace nimbravesk::webview::linuxengine
{
// Starts the web-view process, and ends and reaps child processes that are no longer wanted, on
// a thread of its own, so that no host thread ever waits for one (a start waits until the new
// process has been scheduled and runs its program, which takes long on a busy machine). Each process handed over gets a
// grace time to end by itself; after it, its whole process group is killed. Every process is reaped (no zombie is
// left); one that the host reaps first (a SIGCHLD handler of its own) simply counts as gone.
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

    // What a start brings: the process (null when it could not start) and our end of its socket.
    // A receiver takes what it keeps (moving the process out, setting the descriptor to -1);
    // whatever is left is ended and closed.
    struct Started
    {
        std::unique_ptr<HostProcess> process;
        int socketFd = -1;
        ~Started();
    };

    // Starts `executable` (HostProcess::launch) on the reaper's thread and hands the result to
    // `receive` on the message thread. Without a message loop the result is ended at once.
    void launch (const juce::File& executable, std::function<void (Started&)> receive);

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

    struct Launch
    {
        juce::File executable;
        std::function<void (Started&)> receive;
    };

    void run();
    void startThreadIfNeeded();
    static void perform (Launch launch);
    // Reaps what has ended and kills what is due; true when nothing is left to watch.
    bool sweep (bool killEverything);

    std::mutex lock;
    std::condition_variable changed;
    std::vector<Child> children;
    std::vector<Launch> launches;
    std::thread thread;
    bool threadRunning = false;
    bool stopping = false;
};
} // namespace nimbravesk::webview::linuxengine
