/*
 * Feeds requests to a server whose provider runs off the message thread, and collects the answers
 * in a callback that runs on it. The first test pumps the message loop until the answers have
 * arrived and decodes their frames; the second destroys the server while its provider is still
 * busy and checks that nothing is delivered afterwards.
 */
#include <gtest/gtest.h>

#include "support/Waiting.h"
#include "webview/linux/ChannelFrames.h"
#include "webview/linux/ResourceAnswers.h"

#include <atomic>
#include <vector>

using nimbravesk::webview::Resource;
using nimbravesk::webview::linuxengine::ResourceAnswers;
namespace channel = nimbravesk::webview::channel;

namespace
{
Resource textResource (const juce::String& text)
{
    Resource r;
    r.mimeType = "text/plain";
    for (auto c : text.toStdString())
        r.data.push_back ((std::byte) c);
    return r;
}

// Expects one whole encoded frame; anything after the first is ignored.
channel::Frame decode (const std::string& bytes)
{
    channel::FrameReader reader (channel::kMaxFrameToHostProcess);
    reader.feed (bytes.data(), bytes.size());
    channel::Frame frame;
    reader.next (frame);
    return frame;
}
} // namespace

TEST (ResourceAnswers, RequestsAreServedOffTheMessageThreadAndAnsweredOnItInOrder)
{
    std::atomic<int> onMessageThread{ 0 };
    // Needs no lock: the callback fills it from the message loop, which this test's own thread
    // pumps.
    std::vector<ResourceAnswers::Answer> answers;
    ResourceAnswers server (
        [&] (const juce::String& path) -> std::optional<Resource>
        {
            // Counted in an atomic, since this runs on another thread, and checked once the
            // answers are in.
            onMessageThread += juce::MessageManager::getInstance()->isThisTheMessageThread() ? 1 : 0;
            if (path == "/missing")
                return std::nullopt;
            return textResource ("body of " + path);
        },
        [&] (ResourceAnswers::Answer& a)
        {
            EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
            answers.push_back (std::move (a));
        });

    const struct
    {
        const char* id;
        const char* path; // empty: an address the provider does not serve
        const char* status;
        const char* body;
    } requests[] = {
        { "1", "/a.txt", "200", "body of /a.txt" },
        { "2", "/missing", "404", "" },
        { "3", "", "404", "" },
        { "4", "/b.txt", "200", "body of /b.txt" },
    };
    // The 7 is the generation, which must come back unchanged in each answer.
    for (const auto& r : requests)
        server.request (7, r.id, juce::String ("juce://juce.backend") + r.path, r.path);
    // Still 4 even if the provider has already finished some, because no answer can be delivered
    // before the loop runs.
    EXPECT_EQ (server.waiting(), 4);

    ASSERT_TRUE (
        testsupport::pumpUntil ([&] { return answers.size() == 4; }, testsupport::kWaitCeilingMs, __FILE__, __LINE__));
    EXPECT_EQ (server.waiting(), 0);
    EXPECT_EQ (onMessageThread.load(), 0);
    for (size_t i = 0; i < answers.size(); ++i)
    {
        SCOPED_TRACE (requests[i].id);
        EXPECT_EQ (answers[i].generation, 7u);
        const auto frame = decode (answers[i].frame);
        EXPECT_EQ (frame.type, channel::FrameType::resourceReply);
        EXPECT_EQ (frame.field (0), requests[i].id);
        EXPECT_EQ (frame.field (1), requests[i].status);
        EXPECT_EQ (frame.field (3), requests[i].body);
        EXPECT_EQ (answers[i].found, std::string (requests[i].status) == "200");
    }
}

TEST (ResourceAnswers, AnswersForAServerThatIsGoneAreDropped)
{
    // The provider is held up until the server is on its way out; its answer must not arrive.
    std::atomic<bool> release{ false };
    // A plain int will do, as answers are delivered on the message thread.
    int delivered = 0;
    {
        ResourceAnswers server (
            [&] (const juce::String&) -> std::optional<Resource>
            {
                while (!release)
                    juce::Thread::sleep (1);
                return textResource ("late");
            },
            [&] (ResourceAnswers::Answer&) { ++delivered; });
        server.request (1, "1", "juce://juce.backend/x", "/x");
        server.request (1, "2", "juce://juce.backend/y", "/y"); // never begun
        // Started before the scope closes, as nothing else ends the provider's loop; the 50 ms let
        // the server's destructor begin first.
        juce::Thread::launch (
            [&]
            {
                juce::Thread::sleep (50);
                release = true;
            });
    }
    // Gives an answer wrongly left in the message queue the chance to run; without this the count
    // would be 0 regardless.
    testsupport::pumpFor (200);
    EXPECT_EQ (delivered, 0);
}
