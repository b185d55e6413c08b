// How long the message thread stands still while the web view does its hardest work, and while
// its process misbehaves in every way we know of. A 2 ms message-thread timer ticks throughout;
// for each scenario the longest gap between two ticks is printed (milliseconds), and beside it the
// most CPU time the message thread itself spent between two ticks (what our code costs in one go;
// the rest of a gap is the machine giving the thread no core). A tool, not a test: nothing is
// asserted. Run it through scripts/message-thread-gaps.sh, which runs it quiet and with busy loops.
//
//   message_thread_gaps [rounds [scenario]]   (needs an X display: xvfb-run; a scenario's name
//                                              or part of it runs only that one, for a profile)

#include "editor/PageResources.h"
#include "webview/WebBrowserComponent.h"
#include "webview/linux/ChannelFrames.h"
#include "webview/linux/WebKitBackend.h"

#include "../../tests/support/FreshHome.h"

#if NIMBRA_HAS_WEBUI_ARCHIVE
 #include "WebUIBinaryData.h"
#endif

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <dlfcn.h>
#include <functional>
#include <map>
#include <vector>

using nimbravesk::webview::Options;
using nimbravesk::webview::Resource;
using nimbravesk::webview::WebBrowserComponent;
using nimbravesk::webview::WebViewBackend;
using nimbravesk::webview::linuxengine::WebKitBackend;
namespace channel = nimbravesk::webview::channel;

namespace
{
// The page: on "flood" it posts 1 MiB messages as fast as it can; on "costly" messages built to
// cost the most to read (as many new member names as a message may hold).
const char* const kPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><script>
  function post (id, payload) { window.__JUCE__.postMessage (JSON.stringify ({ eventId: id, payload: payload })); }
  var round = 0;
  window.__JUCE__.backend = { emitByBackend: function (id) {
    if (id === "flood") {
      var big = "x".repeat (1024 * 1024 - 64);
      (function more () { for (var i = 0; i < 4; ++i) post ("flood", big); setTimeout (more, 0); }) ();
    }
    if (id === "costly") {
      (function more () {
        for (var i = 0; i < 4; ++i) {
          var names = {};
          for (var k = 0; k < 1020; ++k) names["n" + (++round) + "-" + k] = k;
          post ("flood", names);
        }
        setTimeout (more, 0);
      }) ();
    }
  } };
  post ("boot", 1);
</script></head><body style="background:#2050a0"></body></html>)HTML";

double threadCpuMs()
{
    timespec t{};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}

struct Ticker : juce::Timer
{
    Ticker() { startTimer (2); }
    ~Ticker() override { stopTimer(); }

    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        const auto cpu = threadCpuMs();
        if (last > 0 && measuring)
        {
            longest = std::max (longest, now - last);
            longestWork = std::max (longestWork, cpu - lastCpu);
        }
        last = now;
        lastCpu = cpu;
    }

    void begin()
    {
        longest = longestWork = 0;
        measuring = true;
    }

    struct Gap
    {
        double wall, work;
    };
    Gap end()
    {
        measuring = false;
        return { longest, longestWork };
    }

    double last = 0, lastCpu = 0, longest = 0, longestWork = 0;
    bool measuring = false;
};

void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

template <typename Condition>
bool pumpUntil (Condition done, int timeoutMs = 120000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (!done() && juce::Time::getMillisecondCounter() < end)
        pump (5);
    return done();
}

// The largest entry of the page's archive, which a process that never reads asks for again and
// again: each answer costs the provider its decompression and the queue its size.
juce::String largestPagePath()
{
#if NIMBRA_HAS_WEBUI_ARCHIVE
    juce::MemoryInputStream in (WebUIBinaryData::webui_zip, (size_t) WebUIBinaryData::webui_zipSize, false);
    juce::ZipFile zip (in);
    const juce::ZipFile::ZipEntry* largest = nullptr;
    for (int i = 0; i < zip.getNumEntries(); ++i)
        if (largest == nullptr || zip.getEntry (i)->uncompressedSize > largest->uncompressedSize)
            largest = zip.getEntry (i);
    if (largest != nullptr)
        return "/" + largest->filename;
#endif
    return "/";
}

std::optional<Resource> serve (const juce::String& path)
{
    if (path == "/")
    {
        Resource r;
        r.mimeType = "text/html";
        for (const char* c = kPage; *c != 0; ++c)
            r.data.push_back ((std::byte) *c);
        return r;
    }
    return nimbravesk::resources::resourceProvider (path);
}

// A program in the web-view process's place: it writes `bytes` to its socket, then runs `then`
// (a shell command: "exit 0", "exec sleep 600"...). SIGTERM and the like do not end it.
class StandIn
{
public:
    StandIn (const std::string& bytes, const char* then)
    {
        data.getFile().replaceWithData (bytes.data(), bytes.size());
        script.getFile().replaceWithText ("#!/bin/bash\ntrap '' TERM HUP INT\ncat '" + data.getFile().getFullPathName()
                                              + "' >&\"$2\"\n" + then + "\n",
                                          false, false, "\n");
        script.getFile().setExecutePermission (true);
    }

    juce::File file() const { return script.getFile(); }

private:
    juce::TemporaryFile data, script{ ".sh" };
};

std::string encode (const channel::Frame& frame)
{
    std::string out;
    channel::appendFrame (out, frame, channel::kMaxFrameToHostProcess);
    return out;
}

struct Scenario
{
    explicit Scenario (const juce::File& helper)
    {
        nimbravesk::webview::setBackendFactory (
            [this, helper] (const WebViewBackend::Setup& setup, WebViewBackend::Client& client)
            {
                auto made = std::make_unique<WebKitBackend> (setup, client, helper);
                engine = made.get();
                return std::unique_ptr<WebViewBackend> (std::move (made));
            });

        auto options = Options{}
                           .withNativeIntegrationEnabled()
                           .withResourceProvider (serve)
                           .withEventListener ("boot", [this] (const juce::var&) { booted = true; })
                           .withEventListener ("flood", [this] (const juce::var&) { ++floodMessages; });

        browser = std::make_unique<WebBrowserComponent> (options);
        browser->setBounds (0, 0, 336, 431);
        browser->addToDesktop (0);
        browser->setVisible (true);
        browser->goToURL (WebBrowserComponent::getResourceProviderRoot());
    }

    ~Scenario()
    {
        browser.reset();
        nimbravesk::webview::setBackendFactory (nullptr);
    }

    std::unique_ptr<WebBrowserComponent> browser;
    WebKitBackend* engine = nullptr;
    bool booted = false;
    int floodMessages = 0;
};

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

struct Results
{
    std::vector<double> gaps, work;
};
} // namespace

int main (int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max (1, std::atoi (argv[1])) : 5;
    const std::string only = argc > 2 ? argv[2] : "";
    const auto wanted = [&] (const std::string& name) { return only.empty() || name.find (only) != std::string::npos; };
    const testsupport::FreshHomeFolder home ("nimbra-gaps");
    const juce::ScopedJuceInitialiser_GUI juce;
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        std::fprintf (stderr, "message_thread_gaps: needs an X display (xvfb-run)\n");
        return 2;
    }
    // A bare X server lacks window-manager atoms that JUCE asks for; a host ignores such errors.
    using Handler = int (*) (void*, void*);
    if (void* xlib = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD))
        if (auto set = reinterpret_cast<Handler (*) (Handler)> (::dlsym (xlib, "XSetErrorHandler")))
            set ([] (void*, void*) { return 0; });

    const juce::File helper (NIMBRA_WEBVIEW_HOST_PATH);
    const auto ready = encode ({ channel::FrameType::ready, { "0" } });

    // Garbage: a header no frame may have. Truncated: a frame that ends a third of the way in.
    const StandIn garbage ("\xff\xff\xff\xff garbage", "exec sleep 600");
    const auto whole = encode ({ channel::FrameType::pageMessage, { std::string (300000, 'm') } });
    const StandIn truncated (ready + whole.substr (0, whole.size() / 3), "exit 0");
    const StandIn earlyExit ("", "exit 0");
    std::string requests = ready;
    const auto page = (WebBrowserComponent::getResourceProviderRoot() + largestPagePath().substring (1)).toStdString();
    for (int i = 1; i <= 2000; ++i)
        requests += encode ({ channel::FrameType::resourceRequest, { std::to_string (i), page } });
    const StandIn neverReads (requests, "exec sleep 600");

    Ticker ticker;
    std::map<std::string, Results> results;
    const auto measure = [&] (const std::string& name, const std::function<void()>& during)
    {
        if (!wanted (name))
        {
            during();
            return;
        }
        ticker.begin();
        during();
        const auto gap = ticker.end();
        results[name].gaps.push_back (gap.wall);
        results[name].work.push_back (gap.work);
    };

    // A stand-in started, given `ms` to do its worst (and be started again, within the budget).
    const auto misbehave = [&] (const std::string& name, const StandIn& standIn, int ms)
    {
        if (!wanted (name))
            return;
        Scenario s (standIn.file());
        measure (name, [&] { pump (ms); });
        if (name == "a process that never reads")
            std::printf ("  never reads: %.1f MiB waiting for it\n", (double) s.engine->getQueuedBytes() / 1048576.0);
    };

    for (int round = 0; round < rounds; ++round)
    {
        {
            Scenario s (helper);
            if (!pumpUntil ([&] { return s.booted; }))
            {
                std::fprintf (stderr, "the page did not start\n");
                return 1;
            }
            pump (300);
            measure ("idle, page shown", [&] { pump (1000); });
            measure ("closing the web view",
                     [&]
                     {
                         juce::MessageManager::callAsync ([&s] { s.browser.reset(); });
                         pump (2000);
                     });
        }

        misbehave ("channel broken by garbage (a live process)", garbage, 2000);
        misbehave ("a truncated frame, then the end", truncated, 2000);
        misbehave ("a process that ends at once", earlyExit, 2000);
        misbehave ("a process that never reads", neverReads, 3000);

        for (const char* kind : { "flood", "costly" })
        {
            const std::string name =
                kind == std::string ("flood") ? "flood of 1 MiB page messages" : "flood of costly page messages";
            if (!wanted (name))
                continue;
            Scenario s (helper);
            pumpUntil ([&] { return s.booted; });
            pump (300);
            s.browser->emitEventIfBrowserIsVisible (kind, 1);
            pumpUntil ([&] { return s.floodMessages > 0; });
            const int before = s.floodMessages;
            measure (name, [&] { pump (3000); });
            std::printf ("  %s round %d: %d messages in 3 s\n", kind, round + 1, s.floodMessages - before);
        }
        std::fflush (stdout);
    }

    std::printf ("\n%-46s %9s %9s %12s\n", "scenario", "longest", "median", "most work");
    for (const auto& [name, r] : results)
        std::printf ("%-46s %6.1f ms %6.1f ms %9.1f ms\n", name.c_str(), *std::max_element (r.gaps.begin(), r.gaps.end()),
                     median (r.gaps), *std::max_element (r.work.begin(), r.work.end()));
    std::printf ("(longest and median over %d rounds of the longest gap between two 2 ms ticks; most work: the\n"
                 " message thread's own CPU time between two ticks, at most)\n",
                 rounds);
    return 0;
}
