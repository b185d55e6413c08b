#pragma once

#include "webview/WebViewBackend.h"
#include "webview/linux/CpuWait.h"
#include "webview/linux/Heartbeat.h"
#include "webview/linux/HostProcess.h"
#include "webview/linux/PageArea.h"
#include "webview/linux/PlugSocket.h"
#include "webview/linux/ProcessReaper.h"
#include "webview/linux/RestartBudget.h"
#include "webview/linux/ProcessChannel.h"
#include "webview/linux/ResourceAnswers.h"

#include <functional>
#include <memory>
#include <optional>

namespace nimbravesk::webview::linuxengine
{
// The Linux engine: WebKitGTK in a process of its own (nimbra-webview-host), its window embedded
// in the editor with XEmbed. GTK and WebKit never load into the plug-in's process, so a host's
// own toolkit never meets ours and a crash of the page leaves the host standing.
//
// The process is not trusted to behave: what it sends is checked (ProcessChannel, PageJson), what
// we send it waits in a bounded queue (the meters and the other events declared latest-only
// coalesced, the oldest page updates dropped first), and while the page can be seen a heartbeat
// asks it every second to run a script in the page, from the page's first message (or the end of
// its load) on; before that the process reports the progress of its start (its window, the load,
// each resource the page asks for). When the process ends unexpectedly, breaks the channel, its
// page process dies, it leaves kHeartbeatTimeoutMs of pings unanswered or its start makes no
// progress for kStartTimeoutMs, the client hears of it (pageProcessEnded, one line), the process
// is ended with its queue, and a new one is started and the page reloaded as soon as the view can
// be seen; at most kMaxRestartsPerMinute times within a minute, after which kGaveUpMessage stands
// in place of the page until the user clicks it. When the host destroys the window that holds the
// editor, the process goes with it, said in one line, and none is started again.
//
// The process is started on another thread; until it runs, what is sent to the page is dropped
// (the address and visibility are kept and handed to it once it runs). While no process runs,
// everything sent to the page is dropped; the editor around it keeps working. No call here waits
// for the process: one that is finished with is ended and reaped in the background
// (ProcessReaper). Its standard output and error go nowhere, so the host's terminal stays clean.
// Setting NIMBRA_WEBVIEW_TRACE to a file name appends one line per page message, event sent,
// resource request and status report to that file (and lets the process's own output through).
class WebKitBackend final : public WebViewBackend, private ProcessChannel::Listener, private juce::Timer
{
public:
    static constexpr int kMaxRestartsPerMinute = 3;
    static constexpr const char* kGaveUpMessage = "The page stopped working. Click here to load it again.";
    // How often the heartbeat asks, and how long a ping may go unanswered.
    static constexpr juce::uint32 kHeartbeatIntervalMs = 1000;
    static constexpr juce::uint32 kHeartbeatTimeoutMs = 8000;
    // How long a starting process may go without progress while the page can be seen.
    static constexpr juce::uint32 kStartTimeoutMs = 30000;
    // Requests for resources that may wait for their answers before the process's further frames
    // wait unread.
    static constexpr int kMostRequestsWaiting = 8;

    WebKitBackend (const Setup& setup, Client& client, const juce::File& hostExecutable);
    ~WebKitBackend() override;

    juce::Component* getViewComponent() override { return &area; }
    void goToURL (const juce::String& url) override;
    void emitToPage (const juce::String& eventId, const juce::String& json) override;
    void visibilityChanged (bool isShowing) override;
    bool isWindowViewable() override { return view().isViewable(); }
    void releaseKeyboardFocus() override;
    void takeKeyboardFocus() override;

    // The current web-view process's id, or 0 when none was started.
    int getProcessId() const;
    // True while the process runs and talks to us.
    bool isConnected() const { return channel != nullptr && channel->isOpen(); }
    bool hasEmbeddedPage() const { return area.getSocket().hasPlug(); }
    // True once the restarts are used up and the message stands in place of the page.
    bool isShowingMessage() const { return area.isShowingMessage(); }
    // How many times the process was started again.
    int getRestartCount() const { return restartCount; }
    RestartBudget& getRestartBudget() { return restarts; }
    Heartbeat& getHeartbeat() { return heartbeat; }
    // Bytes waiting for the process to read them, and page updates dropped for it.
    std::size_t getQueuedBytes() const { return channel != nullptr ? channel->getQueuedBytes() : 0; }
    std::uint64_t getDroppedUpdates() const { return channel != nullptr ? channel->getDroppedUpdates() : 0; }

    // Reports of the web-view process: "load-started", "load-committed", "loaded" (address each),
    // "load-failed", "script-error" (message), "page-crashed", "page-visibility" ("hidden" or
    // "visible"); and each unexpected end of the process. Message thread.
    std::function<void (const juce::String& kind, const juce::String& detail)> onStatus;
    std::function<void()> onProcessEnded;

private:
    void startProcess();
    void processStarted (ProcessReaper::Started& started);
    void retryAfterClick();
    void frameReceived (const channel::Frame& frame) override;
    void channelBroken() override;
    void reportBrokenChannel();
    // Ends the current process and its queue, says so in one line, and starts another when the
    // budget allows. `what` describes it ("ended (signal 9)", "stopped answering").
    void giveUpProcess (const juce::String& what);
    void windowDestroyed();
    void timerCallback() override;
    bool canShowPage();
    void answerResourceRequest (const std::string& requestId, const std::string& address);
    void resourceAnswered (ResourceAnswers::Answer& answer);
    void send (const channel::Frame& frame, ProcessChannel::Kind kind = ProcessChannel::Kind::kept,
               const std::string& key = {});
    PlugSocket& view() { return area.getSocket(); }

    Client& client;
    const juce::String resourceRoot;
    const juce::File executable;
    const juce::String userScript;
    const juce::String allowedOrigin;
    const juce::StringArray latestOnlyEvents;
    PageArea area;
    std::unique_ptr<HostProcess> process;
    std::unique_ptr<ProcessChannel> channel;
    int processId = 0;
    juce::uint64 generation = 0; // counts the processes started, so that answers find theirs
    std::unique_ptr<ResourceAnswers> answers;

    // What a restarted process needs to show the same page again.
    juce::String lastUrl;
    std::optional<bool> lastVisibility;
    juce::String pageCrash; // what the page-crashed status said of the current process
    RestartBudget restarts{ kMaxRestartsPerMinute, 60 * 1000 };
    Heartbeat heartbeat{ kHeartbeatIntervalMs, kHeartbeatTimeoutMs, kStartTimeoutMs };
    CpuWait cpuWait; // of the current process and its page's, for the heartbeat
    bool pageReady = false;   // the current process has shown its window
    bool pageRunning = false; // its page has sent a message or finished loading: it can answer pings
    bool windowGone = false;  // the host destroyed the window around ours: nothing can be shown
    bool restartPending = false;
    bool awaitingCause = false; // the channel closed; waiting for the process to end
    juce::uint32 causeDeadlineMs = 0;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
    int restartCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebKitBackend)
};

// The platform's engine for createBackend: null when the web-view process's binary is missing.
std::unique_ptr<WebViewBackend> createPlatformBackend (const WebViewBackend::Setup& setup,
                                                       WebViewBackend::Client& client);
} // namespace nimbravesk::webview::linuxengine
