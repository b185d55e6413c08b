#include "webview/linux/ProcessChannel.h"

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
    return fd >= 0;
}

void ProcessChannel::readAvailable()
{
    continuationPending = false;
    if (fd < 0)
        return;

    // A listener may end this channel (and its owner) from inside a frame.
    const auto stillAlive = alive;
    char chunk[64 * 1024];

    // A process that floods us must not hold the message thread: once a turn has handled
    // kBytesHandledPerTurn (one frame at least), the rest waits for a later turn.
    std::size_t handled = 0;
    for (;;)
    {
        channel::Frame frame;
        while (reader.next (frame))
        {
            for (const auto& field : frame.fields)
                handled += field.size() + 4;
            listener.frameReceived (frame);
            if (!*stillAlive || fd < 0)
                return;
            if (handled >= kBytesHandledPerTurn)
            {
                continueLater();
                return;
            }
        }
        if (reader.hasFailed())
        {
            breakChannel (BreakReason::badData);
            return;
        }

        const auto got = ::recv (fd, chunk, sizeof (chunk), MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (got <= 0)
        {
            breakChannel (BreakReason::closed);
            return;
        }
        if (!reader.feed (chunk, (std::size_t) got))
        {
            breakChannel (BreakReason::badData);
            return;
        }
    }

    // The process reads again once we have answered it.
    if (!outgoing.empty())
        flush();
}

void ProcessChannel::continueLater()
{
    // Frames already read may be all there is, so the socket alone would not bring us back.
    if (continuationPending)
        return;
    continuationPending = true;
    juce::MessageManager::callAsync (
        [this, flag = alive]
        {
            if (*flag)
                readAvailable();
        });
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
                breakChannel (BreakReason::stoppedReading); // treat it as hung
            else if (!isTimerRunning())
                startTimer (2);
            break;
        case channel::OutgoingBytes::FlushResult::broken:
            breakChannel (BreakReason::closed);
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

void ProcessChannel::breakChannel (BreakReason reason)
{
    if (fd < 0)
        return;

    breakReason = reason;
    stopTimer();
    juce::LinuxEventLoop::unregisterFdCallback (fd);
    ::close (fd);
    fd = -1;
    outgoing = {};
    triggerAsyncUpdate();
}

void ProcessChannel::handleAsyncUpdate() { listener.channelBroken(); }
} // namespace nimbravesk::webview::linuxengine
