/*
 * Measures how long two processes, the watched one and its page child, were ready to run but had
 * no CPU. After watch() names the first, waitedSinceLastLookMs() looks for the child if none is
 * known, takes the growth of each counter since the previous look and returns the larger. Each
 * look moves the stored baselines, so two callers would split the wait between them.
 */
#include "webview/linux/CpuWait.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace nimbravesk::webview::linuxengine
{
namespace
{
// A small /proc file's text, or empty.
std::string readSmallFile (const std::string& path)
{
    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[512];
    const auto got = ::read (fd, buffer, sizeof (buffer) - 1);
    ::close (fd);
    return got > 0 ? std::string (buffer, (std::size_t) got) : std::string();
}

std::string procPath (pid_t pid, const char* what) { return "/proc/" + std::to_string ((long) pid) + "/" + what; }
} // namespace

void CpuWait::watch (pid_t process)
{
    // Repeating the same process keeps its baseline; starting over would lose the wait since the
    // last look.
    if (process == host.pid)
        return;
    host = { process, std::nullopt };
    page = {};
}

std::optional<std::uint64_t> CpuWait::parseWaitNs (std::string_view text)
{
    // The second of three numbers.
    std::size_t i = 0;
    const auto skipSpaces = [&]
    {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
    };
    const auto readNumber = [&]() -> std::optional<std::uint64_t>
    {
        skipSpaces();
        if (i >= text.size() || text[i] < '0' || text[i] > '9')
            return std::nullopt;
        std::uint64_t value = 0;
        int digits = 0;
        // Nineteen digits always fit in 64 bits; a longer number is read to its end but refused,
        // so value never overflows.
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            if (++digits <= 19)
                value = value * 10 + (std::uint64_t) (text[i] - '0');
        return digits <= 19 ? std::optional<std::uint64_t> (value) : std::nullopt;
    };
    if (!readNumber().has_value())
        return std::nullopt;
    return readNumber();
}

juce::uint64 CpuWait::Watched::waitedSinceLastLook()
{
    if (pid <= 0)
        return 0;
    const auto now = parseWaitNs (readSmallFile (procPath (pid, "schedstat")));
    if (!now.has_value())
    {
        // For the page's process this makes the next look search for a new one; the host stays
        // unwatched until watch() is called.
        pid = 0; // gone
        return 0;
    }
    // A first look or a counter that went back gives 0. From 5000000 to 12000000 gives 7000000 ns,
    // reported as 7 ms.
    const auto waited = lastWaitNs.has_value() && *now >= *lastWaitNs ? *now - *lastWaitNs : 0;
    lastWaitNs = now;
    return waited;
}

pid_t CpuWait::findPageProcess (pid_t parent)
{
    // WebKit starts its processes from ours; the one that runs the page calls itself so.
    const auto children =
        readSmallFile (procPath (parent, ("task/" + std::to_string ((long) parent) + "/children").c_str()));
    std::size_t at = 0;
    while (at < children.size())
    {
        const auto end = children.find (' ', at);
        const auto child = (pid_t) std::atol (children.substr (at, end - at).c_str());
        at = end == std::string::npos ? children.size() : end + 1;
        // The kernel cuts this name to 15 characters, hence the missing last letter.
        if (child > 0 && readSmallFile (procPath (child, "comm")).rfind ("WebKitWebProces", 0) == 0)
            return child;
    }
    return 0;
}

juce::uint32 CpuWait::waitedSinceLastLookMs()
{
    if (host.pid > 0 && page.pid <= 0)
        if (const auto found = findPageProcess (host.pid); found > 0)
            page = { found, std::nullopt };
    const auto waited = juce::jmax (host.waitedSinceLastLook(), page.waitedSinceLastLook());
    return (juce::uint32) juce::jmin<juce::uint64> (waited / 1000000, 0xffffffffu);
}
} // namespace nimbravesk::webview::linuxengine
