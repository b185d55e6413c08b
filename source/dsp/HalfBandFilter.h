#pragma once

#include "dsp/StereoLanes.h"

#include <juce_dsp/juce_dsp.h>

// One direction (up or down) of a 2x half-band polyphase IIR oversampling stage, for a stereo
// pair: a direct and a delayed path of first-order allpass sections. The coefficients come from
// JUCE's FilterDesign::designIIRLowpassHalfBandPolyphaseAllpassMethod and the arithmetic is that
// of juce::dsp::Oversampling2TimesPolyphaseIIR, operation for operation and lane by lane, so that
// a chain of these gives bit for bit what juce::dsp::Oversampling<double> gives with the same
// stages. Unlike JUCE's block-wise stages these run one sample at a time, so that the Tube drive
// can run its whole 4x chain per input sample with every state in registers and no intermediate
// buffers. The number of sections is a compile-time constant so that the chains unroll; it
// follows from the design values (see design()).
// design() runs while audio is stopped; the rest on the audio thread, without allocation.
template <int Sections>
struct HalfBandFilter
{
    static_assert (Sections >= 2);
    static constexpr int kSections = Sections;
    static constexpr int kDirect = Sections - Sections / 2; // the delayed path takes the smaller half, as in JUCE

    double alpha[Sections]{};

    // Designs the filter as Oversampling2TimesPolyphaseIIR does for these two arguments (passed
    // on as the double values of these floats). Returns false, leaving the filter unusable, when
    // the design does not have `Sections` sections.
    bool design (float normalisedTransitionWidth, float stopbandAmplitudeDb)
    {
        const auto structure = juce::dsp::FilterDesign<double>::designIIRLowpassHalfBandPolyphaseAllpassMethod (
            static_cast<double> (normalisedTransitionWidth), static_cast<double> (stopbandAmplitudeDb));

        // The direct path's sections, then the delayed path's without its leading pure delay:
        // the order in which JUCE's stage keeps them.
        if (structure.directPath.size() != kDirect || structure.delayedPath.size() - 1 != Sections - kDirect)
            return false;

        int n = 0;
        for (int i = 0; i < structure.directPath.size(); ++i)
            alpha[n++] = structure.directPath.getObjectPointer (i)->coefficients[0];
        for (int i = 1; i < structure.delayedPath.size(); ++i)
            alpha[n++] = structure.delayedPath.getObjectPointer (i)->coefficients[0];
        return true;
    }

    // State of one filter, both channels.
    struct State
    {
        nimbravesk::Lanes v[Sections]{};
        nimbravesk::Lanes delay{}; // down only: the previous delayed-path output

        void clear() noexcept { *this = State{}; }

        // Flushes tiny states to zero the way JUCE's stages do after every block.
        void snapToZero() noexcept
        {
            for (auto& lanes : v)
                for (int ch = 0; ch < 2; ++ch)
                {
                    double value = lanes[ch];
                    juce::dsp::util::snapToZero (value);
                    lanes[ch] = value;
                }
        }
    };

    // Up: one input sample gives two output samples, the even one from the direct path and the
    // odd one from the delayed path.
    void up (State& state, nimbravesk::Lanes x, nimbravesk::Lanes& even, nimbravesk::Lanes& odd) const noexcept
    {
        even = runPath (state, x, 0, kDirect);
        odd = runPath (state, x, kDirect, Sections);
    }

    // Down: two input samples (even, odd) give one output sample.
    nimbravesk::Lanes down (State& state, nimbravesk::Lanes even, nimbravesk::Lanes odd) const noexcept
    {
        const nimbravesk::Lanes directOut = runPath (state, even, 0, kDirect);
        const nimbravesk::Lanes delayedOut = runPath (state, odd, kDirect, Sections);
        const nimbravesk::Lanes out = (state.delay + directOut) * 0.5;
        state.delay = delayedOut;
        return out;
    }

private:
    nimbravesk::Lanes runPath (State& state, nimbravesk::Lanes input, int first, int end) const noexcept
    {
        for (int n = first; n < end; ++n)
        {
            const double a = alpha[n];
            const nimbravesk::Lanes output = a * input + state.v[n];
            state.v[n] = input - a * output;
            input = output;
        }
        return input;
    }
};
