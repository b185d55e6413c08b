#include <gtest/gtest.h>

#include "support/Waiting.h"
#include "webview/linux/ProcessChannel.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace nimbravesk::webview;
using linuxengine::ProcessChannel;

namespace
{
// The plug-in's end under test, and the other end played by the test.
struct ChannelFixture : public ::testing::Test, public ProcessChannel::Listener
{
    void SetUp() override
    {
        int ends[2];
        ASSERT_EQ (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        ::fcntl (ends[0], F_SETFL, ::fcntl (ends[0], F_GETFL) | O_NONBLOCK);
        peer = ends[1];
        channel = std::make_unique<ProcessChannel> (ends[0], *this);
    }

    void TearDown() override
    {
        channel.reset();
        if (peer >= 0)
            ::close (peer);
    }

    void frameReceived (const channel::Frame& frame) override
    {
        received.push_back (frame);
        if (frame.type == channel::FrameType::resourceRequest && replyBytes > 0)
            channel->send ({ channel::FrameType::resourceReply, { frame.field (0), "200", "text/plain", std::string (replyBytes, 'r') } });
    }
    void channelBroken() override { ++breaks; }

    void writeFromPeer (const std::string& bytes)
    {
        std::size_t at = 0;
        while (at < bytes.size())
        {
            const auto n = ::send (peer, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            ASSERT_GT (n, 0);
            at += (std::size_t) n;
        }
    }

    // Reads what the channel sent until `frames` whole frames have arrived (or a test's wait
    // ceiling passes), running the message loop meanwhile (the channel sends from it).
    std::vector<channel::Frame> readAtPeer (std::size_t frames)
    {
        channel::FrameReader reader (channel::kMaxFrameToHostProcess);
        std::vector<channel::Frame> got;
        const auto start = juce::Time::getMillisecondCounter();
        char chunk[65536];
        while (got.size() < frames
               && juce::Time::getMillisecondCounter() - start < (juce::uint32) testsupport::kWaitCeilingMs)
        {
            const auto n = ::recv (peer, chunk, sizeof (chunk), MSG_DONTWAIT);
            if (n > 0)
            {
                reader.feed (chunk, (std::size_t) n);
                channel::Frame f;
                while (reader.next (f))
                    got.push_back (f);
            }
            else
            {
                pump (2);
            }
        }
        return got;
    }

    static void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    template <typename Condition>
    static bool pumpUntil (Condition done, const char* file = __builtin_FILE(), int line = __builtin_LINE())
    {
        return testsupport::pumpUntil (done, testsupport::kWaitCeilingMs, file, line);
    }

    static std::string encode (const channel::Frame& frame)
    {
        std::string out;
        channel::appendFrame (out, frame, channel::kMaxFrameToHostProcess);
        return out;
    }

    int peer = -1;
    std::unique_ptr<ProcessChannel> channel;
    std::vector<channel::Frame> received;
    int breaks = 0;
    std::size_t replyBytes = 0; // answers to resource requests, when not 0
};
} // namespace

TEST_F (ChannelFixture, FramesFromTheProcessArriveInOrderOnTheMessageThread)
{
    writeFromPeer (encode ({ channel::FrameType::ready, { "4242" } })
                   + encode ({ channel::FrameType::pageMessage, { "{\"eventId\":\"a\"}" } }));
    ASSERT_TRUE (pumpUntil ([&] { return received.size() == 2; }));
    EXPECT_EQ (received[0].type, channel::FrameType::ready);
    EXPECT_EQ (received[0].field (0), "4242");
    EXPECT_EQ (received[1].field (0), "{\"eventId\":\"a\"}");
    EXPECT_EQ (breaks, 0);
}

TEST_F (ChannelFixture, LargeFramesOutlastAFullSocketWithoutBlockingTheCaller)
{
    // Far more than a socket buffer holds: send() returns at once and the rest follows from
    // the message loop while the peer reads.
    const std::string big (6u << 20, 'p');

    // A send that waited for the peer to read would wait for ever, as the peer reads only once
    // both calls are back; a watchdog lets the peer read after the wait ceiling, so that such a
    // send ends in a failure rather than a hung test.
    std::atomic<bool> sent{ false }, peerHadToRead{ false };
    std::thread watchdog (
        [&]
        {
            if (testsupport::waitUntil ([&] { return sent.load(); }))
                return;
            peerHadToRead = true;
            char chunk[65536];
            while (!sent.load())
                if (::recv (peer, chunk, sizeof (chunk), MSG_DONTWAIT) <= 0)
                    juce::Thread::sleep (5);
        });
    const bool bigSent = channel->send ({ channel::FrameType::resourceReply, { "1", "200", "image/png", big } });
    const bool quitSent = channel->send ({ channel::FrameType::quit, {} });
    sent = true;
    watchdog.join();
    ASSERT_TRUE (bigSent);
    ASSERT_TRUE (quitSent);
    ASSERT_FALSE (peerHadToRead) << "send() waited for the peer to read";

    const auto got = readAtPeer (2);
    ASSERT_EQ (got.size(), 2u);
    EXPECT_EQ (got[0].field (3), big);
    EXPECT_EQ (got[1].type, channel::FrameType::quit);
    EXPECT_EQ (breaks, 0);
}

TEST_F (ChannelFixture, TheProcessClosingItsEndBreaksTheChannelOnce)
{
    ::close (peer);
    peer = -1;
    ASSERT_TRUE (pumpUntil ([&] { return breaks > 0; }));
    pump (50);
    EXPECT_EQ (breaks, 1);
    EXPECT_FALSE (channel->isOpen());
    EXPECT_FALSE (channel->send ({ channel::FrameType::quit, {} }));
}

TEST_F (ChannelFixture, AFrameBeyondTheLimitBreaksTheChannel)
{
    // Declares 256 MiB: refused from the header, nothing delivered.
    writeFromPeer (std::string ("\x00\x00\x00\x10", 4) + "M");
    ASSERT_TRUE (pumpUntil ([&] { return breaks > 0; }));
    EXPECT_TRUE (received.empty());
    EXPECT_FALSE (channel->isOpen());
}

TEST_F (ChannelFixture, FramesBeforeABrokenOneStillArrive)
{
    writeFromPeer (encode ({ channel::FrameType::status, { "loaded", "juce://juce.backend/" } })
                   + std::string ("\x01\x00\x00\x00?", 5));
    ASSERT_TRUE (pumpUntil ([&] { return breaks > 0; }));
    ASSERT_EQ (received.size(), 1u);
    EXPECT_EQ (received[0].field (0), "loaded");
}

TEST_F (ChannelFixture, EverythingSentBeforeTheProcessClosedItsEndArrivesFirst)
{
    // Far more than one turn of the message loop takes: the rest follows on later turns, and only
    // then does the channel count as broken.
    std::string bytes;
    for (int i = 0; i < 300; ++i)
        bytes += encode ({ channel::FrameType::pageMessage, { std::to_string (i) + std::string (60000, 'm') } });
    std::thread writer ([&] { writeFromPeer (bytes); ::shutdown (peer, SHUT_WR); });
    ASSERT_TRUE (pumpUntil ([&] { return breaks > 0; }));
    writer.join();

    ASSERT_EQ (received.size(), 300u);
    for (size_t i = 0; i < received.size(); ++i)
        EXPECT_EQ (received[i].field (0).substr (0, std::to_string (i).size()), std::to_string (i));
    EXPECT_EQ (channel->getBreakReason(), ProcessChannel::BreakReason::closed);
}

TEST_F (ChannelFixture, WhatTheProcessSaidBeforeItEndedArrivesEvenWhenASendMeetsItsEndFirst)
{
    // A process says why it ends and goes; before the event loop reports its words, the editor
    // sends (a ping, the meters) into the closed socket. Its last words are still read.
    writeFromPeer (encode ({ channel::FrameType::status, { "page-crashed", "0" } }));
    ::close (peer);
    peer = -1;
    channel->send ({ channel::FrameType::ping, { "1" } });
    ASSERT_TRUE (pumpUntil ([&] { return breaks > 0; }));
    ASSERT_EQ (received.size(), 1u);
    EXPECT_EQ (received[0].field (0), "page-crashed");
    EXPECT_EQ (breaks, 1);
    EXPECT_EQ (channel->getBreakReason(), ProcessChannel::BreakReason::closed);
}

TEST_F (ChannelFixture, AProcessThatNeverReadsCostsBoundedMemoryAndNoWait)
{
    // 100 MiB of page updates, many meters and one kept frame, and nothing read at the peer.
    const std::string update (256 * 1024, 'u');
    for (int i = 0; i < 400; ++i)
        ASSERT_TRUE (channel->send ({ channel::FrameType::evaluate, { "update " + std::to_string (i) + update } },
                                    ProcessChannel::Kind::update));
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE (channel->send ({ channel::FrameType::evaluate, { "meters " + std::to_string (i) } },
                                    ProcessChannel::Kind::latest, "meters"));
    ASSERT_TRUE (channel->send ({ channel::FrameType::visibility, { "1" } }));

    // The oldest updates made room for the newest; the channel stays open for a reader to come.
    EXPECT_LE (channel->getQueuedBytes(), ProcessChannel::kMaxUpdateBytes + 2 * (update.size() + 64));
    EXPECT_GE (channel->getDroppedUpdates(), 390u);
    EXPECT_TRUE (channel->isOpen());
    EXPECT_EQ (breaks, 0);

    // When it reads: the kept frame, the newest meters once, and the newest updates in order.
    std::vector<channel::Frame> got;
    channel::FrameReader reader (channel::kMaxFrameToHostProcess);
    char chunk[65536];
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            for (ssize_t n; (n = ::recv (peer, chunk, sizeof (chunk), MSG_DONTWAIT)) > 0;)
            {
                reader.feed (chunk, (std::size_t) n);
                for (channel::Frame f; reader.next (f);)
                    got.push_back (f);
            }
            return !got.empty() && got.back().field (0).rfind ("update 399", 0) == 0;
        }));

    int visibility = 0, lastUpdate = -1;
    std::vector<std::string> meters;
    for (const auto& f : got)
    {
        const auto& text = f.field (0);
        if (f.type == channel::FrameType::visibility)
            ++visibility;
        else if (text.rfind ("meters ", 0) == 0)
            meters.push_back (text);
        else
        {
            const int number = std::stoi (text.substr (7));
            EXPECT_GT (number, lastUpdate);
            lastUpdate = number;
        }
    }
    EXPECT_EQ (visibility, 1);
    EXPECT_EQ (meters, std::vector<std::string> { "meters 999" });
}

TEST_F (ChannelFixture, RequestsWaitUnreadWhileTheAnswersToEarlierOnesDo)
{
    // Each request is answered with 1 MiB that must not be dropped; the peer asks 40 times and
    // reads nothing.
    replyBytes = 1u << 20;
    std::string requests;
    for (int i = 0; i < 40; ++i)
        requests += encode ({ channel::FrameType::resourceRequest, { std::to_string (i), "juce://juce.backend/x" } });
    writeFromPeer (requests);

    const auto answeredBeforeThePause = ProcessChannel::kPauseReadingAboveBytes / replyBytes + 2;
    ASSERT_TRUE (pumpUntil ([&] { return received.size() >= answeredBeforeThePause - 2; }));
    testsupport::pumpFor (300); // room for a request that should wait to be taken
    EXPECT_LE (received.size(), answeredBeforeThePause);
    EXPECT_LE (channel->getQueuedBytes(), ProcessChannel::kPauseReadingAboveBytes + replyBytes + 64);

    // Reading, the peer gets every answer, and every request is taken.
    const auto got = readAtPeer (40);
    EXPECT_EQ (got.size(), 40u);
    EXPECT_EQ (received.size(), 40u);
    EXPECT_EQ (breaks, 0);
}

TEST_F (ChannelFixture, AChannelGoneInTheTurnItsSocketIsReadyIsNeverCalled)
{
    // JUCE's Linux event loop collects the callbacks of every ready descriptor, then runs them: a
    // message run first (its queue's descriptor is the lower one) ends the channel whose socket
    // is ready in the same turn. Under AddressSanitizer a call to the channel gone would report.
    writeFromPeer (encode ({ channel::FrameType::pageMessage, { "{}" } }));
    ::shutdown (peer, SHUT_WR);
    bool ended = false;
    juce::MessageManager::callAsync ([&] { channel.reset(); ended = true; });
    ASSERT_TRUE (pumpUntil ([&] { return ended; }));
    testsupport::pumpFor (50);
    EXPECT_TRUE (received.empty());
    EXPECT_EQ (breaks, 0);
}

TEST_F (ChannelFixture, DestroyingTheChannelClosesTheSocket)
{
    channel.reset();
    char byte = 0;
    EXPECT_EQ (::recv (peer, &byte, 1, 0), 0); // end of stream
    EXPECT_EQ (breaks, 0);                     // no report after the owner has gone
}

TEST_F (ChannelFixture, FramesWaitUnreadWhileTheOwnerHoldsTheReadingAndFollowWhenItLetsGo)
{
    // The owner holds the reading while it answers requests elsewhere; meanwhile the process's
    // frames wait in its socket, and none is lost.
    channel->holdReading (true);
    std::string requests;
    for (int i = 0; i < 20; ++i)
        requests += encode ({ channel::FrameType::resourceRequest, { std::to_string (i), "juce://juce.backend/x" } });
    writeFromPeer (requests);
    testsupport::pumpFor (300); // room for a frame that should wait to be taken
    EXPECT_TRUE (received.empty());

    channel->holdReading (false);
    ASSERT_TRUE (pumpUntil ([&] { return received.size() == 20; }));
    for (size_t i = 0; i < received.size(); ++i)
        EXPECT_EQ (received[i].field (0), std::to_string (i));
    EXPECT_EQ (breaks, 0);
}
