#include "webview/linux/PageArea.h"

namespace nimbravesk::webview::linuxengine
{
namespace
{
juce::Font messageFont() { return juce::Font (15.0f); }
} // namespace

PageArea::PageArea()
{
    setOpaque (true);
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
    addAndMakeVisible (socket);

    // The first text drawn in a process loads its typeface (JUCE reads the font folders), which
    // holds the message thread for tens of milliseconds: paid here, while the editor opens, rather
    // than when the page has failed and its message must appear.
    messageFont().getStringWidthFloat ("The page");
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
    g.setFont (messageFont());
    g.drawFittedText (message, getLocalBounds().reduced (24), juce::Justification::centred, 4);
}

void PageArea::resized() { socket.setBounds (getLocalBounds()); }
} // namespace nimbravesk::webview::linuxengine
