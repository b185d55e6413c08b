#pragma once

#include "webview/linux/PlugSocket.h"

#include <functional>

namespace nimbravesk::webview::linuxengine
{
// The engine's part of the editor: the socket the page's window is embedded in, or, once the
// page cannot be shown any more, a plain message in its place. Message thread only.
class PageArea : public juce::Component
{
public:
    PageArea();

    PlugSocket& getSocket() { return socket; }
    const PlugSocket& getSocket() const { return socket; }

    // Takes the socket out (JUCE then takes its window out of the editor's) and shows `text`.
    // A click on the message calls onMessageClicked.
    void showMessage (const juce::String& text);
    // Puts the socket back in place of the message.
    void showSocket();
    bool isShowingMessage() const { return message.isNotEmpty(); }
    const juce::String& getMessage() const { return message; }

    std::function<void()> onMessageClicked;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseUp (const juce::MouseEvent& event) override;

private:
    PlugSocket socket;
    juce::String message;
    juce::Typeface::Ptr messageTypeface; // made when the message is first drawn

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PageArea)
};
} // namespace nimbravesk::webview::linuxengine
