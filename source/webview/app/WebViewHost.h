#pragma once

#include "webview/app/HostChannel.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <string>

// The web-view process: one WebKitGTK view in a GtkPlug that the plug-in embeds with XEmbed.
// It is a thin engine; the plug-in decides everything (scripts, answers to resource requests):
//  - the setup frame brings the resource root, the user script (installed before any page
//    script runs, only in pages under the root or the allowed origin), the allowed origin and
//    the window to embed into; the view is made then;
//  - requests for the root's scheme are passed to the plug-in and answered with its reply;
//  - texts the page posts to `window.webkit.messageHandlers.__juce__` go to the plug-in,
//    anything that is not text or is larger than the channel allows is dropped;
//  - the view only navigates under the root, the allowed origin or to about:blank, and opens
//    no windows;
//  - the page's own visibility ("hidden" or "visible", as the page sees it) is reported as the
//    status "page-visibility" whenever it changes;
//  - each ping of the plug-in's heartbeat is answered with a pong once the page has run a script.
// The process ends when the plug-in says so, when its socket closes, or when the page's own
// process dies (the plug-in then shows an empty view).
class WebViewHost
{
public:
    explicit WebViewHost (int socketFd);
    ~WebViewHost();

    // Runs until the process should end; returns its exit status.
    int run();

private:
    void handleFrame (const nimbravesk::webview::channel::Frame& frame);
    void setUp (const nimbravesk::webview::channel::Frame& frame);
    void answerResource (const nimbravesk::webview::channel::Frame& frame);
    void sendStatus (const char* kind, const std::string& detail);
    void quit (int status);
    bool isTrustedAddress (const std::string& uri) const;

    static void schemeRequested (WebKitURISchemeRequest* request, gpointer self);
    static void scriptMessageReceived (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static void pageVisibilityReceived (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static gboolean decidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self);
    static void loadChanged (WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean loadFailed (WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
    static void webProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    static gboolean contextMenu (WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
    static void scriptEvaluated (GObject* view, GAsyncResult* result, gpointer self);
    static void pingEvaluated (GObject* view, GAsyncResult* result, gpointer ping);

    // Answers the plug-in's heartbeat once the page has run a script, so that a page process that
    // hangs goes unanswered as well as a stopped main loop; at once while there is no page.
    void answerPing (const std::string& sequence);
    static void plugDestroyed (GtkWidget*, gpointer self);

    // Keeps the engine's callbacks from reaching this object once it ends: its signal handlers
    // go, and script evaluations still under way are cancelled.
    void detachFromEngine();

    HostChannel channel;
    std::string resourceRoot;
    std::string allowedOrigin;
    GtkWidget* plug = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* contentManager = nullptr;
    // Cancelled when this object ends, for evaluations whose answers arrive after it.
    GCancellable* scriptsCancellable = g_cancellable_new();
    std::map<std::uint64_t, WebKitURISchemeRequest*> pendingRequests;
    std::uint64_t nextRequestId = 1;
    int exitStatus = 0;
    bool running = false;
    bool ending = false;
};
