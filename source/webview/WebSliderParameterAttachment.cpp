/*
 * Joins two directions. A parameter change arrives through the attachment's callback and goes to
 * the page by relay.setValue(); page events arrive as relay callbacks and become host gestures and
 * values. gestureActive keeps each beginGesture() paired with one endGesture().
 */
#include "webview/WebSliderParameterAttachment.h"

namespace nimbravesk::webview
{
WebSliderParameterAttachment::WebSliderParameterAttachment (juce::RangedAudioParameter& parameterIn,
                                                            WebSliderRelay& relayIn,
                                                            juce::UndoManager* undoManager)
    : parameter (parameterIn),
      relay (relayIn),
      attachment (parameterIn, [this] (float newValue) { setValue (newValue); }, undoManager)
{
    relay.addListener (this);
    sendInitialUpdate();
}

WebSliderParameterAttachment::~WebSliderParameterAttachment()
{
    // Removed first, so no page event can reach this object while it is being taken down.
    relay.removeListener (this);

    // A window closed in the middle of a drag must not leave the host's gesture open.
    if (gestureActive)
        attachment.endGesture();
}

void WebSliderParameterAttachment::sendInitialUpdate()
{
    const auto& range = parameter.getNormalisableRange();

    auto* properties = new juce::DynamicObject();
    properties->setProperty ("eventType", "propertiesChanged");
    properties->setProperty ("start", (double) range.start);
    properties->setProperty ("end", (double) range.end);
    properties->setProperty ("skew", (double) range.skew);
    properties->setProperty ("name", parameter.getName (100));
    properties->setProperty ("label", parameter.getLabel());
    properties->setProperty ("numSteps", parameter.getNumSteps());
    properties->setProperty ("interval", (double) range.interval);
    properties->setProperty ("parameterIndex", parameter.getParameterIndex());
    relay.emitEvent (juce::var (properties));

    // Calls back into setValue(), which makes the relay send "valueChanged"; coming last, it
    // follows the properties that give the value its range.
    attachment.sendInitialUpdate();
}

void WebSliderParameterAttachment::setValue (float newDenormalisedValue)
{
    relay.setValue (newDenormalisedValue);
}

void WebSliderParameterAttachment::sliderValueChanged (WebSliderRelay*)
{
    // A drag that sends 0.2 and then 0.3 is one gesture with two values; outside a drag, each
    // value is a gesture of its own.
    if (gestureActive)
        attachment.setValueAsPartOfGesture (relay.getValue());
    else
        attachment.setValueAsCompleteGesture (relay.getValue()); // a value without a drag (typed, clicked)
}

void WebSliderParameterAttachment::sliderDragStarted (WebSliderRelay*)
{
    // A repeated start is ignored, as a second beginGesture() would have no end of its own: start,
    // start, end gives one begin and one end.
    if (gestureActive)
        return;
    gestureActive = true;
    attachment.beginGesture();
}

void WebSliderParameterAttachment::sliderDragEnded (WebSliderRelay*)
{
    if (! gestureActive)
        return;
    gestureActive = false;
    attachment.endGesture();
}

void WebSliderParameterAttachment::initialUpdateRequested (WebSliderRelay*) { sendInitialUpdate(); }
} // namespace nimbravesk::webview
