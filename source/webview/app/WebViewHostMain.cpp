// The editor's web-view process. The plug-in starts it with one end of a socket pair:
//   nimbra-webview-host --socket <fd>
// and talks to it in the frames of ChannelFrames.h. GTK and WebKit live only here, so a host's
// own toolkit never meets ours and a crash of the page cannot take the host down.

#include "webview/app/DisplayScale.h"
#include "webview/app/RenderingPolicy.h"
#include "webview/app/WebViewHost.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#if defined(__has_feature)
 #if __has_feature(address_sanitizer)
  #define NIMBRA_WEBVIEW_HOST_ASAN 1
 #endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(NIMBRA_WEBVIEW_HOST_ASAN)
// In a sanitizer build: GTK's libraries have no frame pointers, so the fast unwinder stops at
// g_malloc and a leak report could not tell their per-process allocations (suppressed by library
// name) from ours. Full stacks cost time at every allocation, which this small process can afford.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif

namespace
{
// The processes we started that still run, found by their parent process id.
std::vector<pid_t> ourChildProcesses()
{
    std::vector<pid_t> children;
    if (auto* proc = ::opendir ("/proc"))
    {
        while (auto* entry = ::readdir (proc))
        {
            const pid_t pid = (pid_t) std::atoi (entry->d_name);
            if (pid <= 0)
                continue;
            char path[64];
            std::snprintf (path, sizeof (path), "/proc/%d/stat", (int) pid);
            if (auto* file = std::fopen (path, "r"))
            {
                // "pid (name) state ppid ...": the name may hold spaces, so read after its ')'.
                char line[512] = {};
                const bool read = std::fgets (line, sizeof (line), file) != nullptr;
                std::fclose (file);
                const char* afterName = read ? std::strrchr (line, ')') : nullptr;
                int parent = 0;
                char state = 0;
                if (afterName != nullptr && std::sscanf (afterName + 1, " %c %d", &state, &parent) == 2
                    && parent == (int) ::getpid())
                    children.push_back (pid);
            }
        }
        ::closedir (proc);
    }
    return children;
}

// WebKit's own processes (network, page content) are our children. Once the view is gone they
// wind down while the main loop runs; wait for them and reap them, so that none is handed to
// init, and end those that linger.
void endEngineProcesses()
{
    const gint64 deadline = g_get_monotonic_time() + 500 * 1000;
    for (;;)
    {
        while (g_main_context_iteration (nullptr, FALSE))
        {
        }
        int status = 0;
        const pid_t reaped = ::waitpid (-1, &status, WNOHANG);
        if (reaped > 0)
            continue;
        if (reaped < 0 && errno == ECHILD)
            return;
        if (g_get_monotonic_time() > deadline)
            break;
        g_usleep (2000);
    }

    for (const pid_t child : ourChildProcesses())
        ::kill (child, SIGKILL);

    const gint64 reapDeadline = g_get_monotonic_time() + 1000 * 1000;
    while (g_get_monotonic_time() < reapDeadline)
    {
        int status = 0;
        const pid_t reaped = ::waitpid (-1, &status, WNOHANG);
        if (reaped < 0 && errno == ECHILD)
            return;
        if (reaped == 0)
            g_usleep (1000);
    }
}
} // namespace

int main (int argc, char** argv)
{
    // What the page's drawing would run on here (for a look at a machine, not used by the plug-in).
    if (argc == 2 && std::strcmp (argv[1], "--renderer") == 0)
    {
        const auto name = nimbravesk::webview::rendering::eglRendererName();
        std::printf ("renderer: %s\naccelerated compositing: %s\n", name.empty() ? "(none)" : name.c_str(),
                     nimbravesk::webview::rendering::hasGpu() ? "on" : "off");
        return 0;
    }

    int socketFd = -1;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp (argv[i], "--socket") == 0)
            socketFd = std::atoi (argv[i + 1]);

    if (socketFd < 0 || ::fcntl (socketFd, F_GETFD) < 0)
    {
        std::fprintf (stderr, "usage: %s --socket <fd>\n", argc > 0 ? argv[0] : "nimbra-webview-host");
        return 2;
    }
    ::fcntl (socketFd, F_SETFD, FD_CLOEXEC); // the engine's own processes must not hold it open

    // A vanished plug-in shows up as a failed write, not as a signal.
    std::signal (SIGPIPE, SIG_IGN);

    // XEmbed needs X11, also in a Wayland session (the plug-in's window is an X11 one there too).
    gdk_set_allowed_backends ("x11");
    // The plug-in passes keys on to us as core X events while the pointer is off the page (the
    // XEmbed way); GDK reads those only with core device events.
    ::setenv ("GDK_CORE_DEVICE_EVENTS", "1", 1);
    nimbravesk::webview::displayscale::drawInDisplayPixels();
    if (!gtk_init_check (&argc, &argv))
    {
        std::fprintf (stderr, "nimbra-webview-host: no X display\n");
        return 2;
    }
    nimbravesk::webview::displayscale::useDesignFontResolution();

    // Our window lives inside the plug-in's, which may go first (a host that crashed or took its
    // window down early); requests on ours then fail. Such errors are expected here and must not
    // end the process before it has wound down the engine's processes.
    gdk_x11_display_error_trap_push (gdk_display_get_default());

    int status = 0;
    {
        WebViewHost host (socketFd);
        status = host.run();
    }
    endEngineProcesses();
    return status;
}
