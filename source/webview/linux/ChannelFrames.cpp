#include "webview/linux/ChannelFrames.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <sys/types.h>

namespace nimbravesk::webview::channel
{
namespace
{
void appendUint32 (std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back ((char) ((value >> (8 * i)) & 0xffu));
}

std::uint32_t readUint32 (const char* p)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= (std::uint32_t) (unsigned char) p[i] << (8 * i);
    return value;
}

bool isKnownType (std::uint8_t type)
{
    switch ((FrameType) type)
    {
        case FrameType::setup:
        case FrameType::navigate:
        case FrameType::evaluate:
        case FrameType::resourceReply:
        case FrameType::visibility:
        case FrameType::ping:
        case FrameType::quit:
        case FrameType::ready:
        case FrameType::pageMessage:
        case FrameType::resourceRequest:
        case FrameType::status:
        case FrameType::pong:
            return true;
    }
    return false;
}
} // namespace

const std::string& Frame::field (std::size_t index) const
{
    static const std::string empty;
    return index < fields.size() ? fields[index] : empty;
}

namespace
{
template <typename Fields>
bool appendFields (std::string& out, FrameType type, const Fields& fields, std::size_t maxPayloadBytes)
{
    if (fields.size() > kMaxFields)
        return false;

    std::size_t payload = 1;
    for (const auto& f : fields)
    {
        if (f.size() > maxPayloadBytes)
            return false;
        payload += 4 + f.size();
    }
    if (payload > maxPayloadBytes)
        return false;

    out.reserve (out.size() + kHeaderBytes + payload);
    appendUint32 (out, (std::uint32_t) payload);
    out.push_back ((char) type);
    for (const auto& f : fields)
    {
        appendUint32 (out, (std::uint32_t) f.size());
        out.append (f.data(), f.size());
    }
    return true;
}
} // namespace

bool appendFrame (std::string& out, const Frame& frame, std::size_t maxPayloadBytes)
{
    return appendFields (out, frame.type, frame.fields, maxPayloadBytes);
}

bool appendFrame (std::string& out, FrameType type, std::initializer_list<std::string_view> fields,
                  std::size_t maxPayloadBytes)
{
    return appendFields (out, type, fields, maxPayloadBytes);
}

FrameReader::FrameReader (std::size_t maxPayloadBytes)
    : maxPayload (maxPayloadBytes)
{
}

bool FrameReader::feed (const char* data, std::size_t size)
{
    if (failed)
        return false;

    // Drop what has been consumed before growing, so the buffer holds at most one frame plus
    // whatever arrived with it.
    if (readPosition > 0 && readPosition == buffer.size())
    {
        buffer.clear();
        readPosition = 0;
    }
    else if (readPosition > (1u << 16))
    {
        buffer.erase (0, readPosition);
        readPosition = 0;
    }

    // Room for the whole frame under way at once, rather than growing by doubling (each step a
    // copy into fresh memory, costly for the frames of a megabyte a page may send).
    if (bufferedBytes() >= kHeaderBytes)
    {
        const std::size_t declared = readUint32 (buffer.data() + readPosition);
        const auto frameEnd = readPosition + kHeaderBytes + declared;
        if (declared <= maxPayload && frameEnd > buffer.capacity())
            buffer.reserve (std::max (frameEnd, buffer.size() + size));
    }
    buffer.append (data, size);

    // Refuse an oversized frame as soon as its header shows, before its bytes pile up.
    if (bufferedBytes() >= kHeaderBytes && readUint32 (buffer.data() + readPosition) > maxPayload)
    {
        failed = true;
        buffer.clear();
        readPosition = 0;
    }
    return !failed;
}

bool FrameReader::hasFrame() const
{
    if (failed || bufferedBytes() < kHeaderBytes)
        return false;
    const std::uint32_t payload = readUint32 (buffer.data() + readPosition);
    return payload > maxPayload || payload < 1 || bufferedBytes() >= kHeaderBytes + payload;
}

bool FrameReader::next (Frame& frame)
{
    if (failed || bufferedBytes() < kHeaderBytes)
        return false;

    const char* start = buffer.data() + readPosition;
    const std::uint32_t payload = readUint32 (start);
    if (payload > maxPayload || payload < 1)
    {
        failed = true;
        return false;
    }
    if (bufferedBytes() < kHeaderBytes + payload)
        return false;

    const char* p = start + kHeaderBytes;
    const char* end = p + payload;

    const auto type = (std::uint8_t) *p++;
    if (!isKnownType (type))
    {
        failed = true;
        return false;
    }

    // The fields are checked first, so that a malformed frame leaves `frame` as it was.
    const char* const fieldsStart = p;
    std::size_t count = 0;
    while (p < end)
    {
        if (count == kMaxFields || end - p < 4)
        {
            failed = true;
            return false;
        }
        const std::uint32_t length = readUint32 (p);
        p += 4;
        if (length > (std::uint32_t) (end - p))
        {
            failed = true;
            return false;
        }
        p += length;
        ++count;
    }

    // Copied into the strings `frame` already has: a caller that reuses its frame reuses their
    // memory, which for page messages of up to a megabyte spares fresh pages at every frame.
    frame.type = (FrameType) type;
    frame.fields.resize (count);
    p = fieldsStart;
    for (auto& field : frame.fields)
    {
        const std::uint32_t length = readUint32 (p);
        p += 4;
        field.assign (p, length);
        p += length;
    }
    readPosition += kHeaderBytes + payload;

    // Frames after this one are checked for size as soon as their header is complete.
    if (bufferedBytes() >= kHeaderBytes && readUint32 (buffer.data() + readPosition) > maxPayload)
        failed = true;
    return true;
}

OutgoingBytes::FlushResult OutgoingBytes::flushTo (int socketFd)
{
    while (sentPosition < bytes.size())
    {
        const auto sent =
            ::send (socketFd, bytes.data() + sentPosition, bytes.size() - sentPosition, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0)
        {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
            {
                // Keep the buffer from growing without end while a large frame trickles out.
                if (sentPosition > (1u << 20))
                {
                    bytes.erase (0, sentPosition);
                    sentPosition = 0;
                }
                return FlushResult::wouldBlock;
            }
            return FlushResult::broken;
        }
        sentPosition += (std::size_t) sent;
    }

    bytes.clear();
    sentPosition = 0;
    return FlushResult::done;
}
} // namespace nimbravesk::webview::channel
