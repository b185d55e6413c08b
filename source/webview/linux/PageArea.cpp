#include "webview/linux/PageArea.h"

#include "webview/linux/MessageTypeface.h"

namespace nimbravesk::webview::linuxengine
{
PageArea::PageArea()
{
    setOpaque (true);
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
    addAndMakeVisible (socket);
}

void PageArea::showMessage (const juce::String& text)
{
    message = text;
    if (socket.getParentComponent() == this)
        removeChildComponent (&socket);
    repaint();
}

void PageArea::showSocket()
{
    message = {};
    if (socket.getParentComponent() != this)
        addAndMakeVisible (socket);
    resized();
    repaint();
}

void PageArea::mouseUp (const juce::MouseEvent& event)
{
    if (isShowingMessage() && event.mouseWasClicked() && onMessageClicked)
        onMessageClicked();
}

void PageArea::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff181617));
    if (message.isEmpty())
        return;

    // Our own typeface, made when first needed: a font of the system would make JUCE open every
    // font file installed, holding the host's message thread for as long as that takes.
    if (messageTypeface == nullptr)
        messageTypeface = makeMessageTypeface();
    g.setColour (juce::Colour (0xffd8d4d0));
    g.setFont (juce::Font (messageTypeface).withHeight (15.0f));
    g.drawFittedText (message, getLocalBounds().reduced (24), juce::Justification::centred, 4);
}

void PageArea::resized() { socket.setBounds (getLocalBounds()); }
} // namespace nimbravesk::webview::linuxengine
