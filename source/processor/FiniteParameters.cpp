#include "processor/FiniteParameters.h"

namespace nimbravesk::params
{
namespace
{
// The framework stores whatever setValue is given, keeps the stored value private and offers no
// hook before the store, so a refusal has to replace its setValue, store included. Explicit
// instantiations are exempt from access checking: the one below hands out a pointer to that
// member. A framework that renamed or retyped it fails to compile here instead of misbehaving.
template <typename Tag, typename Tag::Member member>
struct StoredValueAccess
{
    friend typename Tag::Member storedValueOf (Tag) { return member; }
};

struct FloatValue
{
    using Member = std::atomic<float> juce::AudioParameterFloat::*;
    friend Member storedValueOf (FloatValue);
};

struct ChoiceValue
{
    using Member = std::atomic<float> juce::AudioParameterChoice::*;
    friend Member storedValueOf (ChoiceValue);
};

struct BoolValue
{
    using Member = std::atomic<float> juce::AudioParameterBool::*;
    friend Member storedValueOf (BoolValue);
};

template struct StoredValueAccess<FloatValue, &juce::AudioParameterFloat::value>;
template struct StoredValueAccess<ChoiceValue, &juce::AudioParameterChoice::value>;
template struct StoredValueAccess<BoolValue, &juce::AudioParameterBool::value>;

juce::NormalisableRange<float> keepingNaN (const juce::NormalisableRange<float>& framework)
{
    juce::NormalisableRange<float> range (
        framework.start, framework.end,
        [framework] (float, float, float proportion) { return framework.convertFrom0to1 (proportion); },
        [framework] (float, float, float value) { return framework.convertTo0to1 (value); },
        [framework] (float, float, float value) { return std::isnan (value) ? value : framework.snapToLegalValue (value); });
    range.interval = framework.interval;
    range.skew = framework.skew;
    range.symmetricSkew = framework.symmetricSkew;
    return range;
}
} // namespace

FiniteChoiceParameter::FiniteChoiceParameter (const juce::ParameterID& parameterId, const juce::String& parameterName,
                                              const juce::StringArray& choiceTexts, int defaultIndex,
                                              const juce::AudioParameterChoiceAttributes& attributes)
    : juce::AudioParameterChoice (parameterId, parameterName, choiceTexts, defaultIndex, attributes),
      nanKeepingRange (keepingNaN (juce::AudioParameterChoice::getNormalisableRange()))
{
}

bool takeNonFiniteArrival (juce::AudioProcessorParameter& parameter) noexcept
{
    auto* arrivals = dynamic_cast<NonFiniteArrivals*> (&parameter);
    return arrivals != nullptr && arrivals->takeNonFiniteArrival();
}

// Each setValue below stores what the framework's own would for a finite value.

void FiniteFloatParameter::setValue (float newValue)
{
    if (refusesNaN (newValue))
        return;
    this->*storedValueOf (FloatValue{}) = convertFrom0to1 (newValue); // clamps an infinity to 0..1 first
    notesInfinityStored (newValue);
    valueChanged (get());
}

void FiniteChoiceParameter::setValue (float newValue)
{
    if (refusesNaN (newValue))
        return;
    this->*storedValueOf (ChoiceValue{}) = convertFrom0to1 (newValue);
    notesInfinityStored (newValue);
    valueChanged (getIndex());
}

void FiniteBoolParameter::setValue (float newValue)
{
    if (refusesNaN (newValue))
        return;
    // The framework stores a bool's value as given; an infinity would be read back as one.
    this->*storedValueOf (BoolValue{}) = juce::jlimit (0.0f, 1.0f, newValue);
    notesInfinityStored (newValue);
    valueChanged (get());
}
} // namespace nimbravesk::params
