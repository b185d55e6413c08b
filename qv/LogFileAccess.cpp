#include "qv/LogFileAccess.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::logfile
{
namespace
{
constexpr mode_t kFileMode = 0644;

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

// A regular file takes the whole write at once unless the disk is full or a size limit is hit;
// the rest is tried once more then, so that such a failure is seen.
bool writeAll (int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        const auto n = ::write (fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t) n;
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

    int fd;

private:
    JUCE_DECLARE_NON_COPYABLE (Descriptor)
};

// The framework's Windows-1252 reading, reached through a leading byte that neither valid
// UTF-8 nor a byte-order mark begins with, and which is dropped again.
juce::String fromWindows1252 (const char* data, size_t size)
{
    juce::MemoryBlock marked (size + 1);
    static_cast<char*> (marked.getData())[0] = '\x80';
    marked.copyFrom (data, 1, size);
    return juce::String::createStringFromData (marked.getData(), (int) marked.getSize()).substring (1);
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
    Descriptor log (file, O_WRONLY | O_APPEND | O_CREAT);
    struct stat status
    {
    };
    if (log.fd < 0 || ::fstat (log.fd, &status) != 0 || !S_ISREG (status.st_mode))
        return false;

    const bool written = writeAll (log.fd, utf8WithoutCarriageReturns (text));
    return log.close() && written;
}

std::optional<Tail> readTail (const juce::File& file, juce::int64 maxBytes, juce::int64 minimumSize)
{
    const Descriptor log (file, O_RDONLY);
    struct stat status
    {
    };
    if (log.fd < 0 || ::fstat (log.fd, &status) != 0 || !S_ISREG (status.st_mode) || status.st_size < minimumSize)
        return std::nullopt;

    Tail tail;
    tail.fileSize = (juce::int64) status.st_size;
    tail.offset = juce::jmax ((juce::int64) 0, tail.fileSize - maxBytes);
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

bool replace (const juce::File& file, const juce::String& text)
{
    // A free name beside the log; the temporary file is deleted when this goes away, unless it
    // has become the log by then.
    const juce::TemporaryFile temporary (file);

    {
        Descriptor output (temporary.getFile(), O_WRONLY | O_CREAT | O_EXCL);
        if (output.fd < 0)
            return false;

        const bool written = writeAll (output.fd, utf8WithoutCarriageReturns (text)) && ::fsync (output.fd) == 0;
        if (!output.close() || !written)
            return false;
    }

    const auto from = temporary.getFile().getFullPathName();
    const auto to = file.getFullPathName();
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        if (::rename (from.toRawUTF8(), to.toRawUTF8()) == 0)
            return true;
        juce::Thread::sleep (100);
    }
    return false;
}
} // namespace qv::logfile
