#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>

// A requested engine reset (a state load) taken without a click: the engine goes on with its old
// state while its output fades to silence over a few milliseconds, then it is cleared, and its
// input fades in again, so that nothing downstream (delay lines, filters, the level match)
// starts from a step. A reset after a bad block (which went out silent) clears at once and fades
// the input in. Audio thread only, apart from prepare.
class ResetFade
{
public:
    static constexpr double kFadeSeconds = 0.003;

    void prepare (double sampleRate)
    {
        length = std::max (1, (int) (kFadeSeconds * sampleRate + 0.5));
        reset();
    }

    void reset() { fadeOutLeft = fadeInLeft = 0, clearPending = false; }

    // Starts fading out, unless a fade-out is already under way.
    void requestReset()
    {
        if (fadeOutLeft == 0 && !clearPending)
            fadeOutLeft = length;
    }

    // The output already went out silent: no fade-out to wait for.
    void requestResetAtOnce() { fadeOutLeft = 0, clearPending = true; }

    // Plays the first `numSamples` of the first two channels of `buffer` through
    // `processRange (start, count)`, which runs the engine in place on that range, and calls
    // `clearEngine()` where the fade-out has reached silence.
    template <typename ProcessRange, typename ClearEngine>
    void process (juce::AudioBuffer<float>& buffer, int numSamples, ProcessRange&& processRange,
                  ClearEngine&& clearEngine)
    {
        const int channels = std::min (2, buffer.getNumChannels());
        int position = 0;
        while (position < numSamples)
        {
            if (clearPending)
            {
                clearEngine();
                clearPending = false;
                fadeInLeft = length;
            }

            const int left = numSamples - position;
            if (fadeOutLeft > 0)
            {
                const int count = std::min (left, fadeOutLeft);
                processRange (position, count);
                const int done = length - fadeOutLeft; // samples of the fade already played
                for (int channel = 0; channel < channels; ++channel)
                {
                    float* samples = buffer.getWritePointer (channel, position);
                    for (int i = 0; i < count; ++i)
                        samples[i] *= (float) (length - (done + i + 1)) / (float) length;
                }
                fadeOutLeft -= count;
                clearPending = fadeOutLeft == 0;
                position += count;
            }
            else if (fadeInLeft > 0)
            {
                const int count = std::min (left, fadeInLeft);
                const int done = length - fadeInLeft;
                for (int channel = 0; channel < channels; ++channel)
                {
                    float* samples = buffer.getWritePointer (channel, position);
                    for (int i = 0; i < count; ++i)
                        samples[i] *= (float) (done + i) / (float) length;
                }
                processRange (position, count);
                fadeInLeft -= count;
                position += count;
            }
            else
            {
                processRange (position, left);
                position = numSamples;
            }
        }
    }

private:
    int length = 1;
    int fadeOutLeft = 0, fadeInLeft = 0;
    bool clearPending = false;
};
