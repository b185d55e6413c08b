#include "webview/linux/WebKitBackend.h"

#include "webview/WebBrowserComponent.h"
#include "webview/linux/PageScripts.h"
#include "webview/linux/ProcessReaper.h"
#include "webview/StrictUtf8.h"

#include <cstdlib>
#include <utility>

namespace nimbravesk::webview::linuxengine
{
namespace
{
// How long a process that is finished with has to end by itself before it is killed (nobody
// waits for it meanwhile).
constexpr int kExitGraceMs = 1000;
// How often the backend looks at its process: a restart waiting for the page to be seen, and the
// heartbeat.
constexpr int kTickMs = 50;
// How long a process that closed its channel has to end before the line about it is written.
constexpr juce::uint32 kCauseWaitMs = 1000;

// Lines for NIMBRA_WEBVIEW_TRACE: time, process id, what happened.
const juce::String& tracePath()
{
    static const juce::String path = juce::String::fromUTF8 (std::getenv ("NIMBRA_WEBVIEW_TRACE"));
    return path;
}

bool tracing() { return tracePath().isNotEmpty() && juce::File::isAbsolutePath (tracePath()); }

void trace (int pid, const juce::String& what)
{
    if (!tracing())
        return;

    juce::FileOutputStream out{ juce::File (tracePath()) };
    if (out.openedOk())
        out << juce::String (juce::Time::currentTimeMillis()) << ' ' << pid << ' '
            << what.substring (0, 4000).replaceCharacters ("\r\n", "  ") << '\n';
}

// Text from the process as a juce::String, which reads only well-formed UTF-8 safely; anything
// else is empty.
juce::String fromProcess (const std::string& bytes)
{
    if (!isStrictUtf8 (bytes.data(), bytes.size()) || bytes.find ('\0') != std::string::npos)
        return {};
    return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
}

std::string toStd (const juce::String& text) { return text.toStdString(); }
} // namespace

WebKitBackend::WebKitBackend (const Setup& setup, Client& clientIn, const juce::File& hostExecutable)
    : client (clientIn)
    , resourceRoot (WebBrowserComponent::getResourceProviderRoot())
    , executable (hostExecutable)
    , userScript (setup.nativeIntegration ? bridgeUserScript (setup.initialisationDataJson) : juce::String())
    , allowedOrigin (setup.allowedOrigin.value_or (juce::String()))
    , latestOnlyEvents (setup.latestOnlyEvents)
{
    if (!view().isValid() || executable == juce::File())
        return;

    if (setup.resourceProvider)
        answers = std::make_unique<ResourceAnswers> (setup.resourceProvider,
                                                     [this] (ResourceAnswers::Answer& a) { resourceAnswered (a); });
    area.onMessageClicked = [this] { retryAfterClick(); };
    heartbeat.waitedForCpuMs = [this] { return cpuWait.waitedSinceLastLookMs(); };
    // Heard from inside the socket's X event handling, which any of our calls may run: acted on
    // in a turn of its own.
    view().onWindowDestroyed = [this, token = std::weak_ptr<bool> (alive)]
    {
        juce::MessageManager::callAsync (
            [this, token]
            {
                if (token.lock() != nullptr)
                    windowDestroyed();
            });
    };
    startProcess();
    startTimer (kTickMs);
}

void WebKitBackend::retryAfterClick()
{
    // The user asks for one more try, beyond the budget; a page that dies again at once brings
    // the message straight back.
    if (windowGone)
        return;
    area.showSocket();
    restartPending = true;
    timerCallback();
}

WebKitBackend::~WebKitBackend()
{
    *alive = false;
    alive.reset(); // a start still under way ends what it brings
    stopTimer();
    onStatus = nullptr;
    onProcessEnded = nullptr;

    if (channel != nullptr)
        send ({ channel::FrameType::quit, {} });
    channel.reset(); // closing our end ends the process's main loop too

    if (process != nullptr)
    {
        process->endInBackground (kExitGraceMs);
        trace (processId, "ended");
    }
    view().forgetPlug();
}

void WebKitBackend::startProcess()
{
    channel.reset();
    process.reset();
    pageCrash = {};
    pageReady = false;
    pageRunning = false;
    heartbeat.reset();

    // Started on another thread (a start waits for the new process to be scheduled); what it
    // brings reaches processStarted on the message thread, unless this backend is gone by then.
    ProcessReaper::instance().launch (executable,
                                      [this, token = std::weak_ptr<bool> (alive)] (ProcessReaper::Started& started)
                                      {
                                          if (token.lock() != nullptr)
                                              processStarted (started);
                                      });
}

void WebKitBackend::processStarted (ProcessReaper::Started& started)
{
    if (windowGone)
        return; // `started` ends what it brings

    if (started.process == nullptr)
    {
        trace (0, "not started: " + executable.getFullPathName());
        if (restartCount > 0)
            area.showMessage (kGaveUpMessage);
        return;
    }

    process = std::move (started.process);
    processId = (int) process->getProcessId();
    ++generation;
    channel = std::make_unique<ProcessChannel> (std::exchange (started.socketFd, -1),
                                                static_cast<ProcessChannel::Listener&> (*this));
    trace (processId, "started");

    send ({ channel::FrameType::setup,
            { toStd (resourceRoot), toStd (userScript), toStd (allowedOrigin),
              std::to_string (view().getSocketWindowId()) } });

    // The page it is to show, as it was last told (the browser's first calls, and a restart,
    // come before the process is there).
    if (lastUrl.isNotEmpty())
        send ({ channel::FrameType::navigate, { toStd (lastUrl) } });
    if (lastVisibility.has_value())
        send ({ channel::FrameType::visibility, { *lastVisibility ? "1" : "0" } });
}

int WebKitBackend::getProcessId() const { return processId; }

void WebKitBackend::send (const channel::Frame& frame, ProcessChannel::Kind kind, const std::string& key)
{
    if (channel != nullptr)
        channel->send (frame, kind, key);
}

void WebKitBackend::goToURL (const juce::String& url)
{
    lastUrl = url;
    send ({ channel::FrameType::navigate, { toStd (url) } });
}

void WebKitBackend::emitToPage (const juce::String& eventId, const juce::String& json)
{
    if (!isConnected())
        return;

    if (tracing())
        trace (processId, "emit " + eventId + " " + json);
    // An event that carries a whole state need not wait behind a newer one of its kind.
    const bool latestOnly = latestOnlyEvents.contains (eventId);
    send ({ channel::FrameType::evaluate, { toStd (emitScript (eventId, json)) } },
          latestOnly ? ProcessChannel::Kind::latest : ProcessChannel::Kind::update, toStd (eventId));
}

void WebKitBackend::visibilityChanged (bool isShowing)
{
    lastVisibility = isShowing;
    trace (processId, isShowing ? "visibility shown" : "visibility hidden");
    send ({ channel::FrameType::visibility, { isShowing ? "1" : "0" } });
}

void WebKitBackend::releaseKeyboardFocus() { view().releaseKeyboardFocus(); }

void WebKitBackend::takeKeyboardFocus() { view().takeKeyboardFocus(); }

void WebKitBackend::frameReceived (const channel::Frame& frame)
{
    switch (frame.type)
    {
        case channel::FrameType::ready:
            trace (processId, "ready " + fromProcess (frame.field (0)));
            view().attachPlug (std::strtoul (frame.field (0).c_str(), nullptr, 10));
            pageReady = true;
            heartbeat.progressed();
            break;

        case channel::FrameType::pong:
            heartbeat.answered (std::strtoull (frame.field (0).c_str(), nullptr, 10));
            break;

        case channel::FrameType::pageMessage:
        {
            // The page's scripts run: from now on it can answer the heartbeat.
            pageRunning = true;
            if (tracing())
                trace (processId, "page " + fromProcess (frame.field (0)));
            client.handleMessageFromPage (frame.field (0)); // may end this backend: nothing after it
            break;
        }

        case channel::FrameType::resourceRequest:
            heartbeat.progressed();
            answerResourceRequest (frame.field (0), frame.field (1));
            break;

        case channel::FrameType::status:
        {
            const auto kind = fromProcess (frame.field (0));
            const auto detail = fromProcess (frame.field (1));
            trace (processId, "status " + kind + " " + detail);
            if (kind == "load-started" || kind == "load-committed" || kind == "loaded" || kind == "load-failed")
            {
                heartbeat.progressed();
                // A new load puts the page back in its start; the end of one lets it answer.
                if (kind == "load-started")
                    pageRunning = false;
                else if (kind == "loaded")
                    pageRunning = true;
            }
            if (kind == "page-crashed")
                pageCrash = detail == "0" ? "page process crashed"
                            : detail == "1" ? "page process out of memory"
                                            : "page process ended";
            if (onStatus)
                onStatus (kind, detail);
            break;
        }

        default:
            break; // frames meant for the other side are ignored
    }
}

void WebKitBackend::answerResourceRequest (const std::string& requestId, const std::string& address)
{
    const auto url = fromProcess (address);
    const auto path = url.startsWith (resourceRoot) ? WebBrowserComponent::resourcePathForUrl (url) : juce::String();

    if (answers == nullptr)
    {
        // Without a provider nothing is served.
        ResourceAnswers::Answer answer;
        answer.generation = generation;
        answer.url = url;
        channel::appendFrame (answer.frame, channel::FrameType::resourceReply, { requestId, "404" },
                              channel::kMaxFrameToHostProcess);
        resourceAnswered (answer);
        return;
    }

    // Served on the answers' own thread; until enough of them have come back, the process's
    // further frames wait.
    answers->request (generation, requestId, url, path);
    if (channel != nullptr)
        channel->holdReading (answers->waiting() >= kMostRequestsWaiting);
}

void WebKitBackend::resourceAnswered (ResourceAnswers::Answer& answer)
{
    if (answer.generation != generation || channel == nullptr)
        return; // asked by a process that has gone
    trace (processId, "resource " + answer.url + (answer.found ? " 200" : " 404"));
    channel->sendEncoded (std::move (answer.frame));
    if (answers != nullptr)
        channel->holdReading (answers->waiting() >= kMostRequestsWaiting);
}

void WebKitBackend::channelBroken()
{
    // A process closes its end a moment before it ends: an end that says nothing of its page
    // waits that moment, so that the line can say how the process ended.
    view().forgetPlug();
    const bool closed = channel != nullptr && channel->getBreakReason() == ProcessChannel::BreakReason::closed;
    if (closed && pageCrash.isEmpty() && process != nullptr && !process->hasEnded())
    {
        causeDeadlineMs = juce::Time::getMillisecondCounter() + kCauseWaitMs;
        awaitingCause = true;
        return;
    }
    reportBrokenChannel();
}

void WebKitBackend::reportBrokenChannel()
{
    awaitingCause = false;

    // Ended, crashed or talking nonsense. What it last said of its page comes first; then how the
    // process ended, if it has; then what became of the channel.
    juce::String cause = pageCrash;
    if (cause.isEmpty() && process != nullptr && process->hasEnded())
        cause = process->getEndDescription();
    if (cause.isEmpty() && channel != nullptr)
        cause = channel->getBreakReason() == ProcessChannel::BreakReason::badData ? "garbage on its channel"
                                                                                  : "closed its channel";
    giveUpProcess ("ended (" + cause + ")");
}

void WebKitBackend::giveUpProcess (const juce::String& what)
{
    // A process whose window went with the host's ended for that reason, whatever it says.
    if (windowGone || !view().windowExists())
    {
        windowDestroyed();
        return;
    }

    // In every case this process is finished with. It gets a moment to wind down the engine's
    // processes, in the background; what waited for it goes with the channel.
    view().forgetPlug();
    if (channel != nullptr)
        channel->send ({ channel::FrameType::quit, {} });
    channel.reset();
    if (process != nullptr)
        process->endInBackground (kExitGraceMs);
    pageReady = false;
    pageRunning = false;
    heartbeat.reset();
    trace (processId, "channel closed (" + what + ")");

    const bool restarting = restarts.tryTake();
    if (!restarting)
        area.showMessage (kGaveUpMessage);

    if (onProcessEnded)
        onProcessEnded();
    client.pageProcessEnded ("web view " + what + ", " + (restarting ? "restarting" : "not restarted"));

    if (restarting)
    {
        restartPending = true;
        timerCallback(); // at once when the page can be seen; otherwise once it can
    }
}

void WebKitBackend::windowDestroyed()
{
    // The host took down the window that holds the editor (closing its own window first): the
    // page has nowhere to be shown any more, so its process ends and none follows. Said once.
    if (windowGone)
        return;
    windowGone = true;
    restartPending = false;
    awaitingCause = false;
    pageReady = false;
    pageRunning = false;
    view().forgetPlug();

    const bool hadProcess = process != nullptr;
    if (channel != nullptr)
        channel->send ({ channel::FrameType::quit, {} });
    channel.reset();
    if (process != nullptr)
        process->endInBackground (kExitGraceMs);
    process.reset();
    trace (processId, "window destroyed");

    if (hadProcess)
    {
        if (onProcessEnded)
            onProcessEnded();
        client.pageProcessEnded ("web view ended (its window was destroyed), not restarted");
    }
}

bool WebKitBackend::canShowPage() { return !windowGone && area.isShowing() && view().isViewable(); }

void WebKitBackend::timerCallback()
{
    if (awaitingCause)
    {
        if (process == nullptr || process->hasEnded()
            || (juce::int32) (juce::Time::getMillisecondCounter() - causeDeadlineMs) >= 0)
            reportBrokenChannel();
        return;
    }

    if (restartPending)
    {
        // A page nobody can see is not started again until it can be (a host may keep a closed
        // editor hidden for a long time, or never show it again).
        if (!canShowPage())
            return;
        trace (processId, "restarting");
        restartPending = false;
        ++restartCount;
        startProcess();
        return;
    }

    // The heartbeat runs while the page can be seen; a process that leaves it unanswered, or
    // makes no progress in its start, is stopped, hung, or no longer reads what we send.
    const bool seen = isConnected() && lastVisibility.value_or (false);
    cpuWait.watch (seen && process != nullptr ? (pid_t) processId : 0);
    const auto watch = !seen         ? Heartbeat::Watch::nothing
                       : pageRunning ? Heartbeat::Watch::page
                                     : Heartbeat::Watch::starting;
    switch (heartbeat.tick (watch))
    {
        case Heartbeat::Step::ping:
            send ({ channel::FrameType::ping, { std::to_string (heartbeat.getLastSequence()) } },
                  ProcessChannel::Kind::latest, "heartbeat");
            break;
        case Heartbeat::Step::stoppedAnswering:
            giveUpProcess ("stopped answering");
            break;
        case Heartbeat::Step::wait:
            break;
    }
}

std::unique_ptr<WebViewBackend> createPlatformBackend (const WebViewBackend::Setup& setup,
                                                       WebViewBackend::Client& client)
{
    const auto executable = HostProcess::findExecutable();
    if (executable == juce::File())
        return nullptr;
    return std::make_unique<WebKitBackend> (setup, client, executable);
}
} // namespace nimbravesk::webview::linuxengine
