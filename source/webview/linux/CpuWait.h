#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <sys/types.h>

namespace nimbravesk::webview::linuxengine
{
// How long the web-view process, and the page's own process under it (WebKit's web process,
// which runs the page's scripts), waited for a CPU while they could have run: the run-queue
// time the kernel counts for their main threads (/proc/PID/schedstat). On a machine starved of
// CPU that is most of the time, and the heartbeat does not count it against them. Message thread.
class CpuWait
{
public:
    // Watches `process` (0: nothing) and the page's process it starts.
    void watch (pid_t process);

    // The longer of the two waits since the last call, in milliseconds (0 at the first call
    // for a process).
    juce::uint32 waitedSinceLastLookMs();

    // The run-queue wait in a schedstat text ("<on-CPU ns> <waited ns> <slices>"), in ns.
    static std::optional<std::uint64_t> parseWaitNs (std::string_view schedstat);

private:
    struct Watched
    {
        pid_t pid = 0;
        std::optional<std::uint64_t> lastWaitNs;
        juce::uint64 waitedSinceLastLook();
    };

    static pid_t findPageProcess (pid_t parent);

    Watched host, page;
};
} // namespace nimbravesk::webview::linuxengine
