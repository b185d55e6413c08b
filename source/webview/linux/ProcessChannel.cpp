#include "webview/linux/ProcessChannel.h"

#include "webview/linux/TurnPacer.h"

#include <cmath>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace nimbravesk::webview::linuxengine
{
namespace
{
// How soon frames left for a later turn are taken up, and how often a full socket is tried again.
constexpr int kNextTurnMs = 1;
constexpr int kRetrySendMs = 2;
} // namespace

ProcessChannel::ProcessChannel (int socketFd, Listener& listenerIn)
    : fd (socketFd)
    , listener (listenerIn)
{
    watchSocket (true);
}

ProcessChannel::~ProcessChannel()
{
    *alive = false;
    cancelPendingUpdate();
    stopTimer();
    if (fd >= 0)
    {
        watchSocket (false);
        ::close (fd);
    }
}

void ProcessChannel::watchSocket (bool shouldWatch)
{
    if (shouldWatch == watching || (shouldWatch && fd < 0))
        return;
    watching = shouldWatch;

    if (!shouldWatch)
    {
        juce::LinuxEventLoop::unregisterFdCallback (fd);
        return;
    }

    // The callback may have been collected for a turn in which this channel goes (see the class
    // comment), so it holds the channel only weakly.
    juce::LinuxEventLoop::registerFdCallback (fd,
                                              [this, token = std::weak_ptr<bool> (alive)] (int)
                                              {
                                                  if (const auto live = token.lock(); live != nullptr && *live)
                                                      readAvailable();
                                              });
}

bool ProcessChannel::send (const channel::Frame& frame, Kind kind, const std::string& key)
{
    if (fd < 0 || sendingEnded)
        return false;

    std::string encoded;
    if (!channel::appendFrame (encoded, frame, channel::kMaxFrameToHostProcess))
        return false;
    outgoing.push (std::move (encoded), kind, key);

    flush();
    return fd >= 0;
}

bool ProcessChannel::sendEncoded (std::string encodedFrame)
{
    if (fd < 0 || sendingEnded || encodedFrame.empty())
        return false;
    outgoing.push (std::move (encodedFrame), Kind::kept);
    flush();
    return fd >= 0;
}

void ProcessChannel::holdReading (bool shouldHold)
{
    if (held == shouldHold)
        return;
    held = shouldHold;
    if (!held && fd >= 0)
    {
        // What waited is read on the next turn.
        framesWaiting = true;
        updateTimer();
    }
}

bool ProcessChannel::handleFrames (TurnPacer::Turn& turn)
{
    // A listener may end this channel (and its owner) from inside a frame: the frame it was
    // handed stays until it returns.
    const auto stillAlive = alive;
    const auto current = handedOver;

    while (!readingPaused() && reader.hasFrame())
    {
        if (!turn.mayTake())
            break;
        if (!reader.next (*current))
            break; // a malformed frame: the reader has failed
        turn.took();
        listener.frameReceived (*current);
        if (!*stillAlive || fd < 0)
            return false;
    }
    if (reader.hasFailed())
    {
        breakChannel (BreakReason::badData);
        return false;
    }
    return true;
}

void ProcessChannel::readAvailable()
{
    if (fd < 0)
        return;

    // While the channels rest, the socket waits and the timer brings the next turn.
    auto& pacer = TurnPacer::forMessageThread();
    resting = pacer.restLeftMs() > 0.0;
    if (resting)
    {
        watchSocket (false);
        updateTimer();
        return;
    }

    const auto stillAlive = alive;
    TurnPacer::Turn turn (pacer);
    char chunk[64 * 1024];
    for (;;)
    {
        if (!handleFrames (turn) || !*stillAlive)
            return;

        // Frames left for a later turn (the budget is spent, or the process has not read our
        // answers): the socket waits meanwhile.
        if (readingPaused() || reader.hasFrame())
        {
            turn.finish (true);
            framesWaiting = true;
            watchSocket (false);
            updateTimer();
            return;
        }
        framesWaiting = false;

        if (socketEnded)
        {
            breakChannel (BreakReason::closed);
            return;
        }

        // A turn that has spent its time reads no more: what the socket holds waits for the next.
        if (!turn.mayTake())
        {
            turn.finish (true);
            framesWaiting = true;
            watchSocket (false);
            updateTimer();
            return;
        }

        const auto got = ::recv (fd, chunk, sizeof (chunk), MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            if (sendingEnded) // all it sent before it stopped reading has been read
            {
                breakChannel (BreakReason::closed);
                return;
            }
            break;
        }
        if (got < 0)
        {
            breakChannel (BreakReason::closed);
            return;
        }
        if (got == 0)
        {
            socketEnded = true; // what it sent before still counts
            watchSocket (false);
            continue;
        }
        if (!reader.feed (chunk, (std::size_t) got))
        {
            breakChannel (BreakReason::badData);
            return;
        }
    }

    turn.finish (false);
    watchSocket (TurnPacer::forMessageThread().restLeftMs() <= 0.0);
    // The process reads again once we have answered it.
    flush();
}

void ProcessChannel::flush()
{
    if (fd < 0 || sendingEnded)
        return;

    if (outgoing.flushTo (fd) == channel::OutgoingBytes::FlushResult::broken)
    {
        // The process has closed its end. What it sent before (why it ended, say) may still wait
        // in the socket, unread because the event loop has not told us yet: that is read first,
        // on the next turn, and then the channel breaks.
        sendingEnded = true;
        outgoing.clear();
    }
    updateTimer();
}

bool ProcessChannel::wantsTurn() const
{
    // While reading waits for our answers to go, only the sending is retried.
    return fd >= 0 && !readingPaused() && (framesWaiting || socketEnded || sendingEnded || resting || !watching);
}

void ProcessChannel::updateTimer()
{
    int interval = 0;
    if (wantsTurn())
        interval = juce::jmax (kNextTurnMs, (int) std::ceil (TurnPacer::forMessageThread().restLeftMs()));
    if (fd >= 0 && !outgoing.empty())
        interval = interval == 0 ? kRetrySendMs : juce::jmin (interval, kRetrySendMs);

    if (interval == 0)
        stopTimer();
    else if (!isTimerRunning() || getTimerInterval() != interval)
        startTimer (interval);
}

void ProcessChannel::timerCallback()
{
    flush();
    if (wantsTurn())
        readAvailable();
    else
        updateTimer();
}

void ProcessChannel::breakChannel (BreakReason reason)
{
    if (fd < 0)
        return;

    breakReason = reason;
    stopTimer();
    watchSocket (false);
    ::close (fd);
    fd = -1;
    outgoing.clear();
    triggerAsyncUpdate();
}

void ProcessChannel::handleAsyncUpdate() { listener.channelBroken(); }
} // namespace nimbravesk::webview::linuxengine
