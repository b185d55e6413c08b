#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

namespace qv
{
// Per-instance diagnostics monitor: counts what the host does to the audio callback and keeps
// the instance's event log. Lives by value inside the processor.
class Diagnostics : public juce::Timer
{
public:
    Diagnostics();
    ~Diagnostics() override;

    // Message thread or host thread; never the audio thread.
    void log (const juce::String& message);

    // Last step of prepareToPlay.
    void resetForPrepare (double sampleRate, int maximumBlockSize);

    void timerCallback() override;

    // Scope guard around one audio block (audio thread: no lock, no allocation, no logging).
    class BlockScope
    {
    public:
        BlockScope (Diagnostics& owner, juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer);
        ~BlockScope();

    private:
        Diagnostics& monitor;
        JUCE_DECLARE_NON_COPYABLE (BlockScope)
    };

    // Written by the processor's output guard.
    std::atomic<uint32_t> nanBlocks { 0 };
    std::atomic<int> nanChannel { -1 };

    // Written by the editor while its window is open (milliseconds, 0 = none).
    std::atomic<juce::int64> windowOpenedAt { 0 };

private:
    JUCE_DECLARE_NON_COPYABLE (Diagnostics)
};
} // namespace qv
