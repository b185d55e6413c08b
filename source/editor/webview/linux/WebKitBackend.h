#pragma once

#include "editor/webview/WebViewBackend.h"
#include "editor/webview/linux/HostProcess.h"
#include "editor/webview/linux/PlugSocket.h"
#include "editor/webview/linux/ProcessChannel.h"

#include <functional>
#include <memory>

namespace nimbravesk::webview::linuxengine
{
// The Linux engine: WebKitGTK in a process of its own (nimbra-webview-host), its window embedded
// in the editor with XEmbed. GTK and WebKit never load into the plug-in's process, so a host's
// own toolkit never meets ours and a crash of the page leaves the host standing.
//
// When that process ends, breaks the channel or never starts, the view stays empty (black) and
// everything sent to the page is dropped; the editor around it keeps working. The process ends
// with the backend. Setting NIMBRA_WEBVIEW_TRACE to a file name appends one line per page
// message, event sent, resource request and status report to that file.
class WebKitBackend final : public WebViewBackend, private ProcessChannel::Listener
{
public:
    WebKitBackend (const Setup& setup, Client& client, const juce::File& hostExecutable);
    ~WebKitBackend() override;

    juce::Component* getViewComponent() override { return &view; }
    void goToURL (const juce::String& url) override;
    void emitToPage (const juce::String& eventId, const juce::String& json) override;
    void visibilityChanged (bool isShowing) override;
    bool isWindowViewable() override { return view.isViewable(); }
    void releaseKeyboardFocus() override;
    void takeKeyboardFocus() override;

    // The web-view process's id, or 0 when it never started.
    int getProcessId() const;
    // True while the process runs and talks to us.
    bool isConnected() const { return channel != nullptr && channel->isOpen(); }
    bool hasEmbeddedPage() const { return view.hasPlug(); }

    // Reports of the web-view process: "loaded" (address), "load-failed", "script-error"
    // (message), "page-crashed", "page-visibility" ("hidden" or "visible"); and, once, the end
    // of the process. Message thread.
    std::function<void (const juce::String& kind, const juce::String& detail)> onStatus;
    std::function<void()> onProcessEnded;

private:
    void frameReceived (const channel::Frame& frame) override;
    void channelBroken() override;
    void answerResourceRequest (const std::string& requestId, const std::string& address);
    void send (channel::Frame frame);

    Client& client;
    const juce::String resourceRoot;
    PlugSocket view;
    std::unique_ptr<HostProcess> process;
    std::unique_ptr<ProcessChannel> channel;
    int processId = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebKitBackend)
};

// The platform's engine for createBackend: null when the web-view process's binary is missing.
std::unique_ptr<WebViewBackend> createPlatformBackend (const WebViewBackend::Setup& setup,
                                                       WebViewBackend::Client& client);
} // namespace nimbravesk::webview::linuxengine
