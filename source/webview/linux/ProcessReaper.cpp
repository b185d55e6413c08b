#include "webview/linux/ProcessReaper.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace nimbravesk::webview::linuxengine
{
namespace
{
using Clock = std::chrono::steady_clock;

// How often a process still to be reaped is looked at. No signal handler is needed: SIGCHLD
// belongs to the host.
constexpr auto kPollInterval = std::chrono::milliseconds (5);
// Once killed, a process is gone at once; this bounds the wait when the code is unloaded.
constexpr auto kShutdownReapLimit = std::chrono::milliseconds (2000);
} // namespace

ProcessReaper& ProcessReaper::instance()
{
    static ProcessReaper reaper;
    return reaper;
}

ProcessReaper::~ProcessReaper()
{
    {
        const std::lock_guard<std::mutex> held (lock);
        stopping = true;
    }
    changed.notify_all();
    if (thread.joinable())
        thread.join();
}

ProcessReaper::Started::~Started()
{
    process.reset(); // ended in the background if it still runs
    if (socketFd >= 0)
        ::close (socketFd);
}

void ProcessReaper::startThreadIfNeeded()
{
    if (!threadRunning && !stopping)
    {
        threadRunning = true;
        thread = std::thread ([this] { run(); });
    }
}

void ProcessReaper::endAndReap (pid_t pid, int graceMs)
{
    if (pid <= 0)
        return;

    {
        const std::lock_guard<std::mutex> held (lock);
        children.push_back ({ pid, Clock::now() + std::chrono::milliseconds (std::max (0, graceMs)) });
        startThreadIfNeeded();
    }
    changed.notify_all();
}

void ProcessReaper::launch (const juce::File& executable, std::function<void (Started&)> receive)
{
    {
        const std::lock_guard<std::mutex> held (lock);
        if (stopping)
            return;
        launches.push_back ({ executable, std::move (receive) });
        startThreadIfNeeded();
    }
    changed.notify_all();
}

void ProcessReaper::perform (Launch request)
{
    auto started = std::make_shared<Started>();
    started->process = HostProcess::launch (request.executable, started->socketFd);

    // The receiver runs on the message thread; if there is none any more, `started` ends what it
    // holds as it goes.
    juce::MessageManager::callAsync ([started, receive = std::move (request.receive)] { receive (*started); });
}

std::size_t ProcessReaper::pendingCount()
{
    const std::lock_guard<std::mutex> held (lock);
    return children.size();
}

bool ProcessReaper::waitUntilIdle (int timeoutMs)
{
    std::unique_lock<std::mutex> held (lock);
    return changed.wait_for (held, std::chrono::milliseconds (timeoutMs), [this] { return children.empty(); });
}

bool ProcessReaper::sweep (bool killEverything)
{
    const auto now = Clock::now();
    for (auto it = children.begin(); it != children.end();)
    {
        int status = 0;
        const auto result = ::waitpid (it->pid, &status, WNOHANG);
        if (result == it->pid || (result < 0 && errno == ECHILD))
        {
            it = children.erase (it);
            continue;
        }

        if (!it->killed && (killEverything || now >= it->killAt))
        {
            // Its group too: the engine's own processes go with it. The group cannot be another's
            // yet, since its leader is not reaped.
            ::kill (-it->pid, SIGKILL);
            ::kill (it->pid, SIGKILL);
            it->killed = true;
        }
        ++it;
    }
    return children.empty();
}

void ProcessReaper::run()
{
    std::unique_lock<std::mutex> held (lock);
    while (!stopping)
    {
        while (!launches.empty() && !stopping)
        {
            auto request = std::move (launches.front());
            launches.erase (launches.begin());
            held.unlock();
            perform (std::move (request));
            held.lock();
        }

        if (sweep (false))
        {
            changed.notify_all(); // idle: wake anyone waiting for that
            changed.wait (held, [this] { return stopping || !children.empty() || !launches.empty(); });
        }
        else
        {
            changed.wait_for (held, kPollInterval);
        }
    }

    // Unloading: nothing may outlive the code that would reap it.
    const auto limit = Clock::now() + kShutdownReapLimit;
    while (!sweep (true) && Clock::now() < limit)
        changed.wait_for (held, std::chrono::milliseconds (1));
    changed.notify_all();
}
} // namespace nimbravesk::webview::linuxengine
