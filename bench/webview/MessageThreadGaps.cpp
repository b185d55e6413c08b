// How long the message thread stands still while the web view does its hardest work: closing,
// a channel that a live process breaks with garbage, and a page that floods us with 1 MiB
// messages. A 2 ms message-thread timer ticks throughout; the longest gap between two ticks in
// each scenario is printed (milliseconds). A tool, not a test: nothing is asserted. Run it
// through scripts/message-thread-gaps.sh, which also keeps every core busy meanwhile.
//
//   message_thread_gaps [rounds]      (needs an X display: xvfb-run)

#include "webview/WebBrowserComponent.h"
#include "webview/linux/WebKitBackend.h"

#include "../../tests/support/FreshHome.h"

#include <algorithm>
#include <cstdio>
#include <dlfcn.h>
#include <vector>

using nimbravesk::webview::Options;
using nimbravesk::webview::Resource;
using nimbravesk::webview::WebBrowserComponent;
using nimbravesk::webview::WebViewBackend;
using nimbravesk::webview::linuxengine::WebKitBackend;

namespace
{
const char* const kPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><script>
  function post (id, payload) { window.__JUCE__.postMessage (JSON.stringify ({ eventId: id, payload: payload })); }
  window.__JUCE__.backend = { emitByBackend: function (id) {
    if (id !== "flood") return;
    var big = "x".repeat (1024 * 1024 - 64);
    (function more () { for (var i = 0; i < 4; ++i) post ("flood", big); setTimeout (more, 0); }) ();
  } };
  post ("boot", 1);
</script></head><body style="background:#2050a0"></body></html>)HTML";

// A process that breaks the channel at once and then stays, deaf to polite requests to end.
const char* const kHostileHelper = "#!/bin/bash\n"
                                   "trap '' TERM HUP INT\n"
                                   "printf '\\xff\\xff\\xff\\xff garbage' >&\"$2\"\n"
                                   "exec sleep 600\n";

struct Ticker : juce::Timer
{
    Ticker() { startTimer (2); }
    ~Ticker() override { stopTimer(); }

    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (last > 0 && measuring)
            longest = std::max (longest, now - last);
        last = now;
    }

    void begin()
    {
        longest = 0;
        measuring = true;
    }
    double end()
    {
        measuring = false;
        return longest;
    }

    double last = 0, longest = 0;
    bool measuring = false;
};

void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

template <typename Condition>
bool pumpUntil (Condition done, int timeoutMs = 60000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (!done() && juce::Time::getMillisecondCounter() < end)
        pump (5);
    return done();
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
                           .withResourceProvider (
                               [] (const juce::String& path) -> std::optional<Resource>
                               {
                                   if (path != "/")
                                       return std::nullopt;
                                   Resource r;
                                   r.mimeType = "text/html";
                                   for (const char* c = kPage; *c != 0; ++c)
                                       r.data.push_back ((std::byte) *c);
                                   return r;
                               })
                           .withEventListener ("boot", [this] (const juce::var&) { booted = true; })
                           .withEventListener ("flood", [this] (const juce::var&) { ++floodMessages; });

        browser = std::make_unique<WebBrowserComponent> (options);
        browser->setBounds (0, 0, 336, 431);
        browser->addToDesktop (0);
        browser->setVisible (true);
        browser->goToURL (WebBrowserComponent::getResourceProviderRoot());
    }

    ~Scenario() { nimbravesk::webview::setBackendFactory (nullptr); }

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

void report (const char* what, const std::vector<double>& gaps)
{
    std::printf ("%-44s longest %7.1f ms, median of rounds %7.1f ms (%zu rounds)\n", what,
                 gaps.empty() ? 0.0 : *std::max_element (gaps.begin(), gaps.end()), median (gaps), gaps.size());
    std::fflush (stdout);
}
} // namespace

int main (int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max (1, std::atoi (argv[1])) : 5;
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
    const juce::TemporaryFile hostileFile (".sh");
    hostileFile.getFile().replaceWithText (kHostileHelper, false, false, "\n");
    hostileFile.getFile().setExecutePermission (true);

    Ticker ticker;
    std::vector<double> idle, closing, garbage, flood;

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
            ticker.begin();
            pump (1000);
            idle.push_back (ticker.end());

            ticker.begin();
            juce::MessageManager::callAsync ([&s] { s.browser.reset(); });
            pump (2000);
            closing.push_back (ticker.end());
        }
        {
            Scenario s (hostileFile.getFile());
            ticker.begin();
            pumpUntil ([&] { return s.engine != nullptr && !s.engine->isConnected(); });
            pump (1500);
            garbage.push_back (ticker.end());
            s.browser.reset();
            pump (200);
        }
        {
            Scenario s (helper);
            pumpUntil ([&] { return s.booted; });
            pump (300);
            s.browser->emitEventIfBrowserIsVisible ("flood", 1);
            pumpUntil ([&] { return s.floodMessages > 0; });
            ticker.begin();
            const int before = s.floodMessages;
            pump (3000);
            flood.push_back (ticker.end());
            std::printf ("  flood round %d: %d messages of 1 MiB in 3 s\n", round + 1, s.floodMessages - before);
            s.browser.reset();
            pump (200);
        }
    }

    report ("idle, page shown", idle);
    report ("closing the web view", closing);
    report ("channel broken by a live process", garbage);
    report ("flood of 1 MiB page messages", flood);
    return 0;
}
