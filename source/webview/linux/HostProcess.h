#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <sys/types.h>

namespace nimbravesk::webview::linuxengine
{
// The web-view process: started with one end of a socket pair, in a process group of its own,
// and never left behind: once let go (endInBackground, or the destructor) it gets a moment to end
// by itself (it ends when its socket closes), then its whole group is killed; ProcessReaper reaps
// it. The caller never waits for it. Message thread.
class HostProcess
{
public:
    // The helper's file name, found next to the plug-in's own binary.
    static constexpr const char* kExecutableName = "nimbra-webview-host";

    // Starts `executable` with the child end of a new socket pair. On success returns the process
    // and sets `socketFd` to our end (non-blocking, close-on-exec); null when it cannot start.
    static std::unique_ptr<HostProcess> launch (const juce::File& executable, int& socketFd);

    // The helper next to the binary that holds this code (the plug-in's shared object, or the
    // Standalone's executable); an empty File when there is none.
    static juce::File findExecutable();

    ~HostProcess();

    pid_t getProcessId() const { return pid; }

    // True once the process has ended (it is then reaped).
    bool hasEnded();

    // How it ended ("exit 0", "signal 9"), or empty while it runs.
    juce::String getEndDescription() const { return endDescription; }

    // Lets the process go: it has `graceMs` to end by itself before its group is killed, and is
    // reaped in the background. Returns at once; later calls do nothing.
    void endInBackground (int graceMs);

    // Waits up to `timeoutMs` for the process to end by itself, without ending it; true if it
    // did. For tests and tools only: a host's thread never waits for the process.
    bool waitForEnd (int timeoutMs);

private:
    explicit HostProcess (pid_t processId)
        : pid (processId)
    {
    }

    pid_t pid;
    bool ended = false;
    bool letGo = false;
    juce::String endDescription;

    JUCE_DECLARE_NON_COPYABLE (HostProcess)
};
} // namespace nimbravesk::webview::linuxengine
