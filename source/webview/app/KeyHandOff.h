#pragma once

#include <gtk/gtk.h>

// The view's half of giving the keyboard back. While the page does not hold the keyboard (the
// plug-in took the XEmbed focus back), a key still reaches the view when the pointer is over it,
// because X sends keys to the window under the pointer inside the focused window. Such keys are
// passed to the embedder, which hands them to the window that holds the editor, so that the host
// gets them as if the view were not there; only Escape stays with the page. While the page holds
// the keyboard (a click in it, a text entry) it gets every key.
namespace nimbravesk::webview::keyhandoff
{
void passUnwantedKeysOn (GtkWidget* plug);
} // namespace nimbravesk::webview::keyhandoff
