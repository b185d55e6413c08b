#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>

// Xlib's headers define macros (KeyPress, Window...) that clash with JUCE's names, so only
// the .cpp files include them, after JUCE.
struct _XDisplay;
union _XEvent;

namespace nimbravesk::webview::xlib
{
struct Functions;
class ErrorShield;
} // namespace nimbravesk::webview::xlib

namespace nimbravesk::webview::linuxengine
{
// Where the web-view process's window appears in the editor (the XEmbed "socket").
//
// The page's window belongs to another process and may vanish at any moment, so JUCE never
// sees it: JUCE's XEmbedComponent embeds a window of ours (the socket window, on an X
// connection of our own), and the page's plug window lives inside that one. JUCE takes care of
// the socket window's place, size and mapping; this class keeps the plug the socket's size, maps
// it as it asks, passes window activation on, gives the plug the keyboard when it asks (a click in
// the page) and takes it back on request (to the window that holds the editor, which also gets the
// keys the page passes back), and does every X call that names the plug under an error trap, so a
// plug that is gone costs nothing. Without a plug the socket window shows plain
// black. While it lives, X errors on its own connection and on JUCE's are absorbed (see
// xlib::ErrorShield); when it goes, it gives the keyboard back and takes its window out of the
// editor's before the host's window can go. Message thread only.
class PlugSocket : public juce::Component, private juce::Timer
{
public:
    PlugSocket();
    ~PlugSocket() override;

    // False when there is no X display (then nothing can be embedded).
    bool isValid() const { return socketWindow != 0; }

    // The window the web-view process makes its plug in.
    unsigned long getSocketWindowId() const { return socketWindow; }

    // Takes the plug window in: size, XEmbed hand-shake, mapping and focus.
    void attachPlug (unsigned long plugWindow);
    // The web-view process has ended: its window is gone or going.
    void forgetPlug() { plugWindow = 0; }
    bool hasPlug() const { return plugWindow != 0; }

    // Asks the X server whether the socket window still exists. A host that destroys its own
    // window destroys ours inside it without telling JUCE; then nothing can be embedded any more.
    // True without a display. May call onWindowDestroyed before it returns.
    bool windowExists();
    // Called once when the socket window is found destroyed by someone else.
    std::function<void()> onWindowDestroyed;

    // Gives the keyboard back to the window that holds the editor, if the page holds it.
    void releaseKeyboardFocus();
    // Gives the page the keyboard, as a click in it does, if the window that holds the editor
    // has it (the keyboard is never taken from another window).
    void takeKeyboardFocus();

    // False while the socket window cannot be seen because it or a window around it is not
    // mapped: minimised, hidden by the host, or not in a window yet. Asks the X server at most
    // ten times a second and answers from the last reply in between. True without a display.
    bool isViewable();

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
    void resized() override;

private:
    using XWindow = unsigned long;
    using XAtom = unsigned long;

    void embedPlug (XWindow plug);
    void readXEvents();
    void handleXEvent (const _XEvent& event);
    void handleXEmbedMessage (long opcode);
    void passKeyOn (const _XEvent& keyEvent);
    void sendXEmbed (XWindow target, long opcode, long detail = 0, long data1 = 0, long data2 = 0);
    void resizePlug();
    void updatePlugMapping();
    void focusPlug();
    void moveFocusWhenButtonsAreUp();
    void giveFocusToHost();
    // The top-level window that holds the editor (ours in an app, the host's in a plug-in),
    // or 0 when the socket is not in a window yet.
    XWindow findHolderWindow();
    bool holderHasFocus();
    bool hasProperty (XWindow window, XAtom property);
    void socketWindowDestroyed();
    void timerCallback() override;

    const xlib::Functions* x = nullptr;
    _XDisplay* display = nullptr;
    XWindow socketWindow = 0;
    XWindow plugWindow = 0;
    XAtom xembedAtom = 0;
    XAtom xembedInfoAtom = 0;
    int socketWidth = 1;
    int socketHeight = 1;
    bool embedderActive = false;
    bool viewable = true;
    juce::uint32 viewableCheckedAtMs = 0;
    bool viewableChecked = false;
    bool plugFocused = false;
    bool focusWhenButtonsAreUp = false;
    bool socketDestroyed = false;
    // Lets a callback of the event loop collected before this socket went find it gone.
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
    std::unique_ptr<xlib::ErrorShield> ownErrorShield;
    std::unique_ptr<xlib::ErrorShield> juceErrorShield;
    std::unique_ptr<juce::XEmbedComponent> frame;
    std::unique_ptr<juce::ComponentMovementWatcher> frameFollower;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlugSocket)
};
} // namespace nimbravesk::webview::linuxengine
