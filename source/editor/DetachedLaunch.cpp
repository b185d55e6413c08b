#include "editor/DetachedLaunch.h"

#if JUCE_LINUX || JUCE_BSD

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace nimbravesk::launch
{
juce::File findOnPath (const juce::String& program)
{
    if (program.containsChar ('/'))
        return juce::File::isAbsolutePath (program) ? juce::File (program) : juce::File();

    const auto* path = std::getenv ("PATH");
    for (const auto& folder :
         juce::StringArray::fromTokens (path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin", ":", ""))
    {
        if (!juce::File::isAbsolutePath (folder))
            continue;
        const auto candidate = juce::File (folder).getChildFile (program);
        if (candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate;
    }
    return {};
}

bool startDetached (const juce::String& program, const juce::StringArray& arguments)
{
    const auto executable = findOnPath (program);
    if (executable == juce::File())
        return false;

    // Everything the children use is made before forking: the fork of a threaded host may only
    // call async-signal-safe functions.
    const std::string path = executable.getFullPathName().toStdString();
    std::vector<std::string> strings{ program.toStdString() };
    for (const auto& argument : arguments)
        strings.push_back (argument.toStdString());
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back (s.data());
    argv.push_back (nullptr);
    char** const environment = environ;

    const pid_t starter = ::fork();
    if (starter < 0)
        return false;

    if (starter == 0)
    {
        // The starter starts the program and ends at once, so that the program is adopted by
        // init (or the session's subreaper), never by the host.
        const pid_t started = ::fork();
        if (started == 0)
        {
            ::setsid();
            sigset_t none;
            ::sigemptyset (&none);
            ::sigprocmask (SIG_SETMASK, &none, nullptr);
            struct sigaction byDefault = {};
            byDefault.sa_handler = SIG_DFL;
            for (int s = 1; s < NSIG; ++s)
                if (s != SIGKILL && s != SIGSTOP)
                    ::sigaction (s, &byDefault, nullptr);

            const int nothing = ::open ("/dev/null", O_RDONLY);
            if (nothing >= 0 && nothing != STDIN_FILENO)
            {
                ::dup2 (nothing, STDIN_FILENO);
                ::close (nothing);
            }
            ::execve (path.c_str(), argv.data(), environment);
            ::_exit (127);
        }
        ::_exit (started > 0 ? 0 : 1);
    }

    // Only the starter is ours to reap. A host that ignores SIGCHLD, or reaps every child itself,
    // leaves nothing here to wait for (ECHILD): the program was started all the same.
    int status = 0;
    pid_t reaped = -1;
    do
        reaped = ::waitpid (starter, &status, 0);
    while (reaped < 0 && errno == EINTR);
    return reaped < 0 || (WIFEXITED (status) && WEXITSTATUS (status) == 0);
}
} // namespace nimbravesk::launch

#endif
