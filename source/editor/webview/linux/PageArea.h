#pragma once

#include "editor/webview/linux/PlugSocket.h"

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
    void showMessage (const juce::String& text);
    bool isShowingMessage() const { return message.isNotEmpty(); }
    const juce::String& getMessage() const { return message; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    PlugSocket socket;
    juce::String message;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PageArea)
};
} // namespace nimbravesk::webview::linuxengine
