#pragma once

#include <juce_core/juce_core.h>

#include <deque>
#include <functional>

namespace nimbravesk::webview::linuxengine
{
// Allows at most `maxCount` restarts within any `windowMs` (a sliding window), so that a page
// that dies at once every time is not started again and again. The clock can be replaced.
class RestartBudget
{
public:
    RestartBudget (int maxCountIn, juce::uint32 windowMsIn)
        : maxCount (maxCountIn)
        , windowMs (windowMsIn)
    {
    }

    // True (and the restart counted) when one more is allowed now.
    bool tryTake()
    {
        const auto time = now();
        while (!stamps.empty() && time - stamps.front() >= windowMs)
            stamps.pop_front();
        if ((int) stamps.size() >= maxCount)
            return false;
        stamps.push_back (time);
        return true;
    }

    std::function<juce::uint32()> now = [] { return juce::Time::getMillisecondCounter(); };

private:
    const int maxCount;
    const juce::uint32 windowMs;
    std::deque<juce::uint32> stamps;
};
} // namespace nimbravesk::webview::linuxengine
