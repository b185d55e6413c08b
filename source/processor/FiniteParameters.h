#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>

// The framework's three parameter classes, made to keep a number. A host or an automation lane
// may hand a parameter NaN; the framework's classes would store it, the host would read it back
// and the saved state would hold "nan". These keep their last finite value instead (the default
// until they have had another), and clamp an infinite value to an end of their range as the
// framework does for float and choice parameters. Either way the value handed in was not taken,
// so the parameter notes it for the processor's timer, which tells the host the value in force
// (takeNonFiniteArrival).
//
// setValue may run on any thread, the audio thread included: it stores one word and sets one flag.
namespace nimbravesk::params
{
class NonFiniteArrivals
{
public:
    virtual ~NonFiniteArrivals() = default;

    // True once for every run of non-finite values handed to setValue since the last call; the
    // value then read from the parameter is the one it kept.
    bool takeNonFiniteArrival() noexcept { return arrived.exchange (false, std::memory_order_acquire); }

protected:
    // Notes NaN, which the parameter does not store at all, and says so.
    bool refusesNaN (float newValue) noexcept
    {
        if (!std::isnan (newValue))
            return false;
        arrived.store (true, std::memory_order_release);
        return true;
    }

    // Notes an infinity once the end of the range it goes to is stored: noted before, the timer on
    // another thread could tell the host the value the parameter had until then.
    void notesInfinityStored (float newValue) noexcept
    {
        if (!std::isfinite (newValue))
            arrived.store (true, std::memory_order_release);
    }

private:
    std::atomic<bool> arrived{ false };
};

// takeNonFiniteArrival of `parameter`; false for a parameter of another class.
bool takeNonFiniteArrival (juce::AudioProcessorParameter& parameter) noexcept;

class FiniteFloatParameter : public juce::AudioParameterFloat, public NonFiniteArrivals
{
public:
    using juce::AudioParameterFloat::AudioParameterFloat;

private:
    void setValue (float newValue) override;
};

class FiniteChoiceParameter : public juce::AudioParameterChoice, public NonFiniteArrivals
{
public:
    FiniteChoiceParameter (const juce::ParameterID& parameterId, const juce::String& parameterName,
                           const juce::StringArray& choiceTexts, int defaultIndex,
                           const juce::AudioParameterChoiceAttributes& attributes = {});

    // The framework's range, except that it rounds no NaN to the first choice: the LV2 wrapper
    // converts a host's value with it before the parameter sees the value.
    const juce::NormalisableRange<float>& getNormalisableRange() const override { return nanKeepingRange; }

private:
    void setValue (float newValue) override;

    const juce::NormalisableRange<float> nanKeepingRange;
};

class FiniteBoolParameter : public juce::AudioParameterBool, public NonFiniteArrivals
{
public:
    using juce::AudioParameterBool::AudioParameterBool;

private:
    void setValue (float newValue) override;
};
} // namespace nimbravesk::params
