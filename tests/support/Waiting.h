#pragma once

#include <juce_events/juce_events.h>

#include <iostream>

// Tests wait for events, never for a span of time: what an idle machine does in a blink may take a
// minute on a busy one. The ceiling only ends a wait for something that is not coming, so it is
// minutes long. A wait that reaches it says where it waited (the condition at that line is what
// was awaited); the caller's assertion says what was seen instead.
namespace testsupport
{
inline constexpr int kWaitCeilingMs = 120000;

inline void reportCeilingReached (const char* file, int line, int ceilingMs)
{
    std::cerr << file << ":" << line << ": waited " << ceilingMs / 1000
              << " s for the condition awaited there; it never held\n";
}

// Checks `done` after every `step` until it holds or the ceiling passes; returns whether it holds.
template <typename Condition, typename Step>
bool waitWith (Condition&& done, Step&& step, int ceilingMs, const char* file, int line)
{
    const auto start = juce::Time::getMillisecondCounter();
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() - start > (juce::uint32) ceilingMs)
        {
            if (done())
                return true;
            reportCeilingReached (file, line, ceilingMs);
            return false;
        }
        step();
    }
    return true;
}

// Runs the message loop until `done` holds or the ceiling passes; returns whether it holds.
template <typename Condition>
bool pumpUntil (Condition&& done, int ceilingMs = kWaitCeilingMs, const char* file = __builtin_FILE(),
                int line = __builtin_LINE())
{
    return waitWith (done, [] { juce::MessageManager::getInstance()->runDispatchLoopUntil (10); }, ceilingMs, file,
                     line);
}

// The same for waits without a message loop: other threads and processes. It looks every 20 ms,
// as many conditions ask another program.
template <typename Condition>
bool waitUntil (Condition&& done, int ceilingMs = kWaitCeilingMs, const char* file = __builtin_FILE(),
                int line = __builtin_LINE())
{
    return waitWith (done, [] { juce::Thread::sleep (20); }, ceilingMs, file, line);
}

// Lets the message loop run for a while where there is no event to wait for: a few frames for a
// screenshot, or the chance for something that must not happen to happen.
inline void pumpFor (int milliseconds)
{
    const auto start = juce::Time::getMillisecondCounter();
    while (juce::Time::getMillisecondCounter() - start < (juce::uint32) milliseconds)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}
} // namespace testsupport
