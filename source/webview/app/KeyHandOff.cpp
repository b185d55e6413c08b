/*
 * Forwards key events the page should not have to the window of the embedding socket. One handler
 * serves press and release: it either returns FALSE, which leaves the key to the page, or sends a
 * rebuilt X event and returns TRUE to stop it here.
 */
#include "webview/app/KeyHandOff.h"

#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <gtk/gtkx.h>

namespace nimbravesk::webview::keyhandoff
{
namespace
{
// X's own modifier and button bits; GDK adds bits of its own above them.
constexpr unsigned int kCoreStateMask = 0x1fff;

gboolean keyEvent (GtkWidget* plug, GdkEventKey* event, gpointer)
{
    if (gtk_window_has_toplevel_focus (GTK_WINDOW (plug)) || event->keyval == GDK_KEY_Escape)
        return FALSE; // the page's

    auto* socket = gtk_plug_get_socket_window (GTK_PLUG (plug));
    auto* display = gtk_widget_get_display (plug);
    // Without an embedder or off X11 there is nowhere to send the key, so the page keeps it.
    if (socket == nullptr || !GDK_IS_X11_DISPLAY (display))
        return FALSE;

    auto* xdisplay = GDK_DISPLAY_XDISPLAY (display);
    const auto target = GDK_WINDOW_XID (socket);

    XEvent key{};
    key.xkey.type = event->type == GDK_KEY_PRESS ? KeyPress : KeyRelease;
    key.xkey.display = xdisplay;
    key.xkey.window = target;
    key.xkey.root = DefaultRootWindow (xdisplay);
    key.xkey.subwindow = None;
    key.xkey.time = event->time;
    // The mask keeps the low 13 bits: eight modifiers and five buttons.
    key.xkey.state = event->state & kCoreStateMask;
    key.xkey.keycode = event->hardware_keycode;
    key.xkey.same_screen = True;

    // The socket's window can vanish at any moment, and an untrapped X error would end the
    // process.
    gdk_x11_display_error_trap_push (display);
    XSendEvent (xdisplay, target, False, event->type == GDK_KEY_PRESS ? KeyPressMask : KeyReleaseMask, &key);
    XFlush (xdisplay);
    gdk_x11_display_error_trap_pop_ignored (display);
    return TRUE; // not for the page
}
} // namespace

void passUnwantedKeysOn (GtkWidget* plug)
{
    g_signal_connect (plug, "key-press-event", G_CALLBACK (&keyEvent), nullptr);
    g_signal_connect (plug, "key-release-event", G_CALLBACK (&keyEvent), nullptr);
}
} // namespace nimbravesk::webview::keyhandoff
