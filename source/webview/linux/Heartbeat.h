#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace nimbravesk::webview::linuxengine
{
// Tells a web-view process that has stopped (stopped, hung, or no longer reading) from one that
// is merely slow, in two phases:
//  - while it starts (launched, showing its window, loading its page): nothing in the page can
//    answer yet (a script waits behind the load, which on a machine starved of CPU takes many
//    seconds), so the process reports its progress instead, and it counts as stopped once
//    startTimeoutMs have passed without any (a start may take as long as it needs while it moves);
//  - once the page runs (its first message, or the end of its load): a ping every intervalMs,
//    and once the oldest ping still unanswered has waited timeoutMs the process counts as stopped.
// Only time while the page can be seen counts (a process may rest while hidden, and a host may
// stop showing an editor for days), and only time in which both sides could run: a gap between
// two ticks counts as kLongestStepMs at most, so a host that held its own message thread does not
// blame the process for answers it has not read yet, and time the process spent waiting for a
// CPU (waitedForCpuMs, as the kernel counts it) does not count either, so that a machine starved
// of CPU never makes a slow page look like a stopped one. Plain state; the owner sends the pings
// and reports answers and progress. The clocks can be replaced.
class Heartbeat
{
public:
    // The most that one gap between two ticks (ticked every few tens of milliseconds) counts for.
    static constexpr juce::uint32 kLongestStepMs = 500;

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
    // that is starting (its page not running yet), or a running page.
    enum class Watch
    {
        nothing,
        starting,
        page
    };

    // Called often (every few tens of milliseconds).
    Step tick (Watch watch)
    {
        const auto time = advance();
        if (watch == Watch::nothing)
        {
            reset();
            return Step::wait;
        }

        if (watch == Watch::starting)
        {
            if (!starting)
            {
                reset();
                starting = true;
                lastProgressAt = time;
            }
            if (time - lastProgressAt >= startTimeoutMs)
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

    // The starting process moved on (showed its window, went on with its load). Counted at the
    // last tick, which is at most one tick early.
    void progressed()
    {
        if (starting)
            lastProgressAt = elapsed;
    }

    // An answer to the ping of `sequence` came.
    void answered (juce::uint64 sequence)
    {
        if (awaiting && sequence >= oldestAwaited && sequence <= lastSequence)
            awaiting = false;
    }

    // Forgets the pings and the start under way (the page is hidden, or a new process starts).
    void reset()
    {
        awaiting = false;
        pinged = false;
        starting = false;
    }

    juce::uint64 getLastSequence() const { return lastSequence; }

    std::function<juce::uint32()> now = [] { return juce::Time::getMillisecondCounter(); };
    // How long the watched process waited for a CPU since the last look.
    std::function<juce::uint32()> waitedForCpuMs = [] { return (juce::uint32) 0; };

private:
    // The heartbeat's own time: the clock's, less what passed beyond kLongestStepMs between two
    // looks and what the process waited for a CPU (asked only while that can matter: while a
    // ping waits for its answer, or a start for its progress).
    juce::uint32 advance()
    {
        const auto real = now();
        const auto waited = awaiting || starting ? waitedForCpuMs() : 0;
        if (looked)
        {
            const auto step = juce::jmin (real - lastLook, kLongestStepMs);
            elapsed += step - juce::jmin (waited, step);
        }
        looked = true;
        lastLook = real;
        return elapsed;
    }

    const juce::uint32 intervalMs, timeoutMs, startTimeoutMs;
    bool pinged = false, awaiting = false, starting = false, looked = false;
    juce::uint32 lastPingAt = 0, awaitingSince = 0, lastProgressAt = 0;
    juce::uint32 lastLook = 0, elapsed = 0;
    juce::uint64 lastSequence = 0, oldestAwaited = 0;
};
} // namespace nimbravesk::webview::linuxengine
