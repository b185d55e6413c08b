/*
 * Answers the page's request for a problem report. handleReportRequest() logs the keyboard state,
 * builds the report and writes it to the clipboard; confirmReportCopied() then reads the clipboard
 * back on a timer, writing again after each mismatch until the text matches or the retries run
 * out, and logs the outcome.
 */
#include "editor/NimbraVeskMiniEditor.h"
#include "editor/ReportClipboard.h"
#include "qv/KeyPassthrough.h"

#include <cxxabi.h>
#include <cstdlib>
#include <typeinfo>

namespace
{
// The C++ class name of a component, "nil" for none, empty when the runtime gives none.
juce::String className (const juce::Component* component)
{
    // Must come first: typeid of a dereferenced null pointer throws.
    if (component == nullptr)
        return "nil";

    int status = 0;
    char* demangled = abi::__cxa_demangle (typeid (*component).name(), nullptr, nullptr, &status);
    const juce::String name = status == 0 && demangled != nullptr ? juce::String (demangled) : juce::String();
    // __cxa_demangle allocates the name with malloc, so it is freed here, after the copy; free
    // accepts the null of a failed call.
    std::free (demangled);
    return name;
}

// The window that has the keyboard, if it is one of ours.
juce::Component* focusedWindow()
{
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        if (auto* peer = juce::ComponentPeer::getPeer (i); peer != nullptr && peer->isFocused())
            return &peer->getComponent();
    return nullptr;
}

// The process's first window, standing in for the application's main window.
juce::Component* mainWindow()
{
    auto& desktop = juce::Desktop::getInstance();
    return desktop.getNumComponents() > 0 ? desktop.getComponent (0) : nullptr;
}
} // namespace

juce::String NimbraVeskMiniEditor::keyboardLine()
{
    // Without a window there is nothing to describe; the caller logs no line when this is empty.
    if (getPeer() == nullptr)
        return {};

    auto* window = qv::keyPassthrough::findNativeView (*this);
    auto* found = qv::keyPassthrough::findWebView (window);

    juce::String line;
    line << "process " << juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFileName();
    line << ", passthrough " << (qv::keyPassthrough::isPassthroughHost() ? "on" : "off");
    line << ", to host " << juce::String ((juce::int64) qv::keyPassthrough::keysToHost.load());
    line << ", to page " << juce::String ((juce::int64) qv::keyPassthrough::keysToPage.load());

    // Stays false when no entry with a live owner matches the web view found in this window, so
    // another editor's page is not reported for this one.
    bool pageWantsKeys = false;
    for (const auto& page : qv::keyPassthrough::pages)
        if (page.owner != nullptr && found != nullptr && page.webView == found)
        {
            pageWantsKeys = page.wantsKeys;
            break;
        }
    line << ", page wants keys " << (pageWantsKeys ? "yes" : "no");

    line << ", window " << className (window);
    line << ", key window " << className (focusedWindow());
    line << ", main window " << className (mainWindow());
    line << ", responders";

    // The focus chain: the component holding the keyboard, then each parent up to the window.
    if (window != nullptr)
    {
        auto* responder = juce::Component::getCurrentlyFocusedComponent();
        // The focus may lie in another window of the process; its parents would never reach this
        // one, so the chain is left empty.
        if (responder != nullptr && responder != window && ! window->isParentOf (responder))
            responder = nullptr;

        // Ends after the window itself, or after 12 names in a deep hierarchy.
        for (int n = 0; responder != nullptr && n < 12; ++n)
        {
            line << " > " << className (responder);
            responder = responder == window ? nullptr : responder->getParentComponent();
        }
    }
    return line;
}

void NimbraVeskMiniEditor::handleReportRequest (const juce::var& payload)
{
    const auto line = keyboardLine();
    // Logged before buildReport() runs, so the log already holds this line by then.
    if (line.isNotEmpty())
        processorRef.diagnostics.log ("keyboard: " + line);

    qv::Diagnostics::ReportInput input;
    input.note = {};
    input.pageInfo = payload.getProperty ("page", juce::var());
    input.extraLines = {};
    input.editor = this;
    const auto report = processorRef.diagnostics.buildReport (processorRef, input);

    nimbravesk::editor::reportClipboard().write (report);
    // Five retries mean up to six reads, 100 ms or more apart, so a failure is logged after at
    // least 600 ms.
    confirmReportCopied (report, 5);
}

void NimbraVeskMiniEditor::confirmReportCopied (const juce::String& report, int retries)
{
    // The timer cannot be cancelled by the editor, which may be gone when it fires, so the
    // callback holds a pointer that turns null.
    juce::Component::SafePointer<NimbraVeskMiniEditor> editor (this);

    juce::Timer::callAfterDelay (100, [editor, report, retries]
    {
        if (editor == nullptr)
            return; // closed meanwhile: the chain ends silently

        auto& clipboard = nimbravesk::editor::reportClipboard();
        const auto readBack = clipboard.read();

        juce::String outcome;
        if (readBack == report)
        {
            outcome = "problem report copied (";
        }
        else if (retries > 0)
        {
            clipboard.write (report);
            editor->confirmReportCopied (report, retries - 1);
            return;
        }
        else
        {
            outcome = "problem report NOT copied (";
        }

        // Only the lengths are logged; differing numbers show a cut or replaced text.
        editor->processorRef.diagnostics.log (outcome + juce::String (report.length()) + " characters; read back "
                                              + juce::String (readBack.length()) + ")");
    });
}
