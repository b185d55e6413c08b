#pragma once

#include "webview/linux/ChannelFrames.h"
#include "webview/linux/OutgoingFrames.h"
#include "webview/linux/TurnPacer.h"

#include <juce_events/juce_events.h>

#include <memory>

namespace nimbravesk::webview::linuxengine
{
// The plug-in's end of the socket to the web-view process, on the message thread and never
// blocking it. Incoming frames are handed to the listener as the event loop reports them, in
// turns that TurnPacer keeps short and apart (the rest follows on later turns, so a flood cannot
// hold the thread). Outgoing frames wait in a bounded queue (OutgoingFrames) and go out as the
// socket takes them, retried on a short timer, since a host's event loop may only watch
// descriptors for reading. While the answers to the process's own requests wait unread beyond
// kPauseReadingAboveBytes, its further frames are left unread: a process that never reads costs
// neither memory nor time. The channel breaks, for good, when the process closes its end or sends
// a frame that breaks the format or its limits; the listener hears of it once, asynchronously.
//
// Nothing the event loop calls can reach a channel that is gone: JUCE's Linux event loop collects
// the callbacks of every ready descriptor before it runs them, so a channel destroyed by one of
// them may still have its own collected for the same turn; that one finds the channel gone.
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

    using Kind = channel::OutgoingFrames::Kind;

    // Page updates waiting beyond this are dropped, the oldest first.
    static constexpr std::size_t kMaxUpdateBytes = 1u << 20;
    // Kept frames (the answers to the process's requests among them) waiting beyond this stop the
    // reading of the process's frames until they have gone.
    static constexpr std::size_t kPauseReadingAboveBytes = 4u << 20;

    // Takes ownership of `socketFd` (non-blocking).
    ProcessChannel (int socketFd, Listener& listener);
    ~ProcessChannel() override;

    // Queues a frame; false when the channel is broken or the frame breaks the size limit.
    bool send (const channel::Frame& frame, Kind kind = Kind::kept, const std::string& key = {});
    // Queues a kept frame encoded elsewhere (appendFrame's output).
    bool sendEncoded (std::string encodedFrame);

    // While held, the process's frames wait unread (its requests are being answered elsewhere).
    void holdReading (bool shouldHold);

    bool isOpen() const { return fd >= 0; }

    enum class BreakReason
    {
        none,
        closed, // the process closed its end (or the socket failed)
        badData // a frame broke the format or its limits
    };
    BreakReason getBreakReason() const { return breakReason; }

    // Bytes waiting to go out, and page updates dropped so far.
    std::size_t getQueuedBytes() const { return outgoing.size(); }
    std::uint64_t getDroppedUpdates() const { return outgoing.getDroppedUpdates(); }

private:
    void readAvailable();
    // Hands over whole frames while the turn allows; false when the channel broke or went in the
    // meantime.
    bool handleFrames (TurnPacer::Turn& turn);
    // A turn is due: frames wait, the process's end is to be read, or the channels rested.
    bool wantsTurn() const;
    void flush();
    void watchSocket (bool shouldWatch);
    void updateTimer();
    void breakChannel (BreakReason reason);
    bool readingPaused() const { return held || outgoing.keptBytes() > kPauseReadingAboveBytes; }
    void timerCallback() override;
    void handleAsyncUpdate() override;

    int fd;
    Listener& listener;
    channel::FrameReader reader{ channel::kMaxFrameFromHostProcess };
    // The frame being handed over, kept so that its memory serves the next one.
    std::shared_ptr<channel::Frame> handedOver = std::make_shared<channel::Frame>();
    channel::OutgoingFrames outgoing{ kMaxUpdateBytes };
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
    bool watching = false;     // the event loop watches the socket for us
    bool socketEnded = false;  // the process closed its end; frames read before may still wait
    bool sendingEnded = false; // a send found the process's end closed: read what is left, then break
    bool framesWaiting = false; // whole frames left in the reader for a later turn
    bool resting = false;       // a turn was due while the channels rested
    bool held = false;          // holdReading
    BreakReason breakReason = BreakReason::none;

    JUCE_DECLARE_NON_COPYABLE (ProcessChannel)
};
} // namespace nimbravesk::webview::linuxengine
