/*
 * Carries messages between the page in the web view and the processor. buildOptions() registers a
 * listener for each page event and packs the data the page starts with; the handlers check or
 * clamp what the page sends before it reaches the processor or the window. In the other direction,
 * tick() runs on the editor's timer, clears stale levels, sends the meters and passes on MIDI
 * changes. The levels and flags shared with the processor are atomics, so tick() takes no lock for
 * them.
 */
#include "editor/ExternalLinks.h"
#include "editor/NimbraVeskMiniEditor.h"
#include "editor/PageResources.h"
#include "processor/ParameterTable.h"
#include "qv/KeyPassthrough.h"
#include "webview/PageNumbers.h"

#include <cmath>
#include <limits>

#if JUCE_WINDOWS
 #include <process.h>
#else
 #include <unistd.h>
#endif

namespace
{
// A number's value truncated toward zero; a magnitude of 2^31 or more (or NaN) gives the
// smallest int, as the processor's own conversion does.
int truncateToInt (double value)
{
    // The negated comparison also catches NaN, for which every ordering test is false.
    // 2147483647.9 passes and truncates to 2147483647; 2147483648.0 does not pass.
    if (! (std::abs (value) < 2147483648.0))
        return std::numeric_limits<int>::min();
    return (int) value;
}

// JUCE's "as int", without the undefined conversion of a huge double.
int asInt (const juce::var& value)
{
    // Only a double can lie outside the range of int in a way that makes the plain cast undefined,
    // so the other kinds keep JUCE's own conversion.
    if (value.isDouble())
        return truncateToInt ((double) value);
    return (int) value;
}

// The process id in the path gives each running host a WebView2 data folder of its own, while the
// editors within one process share theirs.
juce::File webViewDataFolder()
{
   #if JUCE_WINDOWS
    const auto pid = (int) _getpid();
   #else
    const auto pid = (int) ::getpid();
   #endif
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile (juce::String (NIMBRA_PRODUCT_IDENTIFIER) + ".webview2")
                            .getChildFile (juce::String (pid));
    folder.createDirectory();
    return folder;
}

juce::var newObject() { return juce::var (new juce::DynamicObject()); }

#ifdef JucePlugin_VersionString
constexpr const char* kPluginVersion = JucePlugin_VersionString;
#else
constexpr const char* kPluginVersion = "1.5.0";
#endif
} // namespace

// The constructor calls this after filling sliderRelays and before creating webView: the browser
// takes its options once, at construction, so a relay added later would have no listener there.
// The listeners capture this editor and must not outlive it.
NimbraVeskMiniEditor::Options NimbraVeskMiniEditor::buildOptions()
{
    using nimbravesk::webview::Options;

    auto options = Options {}
                       .withBackend (Options::Backend::webview2)
                       .withWinWebView2Options (Options::WinWebView2 {}.withUserDataFolder (webViewDataFolder()))
                       .withNativeIntegrationEnabled()
                       .withOptionsFrom (controlParameterIndexReceiver)
                       .withResourceProvider ([] (const juce::String& path) { return nimbravesk::resources::resourceProvider (path); },
                                              juce::String (NIMBRA_DEV_SERVER_ORIGIN));

    options = options.withEventListener ("qvBugReport", [this] (const juce::var& p) { handleReportRequest (p); })
                  .withEventListener ("qvDiagLog", [this] (const juce::var& p) { handleDiagLog (p); })
                  .withEventListener ("logDpr", [] (const juce::var&) {})
                  .withEventListener ("setAutoGainEnabled", [this] (const juce::var& p) { processorRef.autoGainEnabled.store ((bool) p, std::memory_order_relaxed); })
                  .withEventListener ("setDesignSize", [this] (const juce::var& p) { handleSetDesignSize (p); })
                  .withEventListener ("resizeWindowTo", [this] (const juce::var& p) { handleResizeWindowTo (p); })
                  .withEventListener ("openExternalUrl",
                                      [] (const juce::var& p)
                                      {
                                          // The address comes from the page, so it is opened only
                                          // when it passes the prefix check; any other is dropped
                                          // without an answer.
                                          const auto url = p.getProperty ("url", juce::String()).toString();
                                          if (nimbravesk::links::isAcceptedExternalUrl (url))
                                              nimbravesk::links::openInDefaultBrowser (url);
                                      })
                  .withEventListener ("midiLearnArm", [this] (const juce::var& p) { handleMidiLearnArm (p); })
                  .withEventListener ("midiLearnCancel", [this] (const juce::var&) { handleMidiLearnCancel(); })
                  .withEventListener ("midiUnlearn", [this] (const juce::var& p) { handleMidiUnlearn (p); })
                  .withEventListener ("releaseKeyboardToHost", [this] (const juce::var&) { qv::releaseKeyboardFocusToHost (*this); })
                  .withEventListener ("webViewWantsKeys",
                                      [this] (const juce::var& p) { qv::setPageWantsKeys (*this, (bool) p.getProperty ("on", false)); })
                  .withEventListener ("proToolsArmClick", [this] (const juce::var& p) { handleArmClick (p); })
                  // Each of these carries the whole state: a page slow to take them needs only the newest.
                  .withLatestOnlyEvent ("meters")
                  .withLatestOnlyEvent ("midiMappings")
                  .withLatestOnlyEvent ("midiLearnState");

    // This can be null when there is no display; the page is then told a scale of 1.0.
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();

    // Gives the page the processor's index for each parameter ID, since the page itself knows
    // parameters by ID. An ID the processor lacks is left out and not given a false index.
    auto paramIndices = newObject();
    for (const auto* id : nimbravesk::params::kOrderedIds)
        if (auto* parameter = processorRef.parameters.getParameter (id))
            paramIndices.getDynamicObject()->setProperty (id, parameter->getParameterIndex());

    options = options.withInitialisationData ("systemDpr", display != nullptr ? display->scale : 1.0)
                  .withInitialisationData ("pluginVersion", kPluginVersion)
                  .withInitialisationData ("autoGainEnabled", processorRef.autoGainEnabled.load (std::memory_order_relaxed))
                  .withInitialisationData ("midiMappings", midiMappingsObject())
                  .withInitialisationData ("paramIndices", paramIndices);

    for (auto& relay : sliderRelays)
        options = options.withOptionsFrom (*relay);

    return options;
}

juce::var NimbraVeskMiniEditor::midiMappingsObject() const
{
    // Ascending controller order: a parameter on several controllers ends up with the highest.
    auto mappings = newObject();
    for (const auto& [cc, id] : processorRef.getMidiMappingSnapshot())
        mappings.getDynamicObject()->setProperty (id, cc);
    return mappings;
}

// Each atomic is read by itself, so one message may mix levels from two neighbouring audio blocks.
juce::var NimbraVeskMiniEditor::metersObject() const
{
    auto& p = processorRef;
    auto meters = newObject();
    auto* o = meters.getDynamicObject();
    auto value = [] (const std::atomic<float>& v) { return (double) v.load (std::memory_order_relaxed); };

    o->setProperty ("inRms", value (p.inRms));
    o->setProperty ("outRms", value (p.outRms));
    o->setProperty ("inL", value (p.inL));
    o->setProperty ("inR", value (p.inR));
    o->setProperty ("outL", value (p.outL));
    o->setProperty ("outR", value (p.outR));
    o->setProperty ("bass", value (p.bass));
    o->setProperty ("mid", value (p.mid));
    o->setProperty ("high", value (p.high));

    juce::Array<juce::var> spectrum;
    spectrum.ensureStorageAllocated ((int) p.spectrumBands.size());
    for (const auto& band : p.spectrumBands)
        spectrum.add (value (band));
    o->setProperty ("spectrum", spectrum);
    return meters;
}

void NimbraVeskMiniEditor::handleDiagLog (const juce::var& payload)
{
    // Only the first 300 characters are logged, which bounds what one page message can add to the
    // log.
    const auto text = payload.getProperty ("text", juce::String()).toString();
    processorRef.diagnostics.log ("page: " + text.substring (0, 300));
}

void NimbraVeskMiniEditor::handleSetDesignSize (const juce::var& payload)
{
    // A missing field keeps the current size. The fraction is cut before the limits apply, so
    // 640.9 gives 640. A number too large for int turns into the smallest int first and therefore
    // ends at 300, not at 1400.
    const int w = juce::jlimit (300, 1400, truncateToInt (nimbravesk::webview::pageNumber (payload.getProperty ("w", designWidth))));
    const int h = juce::jlimit (300, 1400, truncateToInt (nimbravesk::webview::pageNumber (payload.getProperty ("h", designHeight))));

    // Sending the same design size again must not disturb a window the user has scaled, because
    // setSize() below would put it back to the design size.
    if (w == designWidth && h == designHeight)
        return;

    // These change before setSize(), which calls resized(): that fits the page with the two
    // members, and with the old ones it would get the old ratio. The constrainer is configured
    // first as well, so its ratio and limits match the new size; 400 x 600 allows 300 x 450 to 800
    // x 1200.
    designWidth = w;
    designHeight = h;
    aspectConstrainer->configure (w, h);
    setSize (w, h);
}

void NimbraVeskMiniEditor::handleResizeWindowTo (const juce::var& payload)
{
    if (aspectConstrainer == nullptr)
        return;

    const int w = asInt (payload.getProperty ("w", getWidth()));
    const int h = asInt (payload.getProperty ("h", getHeight()));
    // This also drops doubles beyond the int range, which asInt() has turned into the smallest
    // int.
    if (w <= 0 || h <= 0)
        return;

    // Marking only the bottom and right edges as dragged keeps the top left corner in place. The
    // constrainer applies the ratio, limits and snapping: with a design width of 400, a width of
    // 510 at the design ratio becomes 500, the 1.25 step.
    aspectConstrainer->setBoundsForComponent (this, { getX(), getY(), w, h }, false, false, true, true);
}

void NimbraVeskMiniEditor::handleMidiLearnArm (const juce::var& payload)
{
    // A text that names no parameter changes nothing and sends nothing.
    const auto id = payload.toString();
    if (nimbravesk::params::indexFromId (id) < 0)
        return;

    processorRef.armMidiLearn (id);
    // The target is read back from the processor, so the page shows what is really armed and not
    // merely what it asked for.
    emitMidiLearnState();
}

void NimbraVeskMiniEditor::handleMidiLearnCancel()
{
    processorRef.cancelMidiLearn();
    emitMidiLearnState();
}

void NimbraVeskMiniEditor::handleMidiUnlearn (const juce::var& payload)
{
    const auto id = payload.toString();
    if (nimbravesk::params::indexFromId (id) < 0)
        return;

    processorRef.unlearnMidi (id);
    // The whole mapping set goes back, so the page needs no rule of its own for what was removed.
    emitMidiMappings();
}

// Replays a click made in the page as a native left-button press and release on the editor's
// window. While it runs, getControlParameterIndex() answers with the index the page sent. Wrappers
// other than AAX and Standalone ignore the event.
void NimbraVeskMiniEditor::handleArmClick (const juce::var& payload)
{
    const auto wrapper = processorRef.wrapperType;
    if (wrapper != juce::AudioProcessor::wrapperType_AAX && wrapper != juce::AudioProcessor::wrapperType_Standalone)
        return;

    auto* peer = getPeer();
    if (peer == nullptr || webView == nullptr)
        return;

    const auto area = webView->getBounds().toFloat();
    // Keeps the point inside the web view. With a start of 0 and a size of 400, a missing number
    // gives the centre, 200; -5 gives 0; and 1e300 gives 399, the last pixel.
    auto coordinate = [&payload] (const char* key, float start, float size)
    {
        // Clamped as a double: the page's number may lie beyond a float's range.
        const double value = nimbravesk::webview::pageNumber (payload.getProperty (key, start + 0.5f * size));
        // Negated so that NaN takes this branch too.
        if (! (value >= start))
            return start;
        return (float) juce::jmin (value, (double) (start + size - 1.0f));
    };
    const juce::Point<float> point (coordinate ("x", area.getX(), area.getWidth()),
                                    coordinate ("y", area.getY(), area.getHeight()));
    // The point is in the editor's coordinates, but the peer expects those of its own top-level
    // component, in which the editor may be offset.
    const auto inPeer = peer->getComponent().getLocalPoint (this, point);

    // The real mouse buttons are removed, so that the press carries the left button alone and the
    // release carries none.
    const auto keys = juce::ModifierKeys::getCurrentModifiersRealtime().withoutMouseButtons();
    const auto time = juce::Time::currentTimeMillis();
    const int index = asInt (payload.getProperty ("index", -1));

    // The old value is kept and put back at the end, so a click replayed inside another leaves the
    // outer one's index intact. An index of -1 forces nothing: the receiver's answer is used.
    const int previous = forcedControlParameterIndex;
    forcedControlParameterIndex = index;

    // Handling the press can run host code that closes the editor. The pointer then becomes null,
    // and no member may be touched after that.
    juce::Component::SafePointer<NimbraVeskMiniEditor> alive (this);
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inPeer,
                            keys.withFlags (juce::ModifierKeys::leftButtonModifier),
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    // The release goes out only if the editor still sits on the same peer; after a move to another
    // window, the old pointer may dangle.
    if (alive != nullptr && getPeer() == peer)
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inPeer, keys,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);

    if (alive != nullptr)
        forcedControlParameterIndex = previous;
}

void NimbraVeskMiniEditor::emitMidiMappings()
{
    if (webView != nullptr)
        webView->emitEventIfBrowserIsVisible ("midiMappings", midiMappingsObject());
}

void NimbraVeskMiniEditor::emitMidiLearnState()
{
    if (webView == nullptr)
        return;

    // The target is an index into kOrderedIds; a value outside the table, such as -1, is sent as a
    // void value, meaning that no parameter is armed.
    const int target = processorRef.midiLearnTarget.load (std::memory_order_relaxed);
    const juce::var state = target >= 0 && target < nimbravesk::params::kNumParameters
                                ? juce::var (nimbravesk::params::kOrderedIds[target])
                                : juce::var();
    webView->emitEventIfBrowserIsVisible ("midiLearnState", state);
}

void NimbraVeskMiniEditor::timerCallback() { tick (juce::Time::getMillisecondCounter()); }

// The time is passed in, so the stale-level rule depends on the argument and not on the clock.
void NimbraVeskMiniEditor::tick (juce::uint32 now)
{
    if (webView == nullptr)
        return;

    auto& p = processorRef;
    const int count = p.processedBlockCount.load();

    // A test for difference, not for growth, still works when the counter wraps. So does the
    // unsigned subtraction below: a change at 4294967196 seen at 100 is 200 ms old, and the levels
    // stay.
    if (count != lastSeenBlockCount)
    {
        lastSeenBlockCount = count;
        lastBlockCountChangeMs = now;
    }
    else if ((juce::uint32) (now - lastBlockCountChangeMs) >= 301)
    {
        // No block for over 300 ms: the audio thread is not writing these now.
        for (auto* level : { &p.inRms, &p.outRms, &p.inL, &p.inR, &p.outL, &p.outR, &p.bass, &p.mid, &p.high })
            level->store (0.0f, std::memory_order_relaxed);
        for (auto& band : p.spectrumBands)
            band.store (0.0f, std::memory_order_relaxed);
    }

    // The page stops drawing, and the spectrum stops, whenever the window cannot be seen.
    const bool pageVisible = webView->updatePageVisibility();
    auto* peer = getPeer();
    if (isShowing() && peer != nullptr)
    {
        const bool visible = peer->getComponent().isVisible() && ! peer->isMinimised() && pageVisible;
        p.spectrumEnabled.store (visible, std::memory_order_relaxed);
        if (visible)
            webView->emitEventIfBrowserIsVisible ("meters", metersObject());
    }
    else
    {
        p.spectrumEnabled.store (false, std::memory_order_relaxed);
    }

    // The flag is cleared before the state is read: a change that sets it during the two calls
    // below is sent on the next tick and not lost.
    if (p.midiLearnEventPending.exchange (false))
    {
        emitMidiMappings();
        emitMidiLearnState();
    }
}
