#pragma once

#include "webview/WebControlParameterIndexReceiver.h"
#include "webview/WebSliderParameterAttachment.h"
#include "webview/WebSliderRelay.h"
#include "processor/NimbraVeskMiniProcessor.h"
#include "qv/SafeWebBrowser.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

// The plug-in's editor window: a web view showing the page, the 34 slider relays that bind the
// parameters to it, the page protocol (EditorPageProtocol.cpp), the problem-report hand-off
// (EditorReportHandOff.cpp) and the window's aspect constraint. It draws nothing but the page's
// background around the page (when a host's size is off the page's ratio) and never takes the
// keyboard. Message thread only.
class NimbraVeskMiniEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    using Options = nimbravesk::webview::Options;

    // The widest a saved width opens: wider than the page on an 8K screen (about 3400 pixels).
    static constexpr int kWidestOpening = 4096;

    explicit NimbraVeskMiniEditor (NimbraVeskMiniProcessor& owner);
    ~NimbraVeskMiniEditor() override;

    void resized() override;
    void parentSizeChanged() override;
    void paint (juce::Graphics&) override;
    int getControlParameterIndex (juce::Component&) override;

    // The part of the editor that its parent shows (all of it when it has no parent).
    juce::Rectangle<int> visibleArea() const;

    // Keeps the page's aspect ratio between 0.75 and 2 times its design size, and snaps the width
    // to 0.75, 1, 1.25, 1.5 or 2 design widths when within 14 pixels of one. A wrapper that asks
    // for the whole area it shows (the host's size) gets it unchanged: the editor then centres the
    // page in all of it rather than leaving part of the host's area uncovered.
    class AspectConstrainer : public juce::ComponentBoundsConstrainer
    {
    public:
        explicit AspectConstrainer (const juce::Component* constrainedEditor = nullptr)
            : editor (constrainedEditor)
        {
        }

        void configure (int w, int h);

        void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                          const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                          bool isStretchingBottom, bool isStretchingRight) override;

        int designW = 336;
        int designH = 431;

    private:
        bool coversTheWholeParent (juce::Rectangle<int> bounds) const;

        const juce::Component* editor = nullptr;
    };

    // The web view's options: engine, data folder, page events, initialisation data, relays.
    Options buildOptions();

    void emitMidiMappings();
    void emitMidiLearnState();

    // Checks 100 ms from now that the clipboard holds `report`, rewriting it up to `retries` times.
    void confirmReportCopied (const juce::String& report, int retries);

    // One tick of the 60 Hz timer at millisecond counter `now` (timerCallback passes the real one).
    void tick (juce::uint32 now);

    // Owns its elements and destroys them from last to first.
    template <typename T>
    struct OwnedList : std::vector<std::unique_ptr<T>>
    {
        OwnedList() = default;
        OwnedList (const OwnedList&) = delete;
        ~OwnedList()
        {
            while (! this->empty())
                this->pop_back();
        }
    };

    //==============================================================================
    // Members in declaration order; destruction runs in reverse, so the attachments go first and
    // the relays, which the web view's listeners use, go last.
    NimbraVeskMiniProcessor& processorRef;
    int designWidth = 336;
    int designHeight = 431;
    int lastSeenBlockCount = 0;
    juce::uint32 lastBlockCountChangeMs = 0;
    OwnedList<nimbravesk::webview::WebSliderRelay> sliderRelays;
    nimbravesk::webview::WebControlParameterIndexReceiver controlParameterIndexReceiver;
    int forcedControlParameterIndex = -1;
    std::unique_ptr<qv::SafeWebBrowser> webView;
    std::unique_ptr<AspectConstrainer> aspectConstrainer;
    std::unique_ptr<juce::ResizableCornerComponent> cornerResizer;
    OwnedList<nimbravesk::webview::WebSliderParameterAttachment> sliderAttachments;

private:
    void timerCallback() override;

    // Page events (EditorPageProtocol.cpp, EditorReportHandOff.cpp).
    void handleReportRequest (const juce::var& payload);
    void handleDiagLog (const juce::var& payload);
    void handleSetDesignSize (const juce::var& payload);
    void handleResizeWindowTo (const juce::var& payload);
    void handleMidiLearnArm (const juce::var& payload);
    void handleMidiLearnCancel();
    void handleMidiUnlearn (const juce::var& payload);
    void handleArmClick (const juce::var& payload);
    juce::var midiMappingsObject() const;
    juce::var metersObject() const;
    juce::String keyboardLine();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NimbraVeskMiniEditor)
};
