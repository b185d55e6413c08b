#pragma once

#include <juce_core/juce_core.h>

#include <ctime>
#include <functional>

namespace nimbravesk::webview::linuxengine
{
// Shares the host's message thread between the web-view channels of the process and everything
// else the host does there, while the web-view processes send more than the thread can take in
// one go. Frames are taken in turns:
//  - a turn may go on taking frames while the thread's own CPU time spent in it is below
//    kTurnBudgetMs (time the thread was preempted does not count); its first frame is always
//    taken, so every turn gets somewhere, and a turn is its budget and one frame at most;
//  - a turn that spent its budget or left frames behind makes every channel of the process rest
//    for as long as it worked (kMinRestMs at least), so that the host's own timers and events run
//    before the next turn of any channel.
// Plain state for the message thread; the clocks can be replaced.
class TurnPacer
{
public:
    static constexpr double kTurnBudgetMs = 2.0;
    static constexpr double kMinRestMs = 2.0;

    // The message thread's: one for all channels of the process.
    static TurnPacer& forMessageThread()
    {
        static TurnPacer pacer;
        return pacer;
    }

    // Milliseconds until a turn may begin; 0 when one may begin now.
    double restLeftMs() const { return juce::jmax (0.0, restUntilMs - wallMs()); }

    // One turn, from construction to finish() (or destruction).
    class Turn
    {
    public:
        explicit Turn (TurnPacer& pacerIn)
            : pacer (pacerIn)
            , startCpuMs (pacer.cpuMs())
        {
        }
        ~Turn() { finish (false); }

        // Whether the turn may go on: take the next frame, or read more for one.
        bool mayTake() const { return taken == 0 || pacer.cpuMs() - startCpuMs < kTurnBudgetMs; }
        void took() { ++taken; }

        // Ends the turn; `framesLeft` when frames wait for a later one.
        void finish (bool framesLeft)
        {
            if (finished)
                return;
            finished = true;
            const auto spent = pacer.cpuMs() - startCpuMs;
            if (framesLeft || spent >= kTurnBudgetMs)
                pacer.restUntilMs = pacer.wallMs() + juce::jmax (kMinRestMs, spent);
        }

    private:
        TurnPacer& pacer;
        const double startCpuMs;
        int taken = 0;
        bool finished = false;

        JUCE_DECLARE_NON_COPYABLE (Turn)
    };

    // The calling thread's CPU time, and a monotonic clock.
    std::function<double()> cpuMs = []
    {
        timespec t{};
        ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
    };
    std::function<double()> wallMs = [] { return juce::Time::getMillisecondCounterHiRes(); };

private:
    double restUntilMs = 0.0;
};
} // namespace nimbravesk::webview::linuxengine
