#pragma once

#include "webview/linux/ChannelFrames.h"

#include <juce_events/juce_events.h>

#include <memory>

namespace nimbravesk::webview::linuxengine
{
// The plug-in's end of the socket to the web-view process, on the message thread and never
// blocking it: incoming bytes are read when the event loop reports them, outgoing frames are
// queued and sent as the socket takes them (retried on a short timer, since a host's event loop
// may only watch descriptors for reading). The channel breaks, for good, when the process closes
// its end, sends a frame that breaks the format or its limits, or stops reading while more than
// kMaxQueuedBytes wait for it; the listener hears of it once, asynchronously.
class ProcessChannel : private juce::Timer, private juce::AsyncUpdater
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void frameReceived (const channel::Frame& frame) = 0;
        virtual void channelBroken() = 0;
    };

    static constexpr std::size_t kMaxQueuedBytes = 64u << 20;
    // Frame bytes handed to the listener per turn of the message loop, beyond the first frame.
    static constexpr std::size_t kBytesHandledPerTurn = 256u << 10;

    // Takes ownership of `socketFd`.
    ProcessChannel (int socketFd, Listener& listener);
    ~ProcessChannel() override;

    // Queues a frame; false when the channel is broken or the frame breaks the size limit.
    bool send (const channel::Frame& frame);

    bool isOpen() const { return fd >= 0; }

    enum class BreakReason
    {
        none,
        closed,        // the process closed its end (or the socket failed)
        badData,       // a frame broke the format or its limits
        stoppedReading // more than kMaxQueuedBytes waited for it
    };
    BreakReason getBreakReason() const { return breakReason; }

private:
    void readAvailable();
    void continueLater();
    void flush();
    void breakChannel (BreakReason reason);
    void timerCallback() override;
    void handleAsyncUpdate() override;

    int fd;
    Listener& listener;
    channel::FrameReader reader{ channel::kMaxFrameFromHostProcess };
    channel::OutgoingBytes outgoing;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
    bool continuationPending = false;
    BreakReason breakReason = BreakReason::none;

    JUCE_DECLARE_NON_COPYABLE (ProcessChannel)
};
} // namespace nimbravesk::webview::linuxengine
