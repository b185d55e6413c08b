#pragma once

#include "webview/linux/ChannelFrames.h"

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace nimbravesk::webview::channel
{
// Frames waiting for the web-view process to read them, queued so that a process that reads
// slowly, or not at all, costs bounded memory and never a wait. Frames wait in one of three ways:
//  - kept: always sent, in order (the setup, navigation, visibility, resource replies, quit);
//  - latest: only the newest frame of its key waits; a newer one takes the place of one not yet
//    begun (a state sent many times a second, such as the meters, or the heartbeat);
//  - update: sent in order; once more than the bound waits, the oldest are dropped first (the
//    page's other events).
// Kept frames go first, then the latest ones, then updates; a frame once begun is finished
// before any other starts. Plain C++; the caller provides the thread.
class OutgoingFrames
{
public:
    enum class Kind
    {
        kept,
        latest,
        update
    };

    explicit OutgoingFrames (std::size_t maxUpdateBytes);

    // Queues one encoded frame (appendFrame's output). `key` names a latest frame.
    void push (std::string encodedFrame, Kind kind, const std::string& key = {});

    // Forgets everything waiting.
    void clear();

    // Sends as much as the socket takes without blocking. Never raises SIGPIPE.
    OutgoingBytes::FlushResult flushTo (int socketFd);

    // Bytes waiting, in all and of kept frames (the part that answers the process's own requests).
    std::size_t size() const;
    std::size_t keptBytes() const { return keptTotal; }
    bool empty() const { return size() == 0; }

    // Updates dropped so far to keep within the bound.
    std::uint64_t getDroppedUpdates() const { return droppedUpdates; }

private:
    bool takeNext();

    const std::size_t maxUpdateBytes;
    std::string current; // the frame being sent
    std::size_t currentSent = 0;
    std::deque<std::string> kept;
    std::size_t keptTotal = 0;
    std::vector<std::pair<std::string, std::string>> latest; // key, frame; few keys, in order of arrival
    std::size_t latestTotal = 0;
    std::deque<std::string> updates;
    std::size_t updateTotal = 0;
    std::uint64_t droppedUpdates = 0;
};
} // namespace nimbravesk::webview::channel
