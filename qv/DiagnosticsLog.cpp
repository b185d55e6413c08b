#include "qv/Diagnostics.h"
#include "qv/LogFileAccess.h"

#include <cstdio>
#include <cstdlib>

namespace qv
{
namespace
{
constexpr juce::int64 kShortenAtBytes = 1048576; // 1 MiB
constexpr int kKeptCharacters = 262144;

// No character takes more than 4 bytes, so the kept characters always lie in this many last
// bytes of the file: only they are read, however large the file has grown.
constexpr juce::int64 kKeptCharactersSpan = 4 * (juce::int64) kKeptCharacters;

juce::String millisecondsText (const juce::Time& time)
{
    return juce::String (time.getMilliseconds()).paddedLeft ('0', 3);
}
} // namespace

juce::File Diagnostics::logFileLocation()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Mirel Tarn")
        .getChildFile ("THE NIMBRA")
        .getChildFile ("diagnostics.log");
}

juce::String Diagnostics::memoryLine (juce::int64 millis, const juce::String& message)
{
    const juce::Time time (millis);
    return time.formatted ("%H:%M:%S.") + millisecondsText (time) + "  " + message;
}

juce::String Diagnostics::fileLine (juce::int64 millis, const juce::String& session, int instanceNumber,
                                    const juce::String& message)
{
    const juce::Time time (millis);
    return time.formatted ("%Y-%m-%d %H:%M:%S.") + millisecondsText (time) + "  s=" + session + " #"
           + juce::String (instanceNumber) + "  " + message + "\n";
}

// The session id and the file lock are never destroyed. A host may call exit() while its other
// threads still load states or close plug-ins, and those log: the function-local statics the
// exit handlers destroy would hand them freed memory (ids made of whatever took its place) and a
// destroyed mutex.

juce::String Diagnostics::sessionId()
{
    // Plain characters: nothing for the exit handlers to destroy.
    struct Digits
    {
        char text[9];
    };
    static const Digits digits = []
    {
        Digits d{};
        std::snprintf (d.text, sizeof (d.text), "%08x", (unsigned int) juce::Random::getSystemRandom().nextInt());
        return d;
    }();
    return juce::String (digits.text);
}

juce::CriticalSection& Diagnostics::fileLock()
{
    static auto* const lock = []
    {
        auto* made = new juce::CriticalSection();
        // Once the process exits, the line being written is finished and no other is begun: the
        // exit ends every other thread wherever it is, and one inside its write (a line across a
        // page of the file) would leave part of a line behind. An exit handler takes the lock for
        // good (also run when a host unloads the plug-in's library).
        std::atexit ([] { fileLock().enter(); });
        return made;
    }();
    return *lock;
}

void Diagnostics::log (const juce::String& message)
{
    const auto now = clock();

    {
        const juce::ScopedLock lock (linesLock);
        lines.push_back (memoryLine (now, message));
        while (lines.size() > kMaxMemoryLines)
            lines.pop_front();
    }

    // The memory lock is released before the file lock is taken: the two are never nested.
    const juce::ScopedLock lock (fileLock());

    if (!logfile::makeFolder (logFile.getParentDirectory()))
        return;

    // Opened and closed per line, so no handle outlives the call; other host processes append
    // between our lines, never inside one.
    logfile::append (logFile, fileLine (now, sessionId(), instance, message));
}

juce::StringArray Diagnostics::copyLines() const
{
    const juce::ScopedLock lock (linesLock);
    juce::StringArray copy;
    for (const auto& line : lines)
        copy.add (line);
    return copy;
}

void Diagnostics::trimLogFileOnce (const juce::File& file)
{
    static bool done = false;
    if (done)
        return;
    done = true;

    shortenIfFull (file);
}

void Diagnostics::shortenIfFull (const juce::File& file)
{
    // Missing, smaller than 1 MiB or a link: left alone.
    const auto tail = logfile::readTail (file, kKeptCharactersSpan, kShortenAtBytes);
    if (!tail)
        return;

    auto text = logfile::textOf (*tail);

    // Counted in characters, not bytes, so a multi-byte character is never split.
    const int length = text.length();
    if (length > kKeptCharacters)
        text = text.substring (length - kKeptCharacters);

    // Start at a line start: a cut line would confuse the report's parser.
    const int firstLineFeed = text.indexOfChar ('\n');
    text = firstLineFeed < 0 ? juce::String() : text.substring (firstLineFeed + 1);

    // Written completely beside the log before it replaces it, with the lines other processes
    // appended meanwhile; on failure the log stays as it was.
    logfile::replace (file, *tail, text);
}
} // namespace qv
