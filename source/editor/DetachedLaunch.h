#pragma once

#include <juce_core/juce_core.h>

// Starts a program of the desktop (a browser opener) from inside a host process, without a
// shell: the program and each argument reach it exactly as given. Linux and BSD.
namespace nimbravesk::launch
{
// Finds `program` on the PATH (or takes it as it is when it is an absolute path) and runs it
// with `arguments`, detached: in a session of its own, with default signal handling and stdin
// from /dev/null. The process that starts it ends at once and is reaped here, so the program is
// never a child of the host and nothing is left to the host's SIGCHLD handling, whatever that
// is. False when the program is not found or cannot be started. Any thread; it waits only for
// the short-lived starter process.
bool startDetached (const juce::String& program, const juce::StringArray& arguments);

// The executable `program` in the first PATH folder that holds one, or an empty file.
juce::File findOnPath (const juce::String& program);
} // namespace nimbravesk::launch
