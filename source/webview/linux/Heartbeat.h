#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace nimbravesk::webview::linuxengine
{
// Tells a web-view process that has stopped answering (stopped, hung, or no longer reading) from
// one that is merely busy: while the page can be seen, a ping goes out every intervalMs, and once
// the oldest ping still unanswered has waited timeoutMs the process counts as stopped. Before the
// process has shown its window there is nothing to ping: it counts as stopped once it has been
// starting for startTimeoutMs (a start takes a second or two; one that hangs would leave the
// editor empty for good). Time while the page cannot be seen does not count (a process may rest
// then, and a host may stop showing an editor for days). Plain state; the owner sends the pings
// and reports the answers. The clock can be replaced.
class Heartbeat
{
public:
    Heartbeat (juce::uint32 intervalMsIn, juce::uint32 timeoutMsIn, juce::uint32 startTimeoutMsIn)
        : intervalMs (intervalMsIn)
        , timeoutMs (timeoutMsIn)
        , startTimeoutMs (startTimeoutMsIn)
    {
    }

    enum class Step
    {
        wait,
        ping,            // send a ping carrying getLastSequence()
        stoppedAnswering // the process is to be given up; the heartbeat starts afresh
    };

    // What there is to watch: nothing (the page cannot be seen, or no process runs), a process
    // that has not shown its window yet, or a page shown by its process.
    enum class Watch
    {
        nothing,
        starting,
        page
    };

    // Called often (every few tens of milliseconds).
    Step tick (Watch watch)
    {
        if (watch == Watch::nothing)
        {
            reset();
            return Step::wait;
        }

        const auto time = now();
        if (watch == Watch::starting)
        {
            if (!starting)
            {
                reset();
                starting = true;
                startingSince = time;
            }
            if (time - startingSince >= startTimeoutMs)
            {
                reset();
                return Step::stoppedAnswering;
            }
            return Step::wait;
        }
        starting = false;

        if (awaiting && time - awaitingSince >= timeoutMs)
        {
            reset();
            return Step::stoppedAnswering;
        }
        if (pinged && time - lastPingAt < intervalMs)
            return Step::wait;

        pinged = true;
        lastPingAt = time;
        ++lastSequence;
        if (!awaiting)
        {
            awaiting = true;
            awaitingSince = time;
            oldestAwaited = lastSequence;
        }
        return Step::ping;
    }

    // An answer to the ping of `sequence` came.
    void answered (juce::uint64 sequence)
    {
        if (awaiting && sequence >= oldestAwaited && sequence <= lastSequence)
            awaiting = false;
    }

    // Forgets the pings under way (the page is hidden, or a new process starts).
    void reset()
    {
        awaiting = false;
        pinged = false;
        starting = false;
    }

    juce::uint64 getLastSequence() const { return lastSequence; }

    std::function<juce::uint32()> now = [] { return juce::Time::getMillisecondCounter(); };

private:
    const juce::uint32 intervalMs, timeoutMs, startTimeoutMs;
    bool pinged = false, awaiting = false, starting = false;
    juce::uint32 lastPingAt = 0, awaitingSince = 0, startingSince = 0;
    juce::uint64 lastSequence = 0, oldestAwaited = 0;
};
} // namespace nimbravesk::webview::linuxengine
