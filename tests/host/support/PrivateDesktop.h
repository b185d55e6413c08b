#pragma once

#include "../../support/Waiting.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// An X display of a test's own (Xvfb, which picks a free number itself), optionally with a window
// manager (openbox) on it. Tests that minimise windows, or depend on what a window manager does
// with the keyboard focus, run their programs and tools there, so that neither they nor the tests
// sharing the display that ctest runs under disturb each other. What it starts ends with it.
namespace hosttest
{
inline bool toolInstalled (const char* name) { return juce::File ("/usr/bin").getChildFile (name).existsAsFile(); }

class PrivateDesktop
{
public:
    explicit PrivateDesktop (bool withWindowManager)
    {
        if (!toolInstalled ("Xvfb") || (withWindowManager && !toolInstalled ("openbox")))
            return;

        // Xvfb writes its display number to descriptor 3 once it accepts clients. Without
        // -noreset it starts afresh whenever its last client leaves, and a client that connects at
        // that moment (openbox starting while a probe leaves) loses its connection or hangs.
        int numberPipe[2] = { -1, -1 };
        if (::pipe2 (numberPipe, O_CLOEXEC) != 0)
            return;
        server =
            spawn ({ "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset" },
                   numberPipe[1]);
        ::close (numberPipe[1]);
        std::string digits;
        char c = 0;
        while (server > 0 && digits.size() < 8 && ::read (numberPipe[0], &c, 1) == 1 && c != '\n')
            digits += c;
        ::close (numberPipe[0]);
        if (digits.empty())
            return;
        display = ":" + juce::String (digits);

        if (withWindowManager && !startWindowManager())
            return;
        ready = true;
    }

    // Starts openbox and waits until it has announced itself on the root window; on failure
    // `problem` says why.
    bool startWindowManager()
    {
        windowManager = spawn ({ "env", "DISPLAY=" + display.toStdString(), "openbox", "--sm-disable" }, -1,
                               windowManagerLog.getFile().getFullPathName().toStdString());
        // Asked every 50 ms, as each question is a client of the display that openbox starts on.
        const auto announcedOrEnded = [this]
        {
            juce::Thread::sleep (50);
            int status = 0;
            if (::waitpid (windowManager, &status, WNOHANG) == windowManager)
            {
                problem << "openbox ended before it announced itself on " << display << " ("
                        << (WIFSIGNALED (status) ? "signal " + juce::String (WTERMSIG (status))
                                                 : "exit " + juce::String (WEXITSTATUS (status)))
                        << "): " << windowManagerLog.getFile().loadFileAsString().trim() << "\n";
                windowManager = 0;
                return true;
            }
            return output ({ "xprop", "-root", "_NET_SUPPORTING_WM_CHECK" }).contains ("window id");
        };
        if (windowManager > 0 && !testsupport::waitUntil (announcedOrEnded))
        {
            problem << "openbox did not announce itself on " << display << "\n";
            end (windowManager);
            windowManager = 0;
        }
        return windowManager > 0;
    }

    ~PrivateDesktop()
    {
        end (windowManager);
        end (server);
    }

    bool isReady() const { return ready; }
    // Why it is not ready, where known.
    const juce::String& getProblem() const { return problem; }
    const juce::String& getDisplay() const { return display; }

    // The command with DISPLAY naming this display.
    juce::StringArray onThisDisplay (const juce::StringArray& command) const
    {
        juce::StringArray full{ "env", "DISPLAY=" + display };
        full.addArray (command);
        return full;
    }

    // Runs a tool here to its end and returns what it printed (empty when it failed).
    juce::String output (const juce::StringArray& command) const
    {
        juce::ChildProcess tool;
        if (!tool.start (onThisDisplay (command), juce::ChildProcess::wantStdOut))
            return {};
        const auto text = tool.readAllProcessOutput();
        tool.waitForProcessToFinish (10000);
        return tool.getExitCode() == 0 ? text : juce::String();
    }

private:
    // Starts a program with no input and no output (except `fd3` as its descriptor 3, and its
    // errors into `errorFile` where one is named).
    static pid_t spawn (const std::vector<std::string>& arguments, int fd3 = -1, const std::string& errorFile = {})
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, errorFile.empty() ? "/dev/null" : errorFile.c_str(),
                                          O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd3 >= 0)
            posix_spawn_file_actions_adddup2 (&actions, fd3, 3);

        std::vector<char*> argv;
        for (const auto& argument : arguments)
            argv.push_back (const_cast<char*> (argument.c_str()));
        argv.push_back (nullptr);

        pid_t pid = 0;
        const bool started = posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy (&actions);
        return started ? pid : 0;
    }

    // Asks the program to end (so that Xvfb removes its lock and socket), then makes sure.
    static void end (pid_t pid)
    {
        if (pid <= 0)
            return;
        ::kill (pid, SIGTERM);
        for (int i = 0; i < 200; ++i)
        {
            if (::waitpid (pid, nullptr, WNOHANG) == pid)
                return;
            juce::Thread::sleep (10);
        }
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
    }

    pid_t server = 0, windowManager = 0;
    juce::String display, problem;
    const juce::TemporaryFile windowManagerLog{ ".log" };
    bool ready = false;

    JUCE_DECLARE_NON_COPYABLE (PrivateDesktop)
};
} // namespace hosttest
