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

    void frameReceived (const channel::Frame& frame) override { received.push_back (frame); }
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

TEST_F (ChannelFixture, AProcessThatStopsReadingIsGivenUp)
{
    // Nothing reads at the peer: once more than the queue's limit waits, the channel breaks
    // rather than hoarding memory for a hung process.
    const std::string chunk (32u << 20, 'q');
    for (int i = 0; i < 4 && channel->isOpen(); ++i)
        channel->send ({ channel::FrameType::evaluate, { chunk } });
    ASSERT_TRUE (pumpUntil ([&] { return breaks > 0; }));
    EXPECT_FALSE (channel->isOpen());
}

TEST_F (ChannelFixture, DestroyingTheChannelClosesTheSocket)
{
    channel.reset();
    char byte = 0;
    EXPECT_EQ (::recv (peer, &byte, 1, 0), 0); // end of stream
    EXPECT_EQ (breaks, 0);                     // no report after the owner has gone
}
