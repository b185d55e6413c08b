#include "processor/NimbraVeskMiniProcessor.h"

#include "processor/FiniteParameters.h"

// JUCE 7's LV2 wrapper sends the host a parameter's value (patch:Set, from run()) only when the
// parameter tells the processor's listeners that it changed. A host therefore never hears a value
// that has not changed since the wrapper started listening, nor a loaded value equal to the one
// before the load, and keeps its own idea of it: 0, a default, or a number it sent that the
// parameter rounded to its step. Telling the listeners again queues every current value for the
// next run(). VST3 hosts and the Standalone read the values themselves; there this does nothing,
// so no host is told of a change the user did not make.
void NimbraVeskMiniProcessor::announceParameterValuesToLv2Host()
{
    if (wrapperType != juce::AudioProcessor::wrapperType_LV2)
        return;

    for (auto* parameter : getParameters())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
}

// A parameter handed a value that is not a number keeps its own, but the host still holds what it
// sent: JUCE's VST3 wrapper caches it for getParamNormalized, and a host's automation lane or
// LV2 control shows it. The wrappers ignore a parameter's notifications while they hand it a value,
// so the value in force is sent here, on the message thread, where both wrappers pass it on
// (VST3: setParamNormalized and performEdit; LV2: a patch:Set in the next run()).
void NimbraVeskMiniProcessor::tellHostsOfValuesKept()
{
    for (auto* parameter : getParameters())
        if (nimbravesk::params::takeNonFiniteArrival (*parameter))
            parameter->sendValueChangedMessageToListeners (parameter->getValue());
}
