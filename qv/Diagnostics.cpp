/*
 * Measures a plug-in instance's audio blocks and logs what changed. A BlockScope opened around a
 * block records its size, the host's state and the input peak; closing it adds the load and the
 * output peak. All of this passes through atomics to timerCallback, which runs once a second,
 * empties the peaks and compares the rest with what it saw at the tick before. Loads are measured
 * only after resetForPrepare has stored a sample rate.
 */
#include "qv/Diagnostics.h"
#include "qv/SampleScan.h"

#include <cmath>
#include <iterator>

namespace qv
{
namespace
{
constexpr auto relaxed = std::memory_order_relaxed;

const char* wrapperName (juce::AudioProcessor::WrapperType type)
{
    switch (type)
    {
        case juce::AudioProcessor::wrapperType_Undefined:
            return "Undefined";
        case juce::AudioProcessor::wrapperType_VST:
            return "VST";
        case juce::AudioProcessor::wrapperType_VST3:
            return "VST3";
        case juce::AudioProcessor::wrapperType_AudioUnit:
            return "AU";
        case juce::AudioProcessor::wrapperType_AudioUnitv3:
            return "AUv3";
        case juce::AudioProcessor::wrapperType_AAX:
            return "AAX";
        case juce::AudioProcessor::wrapperType_Standalone:
            return "Standalone";
        case juce::AudioProcessor::wrapperType_Unity:
            return "Unity";
        case juce::AudioProcessor::wrapperType_LV2:
            return "LV2";
        default:
            return "";
    }
}

// Largest absolute sample over the whole buffer. A NaN never wins a comparison, so it never
// raises the peak; an infinity makes it infinite.
float absolutePeak (const juce::AudioBuffer<float>& buffer) noexcept
{
    float peak = 0.0f;
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const float magnitude = sampleScan::largestMagnitude (buffer.getReadPointer (channel), buffer.getNumSamples());
        peak = magnitude > peak ? magnitude : peak;
    }
    return peak;
}

// Plain load-compare-store: the timer may take the value in between, losing one block's peak
// at worst, which is fine for a once-a-second report.
void raise (std::atomic<float>& peak, float value) noexcept
{
    if (value > peak.load (relaxed))
        peak.store (value, relaxed);
}
} // namespace

juce::String formatDuration (juce::int64 milliseconds)
{
    // Rounded down to whole seconds. 3,725,999 ms gives 3725 s: 3725 / 3600 = 1 hour, 62 % 60 = 2
    // minutes and 3725 % 60 = 5 seconds, printed as 01:02:05.
    const juce::int64 seconds = juce::jmax ((juce::int64) 0, milliseconds / 1000);
    return juce::String::formatted ("%02lld:%02d:%02d", (long long) (seconds / 3600), (int) ((seconds / 60) % 60),
                                    (int) (seconds % 60));
}

//==============================================================================
int& Diagnostics::instanceCounter()
{
    static int n = 0;
    return n;
}

std::atomic<int>& Diagnostics::aliveCount()
{
    static std::atomic<int> n{ 0 };
    return n;
}

juce::String Diagnostics::describePlugin()
{
    // A type that wrapperName does not list gives an empty name, and trim() removes the space left
    // at the end.
    return (juce::String ("THE NIMBRA v1.5") + " " + "1.5.0" + " "
            + wrapperName (juce::PluginHostType::getPluginLoadedAs()))
        .trim();
}

Diagnostics::Diagnostics()
{
    logFile = logFileLocation();

    // Instances may be created on different host threads; the counter only has to hand every
    // monitor the next number.
    {
        static juce::SpinLock counterLock;
        const juce::SpinLock::ScopedLockType lock (counterLock);
        instance = ++instanceCounter();
    }
    openedAt = clock();

    aliveCount().fetch_add (1);

    {
        // This scope ends before log() is called: log() also needs linesLock, and the two locks
        // must not be held together.
        const juce::ScopedLock lock (fileLock());
        trimLogFileOnce (logFile);
    }

    log ("opened (" + describePlugin() + " in " + juce::PluginHostType().getHostDescription() + ")");

    startTimer (1000);
}

Diagnostics::~Diagnostics()
{
    // Stopped before the closing line, so that no later tick logs after it or reads members being
    // destroyed.
    stopTimer();
    log ("closed (open " + formatDuration (clock() - openedAt) + ")");
    aliveCount().fetch_sub (1);
}

void Diagnostics::resetForPrepare (double newSampleRate, int maximumBlockSize)
{
    // The event counters and blocksInAll are left running, because timerCallback logs their
    // unsigned difference from the last value it saw. A counter set back from 3 to 0 would be
    // reported as 4,294,967,293 new events.
    sampleRate.store (newSampleRate);
    preparedBlock.store (maximumBlockSize);
    minBlock.store (0);
    maxBlock.store (0);
    blocksSincePrepare.store (0);
    loadPeakSincePrepare.store (0.0f);
    loadSum.store (0.0);
    oversizeLogged = false;
}

juce::String Diagnostics::preparedLine (juce::AudioProcessor& processor, double newSampleRate, int maximumBlockSize)
{
    // Buses and latency are read from the processor at the time of the call, so the latency must
    // be set before.
    return "prepared " + juce::String (newSampleRate) + " Hz, block " + juce::String (maximumBlockSize) + ", in "
           + describeBus (processor, true) + ", out " + describeBus (processor, false) + ", latency "
           + juce::String (processor.getLatencySamples()) + " samples";
}

//==============================================================================
Diagnostics::BlockScope::BlockScope (Diagnostics& owner, juce::AudioProcessor& processor,
                                     juce::AudioBuffer<float>& block) noexcept
    : monitor (&owner)
    , buffer (&block)
    , startTicks (juce::Time::getHighResolutionTicks())
{
    auto& m = owner;
    const int n = block.getNumSamples();

    if (!(m.sampleRate.load (relaxed) > 0.0))
        m.beforePrepare.fetch_add (1);

    // 0 means no preparation yet, so there is no limit to exceed. With 512 prepared, a block of
    // 512 passes and one of 513 counts.
    const int prepared = m.preparedBlock.load (relaxed);
    if (prepared > 0 && n > prepared)
    {
        m.oversized.fetch_add (1);
        m.oversizedSize.store (n, relaxed);
    }

    // The 0 that stands for no block yet needs its own test: no size is below it, so the minimum
    // would stay 0.
    const int smallest = m.minBlock.load (relaxed);
    if (smallest == 0 || n < smallest)
        m.minBlock.store (n, relaxed);
    if (n > m.maxBlock.load (relaxed))
        m.maxBlock.store (n, relaxed);

    m.hostChannels.store (block.getNumChannels(), relaxed);
    m.offline.store (processor.isNonRealtime(), relaxed);

    // Without a play head or a position the last transport values stay. A position without tempo
    // or time signature stores 0 instead, meaning not given.
    if (auto* playHead = processor.getPlayHead())
    {
        if (const auto position = playHead->getPosition())
        {
            m.playing.store (position->getIsPlaying(), relaxed);
            const auto tempo = position->getBpm();
            m.bpm.store (tempo ? *tempo : 0.0, relaxed);
            const auto signature = position->getTimeSignature();
            m.timeSigNum.store (signature ? signature->numerator : 0, relaxed);
            m.timeSigDen.store (signature ? signature->denominator : 0, relaxed);
        }
    }

    // Taken while opening, because processing writes its output into the same buffer. startTicks
    // is already set, so this scan counts towards the load.
    raise (m.inPeak, absolutePeak (block));
}

Diagnostics::BlockScope::~BlockScope()
{
    auto& m = *monitor;
    const int n = buffer->getNumSamples();
    const double rate = m.sampleRate.load (relaxed);

    if (n > 0 && rate > 0.0)
    {
        // 480 samples at 48,000 Hz last 10 ms, so 5 ms of work is a load of 0.5. The time is read
        // before the output scan below, which stays out of the load.
        const double elapsed = (double) (juce::Time::getHighResolutionTicks() - startTicks)
                               / (double) juce::Time::getHighResolutionTicksPerSecond();
        m.accountBlockLoad ((float) (elapsed / ((double) n / rate)));
    }

    raise (m.outPeak, absolutePeak (*buffer));

    m.blocksInAll.fetch_add (1);
    m.blocksSincePrepare.fetch_add (1);
    m.lastBlockMs.store (juce::Time::getMillisecondCounter(), relaxed);
}

void Diagnostics::accountBlockLoad (float load) noexcept
{
    raise (loadPeakSincePrepare, load);
    raise (loadPeakWindow, load);
    // Load and store are separate steps, so the sum holds only while a single thread adds to it.
    loadSum.store (loadSum.load (relaxed) + (double) load, relaxed);
    if (load > 1.0f)
        overRealTime.fetch_add (1);
}

//==============================================================================
void Diagnostics::timerCallback()
{
    // Kept in a variable because the line about slow blocks below still needs this peak after the
    // window has been emptied.
    const float secondLoadPeak = loadPeakWindow.exchange (0.0f);
    ring[ringIndex] = { secondLoadPeak, inPeak.exchange (0.0f), outPeak.exchange (0.0f) };
    ringIndex = (ringIndex + 1) % std::size (ring);

    // Audio running / stopped: "stopped" needs two idle ticks in a row, so a single late block
    // between busy seconds says nothing.
    const auto blockCount = blocksInAll.load();
    const bool running = blockCount != lastBlockCount;
    if (running != wasRunning)
    {
        // A start is logged at once. After a stop, the first idle tick finds idleTicks at 0,
        // raises it to 1 and writes nothing; wasRunning stays true, so the second idle tick comes
        // back here, finds 1 and logs.
        bool writeLine = true;
        if (!running && idleTicks++ < 1)
            writeLine = false;

        if (writeLine)
        {
            log (running ? "audio running" : "audio stopped (no blocks for 2 s)");
            wasRunning = running;
        }
    }
    // A busy tick clears the count, so two idle ticks with a busy one between them do not add up
    // to a stop.
    if (running)
        idleTicks = 0;
    lastBlockCount = blockCount;

    const bool isPlaying = playing.load (relaxed);
    if (isPlaying != lastPlaying)
    {
        log (isPlaying ? "transport started" + tempo() : juce::String ("transport stopped"));
        lastPlaying = isPlaying;
    }

    const bool isOffline = offline.load (relaxed);
    if (isOffline != lastOffline)
    {
        log (isOffline ? "offline render started" : "offline render ended");
        lastOffline = isOffline;
    }

    const int channels = hostChannels.load (relaxed);
    // 0 only means that no block has come yet, so it is not reported as a change.
    if (channels > 0 && channels != lastChannels)
    {
        log ("host buffer now " + juce::String (channels) + " channels");
        lastChannels = channels;
    }

    const auto over = overRealTime.load();
    // The unsigned difference stays right when the counter wraps: from 4,294,967,295 to 1 gives 2.
    if (const std::uint32_t d = over - lastOver; d != 0)
    {
        log (juce::String (d) + " block(s) took longer than real time (worst "
             + juce::String (secondLoadPeak * 100.0f, 1) + " %" + " of the block's time)");
        lastOver = over;
    }

    const auto nan = nanBlocks.load();
    if (const std::uint32_t d = nan - lastNan; d != 0)
    {
        // All such blocks since the last tick share one line, which names the single channel
        // stored at that moment.
        log (juce::String (d) + " block(s) of NaN / Inf output (channel " + juce::String (nanChannel.load (relaxed))
             + ")");
        lastNan = nan;
    }

    // resetForPrepare leaves this counter alone, so blocks that came just before a preparation are
    // still reported at the next tick.
    const auto before = beforePrepare.load();
    if (const std::uint32_t d = before - lastBefore; d != 0)
    {
        log (juce::String (d) + " block(s) before prepareToPlay");
        lastBefore = before;
    }

    if (!oversizeLogged && oversized.load() != 0 && blocksSincePrepare.load() != 0)
    {
        log ("host sent a block of " + juce::String (oversizedSize.load (relaxed)) + " samples; prepared for "
             + juce::String (preparedBlock.load()));
        oversizeLogged = true;
    }
}
} // namespace qv
