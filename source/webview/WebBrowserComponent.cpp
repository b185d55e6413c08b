/*
 * Connects a page engine to the options it was made with. The constructor builds the
 * initialisation data, creates the engine with this object as its client and then announces itself
 * to the lifetime listeners. Messages from the page are parsed, checked and passed to the
 * listeners registered under their event id, while outgoing events are written as JSON for the
 * engine. A timer and the component callbacks all lead to updatePageVisibility(), which tells the
 * engine about changes only.
 */
#include "webview/WebBrowserComponent.h"

#include "webview/PageJson.h"

namespace nimbravesk::webview
{
namespace
{
const char* const kReservedKeys[] = { "__juce__platform",        "__juce__functions",
                                      "__juce__registeredGlobalEventIds", "__juce__sliders",
                                      "__juce__toggles",         "__juce__comboBoxes" };

juce::String platformName()
{
   #if JUCE_WINDOWS
    return "windows";
   #elif JUCE_MAC
    return "macos";
   #elif JUCE_IOS
    return "ios";
   #elif JUCE_ANDROID
    return "android";
   #else
    return "linux";
   #endif
}
} // namespace

WebBrowserComponent::WebBrowserComponent (const Options& optionsIn)
    : options (optionsIn), initialisationData (buildInitialisationData (optionsIn))
{
    WebViewBackend::Setup setup;
    setup.nativeIntegration = options.getNativeIntegrationsEnabled();
    setup.initialisationDataJson = juce::JSON::toString (initialisationData, true);
    setup.hasResourceProvider = static_cast<bool> (options.getResourceProvider());
    setup.allowedOrigin = options.getAllowedOrigin();
    setup.userDataFolder = options.getWinWebView2BackendOptions().getUserDataFolder();
    setup.preferredBackend = options.getBackend();
    setup.latestOnlyEvents = options.getLatestOnlyEvents();
    setup.resourceProvider = options.getResourceProvider();

    // The engine receives this object as its client, so options and initialisationData are already
    // filled by the initialiser list, in the order they are declared.
    backend = createBackend (setup, *this);

    if (auto* view = backend->getViewComponent())
        addAndMakeVisible (view);

    // Told only once the engine exists, because a listener keeps the pointer and may emit through
    // it, as WebSliderRelay does.
    for (auto* listener : options.getLifetimeListeners())
        listener->webViewConstructed (this);

    // Window managers and hosts unmap windows around us without telling any component.
    startTimerHz (10);
}

WebBrowserComponent::~WebBrowserComponent()
{
    // The timer callback and the listeners' emits both use the engine, so the timer stops and the
    // listeners let go of this browser before the engine is destroyed.
    stopTimer();
    for (auto* listener : options.getLifetimeListeners())
        listener->webViewDestructed (this);

    if (auto* view = backend->getViewComponent())
        removeChildComponent (view);

    backend.reset();
}

void WebBrowserComponent::goToURL (const juce::String& url)
{
    backend->goToURL (url);
}

void WebBrowserComponent::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object)
{
    // isVisible() is this component's own flag: events still go out while a parent is hidden or
    // the window is minimised. updatePageVisibility() asks the stricter isShowing().
    if (! isVisible())
        return;

    backend->emitToPage (eventId.toString(), juce::JSON::toString (object, true));
}

juce::String WebBrowserComponent::getResourceProviderRoot()
{
   #if JUCE_WINDOWS || JUCE_ANDROID
    return "https://juce.backend/";
   #else
    return "juce://juce.backend/";
   #endif
}

juce::String WebBrowserComponent::resourcePathForUrl (const juce::String& url)
{
    // Dropping the root's "/" leaves the path its own: the root followed by "js/a.js?v=2" gives
    // "/js/a.js?v=2" and, after the cut, "/js/a.js". An address that does not start with the root
    // is kept whole apart from its query and fragment.
    const auto root = getResourceProviderRoot().dropLastCharacters (1); // without its "/"
    auto path = url.startsWith (root) ? url.substring (root.length()) : url;

    const int query = path.indexOfAnyOf ("?#");
    if (query >= 0)
        path = path.substring (0, query);

    return path.isEmpty() ? juce::String ("/") : path;
}

void WebBrowserComponent::releaseKeyboardFocusToHost()
{
    backend->releaseKeyboardFocus();
}

void WebBrowserComponent::takeKeyboardFocusForPage()
{
    backend->takeKeyboardFocus();
}

void WebBrowserComponent::resized()
{
    if (auto* view = backend->getViewComponent())
        view->setBounds (getLocalBounds());

    backend->boundsChanged (getLocalBounds());
}

void WebBrowserComponent::visibilityChanged() { updatePageVisibility(); }

void WebBrowserComponent::parentHierarchyChanged() { updatePageVisibility(); }

bool WebBrowserComponent::updatePageVisibility()
{
    const bool showing = isShowing() && backend->isWindowViewable();
    if (showing != lastReportedShowing)
    {
        // Stored before the engine is told, so a nested call that finds the same state does not
        // report it twice. The flag starts as false, so the first report comes when the page is
        // first seen.
        lastReportedShowing = showing;
        backend->visibilityChanged (showing);
    }
    return showing;
}

void WebBrowserComponent::handleMessageFromPage (std::string_view utf8Json)
{
    // The page is not trusted to send well-formed messages: anything that is not strict JSON
    // within the parser's limits, or not an object with a text "eventId", is dropped (silently:
    // a page that floods us must not flood the log).
    PageJsonLimits limits;
    limits.maxDepth = kMaxPageMessageNesting;
    const auto message = parsePageJson (utf8Json, limits);
    if (!message.has_value())
        return;

    auto* object = message->getDynamicObject();
    if (object == nullptr || ! object->getProperty ("eventId").isString())
        return;

    const auto eventId = object->getProperty ("eventId").toString();
    if (eventId.isEmpty())
        return;

    const auto payload = object->getProperty ("payload");

    // A listener may take this browser down (closing its editor); stop then.
    juce::Component::SafePointer<WebBrowserComponent> alive (this);
    // A copy, because the options' own list goes away with this component if a listener deletes
    // it, and the loop and the running callback still need theirs.
    const auto listeners = options.getEventListeners();

    // Compared as text: an identifier made of every id a page sends would stay in JUCE's global
    // string pool.
    for (const auto& [id, listener] : listeners)
    {
        // Several listeners may share an id and are called in turn, so this is asked again before
        // each one.
        if (alive == nullptr)
            return;
        if (id.toString() == eventId && listener)
            listener (payload);
    }
}

std::optional<Resource> WebBrowserComponent::handleResourceRequest (const juce::String& path)
{
    if (const auto& provider = options.getResourceProvider())
        return provider (path);
    return std::nullopt;
}

void WebBrowserComponent::pageProcessEnded (const juce::String& description)
{
    if (onPageProcessEnded)
        onPageProcessEnded (description);
}

juce::var WebBrowserComponent::buildInitialisationData (const Options& opts)
{
    auto* object = new juce::DynamicObject();
    // The var holds a reference to the object from here on, which keeps the raw pointer valid
    // while the properties are filled in.
    const juce::var result (object);

    // Each reserved key starts as an empty array, so it is present even when no option supplies
    // it; a page without sliders still finds "__juce__sliders".
    for (const auto* key : kReservedKeys)
        object->setProperty (key, juce::Array<juce::var>());

    object->setProperty ("__juce__platform", juce::Array<juce::var> { platformName() });

    juce::Array<juce::var> eventIds;
    // Two listeners for one event id put that id in the list once.
    for (const auto& listener : opts.getEventListeners())
        eventIds.addIfNotAlreadyThere (listener.first.toString());
    object->setProperty ("__juce__registeredGlobalEventIds", eventIds);

    for (const auto& [name, values] : opts.getInitialisationData())
    {
        if (name == "__juce__platform" || name == "__juce__registeredGlobalEventIds")
            continue; // ours to fill

        object->setProperty (name, values);
    }

    return result;
}
} // namespace nimbravesk::webview
