#pragma once

#include "webview/linux/ChannelFrames.h"

#include <glib.h>

#include <functional>

// The web-view process's end of the socket to the plug-in, on the GLib main loop: frames in
// through onFrame, frames out through send(), never blocking. When the plug-in goes away (end
// of stream, an error or a broken frame) onClosed runs once.
class HostChannel
{
public:
    using FrameHandler = std::function<void (const nimbravesk::webview::channel::Frame&)>;

    HostChannel (int socketFd, FrameHandler onFrame, std::function<void()> onClosed);
    ~HostChannel();

    // Queues a frame. Frames that break the size limit are dropped and reported false.
    bool send (const nimbravesk::webview::channel::Frame& frame);

    bool isOpen() const { return fd >= 0; }

private:
    static gboolean readable (gint fd, GIOCondition condition, gpointer self);
    static gboolean writable (gint fd, GIOCondition condition, gpointer self);

    void readAvailable();
    void flush();
    // Sends what is still queued, waiting up to `timeoutMs` for the plug-in to take it.
    void drain (int timeoutMs);
    void close();

    int fd;
    FrameHandler onFrame;
    std::function<void()> onClosed;
    nimbravesk::webview::channel::FrameReader reader{ nimbravesk::webview::channel::kMaxFrameToHostProcess };
    nimbravesk::webview::channel::OutgoingBytes outgoing;
    guint readSource = 0;
    guint writeSource = 0;
};
