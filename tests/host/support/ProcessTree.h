#pragma once

#include "../../support/Waiting.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <sys/types.h>
#include <vector>

// Finds a process and everything under it through /proc, and tells later whether those same
// processes still run. A process is named by its id and its start time, so that an id handed to
// a new process meanwhile is not mistaken for the old one.
namespace proctest
{
struct ProcessId
{
    pid_t pid = 0;
    juce::String startTime;
};

// The fields of /proc/<pid>/stat after the command name: state, parent, ... (empty when gone).
inline juce::StringArray statFields (pid_t pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
}

inline ProcessId identify (pid_t pid)
{
    const auto fields = statFields (pid);
    return { pid, fields.size() > 19 ? fields[19] : juce::String() }; // field 22 of stat: start time
}

// True while the process runs (a zombie, ended but not reaped, does not count).
inline bool isRunning (const ProcessId& process)
{
    const auto fields = statFields (process.pid);
    return fields.size() > 19 && fields[19] == process.startTime && fields[0] != "Z";
}

// True once the process has ended, waiting for it as long as a test waits for anything: a killed
// process, and one that ends when it sees its parent's socket close, is gone a moment after the
// call that ended it returns.
inline bool ends (const ProcessId& process, const char* file = __builtin_FILE(), int line = __builtin_LINE())
{
    return testsupport::waitUntil ([&] { return !isRunning (process); }, testsupport::kWaitCeilingMs, file, line);
}

inline std::vector<ProcessId> processTree (pid_t root)
{
    std::vector<pid_t> pids{ root };
    for (size_t next = 0; next < pids.size(); ++next)
        for (const auto& entry :
             juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
        {
            const auto pid = (pid_t) entry.getFile().getFileName().getIntValue();
            const auto fields = statFields (pid);
            if (pid > 0 && fields.size() > 1 && (pid_t) fields[1].getIntValue() == pids[next]
                && std::find (pids.begin(), pids.end(), pid) == pids.end())
                pids.push_back (pid);
        }

    std::vector<ProcessId> tree;
    for (const auto pid : pids)
        tree.push_back (identify (pid));
    return tree;
}
} // namespace proctest
