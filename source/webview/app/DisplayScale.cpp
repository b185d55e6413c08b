#include "webview/app/DisplayScale.h"

#include <gtk/gtk.h>

#include <cstdlib>

namespace nimbravesk::webview::displayscale
{
namespace
{
// GTK keeps resolutions in 1024ths of a dot per inch.
constexpr int kDesignFontResolution = 96 * 1024;
} // namespace

void drawInDisplayPixels()
{
    // A GDK_SCALE of its own also overrides the desktop's window-scaling setting (XSETTINGS).
    ::setenv ("GDK_SCALE", "1", 1);
    ::unsetenv ("GDK_DPI_SCALE");
}

void useDesignFontResolution()
{
    if (auto* settings = gtk_settings_get_default())
        g_object_set (settings, "gtk-xft-dpi", kDesignFontResolution, nullptr);
}
} // namespace nimbravesk::webview::displayscale
