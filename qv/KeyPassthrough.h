#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>

// Keyboard hand-off between the page and the host: the page says when a text entry of it wants
// keys, and asks to give the keyboard back when it does not. The state is process-wide, shared
// by every editor of every instance. Message thread only (the counters are atomic).
namespace qv
{
namespace keyPassthrough
{
// One open editor's keyboard wish.
struct Page
{
    juce::Component* owner = nullptr;   // the editor; null = free entry
    juce::Component* webView = nullptr; // the editor's web view when the wish was recorded, or null
    bool wantsKeys = false;
};

constexpr int kMaxPages = 64;

extern std::array<Page, kMaxPages> pages;

// Key events passed to the host and given to the page by the passthrough.
extern std::atomic<uint32_t> keysToHost;
extern std::atomic<uint32_t> keysToPage;

// Hosts whose key routing needs the passthrough (they run on macOS only, so on this platform the
// passthrough is never installed; the list still decides what the problem report says).
bool isPassthroughHost (juce::PluginHostType::HostType type);
bool isPassthroughHost();

// The editor's window: the first component up from the editor that has its own native window.
juce::Component* findNativeView (juce::Component& editor);

// The first web view in the component tree from `view` down, depth-first; null when none.
juce::Component* findWebView (juce::Component* view);
} // namespace keyPassthrough

// Records whether the editor's page wants keys (entry of the editor, else the first free one;
// dropped when all 64 are taken). The web view is looked up again on every call. A page that
// wants keys is given the keyboard (while the editor's window has it).
void setPageWantsKeys (juce::Component& editor, bool wants);

// Gives the keyboard back to the host: the page's web view drops it, and so does any component of
// the plug-in window that holds it. Nothing happens while the editor has no window.
void releaseKeyboardFocusToHost (juce::Component& editor, bool unused = false);

// Frees every entry that names the editor (its destructor calls this).
void forgetPage (juce::Component& editor);
} // namespace qv
