#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// The diagnostics log on disk, one file shared by every host process of the user. There is no
// lock between processes: each appends a whole line with one write on a descriptor opened for
// appending, so lines of different processes never interleave or overwrite each other. A log
// that is a symbolic link is never written, read or replaced. Callers hold
// Diagnostics::fileLock().
namespace qv::logfile
{
// Creates the log's folder and any missing folder above it. Other host processes may create the
// same folders at the same moment; a folder that is there by the time mkdir fails counts as made.
bool makeFolder (const juce::File& folder);

// Appends `text` as UTF-8 without its carriage returns, in one write, creating the file when it
// is missing. False when the file cannot be opened or the write fails.
bool append (const juce::File& file, const juce::String& text);

// The last bytes of the log, from `offset` on, and the file's size when they were read.
struct Tail
{
    juce::int64 fileSize = 0;
    juce::int64 offset = 0;
    juce::MemoryBlock bytes;
};

// Reads at most the last `maxBytes` bytes of the log when it is a regular file of at least
// `minimumSize` bytes; nothing when it is missing, a link, no regular file, smaller or unreadable.
std::optional<Tail> readTail (const juce::File& file, juce::int64 maxBytes, juce::int64 minimumSize = 0);

// The text of what was read: a whole file as the framework reads a file (UTF-8 when valid,
// otherwise Windows-1252), a tail the same way from its first whole character on.
juce::String textOf (const Tail& tail);

// Replaces the log with `text` (UTF-8 without carriage returns): writes a temporary file beside
// it completely, checking every write, the flush to disk and the close, and only then renames it
// over the log, up to 5 attempts 100 ms apart. On any failure the temporary file is removed, the
// log stays as it was and the result is false.
bool replace (const juce::File& file, const juce::String& text);
} // namespace qv::logfile
