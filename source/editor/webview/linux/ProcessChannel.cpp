/*
 * Carries frames to and from the web-view process over a socket, driven by the message loop.
 * Incoming bytes go through the reader and reach the listener frame by frame; outgoing frames are
 * queued and written as far as the socket accepts, with a timer retrying the rest. A failure in
 * either direction ends in breakChannel(), which closes the socket and reports channelBroken()
 * later.
 */
#include "editor/webview/linux/ProcessChannel.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace nimbravesk::webview::linuxengine
{
ProcessChannel::ProcessChannel (int socketFd, Listener& listenerIn)
    : fd (socketFd)
    , listener (listenerIn)
{
    juce::LinuxEventLoop::registerFdCallback (fd, [this] (int) { readAvailable(); });
}

ProcessChannel::~ProcessChannel()
{
    *alive = false;
    // A break may have queued a channelBroken() call, which must not arrive once this object is
    // going away.
    cancelPendingUpdate();
    stopTimer();
    if (fd >= 0)
    {
        juce::LinuxEventLoop::unregisterFdCallback (fd);
        ::close (fd);
    }
}

bool ProcessChannel::send (const channel::Frame& frame)
{
    if (fd < 0)
        return false;
    if (!channel::appendFrame (outgoing.pending(), frame, channel::kMaxFrameToHostProcess))
        return false;

    flush();
    // True means queued or written, not received. flush() may have broken the channel, which sets
    // fd to -1.
    return fd >= 0;
}

void ProcessChannel::readAvailable()
{
    if (fd < 0)
        return;

    // A listener may end this channel (and its owner) from inside a frame.
    const auto stillAlive = alive;
    char chunk[64 * 1024];

    // A page that floods us must not hold the message thread: the rest waits for the next turn.
    for (std::size_t budget = 4u << 20; budget > 0; budget -= juce::jmin (budget, sizeof (chunk)))
    {
        // The budget of 4 MiB allows at most 64 passes of 64 KiB in one turn, interrupted calls
        // included.
        const auto got = ::recv (fd, chunk, sizeof (chunk), MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // Zero bytes means that the other end has closed the socket.
        if (got <= 0 || !reader.feed (chunk, (std::size_t) got))
        {
            breakChannel();
            return;
        }

        channel::Frame frame;
        while (reader.next (frame))
        {
            listener.frameReceived (frame);
            if (!*stillAlive || fd < 0)
                return;
        }
        if (reader.hasFailed())
        {
            breakChannel();
            return;
        }
    }

    // The process reads again once we have answered it.
    if (!outgoing.empty())
        flush();
}

void ProcessChannel::flush()
{
    switch (outgoing.flushTo (fd))
    {
        case channel::OutgoingBytes::FlushResult::done:
            stopTimer();
            break;
        case channel::OutgoingBytes::FlushResult::wouldBlock:
            if (outgoing.size() > kMaxQueuedBytes)
                breakChannel(); // it has stopped reading: treat it as hung
            else if (!isTimerRunning())
                startTimer (2);
            break;
        case channel::OutgoingBytes::FlushResult::broken:
            breakChannel();
            break;
    }
}

void ProcessChannel::timerCallback()
{
    if (fd >= 0)
        flush();
    else
        stopTimer();
}

void ProcessChannel::breakChannel()
{
    if (fd < 0)
        return;

    stopTimer();
    juce::LinuxEventLoop::unregisterFdCallback (fd);
    ::close (fd);
    fd = -1;
    outgoing = {};
    // Deferred because this can run inside send() or readAvailable(): the listener may then delete
    // the channel without pulling it from under its caller.
    triggerAsyncUpdate();
}

void ProcessChannel::handleAsyncUpdate() { listener.channelBroken(); }
} // namespace nimbravesk::webview::linuxengine
