#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport
{
// Runs the command with `extraEnvironment` added and collects its output through a pipe (a file
// would itself pass a file-size limit that the command sets); tells how it ended: "exit N" or
// "signal N (name)", so that a death by SIGXFSZ shows as such.
inline std::string runToEnd (const std::vector<std::string>& command, const std::vector<std::string>& extraEnvironment,
                             std::string& output)
{
    std::vector<std::string> environment (extraEnvironment);
    for (char** variable = environ; *variable != nullptr; ++variable)
        environment.emplace_back (*variable);
    std::vector<char*> argv, envp;
    for (const auto& argument : command)
        argv.push_back (const_cast<char*> (argument.c_str()));
    argv.push_back (nullptr);
    for (const auto& variable : environment)
        envp.push_back (const_cast<char*> (variable.c_str()));
    envp.push_back (nullptr);

    int pipeEnds[2];
    if (::pipe2 (pipeEnds, O_CLOEXEC) != 0)
        return "no pipe";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], 2);
    pid_t pid = 0;
    const int spawned = ::posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    ::close (pipeEnds[1]);
    if (spawned != 0)
    {
        ::close (pipeEnds[0]);
        return std::string ("not started: ") + std::strerror (spawned);
    }

    char buffer[4096];
    for (;;)
    {
        const auto n = ::read (pipeEnds[0], buffer, sizeof (buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        output.append (buffer, (size_t) n);
    }
    ::close (pipeEnds[0]);

    int status = 0;
    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (WIFSIGNALED (status))
        return "signal " + std::to_string (WTERMSIG (status)) + " (" + ::strsignal (WTERMSIG (status)) + ")";
    return "exit " + std::to_string (WEXITSTATUS (status));
}

} // namespace testsupport
