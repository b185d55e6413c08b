#include "webview/linux/PageArea.h"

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

    g.setColour (juce::Colour (0xffd8d4d0));
    g.setFont (juce::Font (15.0f));
    g.drawFittedText (message, getLocalBounds().reduced (24), juce::Justification::centred, 4);
}

void PageArea::resized() { socket.setBounds (getLocalBounds()); }
} // namespace nimbravesk::webview::linuxengine
