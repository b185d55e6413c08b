#include "qv/LogFileAccess.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::logfile
{
namespace
{
constexpr mode_t kFileMode = 0644;

// Holders of the lock keep it for one write or one short copy; a wait past this means a holder
// that does not let go (a stopped process, someone else's program).
constexpr std::chrono::milliseconds kLockWait{ 1000 };

// A shortening needs a new process to find the log full, so an append that finds its file
// replaced twice in a row has met something other than the shortening.
constexpr int kOpenAttempts = 3;

// Line ends are "\n" only: a carriage return inside a message is left out, so one message can
// never look like two lines to a reader that splits at "\r".
std::string utf8WithoutCarriageReturns (const juce::String& text)
{
    std::string bytes;
    bytes.reserve (text.getNumBytesAsUTF8());
    for (const char* p = text.toRawUTF8(); *p != 0; ++p)
        if (*p != '\r')
            bytes += *p;
    return bytes;
}

// A write that would take a file past the process's size limit raises SIGXFSZ, whose default
// action ends the host: such a write is not made at all.
bool fitsSizeLimit (off_t fileSize, size_t bytes)
{
    rlimit limit{};
    if (::getrlimit (RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return true;
    return (rlim_t) fileSize <= limit.rlim_cur && (rlim_t) bytes <= limit.rlim_cur - (rlim_t) fileSize;
}

// Writes at the end of a file of `fileSize` bytes (an append, or a fresh file from 0). A regular
// file takes the whole write at once unless the disk is full; the rest is tried once more then,
// so that such a failure is seen. `written` counts what went in.
bool writeAll (int fd, const std::string& bytes, off_t fileSize, size_t& written)
{
    written = 0;
    while (written < bytes.size())
    {
        if (!fitsSizeLimit (fileSize + (off_t) written, bytes.size() - written))
            return false;
        const auto n = ::write (fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += (size_t) n;
    }
    return true;
}

bool readAll (int fd, char* destination, size_t size, off_t offset)
{
    size_t done = 0;
    while (done < size)
    {
        const auto n = ::pread (fd, destination + done, size - done, offset + (off_t) done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t) n;
    }
    return true;
}

class Descriptor
{
public:
    // O_NONBLOCK: something other than a file at the log's path (a FIFO) must not stop a host's
    // thread in open(); on a regular file it changes nothing.
    Descriptor (const juce::File& file, int flags)
        : fd (::open (file.getFullPathName().toRawUTF8(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, kFileMode))
    {
    }

    ~Descriptor()
    {
        if (fd >= 0)
            ::close (fd);
    }

    // Closes now and tells whether the close succeeded (a delayed write error shows here).
    bool close()
    {
        const int closing = fd;
        fd = -1;
        return ::close (closing) == 0;
    }

    bool isRegularFile (struct stat& status) const
    {
        return fd >= 0 && ::fstat (fd, &status) == 0 && S_ISREG (status.st_mode);
    }

    int fd;

private:
    JUCE_DECLARE_NON_COPYABLE (Descriptor)
};

// The advisory lock that every process writing the log takes on the file: exclusive around each
// append and around the shortener's copy and rename, shared around a read. It is what keeps a
// line from being appended to a file that is just being replaced. The wait is bounded; once a
// wait has run out, later ones in this process try only once until the lock is taken again, so
// a holder that never lets go costs the host one wait, not one per line.
class AdvisoryLock
{
public:
    AdvisoryLock (int descriptor, int operation)
        : fd (descriptor)
    {
        const auto deadline = std::chrono::steady_clock::now() + kLockWait;
        for (int attempt = 0;; ++attempt)
        {
            if (::flock (fd, operation | LOCK_NB) == 0)
            {
                held = true;
                waitRanOut().store (false);
                return;
            }
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK)
            {
                unsupported = true; // a filesystem without locks: the file works as before
                return;
            }
            if (waitRanOut().load() || std::chrono::steady_clock::now() >= deadline)
            {
                waitRanOut().store (true);
                return;
            }
            if (attempt < 100)
                std::this_thread::yield();
            else
                ::usleep (200);
        }
    }

    ~AdvisoryLock()
    {
        if (held)
            ::flock (fd, LOCK_UN);
    }

    bool held = false;
    bool unsupported = false;

private:
    static std::atomic<bool>& waitRanOut()
    {
        static std::atomic<bool> ranOut{ false };
        return ranOut;
    }

    int fd;

    JUCE_DECLARE_NON_COPYABLE (AdvisoryLock)
};

bool sameFile (const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the open file is still the one at the path (a shortener may have replaced it, or
// something else may stand there now).
bool isStillAtPath (const juce::File& file, int fd)
{
    struct stat open
    {
    }, atPath{};
    return ::fstat (fd, &open) == 0 && ::lstat (file.getFullPathName().toRawUTF8(), &atPath) == 0
           && sameFile (open, atPath);
}

// With the lock held: writes `line` at the end so that it starts a line and ends whole.
bool appendWholeLine (int fd, const std::string& line)
{
    struct stat status
    {
    };
    if (::fstat (fd, &status) != 0)
        return false;
    const off_t end = status.st_size;

    // A log that ends inside a line (a crash, an older writer, a full disk) gets its line feed
    // first, so that the fragment is not continued by this line.
    char last = '\n';
    if (end > 0 && ::pread (fd, &last, 1, end - 1) != 1)
        last = '\n';
    const auto bytes = last == '\n' ? line : "\n" + line;

    size_t written = 0;
    if (writeAll (fd, bytes, end, written))
        return true;

    // Cut short (a full disk): take back the half line so that no later line continues it.
    if (written > 0 && ::fstat (fd, &status) == 0 && status.st_size == end + (off_t) written)
        (void) ::ftruncate (fd, end);
    return false;
}

// The framework's Windows-1252 reading, reached through a leading byte that neither valid
// UTF-8 nor a byte-order mark begins with, and which is dropped again.
juce::String fromWindows1252 (const char* data, size_t size)
{
    juce::MemoryBlock marked (size + 1);
    static_cast<char*> (marked.getData())[0] = '\x80';
    marked.copyFrom (data, 1, size);
    return juce::String::createStringFromData (marked.getData(), (int) marked.getSize()).substring (1);
}

// Appends what the log gained after `from` to the copy that is to replace it. Called with the
// log's lock held, so no append is half done.
bool copyAppendedLines (int log, int copy, off_t from, off_t to)
{
    std::string bytes (65536, '\0');
    for (off_t offset = from; offset < to;)
    {
        const auto chunk = (size_t) juce::jmin ((off_t) bytes.size(), to - offset);
        struct stat status
        {
        };
        size_t written = 0;
        if (!readAll (log, bytes.data(), chunk, offset) || ::fstat (copy, &status) != 0
            || !writeAll (copy, bytes.substr (0, chunk), status.st_size, written))
            return false;
        offset += (off_t) chunk;
    }
    return true;
}
} // namespace

bool makeFolder (const juce::File& folder)
{
    if (folder.isDirectory())
        return true;
    const auto parent = folder.getParentDirectory();
    if (parent != folder && !makeFolder (parent))
        return false;
    return ::mkdir (folder.getFullPathName().toRawUTF8(), 0777) == 0 || (errno == EEXIST && folder.isDirectory());
}

bool append (const juce::File& file, const juce::String& text)
{
    const auto line = utf8WithoutCarriageReturns (text);
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt)
    {
        // Read access too: the last byte tells whether the log ends with a whole line.
        Descriptor log (file, O_RDWR | O_APPEND | O_CREAT);
        struct stat status
        {
        };
        if (!log.isRegularFile (status))
            return false;

        const AdvisoryLock lock (log.fd, LOCK_EX);
        if (lock.held && !isStillAtPath (file, log.fd))
            continue; // replaced while we waited: this line belongs in the file now at the path

        const bool written = appendWholeLine (log.fd, line);
        return log.close() && written;
    }
    return false;
}

std::optional<Tail> readTail (const juce::File& file, juce::int64 maxBytes, juce::int64 minimumSize)
{
    const Descriptor log (file, O_RDONLY);
    struct stat status
    {
    };
    if (!log.isRegularFile (status))
        return std::nullopt;

    // Shared: appends of other processes wait, so the tail ends with a whole line.
    const AdvisoryLock lock (log.fd, LOCK_SH);
    if (::fstat (log.fd, &status) != 0 || status.st_size < minimumSize)
        return std::nullopt;

    Tail tail;
    tail.fileSize = (juce::int64) status.st_size;
    tail.offset = juce::jmax ((juce::int64) 0, tail.fileSize - maxBytes);
    tail.device = (juce::uint64) status.st_dev;
    tail.inode = (juce::uint64) status.st_ino;
    tail.readWhole = lock.held || lock.unsupported;
    tail.bytes.setSize ((size_t) (tail.fileSize - tail.offset));
    if (!readAll (log.fd, static_cast<char*> (tail.bytes.getData()), tail.bytes.getSize(), (off_t) tail.offset))
        return std::nullopt;
    return tail;
}

juce::String textOf (const Tail& tail)
{
    const auto* data = static_cast<const char*> (tail.bytes.getData());
    auto size = tail.bytes.getSize();

    if (tail.offset == 0)
        return juce::String::createStringFromData (data, (int) size);

    // A tail may begin inside a character: its continuation bytes (at most 3) belong to the
    // character before the tail.
    for (int i = 0; i < 3 && size > 0 && (static_cast<unsigned char> (*data) & 0xc0) == 0x80; ++i)
    {
        ++data;
        --size;
    }

    if (juce::CharPointer_UTF8::isValidString (data, (int) size))
        return juce::String (juce::CharPointer_UTF8 (data), juce::CharPointer_UTF8 (data + size));
    return fromWindows1252 (data, size);
}

bool replace (const juce::File& file, const Tail& readFrom, const juce::String& text)
{
    if (!readFrom.readWhole)
        return false;

    // A free name beside the log; the temporary file is deleted when this goes away, unless it
    // has become the log by then.
    const juce::TemporaryFile temporary (file);
    Descriptor copy (temporary.getFile(), O_WRONLY | O_CREAT | O_EXCL);
    if (copy.fd < 0)
        return false;

    // The bulk is written and flushed without the lock, so appenders do not wait for the disk.
    size_t written = 0;
    if (!writeAll (copy.fd, utf8WithoutCarriageReturns (text), 0, written) || ::fsync (copy.fd) != 0)
        return false;

    const auto from = temporary.getFile().getFullPathName();
    const auto to = file.getFullPathName();
    auto copiedUpTo = (off_t) readFrom.fileSize;
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        if (attempt > 0)
            juce::Thread::sleep (100);

        const Descriptor log (file, O_RDONLY);
        struct stat status
        {
        };
        if (!log.isRegularFile (status) || (juce::uint64) status.st_dev != readFrom.device
            || (juce::uint64) status.st_ino != readFrom.inode)
            return false; // another process replaced the log since it was read: that one stands

        const AdvisoryLock lock (log.fd, LOCK_EX);
        if (!lock.held && !lock.unsupported)
            continue;
        if (!isStillAtPath (file, log.fd) || ::fstat (log.fd, &status) != 0 || status.st_size < copiedUpTo)
            return false;

        // Lines appended since the read go over too, so that none stays behind in the old file.
        if (!copyAppendedLines (log.fd, copy.fd, copiedUpTo, status.st_size))
            return false;
        copiedUpTo = status.st_size;

        if (::rename (from.toRawUTF8(), to.toRawUTF8()) == 0)
        {
            copy.close();
            return true;
        }
    }
    return false;
}
} // namespace qv::logfile
