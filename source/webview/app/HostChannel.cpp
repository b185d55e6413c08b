/*
 * Moves frames over a non-blocking socket from the GLib main loop. A read source takes in what has
 * arrived and hands each complete frame to onFrame; send() queues bytes and writes at once, and a
 * write source exists only while the socket is full. End of stream, an error or a broken frame
 * leads to close(), which removes both sources and then runs onClosed. Everything shares `fd`,
 * where -1 means closed, so it is checked again after each step that may close.
 */
#include "webview/app/HostChannel.h"

#include <glib-unix.h>

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace channel = nimbravesk::webview::channel;

HostChannel::HostChannel (int socketFd, FrameHandler frameHandler, std::function<void()> closedHandler)
    : fd (socketFd)
    , onFrame (std::move (frameHandler))
    , onClosed (std::move (closedHandler))
{
    // Hang-up and error wake the reader too, so that recv() finds out about the end.
    readSource = g_unix_fd_add (fd, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), &HostChannel::readable, this);
}

HostChannel::~HostChannel()
{
    // Cleared first, so that close() below does not call into an owner that is itself being
    // destroyed.
    onClosed = nullptr;
    // The last frames say why we end (a crashed page): they go out before the socket closes, also
    // when the plug-in's message thread is slow to read them (a busy machine holds it for a while).
    drain (2000);
    close();
}

void HostChannel::drain (int timeoutMs)
{
    // GLib's clock counts microseconds: 2000 ms becomes 2,000,000.
    const auto deadline = g_get_monotonic_time() + (gint64) timeoutMs * 1000;
    while (fd >= 0 && !outgoing.empty() && g_get_monotonic_time() < deadline)
    {
        // Only a full socket is worth waiting for; both "done" and "broken" end the drain.
        if (outgoing.flushTo (fd) != channel::OutgoingBytes::FlushResult::wouldBlock)
            return;
        pollfd writable{ fd, POLLOUT, 0 };
        ::poll (&writable, 1, 10);
    }
}

bool HostChannel::send (const channel::Frame& frame)
{
    if (fd < 0)
        return false;
    if (!channel::appendFrame (outgoing.pending(), frame, channel::kMaxFrameFromHostProcess))
        return false;
    flush();
    // True means queued, not delivered: flush() may just have found the socket broken and closed
    // it.
    return true;
}

gboolean HostChannel::readable (gint, GIOCondition, gpointer self)
{
    // While this source runs, close() must not remove it: returning REMOVE does that.
    auto& owner = *static_cast<HostChannel*> (self);
    const auto source = std::exchange (owner.readSource, 0u);
    owner.readAvailable();
    if (owner.fd < 0)
        return G_SOURCE_REMOVE;
    owner.readSource = source;
    return G_SOURCE_CONTINUE;
}

gboolean HostChannel::writable (gint, GIOCondition, gpointer self)
{
    auto& owner = *static_cast<HostChannel*> (self);
    // Returning REMOVE ends this source, so its id is forgotten first; flush() can then add a new
    // one if the socket is still full.
    owner.writeSource = 0;
    owner.flush();
    return G_SOURCE_REMOVE;
}

void HostChannel::readAvailable()
{
    char chunk[64 * 1024];
    for (;;)
    {
        const auto got = ::recv (fd, chunk, sizeof (chunk), MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (got <= 0 || !reader.feed (chunk, (std::size_t) got))
        {
            close();
            return;
        }

        channel::Frame frame;
        // The handler may call send(), which can close the channel, hence the check of fd before
        // every frame. It must not destroy the channel, which is still used after it returns.
        while (fd >= 0 && reader.next (frame))
            if (onFrame)
                onFrame (frame);

        if (fd >= 0 && reader.hasFailed())
        {
            close();
            return;
        }
        if (fd < 0)
            return;
    }
}

void HostChannel::flush()
{
    if (fd < 0)
        return;

    switch (outgoing.flushTo (fd))
    {
        case channel::OutgoingBytes::FlushResult::done:
            break;
        case channel::OutgoingBytes::FlushResult::wouldBlock:
            if (writeSource == 0)
                writeSource = g_unix_fd_add (fd, G_IO_OUT, &HostChannel::writable, this);
            break;
        case channel::OutgoingBytes::FlushResult::broken:
            close();
            break;
    }
}

void HostChannel::close()
{
    if (fd < 0)
        return;

    if (readSource != 0)
        g_source_remove (readSource);
    if (writeSource != 0)
        g_source_remove (writeSource);
    readSource = writeSource = 0;

    ::close (fd);
    fd = -1;

    // By now fd is -1, so a handler that comes back into send() or close() returns at once.
    if (auto closed = std::move (onClosed))
        closed();
}
