// What the first editor opened in a host process costs the host's message thread: the built VST3
// or LV2 loaded through JUCE's hosting, its editor made and put in a window on the desktop, as a
// host opens a plug-in window. Prints the message thread's own CPU time for the open (from asking
// for the editor until its window is on the desktop) and for the open and the two seconds after it
// (the first paint, the page's start with its resource requests). A tool, not a test: nothing is
// asserted. One open per process, since the first is the one that pays for what a process loads
// once; scripts/first-editor-open.sh runs it many times, with the system's fonts and with 1,024
// more, and prints the medians.
//
//   first_editor_open VST3|LV2      (needs an X display: xvfb-run)

#include "HostedPlugin.h"

#include "../../tests/support/FreshHome.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>

namespace
{
double threadCpuMs()
{
    timespec t{};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}

void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

// A host's window holding the editor at its size.
struct HostWindow : juce::Component
{
    explicit HostWindow (juce::AudioProcessorEditor& e)
        : editor (e)
    {
        addAndMakeVisible (editor);
        setSize (editor.getWidth(), editor.getHeight());
        addToDesktop (0);
        setVisible (true);
    }
    juce::AudioProcessorEditor& editor;
};
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2 || (std::strcmp (argv[1], "VST3") != 0 && std::strcmp (argv[1], "LV2") != 0))
    {
        std::fprintf (stderr, "usage: first_editor_open VST3|LV2\n");
        return 2;
    }
    const auto format = std::strcmp (argv[1], "VST3") == 0 ? hosttest::Format::vst3 : hosttest::Format::lv2;

    const testsupport::FreshHomeFolder home ("nimbra-first-open");
    const juce::ScopedJuceInitialiser_GUI juce;
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        std::fprintf (stderr, "first_editor_open: needs an X display (xvfb-run)\n");
        return 2;
    }
    // A bare X server lacks window-manager atoms that JUCE asks for; a host ignores such errors.
    using Handler = int (*) (void*, void*);
    if (void* xlib = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD))
        if (auto set = reinterpret_cast<Handler (*) (Handler)> (::dlsym (xlib, "XSetErrorHandler")))
            set ([] (void*, void*) { return 0; });

    hosttest::HostedPlugin plugin (format, 48000.0, 512);
    if (plugin.instance == nullptr)
    {
        std::fprintf (stderr, "first_editor_open: %s\n", plugin.error.toRawUTF8());
        return 1;
    }
    pump (200); // what loading left queued

    const auto before = threadCpuMs();
    auto* editor = plugin.instance->createEditorIfNeeded();
    if (editor == nullptr)
    {
        std::fprintf (stderr, "first_editor_open: no editor\n");
        return 1;
    }
    {
        HostWindow window (*editor);
        const auto opened = threadCpuMs();
        pump (2000);
        const auto after = threadCpuMs();
        std::printf ("open %.2f ms, open and 2 s %.2f ms\n", opened - before, after - before);
        std::fflush (stdout);

        plugin.instance->editorBeingDeleted (editor);
        window.removeChildComponent (editor);
    }
    delete editor;
    pump (200);
    return 0;
}
