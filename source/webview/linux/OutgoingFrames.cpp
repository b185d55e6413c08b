/*
 * Queues encoded frames by kind and writes them to a socket without waiting. push() files a frame;
 * flushTo() finishes the one in current, then has takeNext() move in another, kept before latest
 * before updates. Each queue's total covers only frames not yet begun, so size() adds the unsent
 * rest of current.
 */
#include "webview/linux/OutgoingFrames.h"

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <sys/types.h>

namespace nimbravesk::webview::channel
{
OutgoingFrames::OutgoingFrames (std::size_t maxUpdateBytesIn)
    : maxUpdateBytes (maxUpdateBytesIn)
{
}

void OutgoingFrames::push (std::string encodedFrame, Kind kind, const std::string& key)
{
    switch (kind)
    {
        case Kind::kept:
            keptTotal += encodedFrame.size();
            kept.push_back (std::move (encodedFrame));
            break;

        case Kind::latest:
        {
            const auto found = std::find_if (latest.begin(), latest.end(), [&] (const auto& each) { return each.first == key; });
            latestTotal += encodedFrame.size();
            if (found != latest.end())
            {
                // The new frame keeps the old one's turn. A frame already moved to current is no
                // longer found here, so it is never changed halfway.
                latestTotal -= found->second.size();
                found->second = std::move (encodedFrame);
            }
            else
            {
                latest.emplace_back (key, std::move (encodedFrame));
            }
            break;
        }

        case Kind::update:
            updateTotal += encodedFrame.size();
            updates.push_back (std::move (encodedFrame));
            // The newest always stays, however large.
            while (updateTotal > maxUpdateBytes && updates.size() > 1)
            {
                // With a bound of 100 and frames of 60 and 30 waiting, adding 50 makes 140;
                // dropping the 60 leaves 80.
                updateTotal -= updates.front().size();
                updates.pop_front();
                ++droppedUpdates;
            }
            break;
    }
}

void OutgoingFrames::clear()
{
    // This also discards a half-sent frame, so the same stream cannot go on afterwards: its reader
    // would take the next frame for the missing rest.
    current = {};
    currentSent = 0;
    kept = {};
    latest = {};
    updates = {};
    keptTotal = latestTotal = updateTotal = 0;
}

std::size_t OutgoingFrames::size() const
{
    return (current.size() - currentSent) + keptTotal + latestTotal + updateTotal;
}

bool OutgoingFrames::takeNext()
{
    current.clear();
    currentSent = 0;
    if (!kept.empty())
    {
        current = std::move (kept.front());
        kept.pop_front();
        // The size comes from current because the queue's entry is already moved out and gone.
        keptTotal -= current.size();
    }
    else if (!latest.empty())
    {
        current = std::move (latest.front().second);
        latest.erase (latest.begin());
        latestTotal -= current.size();
    }
    else if (!updates.empty())
    {
        current = std::move (updates.front());
        updates.pop_front();
        updateTotal -= current.size();
    }
    return !current.empty();
}

OutgoingBytes::FlushResult OutgoingFrames::flushTo (int socketFd)
{
    for (;;)
    {
        if (currentSent == current.size() && !takeNext())
            return OutgoingBytes::FlushResult::done;

        const auto sent = ::send (socketFd, current.data() + currentSent, current.size() - currentSent,
                                  MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0)
        {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return OutgoingBytes::FlushResult::wouldBlock;
            return OutgoingBytes::FlushResult::broken;
        }
        // The socket may take only part: after 600 of 1000 bytes, the next send starts at byte
        // 600.
        currentSent += (std::size_t) sent;
    }
}
} // namespace nimbravesk::webview::channel
