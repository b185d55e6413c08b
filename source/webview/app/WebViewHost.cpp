#include "webview/app/WebViewHost.h"

#include "webview/app/KeyHandOff.h"
#include "webview/app/RenderingPolicy.h"

#include <gtk/gtkx.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace channel = nimbravesk::webview::channel;

namespace
{
// The name the user script posts to: window.webkit.messageHandlers.__juce__.
constexpr const char* kMessageHandlerName = "__juce__";

// The page's visibility as the page itself sees it, reported from a script world of our own that
// the page's scripts cannot reach, so what is reported is the engine's state, never the page's word.
constexpr const char* kWatcherWorld = "nimbra-watcher";
constexpr const char* kVisibilityHandlerName = "pageVisibility";
constexpr const char* kVisibilityWatcher =
    "(() => { const report = () => window.webkit.messageHandlers.pageVisibility.postMessage ("
    "document.visibilityState);"
    " document.addEventListener ('visibilitychange', report); report(); }) ();";

bool startsWith (const std::string& text, const std::string& prefix)
{
    return !prefix.empty() && text.compare (0, prefix.size(), prefix) == 0;
}

// "juce://juce.backend/" -> "juce".
std::string schemeOf (const std::string& address)
{
    const auto end = address.find ("://");
    return end == std::string::npos ? std::string() : address.substr (0, end);
}

std::uint64_t parseId (const std::string& text)
{
    if (text.empty() || text.size() > 19)
        return 0;
    std::uint64_t value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (std::uint64_t) (c - '0');
    }
    return value;
}

// Whether the X window still exists; asked under an error trap, as it may go at any moment.
bool windowExists (Window window)
{
    auto* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY (display))
        return true; // nothing to ask; the plug finds out by itself

    gdk_x11_display_error_trap_push (display);
    XWindowAttributes attributes{};
    const auto found = XGetWindowAttributes (GDK_DISPLAY_XDISPLAY (display), window, &attributes);
    return gdk_x11_display_error_trap_pop (display) == 0 && found != 0;
}
} // namespace

WebViewHost::WebViewHost (int socketFd)
    : channel (
        socketFd, [this] (const channel::Frame& frame) { handleFrame (frame); }, [this] { quit (0); })
{
}

WebViewHost::~WebViewHost()
{
    for (auto& [id, request] : pendingRequests)
        g_object_unref (request);
    pendingRequests.clear();

    detachFromEngine();
    if (plug != nullptr)
    {
        g_signal_handlers_disconnect_by_data (plug, this);
        gtk_widget_destroy (plug);
    }
    g_object_unref (scriptsCancellable);
}

void WebViewHost::detachFromEngine()
{
    // The view may outlive us (pending evaluations hold it) and go on answering while the engine
    // winds down its processes after this object has gone.
    g_cancellable_cancel (scriptsCancellable);
    if (view != nullptr)
        g_signal_handlers_disconnect_by_data (view, this);
    if (contentManager != nullptr)
        g_signal_handlers_disconnect_by_data (contentManager, this);
}

int WebViewHost::run()
{
    if (!channel.isOpen())
        return exitStatus;

    running = true;
    gtk_main();
    running = false;
    return exitStatus;
}

void WebViewHost::quit (int status)
{
    if (ending)
        return;
    ending = true;
    exitStatus = status;
    if (running)
        gtk_main_quit();
}

void WebViewHost::handleFrame (const channel::Frame& frame)
{
    if (ending)
        return;

    if (frame.type == channel::FrameType::setup)
    {
        if (view == nullptr)
            setUp (frame);
        return;
    }

    if (frame.type == channel::FrameType::quit)
    {
        quit (0);
        return;
    }

    if (frame.type == channel::FrameType::ping)
    {
        answerPing (frame.field (0));
        return;
    }

    if (view == nullptr)
        return; // nothing to act on before the setup

    switch (frame.type)
    {
        case channel::FrameType::navigate:
            webkit_web_view_load_uri (view, frame.field (0).c_str());
            break;

        case channel::FrameType::evaluate:
            webkit_web_view_evaluate_javascript (view, frame.field (0).data(), (gssize) frame.field (0).size(), nullptr,
                                                 nullptr, scriptsCancellable, &WebViewHost::scriptEvaluated, this);
            break;

        case channel::FrameType::resourceReply:
            answerResource (frame);
            break;

        case channel::FrameType::visibility:
            if (frame.field (0) == "1")
                gtk_widget_show (plug);
            else
                gtk_widget_hide (plug);
            break;

        default:
            break; // frames of the other direction are ignored
    }
}

void WebViewHost::setUp (const channel::Frame& frame)
{
    resourceRoot = frame.field (0);
    const auto& userScript = frame.field (1);
    allowedOrigin = frame.field (2);
    const auto embedder = (Window) parseId (frame.field (3));

    // A host may make an editor only to ask about it and drop it at once: by the time we are
    // here its window is gone, and there is nothing to show the page in.
    if (embedder != 0 && !windowExists (embedder))
    {
        std::fprintf (stderr, "nimbra-webview-host: the window to show the page in is gone\n");
        quit (0);
        return;
    }

    // The page keeps nothing between loads, so the engine writes nothing to disk either: no
    // cache, storage or cookies shared between editors or left behind.
    auto* dataManager = webkit_website_data_manager_new_ephemeral();
    auto* context = webkit_web_context_new_with_website_data_manager (dataManager);
    g_object_unref (dataManager);

    const auto scheme = schemeOf (resourceRoot);
    if (!scheme.empty())
    {
        webkit_web_context_register_uri_scheme (context, scheme.c_str(), &WebViewHost::schemeRequested, this, nullptr);
        auto* security = webkit_web_context_get_security_manager (context);
        webkit_security_manager_register_uri_scheme_as_secure (security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled (security, scheme.c_str());
    }

    contentManager = webkit_user_content_manager_new();
    g_signal_connect (contentManager, "script-message-received::__juce__",
                      G_CALLBACK (&WebViewHost::scriptMessageReceived), this);
    webkit_user_content_manager_register_script_message_handler (contentManager, kMessageHandlerName);

    g_signal_connect (contentManager, "script-message-received::pageVisibility",
                      G_CALLBACK (&WebViewHost::pageVisibilityReceived), this);
    webkit_user_content_manager_register_script_message_handler_in_world (contentManager, kVisibilityHandlerName,
                                                                          kWatcherWorld);
    auto* watcher = webkit_user_script_new_for_world (kVisibilityWatcher, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWatcherWorld,
                                                      nullptr, nullptr);
    webkit_user_content_manager_add_script (contentManager, watcher);
    webkit_user_script_unref (watcher);

    if (!userScript.empty())
    {
        // Only our own pages get the bridge.
        const std::string rootPattern = resourceRoot + "*";
        const std::string originPattern = allowedOrigin.empty() ? std::string() : allowedOrigin + "/*";
        const gchar* allowList[] = { rootPattern.c_str(), originPattern.empty() ? nullptr : originPattern.c_str(),
                                     nullptr };
        auto* script = webkit_user_script_new (userScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
        webkit_user_content_manager_add_script (contentManager, script);
        webkit_user_script_unref (script);
    }

    auto* settings = webkit_settings_new();
    webkit_settings_set_enable_webgl (settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically (settings, FALSE);
    webkit_settings_set_enable_developer_extras (settings, FALSE);
    if (!nimbravesk::webview::rendering::hasGpu())
        webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                          contentManager, "settings", settings, nullptr));
    g_object_unref (settings);
    g_object_unref (context);
    g_object_unref (contentManager); // the view keeps it

    g_signal_connect (view, "decide-policy", G_CALLBACK (&WebViewHost::decidePolicy), this);
    g_signal_connect (view, "load-changed", G_CALLBACK (&WebViewHost::loadChanged), this);
    g_signal_connect (view, "load-failed", G_CALLBACK (&WebViewHost::loadFailed), this);
    g_signal_connect (view, "web-process-terminated", G_CALLBACK (&WebViewHost::webProcessTerminated), this);
    g_signal_connect (view, "context-menu", G_CALLBACK (&WebViewHost::contextMenu), this);

    plug = gtk_plug_new (embedder);
    g_signal_connect (plug, "destroy", G_CALLBACK (&WebViewHost::plugDestroyed), this);
    gtk_container_add (GTK_CONTAINER (plug), GTK_WIDGET (view));
    nimbravesk::webview::keyhandoff::passUnwantedKeysOn (plug);
    gtk_widget_show_all (plug);

    channel::Frame ready{ channel::FrameType::ready,
                          { std::to_string ((unsigned long) gtk_plug_get_id (GTK_PLUG (plug))) } };
    channel.send (ready);
}

void WebViewHost::answerResource (const channel::Frame& frame)
{
    const auto found = pendingRequests.find (parseId (frame.field (0)));
    if (found == pendingRequests.end())
        return;

    auto* request = found->second;
    pendingRequests.erase (found);

    const auto status = (guint) parseId (frame.field (1));
    const auto& mimeType = frame.field (2);
    const auto& body = frame.field (3);

    auto* bytes = g_bytes_new (body.data(), body.size());
    auto* stream = g_memory_input_stream_new_from_bytes (bytes);
    g_bytes_unref (bytes);

    auto* response = webkit_uri_scheme_response_new (stream, (gint64) body.size());
    g_object_unref (stream);
    webkit_uri_scheme_response_set_status (response, status >= 100 && status < 600 ? status : 500, nullptr);
    if (!mimeType.empty())
        webkit_uri_scheme_response_set_content_type (response, mimeType.c_str());

    if (!allowedOrigin.empty())
    {
        // The development server's pages may read what the resource root serves.
        auto* headers = soup_message_headers_new (SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append (headers, "Access-Control-Allow-Origin", allowedOrigin.c_str());
        webkit_uri_scheme_response_set_http_headers (response, headers); // takes the headers
    }

    webkit_uri_scheme_request_finish_with_response (request, response);
    g_object_unref (response);
    g_object_unref (request);
}

void WebViewHost::sendStatus (const char* kind, const std::string& detail)
{
    channel.send ({ channel::FrameType::status, { kind, detail.substr (0, 4096) } });
}

bool WebViewHost::isTrustedAddress (const std::string& uri) const
{
    if (uri == "about:blank" || startsWith (uri, resourceRoot))
        return true;
    return !allowedOrigin.empty() && (uri == allowedOrigin || startsWith (uri, allowedOrigin + "/"));
}

void WebViewHost::schemeRequested (WebKitURISchemeRequest* request, gpointer self)
{
    auto& host = *static_cast<WebViewHost*> (self);
    const std::string uri = webkit_uri_scheme_request_get_uri (request);

    if (host.ending || !startsWith (uri, host.resourceRoot))
    {
        GError* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error (request, error);
        g_error_free (error);
        return;
    }

    const auto id = host.nextRequestId++;
    host.pendingRequests.emplace (id, WEBKIT_URI_SCHEME_REQUEST (g_object_ref (request)));
    host.channel.send ({ channel::FrameType::resourceRequest, { std::to_string (id), uri } });
}

void WebViewHost::scriptMessageReceived (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self)
{
    auto& host = *static_cast<WebViewHost*> (self);
    auto* value = webkit_javascript_result_get_js_value (result);
    if (host.ending || !jsc_value_is_string (value))
        return; // the bridge only ever posts text

    // Refuse an oversized text before copying it out of the page (UTF-8 takes at least one
    // byte per UTF-16 unit).
    auto* length = jsc_value_object_get_property (value, "length");
    const bool tooLong =
        jsc_value_is_number (length) && jsc_value_to_double (length) > (double) channel::kMaxPageMessageBytes;
    g_object_unref (length);
    if (tooLong)
        return;

    gchar* text = jsc_value_to_string (value);
    const std::size_t size = text != nullptr ? std::strlen (text) : 0;
    if (text != nullptr && size <= channel::kMaxPageMessageBytes)
        host.channel.send ({ channel::FrameType::pageMessage, { std::string (text, size) } });
    g_free (text);
}

void WebViewHost::pageVisibilityReceived (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self)
{
    auto& host = *static_cast<WebViewHost*> (self);
    auto* value = webkit_javascript_result_get_js_value (result);
    if (host.ending || !jsc_value_is_string (value))
        return;

    gchar* state = jsc_value_to_string (value);
    if (state != nullptr && (std::strcmp (state, "hidden") == 0 || std::strcmp (state, "visible") == 0))
        host.sendStatus ("page-visibility", state);
    g_free (state);
}

gboolean WebViewHost::decidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self)
{
    auto& host = *static_cast<WebViewHost*> (self);

    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    {
        webkit_policy_decision_ignore (decision);
        return TRUE;
    }

    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    {
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
        const char* uri = webkit_uri_request_get_uri (webkit_navigation_action_get_request (action));
        if (uri != nullptr && host.isTrustedAddress (uri))
            webkit_policy_decision_use (decision);
        else
            webkit_policy_decision_ignore (decision);
        return TRUE;
    }

    return FALSE;
}

void WebViewHost::loadChanged (WebKitWebView* view, WebKitLoadEvent event, gpointer self)
{
    // Every step is reported: until the page runs, the plug-in knows a slow load from a stopped
    // one only by its progress.
    const char* kind = event == WEBKIT_LOAD_STARTED     ? "load-started"
                       : event == WEBKIT_LOAD_COMMITTED ? "load-committed"
                       : event == WEBKIT_LOAD_FINISHED  ? "loaded"
                                                        : nullptr;
    if (kind == nullptr)
        return; // a redirect: not one our own scheme makes
    const char* uri = webkit_web_view_get_uri (view);
    static_cast<WebViewHost*> (self)->sendStatus (kind, uri != nullptr ? uri : "");
}

gboolean WebViewHost::loadFailed (WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self)
{
    std::string detail = uri != nullptr ? uri : "";
    if (error != nullptr)
        detail += std::string (" ") + error->message;
    static_cast<WebViewHost*> (self)->sendStatus ("load-failed", detail);
    return FALSE;
}

void WebViewHost::webProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self)
{
    // Without its page process the view is dead; ending here lets the plug-in show its empty
    // view instead of a frozen page.
    auto& host = *static_cast<WebViewHost*> (self);
    host.sendStatus ("page-crashed", std::to_string ((int) reason));
    host.quit (3);
}

gboolean WebViewHost::contextMenu (WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
{
    return TRUE; // the engine's own menu (reload, back, inspect) has no place in an editor
}

void WebViewHost::scriptEvaluated (GObject* view, GAsyncResult* result, gpointer self)
{
    // An answer after the host object ended (its cancellable is cancelled, whatever error the
    // engine reports) must not touch it: `self` is gone.
    const bool hostEnded = G_IS_TASK (result) && g_cancellable_is_cancelled (g_task_get_cancellable (G_TASK (result)));

    GError* error = nullptr;
    if (auto* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (view), result, &error))
        g_object_unref (value);

    if (error != nullptr)
    {
        if (!hostEnded)
            static_cast<WebViewHost*> (self)->sendStatus ("script-error", error->message);
        g_error_free (error);
    }
}

namespace
{
struct PendingPing
{
    WebViewHost* host;
    std::string sequence;
};
} // namespace

void WebViewHost::answerPing (const std::string& sequence)
{
    if (view == nullptr)
    {
        channel.send ({ channel::FrameType::pong, { sequence } });
        return;
    }
    webkit_web_view_evaluate_javascript (view, "0", -1, nullptr, nullptr, scriptsCancellable, &WebViewHost::pingEvaluated,
                                         new PendingPing{ this, sequence });
}

void WebViewHost::pingEvaluated (GObject* view, GAsyncResult* result, gpointer data)
{
    const std::unique_ptr<PendingPing> ping (static_cast<PendingPing*> (data));
    // As for scriptEvaluated: after the host object ended, its pointer is not to be touched.
    const bool hostEnded = G_IS_TASK (result) && g_cancellable_is_cancelled (g_task_get_cancellable (G_TASK (result)));

    GError* error = nullptr;
    if (auto* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (view), result, &error))
        g_object_unref (value);
    if (error != nullptr)
        g_error_free (error); // an answer all the same: the page's process is there to give it

    if (!hostEnded)
        ping->host->channel.send ({ channel::FrameType::pong, { ping->sequence } });
}

void WebViewHost::plugDestroyed (GtkWidget*, gpointer self)
{
    // The embedder's window went away and took ours with it.
    auto& host = *static_cast<WebViewHost*> (self);
    host.detachFromEngine();
    host.plug = nullptr;
    host.view = nullptr;
    host.contentManager = nullptr;
    host.quit (4);
}
