#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// The diagnostics log on disk, one file shared by every host process of the user. Each process
// appends a whole line with one write on a descriptor opened for appending, under an advisory
// lock on the file (flock) that the shortener takes too, so a line is never appended to a file
// that is just being replaced. Waits for that lock are bounded; the audio thread never comes
// here. A log that is a symbolic link or no regular file is never written, read or replaced.
// Callers hold Diagnostics::fileLock().
namespace qv::logfile
{
// Creates the log's folder and any missing folder above it. Other host processes may create the
// same folders at the same moment; a folder that is there by the time mkdir fails counts as made.
bool makeFolder (const juce::File& folder);

// Appends `text` as UTF-8 without its carriage returns, in one write, creating the file when it
// is missing. A log that ends inside a line gets a line feed in front of the text; a write cut
// short (a full disk) is taken back; a text that would take the file past the process's size
// limit (RLIMIT_FSIZE) is not written. False when the text was not written.
bool append (const juce::File& file, const juce::String& text);

// The last bytes of the log, from `offset` on, and the file's size and identity when they were
// read. `readWhole`: read under the lock, so no other process's append was half done.
struct Tail
{
    juce::int64 fileSize = 0;
    juce::int64 offset = 0;
    juce::uint64 device = 0, inode = 0;
    bool readWhole = false;
    juce::MemoryBlock bytes;
};

// Reads at most the last `maxBytes` bytes of the log when it is a regular file of at least
// `minimumSize` bytes; nothing when it is missing, a link, no regular file, smaller or unreadable.
std::optional<Tail> readTail (const juce::File& file, juce::int64 maxBytes, juce::int64 minimumSize = 0);

// The text of what was read: a whole file as the framework reads a file (UTF-8 when valid,
// otherwise Windows-1252), a tail the same way from its first whole character on.
juce::String textOf (const Tail& tail);

// Replaces the log, read as `readFrom`, with `text` (UTF-8 without carriage returns) followed by
// whatever other processes appended to the log since it was read: writes a temporary file beside
// it completely, checking every write and the flush to disk; then, under the lock, copies the
// appended lines and renames it over the log, up to 5 attempts 100 ms apart. Nothing is replaced
// when the tail was not read whole, or when the file at the path is no longer the one read
// (another process shortened it meanwhile). On any failure the temporary file is removed, the
// log stays as it was and the result is false.
bool replace (const juce::File& file, const Tail& readFrom, const juce::String& text);
} // namespace qv::logfile
