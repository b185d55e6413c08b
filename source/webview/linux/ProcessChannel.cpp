#include "webview/linux/ProcessChannel.h"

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

bool ProcessChannel::handleFrames (double turnStartMs, bool& handledOne)
{
    // A listener may end this channel (and its owner) from inside a frame.
    const auto stillAlive = alive;

    channel::Frame frame;
    while (!readingPaused() && reader.hasFrame())
    {
        if (handledOne && juce::Time::getMillisecondCounterHiRes() - turnStartMs >= kTurnBudgetMs)
            break;
        if (!reader.next (frame))
            break; // a malformed frame: the reader has failed
        handledOne = true;
        listener.frameReceived (frame);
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

    const auto stillAlive = alive;
    const auto turnStart = juce::Time::getMillisecondCounterHiRes();
    bool handledOne = false;
    char chunk[64 * 1024];
    for (;;)
    {
        if (!handleFrames (turnStart, handledOne) || !*stillAlive)
            return;

        // Frames left for a later turn (the budget is spent, or the process has not read our
        // answers): the socket waits meanwhile.
        if (readingPaused() || reader.hasFrame())
        {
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

    watchSocket (true);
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

void ProcessChannel::updateTimer()
{
    // While reading waits for our answers to go, only the sending is retried.
    int interval = 0;
    if (fd >= 0 && !readingPaused() && (framesWaiting || socketEnded || sendingEnded))
        interval = kNextTurnMs;
    else if (fd >= 0 && !outgoing.empty())
        interval = kRetrySendMs;

    if (interval == 0)
        stopTimer();
    else if (!isTimerRunning() || getTimerInterval() != interval)
        startTimer (interval);
}

void ProcessChannel::timerCallback()
{
    flush();
    if (fd >= 0 && !readingPaused() && (framesWaiting || socketEnded || sendingEnded))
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
