#include "webview/linux/HostProcess.h"

#include "webview/linux/ProcessReaper.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace nimbravesk::webview::linuxengine
{
namespace
{
// Any function of this binary: dladdr names the file it was loaded from.
void locatorAnchor() {}

juce::File thisBinary()
{
    Dl_info info{};
    if (::dladdr (reinterpret_cast<void*> (&locatorAnchor), &info) != 0 && info.dli_fname != nullptr
        && juce::File::isAbsolutePath (info.dli_fname))
        return juce::File (info.dli_fname);

    // The main program is named by how it was started, which may be relative.
    char path[4096];
    const auto length = ::readlink ("/proc/self/exe", path, sizeof (path) - 1);
    if (length <= 0)
        return {};
    path[length] = 0;
    return juce::File (path);
}
} // namespace

juce::File HostProcess::findExecutable()
{
    const auto binary = thisBinary();
    if (binary == juce::File())
        return {};

    // A bundle reached through a link keeps the helper beside the real file.
    for (const auto& candidate : { binary, binary.getLinkedTarget() })
    {
        const auto helper = candidate.getSiblingFile (kExecutableName);
        if (helper.existsAsFile() && ::access (helper.getFullPathName().toRawUTF8(), X_OK) == 0)
            return helper;
    }
    return {};
}

std::unique_ptr<HostProcess> HostProcess::launch (const juce::File& executable, int& socketFd)
{
    socketFd = -1;
    int ends[2] = { -1, -1 };
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return nullptr;

    const int ours = ends[0];
    const int theirs = ends[1];

    const std::string path = executable.getFullPathName().toStdString();
    const std::string fdText = std::to_string (theirs);
    std::vector<char*> argv{ const_cast<char*> (path.c_str()), const_cast<char*> ("--socket"),
                             const_cast<char*> (fdText.c_str()), nullptr };

    // Only the child's end crosses over (a dup onto itself clears close-on-exec in the child).
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init (&actions);
    ::posix_spawn_file_actions_adddup2 (&actions, theirs, theirs);

    // GTK, WebKit and their libraries say a lot on their standard output and error, which are the
    // host's terminal: none of it is for the host's user. Kept while tracing, for the developer.
    if (std::getenv ("NIMBRA_WEBVIEW_TRACE") == nullptr)
    {
        ::posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }

    // A group of its own, so that the engine's helper processes can be ended with it; and the
    // default signal set, whatever the host blocks or ignores.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init (&attributes);
    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    ::posix_spawnattr_setsigmask (&attributes, &none);
    ::posix_spawnattr_setsigdefault (&attributes, &all);
    ::posix_spawnattr_setpgroup (&attributes, 0);
    ::posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int result = ::posix_spawn (&pid, path.c_str(), &actions, &attributes, argv.data(), environ);

    ::posix_spawn_file_actions_destroy (&actions);
    ::posix_spawnattr_destroy (&attributes);
    ::close (theirs);

    if (result != 0)
    {
        ::close (ours);
        return nullptr;
    }

    ::fcntl (ours, F_SETFL, ::fcntl (ours, F_GETFL) | O_NONBLOCK);
    socketFd = ours;
    return std::unique_ptr<HostProcess> (new HostProcess (pid));
}

HostProcess::~HostProcess() { endInBackground (500); }

bool HostProcess::hasEnded()
{
    if (ended)
        return true;
    if (letGo)
        return false; // the reaper owns it now

    int status = 0;
    const auto result = ::waitpid (pid, &status, WNOHANG);
    // ECHILD: the host reaped it for us (a SIGCHLD handler of its own).
    if (result == pid)
    {
        ended = true;
        endDescription = WIFSIGNALED (status) ? "signal " + juce::String (WTERMSIG (status))
                                              : "exit " + juce::String (WEXITSTATUS (status));
    }
    else if (result < 0 && errno == ECHILD)
    {
        ended = true;
        endDescription = "reaped elsewhere";
    }
    return ended;
}

void HostProcess::endInBackground (int graceMs)
{
    if (hasEnded() || letGo)
        return;
    letGo = true;
    ProcessReaper::instance().endAndReap (pid, graceMs);
}

bool HostProcess::waitForEnd (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    while (!hasEnded() && !letGo && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (2);
    return hasEnded();
}
} // namespace nimbravesk::webview::linuxengine
