/*
 * Drives the bridge between a page and the plugin without a real web engine: each
 * WebBrowserComponent gets a RecordingBackend, through which a test plays the page and reads what
 * was sent to it. Messages from the page go to the listeners registered in the browser's Options,
 * and relays and receivers add theirs through withOptionsFrom. An attachment then joins a relay to
 * a processor parameter, so slider events become host gestures and values, and host changes become
 * events for the page. The scope has to exist before the browser, and latest() is asked after the
 * browser is made.
 */
#include <gtest/gtest.h>

#include "webview/RecordingBackend.h"
#include "webview/WebBrowserComponent.h"
#include "webview/WebControlParameterIndexReceiver.h"
#include "webview/WebSliderParameterAttachment.h"
#include "webview/WebSliderRelay.h"
#include "processor/NimbraVeskMiniProcessor.h"

#include <cmath>
#include <limits>
#include <memory>

using nimbravesk::webview::Options;
using nimbravesk::webview::RecordingBackend;
using nimbravesk::webview::WebBrowserComponent;
using nimbravesk::webview::WebControlParameterIndexReceiver;
using nimbravesk::webview::WebSliderParameterAttachment;
using nimbravesk::webview::WebSliderRelay;

namespace
{
// Builds a juce::var holding an object from key and value pairs, so that payloads can be written
// inline and nested. The raw pointer has no owner until the returned var takes its reference.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : properties)
        o->setProperty (key, value);
    return juce::var (o);
}

// Counts the host gestures of one parameter.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    // The counter registers itself for its whole lifetime, so it must be destroyed before the
    // parameter it refers to. Notifications sent before it was made are not counted.
    explicit GestureCounter (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureCounter() override { parameter.removeListener (this); }
    void parameterValueChanged (int, float) override { ++valueChanges; }
    // The conditional yields one of the two counters itself, not a copy, so the increment lands in
    // the member.
    void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends)++; }

    juce::AudioProcessorParameter& parameter;
    int begins = 0, ends = 0, valueChanges = 0;
};
} // namespace

TEST (WebBrowserBridge, InitialisationDataWrapsValuesAndAlwaysHoldsTheLibrarysKeys)
{
    // Locals are destroyed in reverse order, so the scope and the relays declared ahead of the
    // browser outlive it.
    RecordingBackend::Scope engines;
    WebSliderRelay drive ("drive"), nimbra ("nimbra");

    const auto options = Options {}
                             .withNativeIntegrationEnabled()
                             .withInitialisationData ("pluginVersion", "1.5.0")
                             .withInitialisationData ("paramIndices", object ({ { "drive", 6 } }))
                             .withOptionsFrom (drive)
                             .withOptionsFrom (nimbra);
    WebBrowserComponent browser (options);

    auto* engine = engines.latest();
    ASSERT_NE (engine, nullptr);
    EXPECT_TRUE (engine->setup.nativeIntegration);

    // What the engine installs is exactly the browser's initialisation data, as one JSON object.
    const auto data = juce::JSON::parse (engine->setup.initialisationDataJson);
    // No toggle or combo box relay was added, yet their keys must still hold arrays, empty ones if
    // need be.
    for (const auto* key : { "__juce__platform", "__juce__functions", "__juce__registeredGlobalEventIds",
                             "__juce__sliders", "__juce__toggles", "__juce__comboBoxes" })
        EXPECT_TRUE (data.getProperty (key, {}).isArray()) << key;

    EXPECT_EQ (data["__juce__platform"][0].toString(), "linux");
    EXPECT_EQ (data["__juce__sliders"].size(), 2);
    EXPECT_EQ (data["__juce__sliders"][0].toString(), "drive");
    EXPECT_EQ (data["__juce__sliders"][1].toString(), "nimbra");
    EXPECT_EQ (data["__juce__toggles"].size(), 0);
    // Each value given to withInitialisationData is wrapped in an array, so the single "1.5.0" is
    // read back as element 0 of an array of size 1.
    EXPECT_EQ (data["pluginVersion"].size(), 1);
    EXPECT_EQ (data["pluginVersion"][0].toString(), "1.5.0");
    EXPECT_EQ ((int) data["paramIndices"][0]["drive"], 6);
    // indexOf gives -1 for a missing element, so 0 or more means that the relay's options
    // registered its event id, "__juce__slider" followed by the relay's name.
    EXPECT_TRUE (data["__juce__registeredGlobalEventIds"].indexOf ("__juce__sliderdrive") >= 0);
}

TEST (WebBrowserBridge, PageMessagesReachTheirListenersAndMalformedOnesAreDropped)
{
    RecordingBackend::Scope engines;
    juce::StringArray heard;

    const auto options = Options {}
                             .withEventListener ("a", [&] (const juce::var& p) { heard.add ("a1:" + juce::JSON::toString (p, true)); })
                             .withEventListener ("b", [&] (const juce::var& p) { heard.add ("b:" + juce::JSON::toString (p, true)); })
                             .withEventListener ("a", [&] (const juce::var& p) { heard.add ("a2:" + juce::JSON::toString (p, true)); });
    WebBrowserComponent browser (options);
    auto* page = engines.latest();
    ASSERT_NE (page, nullptr);

    page->sendFromPage ("a", object ({ { "x", 1 } }));
    page->sendFromPage ("b", "text");
    page->sendRawMessage (R"({"eventId":"b"})"); // no payload: the listener gets a void value
    // No listener has this id, so the event must leave no entry in the list.
    page->sendFromPage ("unknown", 5);

    // These fail at different stages: text that does not parse or is cut short, JSON that is no
    // object, and objects whose eventId is missing, not a string, or empty.
    for (const auto* bad : { "", "not json", "[1,2]", "42", R"({"payload":1})", R"({"eventId":7,"payload":1})",
                             R"({"eventId":"","payload":1})", R"({"eventId":"a","payload":)" })
        page->sendRawMessage (bad);

    // Both listeners of "a" run, in the order they were added, before the message to "b" is
    // handled. The exact list of four also proves that the unknown and malformed messages reached
    // nobody.
    EXPECT_EQ (heard, juce::StringArray ({ "a1:{\"x\": 1}", "a2:{\"x\": 1}", "b:\"text\"", "b:null" }));
}

TEST (WebBrowserBridge, EventsReachThePageOnlyWhileTheBrowserIsVisible)
{
    RecordingBackend::Scope engines;
    WebBrowserComponent browser;
    auto* page = engines.latest();

    // An event emitted while the browser is hidden is dropped and not kept for later: after
    // setVisible only "meters" is in the list.
    browser.emitEventIfBrowserIsVisible ("hidden", 1);
    browser.setVisible (true);
    browser.emitEventIfBrowserIsVisible ("meters", object ({ { "bass", 0.25 } }));

    ASSERT_EQ (page->sentEvents.size(), 1u);
    EXPECT_EQ (page->sentEvents[0].eventId, "meters");
    EXPECT_DOUBLE_EQ ((double) page->sentEvents[0].payload()["bass"], 0.25);
}

TEST (WebBrowserBridge, ResourceRequestsGoToTheProviderWithTheirPath)
{
    RecordingBackend::Scope engines;
    juce::StringArray asked;
    const auto options = Options {}.withResourceProvider (
        [&] (const juce::String& path) -> std::optional<nimbravesk::webview::Resource> {
            // The path is noted before the answer is chosen, so the list at the end also holds
            // requests that got no resource.
            asked.add (path);
            if (path == "/")
                return nimbravesk::webview::Resource { { std::byte { 'h' } }, "text/html" };
            return std::nullopt;
        },
        juce::String ("http://localhost:5173"));
    WebBrowserComponent browser (options);
    auto* engine = engines.latest();

    EXPECT_TRUE (engine->setup.hasResourceProvider);
    EXPECT_EQ (*engine->setup.allowedOrigin, "http://localhost:5173");

    const auto root = engine->requestResource ("/");
    ASSERT_TRUE (root.has_value());
    EXPECT_EQ (root->mimeType, "text/html");
    EXPECT_FALSE (engine->requestResource ("/x.js").has_value());
    EXPECT_EQ (asked, juce::StringArray ({ "/", "/x.js" }));

    // From here latest() means this second browser's engine, while the first browser is still
    // alive. Without a provider a request for "/" gives no resource.
    WebBrowserComponent withoutProvider;
    EXPECT_FALSE (engines.latest()->setup.hasResourceProvider);
    EXPECT_FALSE (engines.latest()->requestResource ("/").has_value());
}

TEST (WebBrowserBridge, ResourcePathsComeFromAddressesUnderTheRoot)
{
    EXPECT_EQ (WebBrowserComponent::getResourceProviderRoot(), "juce://juce.backend/");

    // A missing path becomes "/", and the query and fragment are cut off. Nothing else is tidied:
    // a double slash and ".." come through as written, so the provider receives them in that form.
    const struct { const char* url; const char* path; } cases[] = {
        { "juce://juce.backend/", "/" },
        { "juce://juce.backend", "/" },
        { "juce://juce.backend/assets/a.js", "/assets/a.js" },
        { "juce://juce.backend/assets/a.js?v=2#top", "/assets/a.js" },
        { "juce://juce.backend//index.html", "//index.html" },
        { "juce://juce.backend/../etc/passwd", "/../etc/passwd" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (WebBrowserComponent::resourcePathForUrl (c.url), c.path) << c.url;
}

TEST (WebBrowserBridge, ControlParameterIndexFollowsThePage)
{
    RecordingBackend::Scope engines;
    WebControlParameterIndexReceiver receiver;
    WebBrowserComponent browser (Options {}.withOptionsFrom (receiver));
    auto* page = engines.latest();

    // -1 stands for no control and is the state before the page has sent anything.
    EXPECT_EQ (receiver.getControlParameterIndex(), -1);
    page->sendFromPage ("__juce__controlParameterIndexChanged", "6"); // the attribute's text
    EXPECT_EQ (receiver.getControlParameterIndex(), 6);
    page->sendFromPage ("__juce__controlParameterIndexChanged", 31);
    EXPECT_EQ (receiver.getControlParameterIndex(), 31);
    page->sendFromPage ("__juce__controlParameterIndexChanged", -1);
    EXPECT_EQ (receiver.getControlParameterIndex(), -1);
}

TEST (WebBrowserBridge, ControlParameterIndexOutOfIntRangeMeansNoControl)
{
    RecordingBackend::Scope engines;
    WebControlParameterIndexReceiver receiver;
    WebBrowserComponent browser (Options {}.withOptionsFrom (receiver));
    auto* page = engines.latest();
    // The receiver's listener is taken out and called directly because JSON text cannot carry some
    // of the values below, such as NaN and infinity. The references stay valid as long as the
    // browser does.
    const auto& listeners = browser.getOptions().getEventListeners();
    ASSERT_EQ (listeners.size(), 1u);
    const auto& listener = listeners.front().second;

    const auto inf = std::numeric_limits<double>::infinity();
    // The fraction is cut toward zero: 5.9 gives 5 and -0.5 gives 0. Whatever is then negative,
    // above 2147483647 or not a number gives -1, so 2147483647.0 is the last value kept and
    // 2147483648.0 already means no control. A void value counts as 0, which is a real index.
    const struct { juce::var value; int index; } cases[] = {
        { 7.2e10, -1 }, { -7.2e10, -1 }, { std::nan (""), -1 }, { inf, -1 }, { -inf, -1 },
        { (juce::int64) 72000000000LL, -1 }, { "72000000000", -1 }, { "1e400", -1 }, { "-3", -1 },
        { 2147483647.0, 2147483647 }, { 2147483648.0, -1 }, { -1.5, -1 }, { -0.5, 0 }, { 5.9, 5 },
        { "12", 12 }, { "12.7", 12 }, { true, 1 }, { juce::var(), 0 },
        // Exponents JUCE's own reading of a text would overflow an int on.
        { "1e99999999999", -1 }, { "6e-99999999999", 0 }, { "0.06e+000000000000000000002", 6 },
    };
    for (const auto& c : cases)
    {
        // No case expects 31, so a listener that ignored its value would leave 31 behind and fail.
        listener (juce::var (31)); // a known state before each case
        listener (c.value);
        EXPECT_EQ (receiver.getControlParameterIndex(), c.index) << juce::JSON::toString (c.value, true);
    }

    // The same through the page's JSON text, where big integers arrive as 64-bit ones; a number
    // beyond a double's range is no JSON the page writes, and its message is dropped.
    const struct { const char* text; int index; } texts[] = {
        { "72000000000", -1 }, { "7.2e10", -1 }, { "-9999999999", -1 }, { "1e999", 4 },
    };
    for (const auto& t : texts)
    {
        // Starting again from 4 keeps one text's result from passing for the next one's.
        page->sendFromPage ("__juce__controlParameterIndexChanged", 4);
        page->sendRawMessage (juce::String (R"({"eventId":"__juce__controlParameterIndexChanged","payload":)") + t.text + "}");
        EXPECT_EQ (receiver.getControlParameterIndex(), t.index) << t.text;
    }
}

// Joins a real processor's "drive_freq" parameter, a relay of the same name and a visible browser.
// The attachment is left to each test, because its construction already sends events and its
// destruction ends an open gesture.
class SliderBridge : public ::testing::Test
{
protected:
    SliderBridge()
    {
        parameter = processor.parameters.getParameter ("drive_freq");
        browser = std::make_unique<WebBrowserComponent> (Options {}.withOptionsFrom (relay));
        // Events emitted to a hidden browser are dropped, so it is shown before any test makes an
        // attachment.
        browser->setVisible (true);
        page = engines.latest();
    }

    // Searches from the newest event back and skips those that are not value changes of this
    // slider. If there is none it returns a void value, whose "value" reads as 0 and so fails a
    // comparison with an expected frequency.
    juce::var lastValueEvent() const
    {
        for (auto it = page->sentEvents.rbegin(); it != page->sentEvents.rend(); ++it)
            if (it->eventId == "__juce__sliderdrive_freq" && it->payload()["eventType"] == "valueChanged")
                return it->payload();
        return {};
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // browser goes before the relay whose listeners it holds, and the processor outlives both.
    RecordingBackend::Scope engines;
    NimbraVeskMiniProcessor processor;
    juce::RangedAudioParameter* parameter = nullptr;
    WebSliderRelay relay { "drive_freq" };
    std::unique_ptr<WebBrowserComponent> browser;
    // Not owned here. The engine belongs to the browser's lifetime, so this must not be used once
    // the browser has been reset.
    RecordingBackend* page = nullptr;
};

TEST_F (SliderBridge, AttachmentSendsPropertiesThenValueAtOnceAndOnRequest)
{
    WebSliderParameterAttachment attachment (*parameter, relay, nullptr);

    // Both events are there as soon as the constructor returns, with the range ahead of the value,
    // so the page knows the scale before it has to place the value on it.
    auto events = page->eventsNamed ("__juce__sliderdrive_freq");
    ASSERT_EQ (events.size(), 2u);
    const auto properties = events[0].payload();
    EXPECT_EQ (properties["eventType"].toString(), "propertiesChanged");
    EXPECT_DOUBLE_EQ ((double) properties["start"], 20.0);
    EXPECT_DOUBLE_EQ ((double) properties["end"], 20000.0);
    EXPECT_DOUBLE_EQ ((double) properties["interval"], 1.0);
    EXPECT_EQ (properties["name"].toString(), "Drive Freq");
    EXPECT_EQ (properties["label"].toString(), "Hz");
    EXPECT_EQ ((int) properties["parameterIndex"], 32);
    EXPECT_EQ (events[1].payload()["eventType"].toString(), "valueChanged");
    EXPECT_NEAR ((double) events[1].payload()["value"], 400.0, 1.0e-3); // the default, in Hz

    // With the list emptied first, the two events counted below can only be the answer to the
    // page's request.
    page->clearEvents();
    page->sendFromPage ("__juce__sliderdrive_freq", object ({ { "eventType", "requestInitialUpdate" } }));
    EXPECT_EQ (page->countOf ("__juce__sliderdrive_freq"), 2);
}

TEST_F (SliderBridge, OneDragIsOneGestureAndMovesTheParameterInItsOwnUnits)
{
    WebSliderParameterAttachment attachment (*parameter, relay, nullptr);
    // Made after the attachment, the counter sees only what the page's messages cause.
    GestureCounter gestures (*parameter);

    page->sendFromPage ("__juce__sliderdrive_freq", object ({ { "eventType", "sliderDragStarted" } }));
    // The page sends plain hertz and the attachment converts them to the parameter's range. Each
    // of the three values notifies once, but all fall inside the gesture opened by the drag start,
    // so begins stays at 1.
    for (double hz : { 500.0, 1000.0, 2500.0 })
        page->sendFromPage ("__juce__sliderdrive_freq", object ({ { "eventType", "valueChanged" }, { "value", hz } }));
    page->sendFromPage ("__juce__sliderdrive_freq", object ({ { "eventType", "sliderDragEnded" } }));

    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
    EXPECT_EQ (gestures.valueChanges, 3);
    EXPECT_NEAR (processor.parameters.getRawParameterValue ("drive_freq")->load(), 2500.0f, 1.0e-3f);

    // A repeated start or a stray end does not unbalance the host's gestures.
    page->sendFromPage ("__juce__sliderdrive_freq", object ({ { "eventType", "sliderDragEnded" } }));
    EXPECT_EQ (gestures.ends, 1);
}

TEST_F (SliderBridge, ValueWithoutDragIsAGestureOfItsOwnAndUnusableValuesAreIgnored)
{
    WebSliderParameterAttachment attachment (*parameter, relay, nullptr);
    GestureCounter gestures (*parameter);
    // This atomic holds the value in the parameter's own units, hertz here, and not the 0 to 1
    // value the host works with.
    auto* cell = processor.parameters.getRawParameterValue ("drive_freq");

    page->sendFromPage ("__juce__sliderdrive_freq", object ({ { "eventType", "valueChanged" }, { "value", 1000 } }));
    EXPECT_NEAR (cell->load(), 1000.0f, 1.0e-3f);
    // With no drag open, the attachment wraps the single value in a begin and an end of its own,
    // so the host still sees a complete gesture.
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);

    // In turn: no value, a value that is no number, an unknown event type, a payload that is text,
    // and a void payload. The 30 lies within the parameter's range, so only its event type can be
    // the reason for ignoring it.
    for (const auto& bad : { object ({ { "eventType", "valueChanged" } }),
                             object ({ { "eventType", "valueChanged" }, { "value", "loud" } }),
                             object ({ { "eventType", "somethingElse" }, { "value", 30 } }),
                             juce::var ("valueChanged"), juce::var() })
        page->sendFromPage ("__juce__sliderdrive_freq", bad);

    EXPECT_NEAR (cell->load(), 1000.0f, 1.0e-3f);
    // An ignored event must not open a gesture either, so the count stays at the 1 left by the
    // valid value.
    EXPECT_EQ (gestures.begins, 1);
}

TEST_F (SliderBridge, HostChangesReachThePage)
{
    WebSliderParameterAttachment attachment (*parameter, relay, nullptr);
    // Drops the events sent on attaching, so the value found below can only come from the host's
    // change.
    page->clearEvents();

    // setValueNotifyingHost takes a value from 0 to 1, hence the conversion from hertz. The result
    // is read straight afterwards with no message loop run, so the event has to be sent within
    // this call.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (8000.0f));
    EXPECT_NEAR ((double) lastValueEvent()["value"], 8000.0, 1.0e-2);
}

TEST_F (SliderBridge, ClosingDuringADragEndsTheGesture)
{
    // The counter stands outside the block on purpose: it must still be listening when the
    // attachment is destroyed, or the closing end would go uncounted.
    GestureCounter gestures (*parameter);
    {
        WebSliderParameterAttachment attachment (*parameter, relay, nullptr);
        page->sendFromPage ("__juce__sliderdrive_freq", object ({ { "eventType", "sliderDragStarted" } }));
        EXPECT_TRUE (attachment.isInGesture());
    }
    // The page never sent sliderDragEnded, so the one end comes from the attachment's destruction.
    // Without it the host would be left with a gesture that never closes.
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
}

TEST_F (SliderBridge, RelayFallsSilentOnceItsBrowserIsGone)
{
    // This turns the fixture's usual order round: the relay now outlives its browser, and page no
    // longer points at a live engine.
    browser.reset();
    relay.setValue (3.0f); // must not touch the destroyed browser
    // The relay still stores the new value although nobody is left to send it to.
    EXPECT_FLOAT_EQ (relay.getValue(), 3.0f);
    EXPECT_EQ (engines.latest(), nullptr);
}
