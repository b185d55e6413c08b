#include "editor/ExternalLinks.h"
#include "editor/EditorFixture.h"
#include "host/support/ProcessTree.h"
#include "support/Waiting.h"

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

// The page's link reaches the desktop's opener (xdg-open) as one argument, with no shell in
// between, and leaves no process of ours behind. A fake opener on the PATH records what it got.
namespace
{
// An xdg-open of our own, first on the PATH while this lives: it writes its process id and its
// parent's, then its arguments (each ended by a zero byte).
struct FakeOpener
{
    FakeOpener()
    {
        folder.createDirectory();
        const auto script = folder.getChildFile ("xdg-open");
        script.replaceWithText ("#!/bin/sh\n"
                                "echo \"$$ $PPID\" > \"$0.pids\"\n"
                                "printf '%s\\0' \"$@\" > \"$0.args.part\"\n"
                                "mv \"$0.args.part\" \"$0.args\"\n",
                                false, false, "\n");
        script.setExecutePermission (true);

        const char* path = std::getenv ("PATH");
        oldPath = path != nullptr ? path : "";
        ::setenv ("PATH", (folder.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
    }

    ~FakeOpener()
    {
        ::setenv ("PATH", oldPath.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    juce::File record (const char* suffix) const { return folder.getChildFile (juce::String ("xdg-open") + suffix); }

    void forget()
    {
        record (".args").deleteFile();
        record (".pids").deleteFile();
    }

    // Waits until the opener has run and it and whatever started it have ended.
    bool ran() const
    {
        if (!testsupport::waitUntil ([&] { return record (".args").existsAsFile(); }))
            return false;
        const auto pids = juce::StringArray::fromTokens (record (".pids").loadFileAsString(), false);
        for (const auto& pid : pids)
        {
            const auto process = proctest::identify ((pid_t) pid.getIntValue());
            if (!testsupport::waitUntil ([&] { return pid.getIntValue() <= 1 || !proctest::isRunning (process); }))
                return false;
        }
        return true;
    }

    juce::StringArray arguments() const
    {
        juce::MemoryBlock bytes;
        record (".args").loadFileAsData (bytes);
        const auto* data = static_cast<const char*> (bytes.getData());
        juce::StringArray args;
        size_t start = 0;
        for (size_t i = 0; i < bytes.getSize(); ++i)
            if (data[i] == 0)
            {
                args.add (juce::String::fromUTF8 (data + start, (int) (i - start)));
                start = i + 1;
            }
        return args;
    }

    const juce::File folder = juce::File::createTempFile ("opener");
    juce::String oldPath;
};

// This process's children, ended ones not yet reaped included.
std::vector<proctest::ProcessId> childrenOfThisProcess()
{
    std::vector<proctest::ProcessId> children;
    for (const auto& p : proctest::processTree (::getpid()))
        if (p.pid != ::getpid() && proctest::statFields (p.pid)[1].getIntValue() == ::getpid())
            children.push_back (p);
    return children;
}

// Children of this process that were not among `before` (the editor's own web-view process is).
std::vector<proctest::ProcessId> childrenSince (const std::vector<proctest::ProcessId>& before)
{
    std::vector<proctest::ProcessId> added;
    for (const auto& child : childrenOfThisProcess())
        if (std::none_of (before.begin(), before.end(),
                          [&] (const auto& b) { return b.pid == child.pid && b.startTime == child.startTime; }))
            added.push_back (child);
    return added;
}

// How the host treats SIGCHLD, which the plug-in does not own.
enum class HostChildSignals
{
    byDefault,
    ignored,
    reapedByHost
};

struct ScopedChildSignals
{
    explicit ScopedChildSignals (HostChildSignals how)
    {
        struct sigaction action = {};
        if (how == HostChildSignals::ignored)
            action.sa_handler = SIG_IGN;
        else if (how == HostChildSignals::reapedByHost)
            action.sa_handler = [] (int)
            {
                while (::waitpid (-1, nullptr, WNOHANG) > 0)
                {
                }
            };
        else
            action.sa_handler = SIG_DFL;
        ::sigaction (SIGCHLD, &action, &previous);
    }
    ~ScopedChildSignals() { ::sigaction (SIGCHLD, &previous, nullptr); }
    struct sigaction previous = {};
};
} // namespace

TEST_F (EditorFixture, AnOpenedLinkReachesTheOpenerAsOneArgumentWithNoShellAndNoChildLeft)
{
    FakeOpener opener;
    open();
    const auto marker = opener.folder.getChildFile ("F").getFullPathName();
    const juce::String home (NIMBRA_MAKER_HOME_PAGE), www (NIMBRA_MAKER_HOME_PAGE_WWW);

    // Accepted prefixes, then what a shell would run.
    const juce::String urls[] = {
        home + "?utm_source=plugin&utm_medium=about&utm_content=THE%20NIMBRA",
        home + "$(touch " + marker + ")",
        home + "`touch " + marker + "`",
        home + "\"; touch " + marker + "; \"",
        www + "'; touch " + marker + "; '",
        www + "a b\\c$HOME|touch " + marker + ">x&",
    };
    for (const auto how : { HostChildSignals::byDefault, HostChildSignals::ignored, HostChildSignals::reapedByHost })
    {
        const ScopedChildSignals host (how);
        for (const auto& url : urls)
        {
            SCOPED_TRACE (url + " (host SIGCHLD " + juce::String ((int) how) + ")");
            opener.forget();
            juce::File (marker).deleteFile();
            const auto childrenBefore = childrenOfThisProcess();
            send ("openExternalUrl", object ({ { "url", url } }));

            ASSERT_TRUE (opener.ran());
            const auto arguments = opener.arguments();
            EXPECT_EQ (arguments.size(), 1);
            EXPECT_EQ (arguments[0], url);
            EXPECT_FALSE (juce::File (marker).exists());
            EXPECT_TRUE (testsupport::waitUntil ([&] { return childrenSince (childrenBefore).empty(); }))
                << childrenSince (childrenBefore).size() << " children of the opening left";
        }
    }
}
