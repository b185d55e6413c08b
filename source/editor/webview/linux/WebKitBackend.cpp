/*
 * Runs the page in a separate process and relays between it and the client. The constructor
 * launches the process, wraps its socket in a ProcessChannel and sends the setup frame; the ready
 * frame that comes back names the window to embed in the view. Calls such as goToURL() and
 * emitToPage() become frames, while incoming frames become client calls, resource replies or
 * status reports. When the channel breaks, the process is ended and onProcessEnded is called; the
 * destructor clears both callbacks first, so an ordinary close reports nothing through them.
 */
#include "editor/webview/linux/WebKitBackend.h"

#include "editor/webview/WebBrowserComponent.h"
#include "editor/webview/linux/PageScripts.h"

#include <cstdlib>

namespace nimbravesk::webview::linuxengine
{
namespace
{
// How long a closing editor waits for the web-view process to end by itself before ending it.
constexpr int kExitGraceMs = 1000;

// Lines for NIMBRA_WEBVIEW_TRACE: time, process id, what happened.
void trace (int pid, const juce::String& what)
{
    // The variable is read once, on the first trace; later changes to it are not seen.
    static const juce::String path = juce::String::fromUTF8 (std::getenv ("NIMBRA_WEBVIEW_TRACE"));
    if (path.isEmpty() || !juce::File::isAbsolutePath (path))
        return;

    juce::FileOutputStream out{ juce::File (path) };
    // Line breaks become spaces and the text is cut at 4000 characters, so one event stays on one
    // line of bounded length.
    if (out.openedOk())
        out << juce::String (juce::Time::currentTimeMillis()) << ' ' << pid << ' '
            << what.substring (0, 4000).replaceCharacters ("\r\n", "  ") << '\n';
}

std::string toStd (const juce::String& text) { return text.toStdString(); }
} // namespace

WebKitBackend::WebKitBackend (const Setup& setup, Client& clientIn, const juce::File& hostExecutable)
    : client (clientIn)
    , resourceRoot (WebBrowserComponent::getResourceProviderRoot())
{
    // Returning here, or after a failed launch below, leaves channel null, and send() then drops
    // its frames silently.
    if (!view.isValid() || hostExecutable == juce::File())
        return;

    int socketFd = -1;
    process = HostProcess::launch (hostExecutable, socketFd);
    if (process == nullptr)
    {
        trace (0, "not started: " + hostExecutable.getFullPathName());
        return;
    }

    processId = (int) process->getProcessId();
    channel = std::make_unique<ProcessChannel> (socketFd, static_cast<ProcessChannel::Listener&> (*this));
    trace (processId, "started");

    const auto userScript = setup.nativeIntegration ? bridgeUserScript (setup.initialisationDataJson) : juce::String();
    // The fields go by position: resource root, user script (empty without native integration),
    // allowed origin (empty when unset), and the socket's window id as decimal text.
    send ({ channel::FrameType::setup,
            { toStd (resourceRoot), toStd (userScript), toStd (setup.allowedOrigin.value_or (juce::String())),
              std::to_string (view.getSocketWindowId()) } });
}

WebKitBackend::~WebKitBackend()
{
    onStatus = nullptr;
    onProcessEnded = nullptr;

    // The quit frame has to go before the reset below, since send() needs the channel.
    if (channel != nullptr)
        send ({ channel::FrameType::quit, {} });
    channel.reset(); // closing our end ends the process's main loop too

    if (process != nullptr)
    {
        process->end (kExitGraceMs);
        trace (processId, "ended (" + process->getEndDescription() + ")");
    }
    view.forgetPlug();
}

int WebKitBackend::getProcessId() const { return processId; }

void WebKitBackend::send (channel::Frame frame)
{
    // After a break the channel object still exists, but its own send() returns false; that result
    // is not passed on.
    if (channel != nullptr)
        channel->send (frame);
}

void WebKitBackend::goToURL (const juce::String& url) { send ({ channel::FrameType::navigate, { toStd (url) } }); }

void WebKitBackend::emitToPage (const juce::String& eventId, const juce::String& json)
{
    if (!isConnected())
        return;

    trace (processId, "emit " + eventId + " " + json);
    send ({ channel::FrameType::evaluate, { toStd (emitScript (eventId, json)) } });
}

void WebKitBackend::visibilityChanged (bool isShowing)
{
    trace (processId, isShowing ? "visibility shown" : "visibility hidden");
    send ({ channel::FrameType::visibility, { isShowing ? "1" : "0" } });
}

void WebKitBackend::releaseKeyboardFocus() { view.releaseKeyboardFocus(); }

void WebKitBackend::takeKeyboardFocus() { view.takeKeyboardFocus(); }

void WebKitBackend::frameReceived (const channel::Frame& frame)
{
    switch (frame.type)
    {
        case channel::FrameType::ready:
            // The plug's window id arrives as decimal text; text that is not a number gives 0.
            view.attachPlug (std::strtoul (frame.field (0).c_str(), nullptr, 10));
            break;

        case channel::FrameType::pageMessage:
        {
            const auto text = juce::String::fromUTF8 (frame.field (0).data(), (int) frame.field (0).size());
            trace (processId, "page " + text);
            client.handleMessageFromPage (text); // may end this backend: nothing after it
            break;
        }

        case channel::FrameType::resourceRequest:
            answerResourceRequest (frame.field (0), frame.field (1));
            break;

        case channel::FrameType::status:
        {
            const auto kind = juce::String::fromUTF8 (frame.field (0).c_str());
            const auto detail = juce::String::fromUTF8 (frame.field (1).data(), (int) frame.field (1).size());
            trace (processId, "status " + kind + " " + detail);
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
    const auto url = juce::String::fromUTF8 (address.data(), (int) address.size());

    std::optional<Resource> resource;
    // An address outside the resource root never reaches the client and is answered with 404.
    if (url.startsWith (resourceRoot))
        resource = client.handleResourceRequest (WebBrowserComponent::resourcePathForUrl (url));

    // A body larger than kMaxResourceBytes is reported as 404 too, so the process cannot tell it
    // from a missing one.
    const bool found = resource.has_value() && resource->data.size() <= channel::kMaxResourceBytes;
    trace (processId, "resource " + url + (found ? " 200" : " 404"));

    // A reply goes out even when nothing was found, under the id of its request. It has two fields
    // for 404 and four for 200, which adds the MIME type and the body.
    channel::Frame reply{ channel::FrameType::resourceReply, { requestId, found ? "200" : "404" } };
    if (found)
    {
        reply.fields.push_back (toStd (resource->mimeType));
        // The explicit length keeps zero bytes inside images and fonts, where a plain C string
        // would stop.
        reply.fields.emplace_back (reinterpret_cast<const char*> (resource->data.data()), resource->data.size());
    }
    send (std::move (reply));
}

void WebKitBackend::channelBroken()
{
    // Ended, crashed, hung or talking nonsense: in every case it is finished with. One that is
    // ending by itself gets the time to wind down the engine's processes.
    view.forgetPlug();
    if (process != nullptr)
        process->end (kExitGraceMs);
    trace (processId,
           "channel closed" + (process != nullptr ? " (" + process->getEndDescription() + ")" : juce::String()));

    // The callback is moved into a local, which keeps it alive while it runs even if it destroys
    // this backend; for the same reason nothing may follow the call.
    if (auto ended = std::move (onProcessEnded))
        ended();
}

std::unique_ptr<WebViewBackend> createPlatformBackend (const WebViewBackend::Setup& setup,
                                                       WebViewBackend::Client& client)
{
    const auto executable = HostProcess::findExecutable();
    if (executable == juce::File())
        return nullptr;
    // A launch that fails in the constructor still yields a backend here, one without a process;
    // null is returned only when no executable was found.
    return std::make_unique<WebKitBackend> (setup, client, executable);
}
} // namespace nimbravesk::webview::linuxengine
