/*
 * Requests queue up on the message thread, and one worker thread takes them in order, calls the
 * provider and encodes the reply. The finished answer is posted back to the message thread,
 * counted off there and handed on. The lock guards the queue alone and is not held while the
 * provider works.
 */
#include "webview/linux/ResourceAnswers.h"

#include "webview/linux/ChannelFrames.h"

#include <optional>
#include <string_view>

namespace nimbravesk::webview::linuxengine
{
ResourceAnswers::ResourceAnswers (Options::ResourceProvider providerIn, std::function<void (Answer&)> onAnswerIn)
    : juce::Thread ("nimbra resources")
    , provider (std::move (providerIn))
    , onAnswer (std::move (onAnswerIn))
{
}

ResourceAnswers::~ResourceAnswers()
{
    *alive = false;
    {
        const juce::ScopedLock sl (lock);
        jobs.clear();
    }
    // The exit flag goes up before the signal, so that the worker, which waits without a time
    // limit, sees it on waking and leaves its loop.
    signalThreadShouldExit();
    jobAdded.signal();
    // A provider call under way ends by itself (it reads memory); the limit is only for one that
    // never would.
    stopThread (60000);
}

void ResourceAnswers::request (juce::uint64 generation, const std::string& requestId, const juce::String& url,
                               const juce::String& path)
{
    ++pending;
    {
        const juce::ScopedLock sl (lock);
        jobs.push_back ({ generation, requestId, url, path });
    }
    if (!isThreadRunning())
        startThread();
    jobAdded.signal();
}

void ResourceAnswers::run()
{
    while (!threadShouldExit())
    {
        std::optional<Job> job;
        {
            const juce::ScopedLock sl (lock);
            if (!jobs.empty())
            {
                job = std::move (jobs.front());
                jobs.pop_front();
            }
        }
        if (!job.has_value())
        {
            // The event keeps a signal sent between the empty check and this wait, so a job added
            // in that gap is not slept through.
            jobAdded.wait (-1);
            continue;
        }

        auto made = std::make_shared<Answer> (answer (*job));
        juce::MessageManager::callAsync (
            [this, made, token = std::weak_ptr<bool> (alive)]
            {
                const auto live = token.lock();
                if (live == nullptr || !*live)
                    return;
                // Counted off first, because the receiver reads waiting() to decide whether the
                // channel may be read again.
                --pending;
                onAnswer (*made);
            });
    }
}

ResourceAnswers::Answer ResourceAnswers::answer (const Job& job) const
{
    Answer result;
    result.generation = job.generation;
    result.url = job.url;

    std::optional<Resource> resource;
    if (job.path.isNotEmpty() && provider)
        resource = provider (job.path);

    // A resource of exactly kMaxResourceBytes is still served; one byte more is answered 404, just
    // like a missing one.
    result.found = resource.has_value() && resource->data.size() <= channel::kMaxResourceBytes;
    if (!result.found)
    {
        channel::appendFrame (result.frame, channel::FrameType::resourceReply, { job.requestId, "404" },
                              channel::kMaxFrameToHostProcess);
        return result;
    }
    const auto mimeType = resource->mimeType.toStdString();
    channel::appendFrame (
        result.frame, channel::FrameType::resourceReply,
        { job.requestId, "200", mimeType,
          std::string_view (reinterpret_cast<const char*> (resource->data.data()), resource->data.size()) },
        channel::kMaxFrameToHostProcess);
    return result;
}
} // namespace nimbravesk::webview::linuxengine
