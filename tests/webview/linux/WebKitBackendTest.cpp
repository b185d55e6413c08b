#include <gtest/gtest.h>

#include "support/Waiting.h"
#include "editor/DisplayAvailable.h"
#include "webview/WebBrowserComponent.h"
#include "webview/linux/ChannelFrames.h"
#include "webview/linux/WebKitBackend.h"
#include "host/support/ProcessTree.h"

#include <csignal>
#include <iostream>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <vector>

#include "support/PlainXWindow.h" // after JUCE: Xlib's macros clash with JUCE's names

// The real engine, end to end: our layer, the web-view process (NIMBRA_WEBVIEW_HOST_PATH, built
// with the tests), WebKitGTK and a test page served by the resource provider. Needs an X display
// (run under xvfb-run); skipped without one.

using nimbravesk::webview::Options;
using nimbravesk::webview::Resource;
using nimbravesk::webview::WebBrowserComponent;
using nimbravesk::webview::WebViewBackend;
using nimbravesk::webview::linuxengine::WebKitBackend;

#if defined(__has_feature)
 #if __has_feature(address_sanitizer)
  #define NIMBRA_TEST_ASAN 1
 #endif
#endif
#ifndef NIMBRA_TEST_ASAN
 #define NIMBRA_TEST_ASAN 0
#endif

namespace
{
// The test page. Its first script reports what the bridge held before any page script ran,
// then stands in for the frontend library's backend object, echoing every event it gets. Other
// events ask it to misbehave.
const char* const kTestPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>bridge test</title>
<script>
  var bridge = window.__JUCE__;
  function post (id, payload) { window.__JUCE__.postMessage (JSON.stringify ({ eventId: id, payload: payload })); }
  post ("boot", {
    hasBridge: typeof bridge === "object",
    keys: bridge ? Object.keys (bridge.initialisationData) : [],
    platform: bridge ? bridge.initialisationData.__juce__platform : null,
    pluginVersion: bridge ? bridge.initialisationData.pluginVersion : null,
    postMessageSourceLength: bridge ? bridge.postMessage.toString().length : 0
  });

  var scenarios = {
    badInput: function () {
      var raw = window.__JUCE__.postMessage;
      raw ("{not json");
      raw ("[1, 2, 3]");
      raw (JSON.stringify ({ eventId: 7, payload: 1 }));
      raw (JSON.stringify ({ payload: "no id" }));
      raw (JSON.stringify ({ eventId: "unknownEvent", payload: {} }));
      raw (JSON.stringify ({ eventId: "big", payload: "x".repeat (3 * 1024 * 1024) }));
      window.webkit.messageHandlers.__juce__.postMessage ({ eventId: "big", payload: "not a text" });
      window.webkit.messageHandlers.__juce__.postMessage (42);
      post ("big", "y".repeat (900 * 1024));
      post ("after", "still talking");
    },
    leave: function () {
      var opened = window.open ("https://example.invalid/popup");
      post ("opened", opened === null);
      setTimeout (function () { post ("stayed", location.href); }, 1500);
      location.href = "https://example.invalid/elsewhere";
    },
    fetches: function () {
      Promise.all ([
        fetch ("./data.bin?query=1#part").then (function (r) { return r.arrayBuffer(); }).then (function (b) {
          var bytes = new Uint8Array (b), sum = 0;
          for (var i = 0; i < bytes.length; ++i) sum = (sum + bytes[i] * (i % 251 + 1)) % 1000000007;
          return { size: bytes.length, sum: sum };
        }),
        fetch ("./nothing-here").then (function (r) { return r.status; }, function () { return "failed"; }),
        fetch ("./data.bin").then (function (r) { return r.headers.get ("Access-Control-Allow-Origin"); }),
        fetch ("juce://elsewhere.backend/data.bin").then (function (r) { return r.status; }, function () { return "failed"; })
      ]).then (function (results) { post ("fetched", { data: results[0], missing: results[1], allowedOrigin: results[2], otherHost: results[3] }); });
    }
  };

  document.addEventListener ("visibilitychange", function () { post ("visibility", document.visibilityState); });

  window.__JUCE__.backend = {
    emitByBackend: function (eventId, json) {
      if (eventId === "run") { scenarios[JSON.parse (json)](); return; }
      post ("echo", { eventId: eventId, json: json, payload: JSON.parse (json) });
    }
  };
</script></head>
<body style="margin:0;background:#2050a0"><p>bridge test</p></body></html>
)HTML";

constexpr int kDataBytes = 300 * 1024;

std::vector<std::byte> testData()
{
    std::vector<std::byte> data ((size_t) kDataBytes);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (std::byte) ((i * 7 + i / 256) & 0xff);
    return data;
}

// The checksum the page computes, computed here the same way for the expected value.
long long testDataSum()
{
    const auto data = testData();
    long long sum = 0;
    for (size_t i = 0; i < data.size(); ++i)
        sum = (sum + (long long) data[i] * (long long) (i % 251 + 1)) % 1000000007LL;
    return sum;
}

struct PageEvent
{
    juce::String eventId;
    juce::var payload;
};

// Counts the "no such window" errors that reach the process's own X error handler (a host's,
// which may end the process on one). A window of the web-view process vanishing must never cause
// one. (JUCE's own property look-ups fail with other errors on a bare X server; they are not ours.)
int hostSeenWindowErrors = 0;

struct HostXErrorCounter
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);

    HostXErrorCounter()
    {
        if (void* xlib = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD))
            set = reinterpret_cast<SetHandler> (::dlsym (xlib, "XSetErrorHandler"));
        if (set != nullptr)
            previous = set (
                [] (void*, void* event)
                {
                    if (static_cast<XErrorEvent*> (event)->error_code == BadWindow)
                        ++hostSeenWindowErrors;
                    return 0;
                });
        hostSeenWindowErrors = 0;
    }
    ~HostXErrorCounter()
    {
        if (set != nullptr)
            set (previous);
    }

    SetHandler set = nullptr;
    Handler previous = nullptr;
};

class WebKitBackendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!displayAvailable())
            GTEST_SKIP() << "needs a display: run under xvfb-run";

        nimbravesk::webview::setBackendFactory (
            [this] (const WebViewBackend::Setup& setup,
                    WebViewBackend::Client& client) -> std::unique_ptr<WebViewBackend>
            {
                auto made = std::make_unique<WebKitBackend> (setup, client, executable);
                engine = made.get();
                engine->onStatus = [this] (const juce::String& kind, const juce::String& detail)
                { statuses.add (kind + " " + detail); };
                engine->onProcessEnded = [this] { ++processEnds; };
                return made;
            });
    }

    void TearDown() override
    {
        closeBrowser();
        nimbravesk::webview::setBackendFactory (nullptr);
    }

    Options options()
    {
        auto o = Options{}
                     .withNativeIntegrationEnabled()
                     .withInitialisationData ("pluginVersion", "1.5.0")
                     .withResourceProvider (
                         [this] (const juce::String& path) -> std::optional<Resource>
                         {
                             const juce::ScopedLock sl (pathsLock); // asked on the engine's own thread
                             requestedPaths.add (path);
                             if (path == "/")
                             {
                                 const std::string page (kTestPage);
                                 Resource r;
                                 r.mimeType = "text/html";
                                 for (const char c : page)
                                     r.data.push_back ((std::byte) c);
                                 return r;
                             }
                             if (path == "/data.bin")
                                 return Resource{ testData(), "application/octet-stream" };
                             return std::nullopt;
                         },
                         juce::String ("http://localhost:5173"));

        for (const auto* id : { "boot", "echo", "big", "after", "opened", "stayed", "fetched", "visibility" })
            o = o.withEventListener (id, [this, id] (const juce::var& payload) { events.push_back ({ id, payload }); });
        return o;
    }

    void openBrowser()
    {
        browser = std::make_unique<WebBrowserComponent> (options());
        browser->onPageProcessEnded = [this] (const juce::String& line) { logLines.add (line); };
        browser->setBounds (0, 0, 420, 320);
        browser->addToDesktop (0);
        browser->setVisible (true);
        browser->goToURL (WebBrowserComponent::getResourceProviderRoot());
        ASSERT_NE (engine, nullptr);
    }

    void openAndLoad()
    {
        openBrowser();
        ASSERT_TRUE (waitFor ("boot")) << "the page did not start: " << statuses.joinIntoString ("; ");
    }

    // As a host closes an editor: the component goes while its window is still there.
    void closeBrowser()
    {
        browser.reset();
        engine = nullptr;
    }

    template <typename Condition>
    static bool pumpUntil (Condition done, const char* file = __builtin_FILE(), int line = __builtin_LINE())
    {
        return testsupport::pumpUntil (done, testsupport::kWaitCeilingMs, file, line);
    }

    static void pumpFor (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    std::vector<PageEvent> named (const juce::String& id) const
    {
        std::vector<PageEvent> found;
        for (const auto& e : events)
            if (e.eventId == id)
                found.push_back (e);
        return found;
    }

    bool waitFor (const juce::String& id, size_t count = 1, const char* file = __builtin_FILE(),
                  int line = __builtin_LINE())
    {
        return pumpUntil ([&] { return named (id).size() >= count; }, file, line);
    }

    void emit (const juce::String& id, const juce::var& payload) { browser->emitEventIfBrowserIsVisible (id, payload); }

    juce::File executable{ NIMBRA_WEBVIEW_HOST_PATH };
    std::unique_ptr<WebBrowserComponent> browser;
    WebKitBackend* engine = nullptr;
    std::vector<PageEvent> events;
    // What the provider was asked for.
    juce::StringArray paths() const
    {
        const juce::ScopedLock sl (pathsLock);
        return requestedPaths;
    }
    juce::CriticalSection pathsLock;
    juce::StringArray requestedPaths; // under pathsLock
    juce::StringArray statuses;
    juce::StringArray logLines;
    int processEnds = 0;
};

// True once the process has ended and been reaped: no entry of it is left, not even a zombie.
bool isReaped (const proctest::ProcessId& process)
{
    const auto fields = proctest::statFields (process.pid);
    return fields.size() <= 19 || fields[19] != process.startTime;
}

double secondsSince (juce::uint32 startMs) { return (juce::Time::getMillisecondCounter() - startMs) / 1000.0; }

// The engine's page-content process under ours, or 0.
pid_t findPageProcess (pid_t webViewProcess)
{
    for (const auto& p : proctest::processTree (webViewProcess))
        if (juce::File ("/proc/" + juce::String (p.pid) + "/comm").loadFileAsString().trim().startsWith ("WebKitWebProces"))
            return p.pid;
    return 0;
}

// A program in the web-view process's place: it shows no window and sends page messages as fast
// as it can until it is killed, so that its end always meets a busy socket.
const char* const kFloodingStandIn =
    "#!/bin/bash\n"
    "printf '\\x06\\x00\\x00\\x00W\\x01\\x00\\x00\\x000' >&\"$2\"\n"
    "while :; do printf '\\x07\\x00\\x00\\x00M\\x02\\x00\\x00\\x00{}' >&\"$2\" || exit; done\n";

// The heartbeat's clock for tests of a stopped process: the real clock, except that from
// runFast() until slow() it moves 400 ms at each look, so that the heartbeat counts its full time
// for a process that is stopped (it looks every 50 ms or later, and counts no look as more than
// 500 ms) in a few seconds of real time, however busy the machine.
struct StoppableClock
{
    struct State
    {
        juce::uint32 offset = 0, time = 0;
        bool fast = false;
    };

    std::function<juce::uint32()> function() const
    {
        return [s = state]
        {
            if (s->fast)
                return s->time += 400;
            return s->time = juce::Time::getMillisecondCounter() + s->offset;
        };
    }

    void runFast() { state->fast = true; }
    void slow()
    {
        state->fast = false;
        state->offset = state->time - juce::Time::getMillisecondCounter();
    }
    juce::uint32 now() const { return state->time; }

    std::shared_ptr<State> state = std::make_shared<State>();
};

// A clock for the heartbeat that stands still except while the test lets it run on to a target,
// 400 ms at each look.
struct SteppedClock
{
    struct State
    {
        juce::uint32 time = 1000000, target = 1000000;
    };

    std::function<juce::uint32()> function() const
    {
        return [s = state] { return s->time = juce::jmin (s->target, s->time + 400); };
    }

    void runFor (juce::uint32 ms) { state->target += ms; }
    bool reachedTarget() const { return state->time == state->target; }

    std::shared_ptr<State> state = std::make_shared<State>();
};

// Frames of the channel, encoded.
std::string encode (const nimbravesk::webview::channel::Frame& frame)
{
    std::string out;
    nimbravesk::webview::channel::appendFrame (out, frame, nimbravesk::webview::channel::kMaxFrameToHostProcess);
    return out;
}

// A program in the web-view process's place that starts as a slow web-view process does: it
// shows its window, starts loading and commits the load, and then goes on only when told: at
// each line the test writes to its command pipe it asks for one resource. It never answers a
// ping.
class SlowStartStandIn
{
public:
    SlowStartStandIn()
    {
        namespace channel = nimbravesk::webview::channel;
        const std::string root = WebBrowserComponent::getResourceProviderRoot().toStdString();
        const auto start = encode ({ channel::FrameType::ready, { "0" } })
                           + encode ({ channel::FrameType::status, { "load-started", root } })
                           + encode ({ channel::FrameType::status, { "load-committed", root } });
        const auto progressRequest = encode ({ channel::FrameType::resourceRequest, { "1", root + "nothing-here" } });
        startFrames.getFile().replaceWithData (start.data(), start.size());
        progressFrame.getFile().replaceWithData (progressRequest.data(), progressRequest.size());
        commands.getFile().deleteFile();
        ::mkfifo (commands.getFile().getFullPathName().toRawUTF8(), 0600);
        // Held open for reading and writing here, so that neither end ever waits for the other.
        commandFd = ::open (commands.getFile().getFullPathName().toRawUTF8(), O_RDWR);
        const juce::String text = "#!/bin/bash\n"
                                  "exec 3<'"
                                  + commands.getFile().getFullPathName()
                                  + "'\n"
                                    "cat '"
                                  + startFrames.getFile().getFullPathName()
                                  + "' >&\"$2\"\n"
                                    "while read -r -u 3 _; do cat '"
                                  + progressFrame.getFile().getFullPathName() + "' >&\"$2\" || exit; done\n";
        script.getFile().replaceWithText (text, false, false, "\n");
        script.getFile().setExecutePermission (true);
    }

    ~SlowStartStandIn()
    {
        if (commandFd >= 0)
            ::close (commandFd);
    }

    juce::File file() const { return script.getFile(); }
    bool isReady() const { return commandFd >= 0; }
    void progress() const { [[maybe_unused]] const auto written = ::write (commandFd, "\n", 1); }

private:
    juce::TemporaryFile startFrames, progressFrame, commands, script{ ".sh" };
    int commandFd = -1;
};

// A clock for the restart budget that moves a minute on at each look: every restart is allowed.
std::function<juce::uint32()> minutePerRestart()
{
    auto minutes = std::make_shared<juce::uint32> (0);
    return [minutes] { return *minutes += 60000; };
}
} // namespace

TEST_F (WebKitBackendTest, TheBridgeIsInPlaceBeforeAnyPageScriptRuns)
{
    openAndLoad();
    const auto boot = named ("boot").front().payload;

    EXPECT_TRUE ((bool) boot["hasBridge"]);
    // Long enough for the frontend library to take it for a real bridge.
    EXPECT_GT ((int) boot["postMessageSourceLength"], 30);
    EXPECT_EQ (juce::JSON::toString (boot["pluginVersion"], true), "[\"1.5.0\"]");
    EXPECT_EQ (juce::JSON::toString (boot["platform"], true), "[\"linux\"]");
    for (const auto* key : { "__juce__functions", "__juce__registeredGlobalEventIds", "__juce__sliders",
                             "__juce__toggles", "__juce__comboBoxes" })
        EXPECT_TRUE (boot["keys"].getArray()->contains (juce::var (key))) << key;

    EXPECT_TRUE (engine->hasEmbeddedPage());
    EXPECT_TRUE (pumpUntil ([&] { return statuses.contains ("loaded juce://juce.backend/"); }));
}

TEST_F (WebKitBackendTest, EventsReachThePageIntactAndOnlyWhileTheViewIsVisible)
{
    openAndLoad();

    auto* payload = new juce::DynamicObject();
    payload->setProperty ("quote", "say \"hi\" \\ </script>");
    payload->setProperty ("unicode", juce::String::fromUTF8 ("\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x8e\x9b"));
    payload->setProperty ("numbers", juce::Array<juce::var>{ 0.25, -3, 1e-7 });
    const juce::var sent (payload);

    emit ("ping", sent);
    ASSERT_TRUE (waitFor ("echo"));
    const auto echo = named ("echo").front().payload;
    EXPECT_EQ (echo["eventId"].toString(), "ping");
    // The page got exactly the text we sent, and it parses to the same value.
    EXPECT_EQ (echo["json"].toString(), juce::JSON::toString (sent, true));
    EXPECT_EQ (juce::JSON::toString (echo["payload"], true), juce::JSON::toString (sent, true));

    // Hidden, the page is hidden too (its animations rest), and hears nothing.
    browser->setVisible (false);
    ASSERT_TRUE (pumpUntil ([&] { return !named ("visibility").empty(); }));
    EXPECT_EQ (named ("visibility").back().payload.toString(), "hidden");
    emit ("whileHidden", 1);
    browser->setVisible (true);
    ASSERT_TRUE (pumpUntil ([&] { return named ("visibility").size() == 2; }));
    EXPECT_EQ (named ("visibility").back().payload.toString(), "visible");
    emit ("shownAgain", 2);
    ASSERT_TRUE (waitFor ("echo", 2));
    pumpFor (300);
    ASSERT_EQ (named ("echo").size(), 2u);
    EXPECT_EQ (named ("echo")[1].payload["eventId"].toString(), "shownAgain");
}

TEST_F (WebKitBackendTest, ResourcesComeOnlyFromTheProviderUnderTheRoot)
{
    openAndLoad();
    emit ("run", "fetches");
    ASSERT_TRUE (waitFor ("fetched"));
    const auto fetched = named ("fetched").front().payload;

    EXPECT_EQ ((int) fetched["data"]["size"], kDataBytes);
    EXPECT_EQ ((juce::int64) fetched["data"]["sum"], testDataSum());
    EXPECT_EQ ((int) fetched["missing"], 404);
    // The development server's pages may read what the root serves; nobody else's.
    EXPECT_EQ (fetched["allowedOrigin"].toString(), "http://localhost:5173");
    EXPECT_NE (fetched["otherHost"].toString(), "200");

    // The provider saw paths without query or fragment, and nothing from the other host.
    const auto asked = paths();
    EXPECT_TRUE (asked.contains ("/"));
    EXPECT_TRUE (asked.contains ("/data.bin"));
    EXPECT_TRUE (asked.contains ("/nothing-here"));
    for (const auto& path : asked)
        EXPECT_TRUE (path == "/" || path == "/data.bin" || path == "/nothing-here") << path;
}

TEST_F (WebKitBackendTest, MalformedForeignAndOversizedMessagesChangeNothing)
{
    openAndLoad();
    emit ("run", "badInput");
    ASSERT_TRUE (waitFor ("after"));

    // Of everything posted, only the two well-formed messages with known ids arrived: the big
    // one within the limit, and the last one. The 3 MiB one never left the page's process.
    ASSERT_EQ (named ("big").size(), 1u);
    EXPECT_EQ (named ("big").front().payload.toString().length(), 900 * 1024);
    EXPECT_EQ (named ("after").front().payload.toString(), "still talking");

    EXPECT_TRUE (engine->isConnected());
    emit ("stillThere", true);
    EXPECT_TRUE (waitFor ("echo"));
}

TEST_F (WebKitBackendTest, ThePageCannotLeaveTheRootNorOpenWindows)
{
    openAndLoad();
    emit ("run", "leave");
    ASSERT_TRUE (waitFor ("stayed"));
    EXPECT_TRUE ((bool) named ("opened").front().payload);
    EXPECT_EQ (named ("stayed").front().payload.toString(), "juce://juce.backend/");
}

TEST_F (WebKitBackendTest, AKilledProcessIsStartedAgainWithThePageAndTheHostUnharmed)
{
    openAndLoad();
    const auto pid = (pid_t) engine->getProcessId();
    ASSERT_GT (pid, 0);
    const auto process = proctest::identify (pid);

    HostXErrorCounter xErrors;
    const auto killedAt = juce::Time::getMillisecondCounter();
    ASSERT_EQ (::kill (pid, SIGKILL), 0);

    // Its windows are gone before we hear of it: keep the view busy meanwhile.
    juce::Thread::sleep (300);
    browser->setBounds (0, 0, 440, 330);
    ASSERT_TRUE (pumpUntil ([&] { return processEnds > 0; }));

    // A new process, the same page, loaded again and talking to us.
    ASSERT_TRUE (waitFor ("boot", 2)) << statuses.joinIntoString ("; ");
    const auto backAfter = secondsSince (killedAt);
    RecordProperty ("secondsUntilThePageIsBack", juce::String (backAfter, 2).toStdString());
    std::cout << "page back " << backAfter << " s after the kill" << std::endl;

    EXPECT_NE (engine->getProcessId(), (int) pid);
    EXPECT_EQ (engine->getRestartCount(), 1);
    EXPECT_TRUE (engine->isConnected());
    EXPECT_TRUE (pumpUntil ([&] { return engine->hasEmbeddedPage(); }));
    emit ("afterTheRestart", 1);
    EXPECT_TRUE (waitFor ("echo", 1));

    // Said once, in one line; the old process is gone without a trace.
    ASSERT_EQ (logLines.size(), 1);
    EXPECT_TRUE (logLines[0] == "web view ended (signal 9), restarting"
                 // its socket may close a moment before it counts as ended
                 || logLines[0] == "web view ended (closed its channel), restarting")
        << logLines[0];
    EXPECT_TRUE (pumpUntil ([&] { return isReaped (process); })) << "the killed process is a zombie";

    // The browser around it goes on as before.
    browser->setBounds (0, 0, 500, 400);
    browser->setVisible (false);
    browser->setVisible (true);
    pumpFor (200);
    closeBrowser();
    pumpFor (200);

    EXPECT_EQ (processEnds, 1);
    EXPECT_EQ (hostSeenWindowErrors, 0);
}

TEST_F (WebKitBackendTest, APageNobodyCanSeeIsStartedAgainOnlyOnceItCanBeSeen)
{
    openAndLoad();
    browser->setVisible (false);
    const auto pid = (pid_t) engine->getProcessId();
    ASSERT_EQ (::kill (pid, SIGKILL), 0);
    ASSERT_TRUE (pumpUntil ([&] { return processEnds > 0; }));

    pumpFor (500);
    EXPECT_EQ (engine->getRestartCount(), 0);
    EXPECT_FALSE (engine->isConnected());

    browser->setVisible (true);
    ASSERT_TRUE (waitFor ("boot", 2)) << statuses.joinIntoString ("; ");
    EXPECT_EQ (engine->getRestartCount(), 1);
}

TEST_F (WebKitBackendTest, AfterThreeRestartsInAMinuteAMessageStandsInPlaceOfThePage)
{
    openAndLoad();
    // A clock that stands still: every end falls within the same minute however slow the machine.
    engine->getRestartBudget().now = [] { return (juce::uint32) 1000; };

    std::vector<proctest::ProcessId> killed;
    for (int round = 1; round <= 4; ++round)
    {
        const auto pid = (pid_t) engine->getProcessId();
        killed.push_back (proctest::identify (pid));
        ASSERT_EQ (::kill (pid, SIGKILL), 0);
        ASSERT_TRUE (pumpUntil ([&] { return processEnds == round; })) << "round " << round;
        if (round < 4)
        {
            ASSERT_TRUE (waitFor ("boot", (size_t) round + 1)) << "round " << round;
        }
    }

    EXPECT_EQ (engine->getRestartCount(), 3);
    EXPECT_TRUE (engine->isShowingMessage());
    EXPECT_FALSE (engine->isConnected());
    ASSERT_EQ (logLines.size(), 4);
    EXPECT_TRUE (logLines[3].startsWith ("web view ended (")) << logLines[3];
    EXPECT_TRUE (logLines[3].endsWith ("), not restarted")) << logLines[3];
    for (const auto& p : killed)
        EXPECT_TRUE (pumpUntil ([&] { return isReaped (p); })) << p.pid;

    // No process comes back, and the browser goes on.
    pumpFor (300);
    EXPECT_EQ (engine->getRestartCount(), 3);
    emit ("intoTheVoid", 1);
    browser->setBounds (0, 0, 500, 400);
    pumpFor (100);

    // A click on the message is one more try.
    auto* area = dynamic_cast<nimbravesk::webview::linuxengine::PageArea*> (engine->getViewComponent());
    ASSERT_NE (area, nullptr);
    ASSERT_TRUE (area->onMessageClicked);
    area->onMessageClicked();
    EXPECT_FALSE (engine->isShowingMessage());
    ASSERT_TRUE (waitFor ("boot", 5)) << statuses.joinIntoString ("; ");
    EXPECT_EQ (engine->getRestartCount(), 4);
}

TEST_F (WebKitBackendTest, GarbageFromALiveProcessBreaksTheChannelAndTheProcessIsReaped)
{
    // A process that breaks the channel at once and then ignores every polite request to end.
    const juce::TemporaryFile script (".sh");
    ASSERT_TRUE (script.getFile().replaceWithText ("#!/bin/bash\n"
                                                   "trap '' TERM HUP INT\n"
                                                   "printf '\\xff\\xff\\xff\\xff garbage' >&\"$2\"\n"
                                                   "exec sleep 600\n",
                                                   false, false, "\n"));
    ASSERT_TRUE (script.getFile().setExecutePermission (true));
    executable = script.getFile();

    openBrowser();
    engine->getRestartBudget().now = [] { return (juce::uint32) 1000; };
    std::vector<proctest::ProcessId> started;
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            const auto pid = (pid_t) engine->getProcessId();
            if (pid > 0 && (started.empty() || started.back().pid != pid))
                started.push_back (proctest::identify (pid));
            return engine->isShowingMessage();
        }));

    EXPECT_EQ (engine->getRestartCount(), 3);
    ASSERT_EQ (logLines.size(), 4);
    EXPECT_EQ (logLines[0], "web view ended (garbage on its channel), restarting");
    EXPECT_EQ (logLines[3], "web view ended (garbage on its channel), not restarted");
    for (const auto& p : started)
        EXPECT_TRUE (pumpUntil ([&] { return isReaped (p); })) << p.pid << " was not ended and reaped";
}

TEST_F (WebKitBackendTest, APageProcessCrashEndsItsProcessCleanlyAndANewOneShowsThePage)
{
    openAndLoad();
    const auto tree = proctest::processTree ((pid_t) engine->getProcessId());

    // Kill the engine's page-content process, under ours.
    const auto pageProcess = findPageProcess ((pid_t) engine->getProcessId());
    ASSERT_GT (pageProcess, 0);
    ::kill (pageProcess, SIGKILL);

    ASSERT_TRUE (pumpUntil ([&] { return processEnds > 0; }));
    EXPECT_TRUE (statuses.joinIntoString ("\n").contains ("page-crashed"));
    for (const auto& p : tree)
        EXPECT_TRUE (proctest::ends (p)) << p.pid;

    // Started again with the page.
    ASSERT_TRUE (waitFor ("boot", 2)) << statuses.joinIntoString ("; ");
    ASSERT_EQ (logLines.size(), 1);
    EXPECT_EQ (logLines[0], "web view ended (page process crashed), restarting");
    EXPECT_TRUE (pumpUntil ([&] { return isReaped (tree.front()); })) << "the old process is a zombie";
}

TEST_F (WebKitBackendTest, ClosingEndsTheProcessAndEveryProcessUnderIt)
{
    openAndLoad();
    const auto tree = proctest::processTree ((pid_t) engine->getProcessId());
    ASSERT_GE (tree.size(), 2u); // ours and at least one of the engine's

    closeBrowser();
    for (const auto& p : tree)
        EXPECT_TRUE (proctest::ends (p)) << p.pid;
    EXPECT_EQ (processEnds, 0); // a deliberate end is no failure
}

TEST_F (WebKitBackendTest, AWindowTakenDownBeforeTheViewStillLeavesNoProcess)
{
    // The page's window goes down with the editor's; its process notices and winds down.
    openAndLoad();
    const auto tree = proctest::processTree ((pid_t) engine->getProcessId());
    browser->removeFromDesktop();
    ASSERT_TRUE (pumpUntil ([&] { return processEnds > 0; }));

    // Nowhere to show a page any more: said once, and no process follows.
    pumpFor (500);
    EXPECT_EQ (engine->getRestartCount(), 0);
    EXPECT_EQ (logLines, juce::StringArray ("web view ended (its window was destroyed), not restarted"));
    closeBrowser();
    for (const auto& p : tree)
        EXPECT_TRUE (proctest::ends (p)) << p.pid;
}

TEST_F (WebKitBackendTest, AHungProcessIsEndedWhenTheViewCloses)
{
    openAndLoad();
    const auto tree = proctest::processTree ((pid_t) engine->getProcessId());
    ::kill ((pid_t) engine->getProcessId(), SIGSTOP);

    // Closing must not wait for the stopped process, which would never end by itself; how long
    // closing takes is the benchmark's business (bench/webview), so only a wait that never ends
    // fails here.
    const auto before = juce::Time::getMillisecondCounter();
    closeBrowser();
    EXPECT_LT (juce::Time::getMillisecondCounter() - before, (juce::uint32) testsupport::kWaitCeilingMs);
    for (const auto& p : tree)
        EXPECT_TRUE (proctest::ends (p)) << p.pid;
}

TEST_F (WebKitBackendTest, WithoutItsProgramTheViewStaysEmpty)
{
    executable = juce::File ("/nonexistent/nimbra-webview-host");
    openBrowser();
    EXPECT_EQ (engine->getProcessId(), 0);
    EXPECT_FALSE (engine->isConnected());
    emit ("nobodyListens", 1);
    pumpFor (200);
    EXPECT_TRUE (events.empty());
}

TEST_F (WebKitBackendTest, AKilledPageProcessIsNamedAsSuchEveryTime)
{
    // Each round restarts WebKit: the sanitizer build, whose web-view process is several times
    // slower to start and which looks for memory faults rather than causes, takes a few rounds.
   #if defined(__SANITIZE_ADDRESS__) || NIMBRA_TEST_ASAN
    constexpr int kRounds = 3;
   #else
    constexpr int kRounds = 20;
   #endif
    openAndLoad();
    engine->getRestartBudget().now = minutePerRestart();

    for (int round = 1; round <= kRounds; ++round)
    {
        SCOPED_TRACE (round);
        const auto pageProcess = findPageProcess ((pid_t) engine->getProcessId());
        ASSERT_GT (pageProcess, 0);
        ASSERT_EQ (::kill (pageProcess, SIGKILL), 0);
        ASSERT_TRUE (pumpUntil ([&] { return processEnds == round; }));
        ASSERT_EQ (logLines.size(), round);
        EXPECT_EQ (logLines[round - 1], "web view ended (page process crashed), restarting");
        ASSERT_TRUE (waitFor ("boot", (size_t) round + 1)) << statuses.joinIntoString ("; ");
    }
}

TEST_F (WebKitBackendTest, EventsSentBeforeThePageCanTakeThemRaiseNoScriptError)
{
    // As the editor's timer does from its first tick: events before the page's script has made
    // its backend object, during the load and after.
    openBrowser();
    for (int tick = 0; named ("boot").empty(); ++tick)
    {
        ASSERT_LT (tick, testsupport::kWaitCeilingMs / 10) << "the page did not start";
        emit ("meters", tick);
        pumpFor (10);
    }
    emit ("afterBoot", 1);
    ASSERT_TRUE (pumpUntil ([&] { return !named ("echo").empty() && named ("echo").back().payload["eventId"] == "afterBoot"; }));
    for (const auto& status : statuses)
        EXPECT_FALSE (status.startsWith ("script-error")) << status;
}

TEST_F (WebKitBackendTest, AStoppedProcessIsNoticedAndReplacedWithoutWhatWaitedForIt)
{
    openAndLoad();
    const auto stopped = proctest::identify ((pid_t) engine->getProcessId());
    const auto stoppedAt = juce::Time::getMillisecondCounter();
    ASSERT_EQ (::kill (stopped.pid, SIGSTOP), 0);

    // Meanwhile the editor goes on sending: what waits stays bounded.
    const juce::String update (juce::String::repeatedString ("u", 4096));
    for (int i = 0; i < 2000; ++i)
    {
        emit ("meters", i);
        emit ("stale", update);
    }
    EXPECT_LE (engine->getQueuedBytes(), (std::size_t) (3u << 20));

    ASSERT_TRUE (pumpUntil ([&] { return processEnds > 0; }));
    ASSERT_EQ (logLines.size(), 1);
    EXPECT_EQ (logLines[0], "web view stopped answering, restarting");
    ASSERT_TRUE (waitFor ("boot", 2)) << statuses.joinIntoString ("; ");
    const auto backAfter = secondsSince (stoppedAt);
    RecordProperty ("secondsUntilThePageIsBack", juce::String (backAfter, 2).toStdString());
    std::cout << "page back " << backAfter << " s after the stop" << std::endl;

    // The new page hears only what is sent to it.
    emit ("fresh", 1);
    ASSERT_TRUE (pumpUntil ([&] { return !named ("echo").empty() && named ("echo").back().payload["eventId"] == "fresh"; }));
    for (const auto& echo : named ("echo"))
        EXPECT_NE (echo.payload["eventId"].toString(), "stale");
    EXPECT_TRUE (proctest::ends (stopped)) << "the stopped process was left behind";
    EXPECT_TRUE (pumpUntil ([&] { return isReaped (stopped); }));
}

TEST_F (WebKitBackendTest, AProcessThatNeverShowsItsWindowIsNoticedAndReplaced)
{
    // A process that hangs while it starts: it holds its end of the channel and says nothing.
    const juce::TemporaryFile script (".sh");
    ASSERT_TRUE (script.getFile().replaceWithText ("#!/bin/bash\nexec sleep 600\n", false, false, "\n"));
    ASSERT_TRUE (script.getFile().setExecutePermission (true));
    executable = script.getFile();

    openBrowser();
    // The heartbeat's clock moves a second at each look (of which it counts half a second): the
    // start's time runs out in 60 looks.
    auto seconds = std::make_shared<juce::uint32> (juce::Time::getMillisecondCounter());
    engine->getHeartbeat().now = [seconds] { return *seconds += 1000; };
    ASSERT_TRUE (pumpUntil ([&] { return engine->getProcessId() > 0; }));
    const auto hung = proctest::identify ((pid_t) engine->getProcessId());

    ASSERT_TRUE (pumpUntil ([&] { return processEnds > 0; }));
    ASSERT_GE (logLines.size(), 1);
    EXPECT_EQ (logLines[0], "web view stopped answering, restarting");
    EXPECT_TRUE (pumpUntil ([&] { return isReaped (hung); })) << "the hung process was left behind";
}

TEST_F (WebKitBackendTest, AStartThatGoesOnSlowlyIsNeverGivenUpAndOneThatStopsIs)
{
    // A process still loading its page cannot answer a ping (the script would wait behind the
    // load): while its start moves on, however slowly, it is left to finish; once it stops moving
    // it is given up.
    const SlowStartStandIn standIn;
    ASSERT_TRUE (standIn.isReady());
    executable = standIn.file();
    openBrowser();
    SteppedClock clock;
    engine->getHeartbeat().now = clock.function();
    ASSERT_TRUE (pumpUntil ([&] { return statuses.contains ("load-committed juce://juce.backend/"); }));

    // Four steps of 25 s each, 100 s in all: far beyond the 8 s a ping may wait and the 30 s a
    // start may go without progress.
    for (int step = 1; step <= 4; ++step)
    {
        SCOPED_TRACE (step);
        clock.runFor (25000);
        ASSERT_TRUE (pumpUntil ([&] { return clock.reachedTarget(); }));
        pumpFor (100);
        ASSERT_EQ (processEnds, 0) << logLines.joinIntoString ("; ");
        const auto asked = paths().size();
        standIn.progress();
        ASSERT_TRUE (pumpUntil ([&] { return paths().size() > asked; }));
    }

    clock.runFor (30500);
    ASSERT_TRUE (pumpUntil ([&] { return processEnds > 0; }));
    ASSERT_GE (logLines.size(), 1);
    EXPECT_EQ (logLines[0], "web view stopped answering, restarting");
}

namespace
{
enum class StopPoint
{
    launched,      // as soon as the process is there, before it shows its window
    loadCommitted, // when its page's load has committed, before or while its scripts start
    pageRunning    // after the page's first message
};

class StoppedWhileStarting : public WebKitBackendTest, public ::testing::WithParamInterface<StopPoint>
{
};
} // namespace

TEST_P (StoppedWhileStarting, AProcessStoppedAnywhereInItsStartIsGivenUpWithin30sOfTheStopAndThePageComesBack)
{
    openBrowser();
    StoppableClock clock;
    engine->getHeartbeat().now = clock.function();

    pid_t stoppedPid = 0;
    juce::uint32 stoppedAt = 0, givenUpAt = 0;
    const auto stop = [&]
    {
        stoppedPid = (pid_t) engine->getProcessId();
        ASSERT_EQ (::kill (stoppedPid, SIGSTOP), 0);
        stoppedAt = clock.now();
        clock.runFast();
    };
    engine->onProcessEnded = [&]
    {
        ++processEnds;
        givenUpAt = clock.now();
        clock.slow();
    };

    switch (GetParam())
    {
        case StopPoint::launched:
            // Once the page can be seen: only that time counts.
            ASSERT_TRUE (pumpUntil ([&] { return engine->getProcessId() > 0 && browser->isPageVisible(); }));
            stop();
            break;
        case StopPoint::loadCommitted:
            engine->onStatus = [&] (const juce::String& kind, const juce::String& detail)
            {
                statuses.add (kind + " " + detail);
                if (kind == "load-committed" && stoppedPid == 0)
                    stop();
            };
            ASSERT_TRUE (pumpUntil ([&] { return stoppedPid != 0; })) << statuses.joinIntoString ("; ");
            break;
        case StopPoint::pageRunning:
            ASSERT_TRUE (waitFor ("boot"));
            stop();
            break;
    }
    const auto stopped = proctest::identify (stoppedPid);

    ASSERT_TRUE (pumpUntil ([&] { return processEnds > 0; }));
    ASSERT_EQ (logLines.size(), 1);
    EXPECT_EQ (logLines[0], "web view stopped answering, restarting");
    // On the heartbeat's clock: the start's 30 s without progress, or a ping's 8 s once the page
    // runs, and a few looks (400 ms each on this clock) until what the process had sent before it
    // stopped has been read.
    const auto after = givenUpAt - stoppedAt;
    std::cout << "given up " << after / 1000.0 << " s after the stop (heartbeat's clock)" << std::endl;
    EXPECT_LE (after, 32000u);
    if (GetParam() == StopPoint::pageRunning)
    {
        EXPECT_LE (after, 9500u);
    }

    ASSERT_TRUE (waitFor ("boot", named ("boot").size() + 1)) << statuses.joinIntoString ("; ");
    EXPECT_NE (engine->getProcessId(), (int) stoppedPid);
    EXPECT_TRUE (pumpUntil ([&] { return isReaped (stopped); })) << "the stopped process was left behind";
}

namespace
{
std::string stopPointName (const ::testing::TestParamInfo<StopPoint>& point)
{
    switch (point.param)
    {
        case StopPoint::launched:
            return "Launched";
        case StopPoint::loadCommitted:
            return "LoadCommitted";
        case StopPoint::pageRunning:
            return "PageRunning";
    }
    return {};
}
} // namespace

INSTANTIATE_TEST_SUITE_P (WebKitBackend, StoppedWhileStarting,
                          ::testing::Values (StopPoint::launched, StopPoint::loadCommitted, StopPoint::pageRunning),
                          stopPointName);

TEST_F (WebKitBackendTest, TheHostDestroyingTheWindowAroundTheEditorEndsThePageOnceWithoutARestart)
{
    // A small X client in the host's place: its window holds the editor and goes first.
    const auto* x = nimbravesk::webview::xlib::get();
    ASSERT_NE (x, nullptr);
    auto* display = x->openDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const auto parent = testsupport::makePlainXWindow (*x, display, 420, 320);
    x->mapWindow (display, parent);
    x->sync (display, False);

    // What the web-view process writes on its standard error would reach the host's terminal.
    const juce::TemporaryFile terminal;
    const int savedStderr = ::dup (STDERR_FILENO);
    const int capture = ::open (terminal.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2 (capture, STDERR_FILENO);

    browser = std::make_unique<WebBrowserComponent> (options());
    browser->onPageProcessEnded = [this] (const juce::String& line) { logLines.add (line); };
    browser->setBounds (0, 0, 420, 320);
    browser->addToDesktop (0, (void*) parent);
    browser->setVisible (true);
    browser->goToURL (WebBrowserComponent::getResourceProviderRoot());
    const bool booted = waitFor ("boot");
    const auto tree = engine != nullptr ? proctest::processTree ((pid_t) engine->getProcessId())
                                        : std::vector<proctest::ProcessId>{};

    x->destroyWindow (display, parent);
    x->sync (display, False);
    const bool ended = pumpUntil ([&] { return processEnds > 0; });
    pumpFor (1500); // room for a restart that must not come
    const auto restarts = engine != nullptr ? engine->getRestartCount() : -1;
    closeBrowser();
    x->closeDisplay (display);
    for (const auto& p : tree)
        EXPECT_TRUE (proctest::ends (p)) << p.pid;

    ::dup2 (savedStderr, STDERR_FILENO);
    ::close (savedStderr);
    ::close (capture);

    ASSERT_TRUE (booted) << statuses.joinIntoString ("; ");
    ASSERT_TRUE (ended);
    EXPECT_EQ (restarts, 0);
    EXPECT_EQ (processEnds, 1);
    EXPECT_EQ (logLines, juce::StringArray ("web view ended (its window was destroyed), not restarted"));
    EXPECT_EQ (terminal.getFile().loadFileAsString(), "");
}

TEST_F (WebKitBackendTest, KillingTheProcessFiftyTimesLeavesNoTrace)
{
    // The process's end always meets a flood on its socket, so the message that reports it and
    // the socket's last data come in the same turn of the event loop. (In the sanitizer run, a
    // call that reached a channel gone would report.)
    const juce::TemporaryFile script (".sh");
    ASSERT_TRUE (script.getFile().replaceWithText (kFloodingStandIn, false, false, "\n"));
    ASSERT_TRUE (script.getFile().setExecutePermission (true));
    executable = script.getFile();

    openBrowser();
    engine->getRestartBudget().now = minutePerRestart();
    std::vector<proctest::ProcessId> killed;
    for (int round = 1; round <= 50; ++round)
    {
        SCOPED_TRACE (round);
        ASSERT_TRUE (pumpUntil (
            [&]
            {
                const auto pid = (pid_t) engine->getProcessId();
                return engine->isConnected() && (killed.empty() || killed.back().pid != pid);
            }));
        killed.push_back (proctest::identify ((pid_t) engine->getProcessId()));
        ASSERT_EQ (::kill (killed.back().pid, SIGKILL), 0);
        ASSERT_TRUE (pumpUntil ([&] { return processEnds == round; }));
    }

    EXPECT_EQ (engine->getRestartCount(), 50);
    ASSERT_EQ (logLines.size(), 50);
    for (const auto& line : logLines)
        EXPECT_TRUE (line == "web view ended (signal 9), restarting" || line == "web view ended (closed its channel), restarting")
            << line;
    for (const auto& p : killed)
        EXPECT_TRUE (pumpUntil ([&] { return isReaped (p); })) << p.pid;
}
