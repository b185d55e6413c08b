#pragma once

#include "webview/WebViewOptions.h"

#include <juce_events/juce_events.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace nimbravesk::webview::linuxengine
{
// Answers the web-view process's requests for resources on a thread of its own, so that the
// provider's work (inflating an archive entry of up to 0.7 MB, and the fresh memory the answer
// takes) and the encoding of the answer's frame never hold the host's message thread. One
// request at a time, in the order asked. Each answer reaches onAnswer on the message thread as
// a whole encoded frame, unless this object has gone by then; `generation` says which process
// asked, so that an answer for a process already replaced can be dropped.
class ResourceAnswers : private juce::Thread
{
public:
    struct Answer
    {
        juce::uint64 generation = 0;
        juce::String url;
        bool found = false;
        std::string frame; // the resource reply, encoded
    };

    ResourceAnswers (Options::ResourceProvider provider, std::function<void (Answer&)> onAnswer);
    // Waits for a provider call under way (one file's work); requests not begun are dropped.
    ~ResourceAnswers() override;

    // Message thread. `path` is the provider's path of `url`, or empty when the address is not
    // one the provider serves (answered "not found").
    void request (juce::uint64 generation, const std::string& requestId, const juce::String& url,
                  const juce::String& path);

    // Requests asked and not yet answered on the message thread.
    int waiting() const { return pending; }

private:
    struct Job
    {
        juce::uint64 generation;
        std::string requestId;
        juce::String url, path;
    };

    void run() override;
    Answer answer (const Job& job) const;

    const Options::ResourceProvider provider;
    const std::function<void (Answer&)> onAnswer;
    juce::CriticalSection lock;
    std::deque<Job> jobs; // under `lock`
    juce::WaitableEvent jobAdded;
    int pending = 0; // message thread
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE (ResourceAnswers)
};
} // namespace nimbravesk::webview::linuxengine
