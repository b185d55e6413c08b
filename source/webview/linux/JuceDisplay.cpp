// JUCE declares its X window system only when asked to include the X headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "webview/linux/JuceDisplay.h"

namespace nimbravesk::webview::linuxengine
{
_XDisplay* juceDisplay()
{
    const auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
}
} // namespace nimbravesk::webview::linuxengine
