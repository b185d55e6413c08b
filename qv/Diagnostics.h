#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

namespace qv
{
// Per-instance health monitor, held by value inside the processor.
//
// The audio thread only touches it through BlockScope (and the processor's output guard writes
// nanBlocks / nanChannel): single-word atomics, no lock, no allocation, no logging. Once a second
// the message-thread timer folds the second's peaks into a ten-second ring and logs every change
// worth knowing. Every log line goes to the in-memory copy (`lines`) and to the shared
// "diagnostics.log" of the user.
//
// The implementation is split by job: Diagnostics.cpp (the monitor), DiagnosticsLog.cpp (log and
// log file, with LogFileAccess.cpp for the file itself), DiagnosticsDescriptions.cpp (bus and audio texts), ProblemReport.cpp (the report).
class Diagnostics : public juce::Timer
{
public:
    // The peaks of one second of the ten-second ring.
    struct PeakSlot
    {
        float dspPeak = 0.0f; // highest DSP load of that second
        float inPeak = 0.0f;  // highest absolute input sample
        float outPeak = 0.0f; // highest absolute output sample
    };

    // What the editor hands to buildReport.
    struct ReportInput
    {
        juce::String note;            // the user's own words, may be empty
        juce::var pageInfo;           // object: userAgent, dpr, viewport, uptimeMs, panel, errors
        juce::StringArray extraLines; // product-specific lines, a section of their own
        juce::Component* editor = nullptr;
    };

    // Numbers the instance, shortens the shared log once per process, logs "opened (" and starts
    // the 1 s timer. Runs on whatever thread the host creates the plug-in on.
    Diagnostics();
    ~Diagnostics() override;

    //==============================================================================
    // Event log and log file (DiagnosticsLog.cpp)

    // Appends one line to the memory copy and to the shared file. Message thread or a host
    // thread, never the audio thread. Failures of the file are silent.
    void log (const juce::String& message);

    // A copy of the memory lines, oldest first (taken under linesLock).
    juce::StringArray copyLines() const;

    // 8 lower-case hex digits naming this host process in the log file; fixed for its life, and
    // still there while the process exits.
    static juce::String sessionId();

    // Guards every touch of the log file in this process. Never held together with linesLock.
    // Never destroyed; once the process exits it stays taken, so that no line is begun then.
    static juce::CriticalSection& fileLock();

    // The first call in a process shortens `file` when it has reached 1 MiB; later calls do
    // nothing. Call with fileLock held.
    static void trimLogFileOnce (const juce::File& file);

    // The shortening itself: a file of 1 MiB or more keeps at most its last 262,144 characters,
    // starting at a line start; only its last MiB is read. A link is left alone, and the log is
    // replaced only once the shortened copy is written completely. Call with fileLock held.
    static void shortenIfFull (const juce::File& file);

    // "diagnostics.log" under the user's application-data folder, "Mirel Tarn", "THE NIMBRA".
    static juce::File logFileLocation();

    // The two line formats, for a time stamp in ms since the epoch (local time).
    static juce::String memoryLine (juce::int64 millis, const juce::String& message);
    static juce::String fileLine (juce::int64 millis, const juce::String& session, int instanceNumber,
                                  const juce::String& message);

    //==============================================================================
    // The monitor (Diagnostics.cpp)

    // "THE NIMBRA v1.5 1.5.0 " + the wrapper that loaded this plug-in, trimmed.
    static juce::String describePlugin();

    // Process-wide: the last instance number handed out, and the monitors now alive.
    static int& instanceCounter();
    static std::atomic<int>& aliveCount();

    // Last step of prepareToPlay (host thread): records the preparation and clears the
    // per-prepare statistics.
    void resetForPrepare (double newSampleRate, int maximumBlockSize);

    // The "prepared " line that the processor logs right after resetForPrepare.
    static juce::String preparedLine (juce::AudioProcessor& processor, double newSampleRate, int maximumBlockSize);

    // Once a second on the message thread.
    void timerCallback() override;

    // End-of-block load accounting (audio thread, called by BlockScope's closing): load 1.0
    // means the block took as long as it lasts.
    void accountBlockLoad (float load) noexcept;

    // Opened around one audio block by processBlock; the processor is read only while opening
    // (play head, non-realtime flag). Audio thread: no lock, no allocation, no logging.
    class BlockScope
    {
    public:
        BlockScope (Diagnostics& owner, juce::AudioProcessor& processor, juce::AudioBuffer<float>& block) noexcept;
        ~BlockScope();

        Diagnostics* monitor;
        juce::AudioBuffer<float>* buffer;
        juce::int64 startTicks;

    private:
        JUCE_DECLARE_NON_COPYABLE (BlockScope)
    };

    //==============================================================================
    // Audio and bus descriptions (DiagnosticsDescriptions.cpp)

    // "Stereo (2 ch)", "Disabled (0 ch)", or "none" without a bus in that direction.
    static juce::String describeBus (juce::AudioProcessor& processor, bool isInput);

    // Abbreviated channel names in buffer order ("L R"), or "-" without a bus.
    static juce::String speakerOrder (juce::AudioProcessor& processor, bool isInput);

    // ", 120.00 bpm, 4/4", or empty when the host gave no tempo.
    juce::String tempo() const;

    // The ten lines of the report's audio section.
    juce::StringArray describeAudio (juce::AudioProcessor& processor) const;

    //==============================================================================
    // Problem report (ProblemReport.cpp); message thread only.

    // The whole report as plain text ending in one "\n". Reads the monitor, its lines, the log
    // file and the processor (its saved state twice); changes nothing but one draw of the
    // system random generator.
    juce::String buildReport (juce::AudioProcessor& processor, const ReportInput& input);

    // The lines of "LOG FILE -- EARLIER SESSIONS", read from the shared file (of a file larger
    // than a few MiB, from the whole lines of its last few MiB).
    juce::StringArray earlierSessions() const;

    // The same from a given file text, leaving out the lines of `currentSession`.
    static juce::StringArray earlierSessionsFrom (const juce::String& fileText, const juce::String& currentSession);

    // "x64" (with " under Rosetta" where a translated process can exist).
    static juce::String describeArchitecture();

    //==============================================================================
    // The wall clock behind every time stamp and duration this monitor writes or reports (ms since
    // the epoch); tests set their own. Read from any thread but the audio thread; set it only
    // before the monitor is shared.
    std::function<juce::int64()> clock = [] { return juce::Time::currentTimeMillis(); };

    juce::File logFile;
    int instance = 0;
    juce::int64 openedAt = 0;                     // ms since the epoch
    std::atomic<juce::int64> windowOpenedAt{ 0 }; // ms since the epoch; 0 = no window (editor)

    std::atomic<double> sampleRate{ 0.0 }; // 0 = never prepared
    std::atomic<int> preparedBlock{ 0 };
    std::atomic<int> minBlock{ 0 }; // 0 = none since prepare
    std::atomic<int> maxBlock{ 0 };
    std::atomic<int> hostChannels{ 0 };
    std::atomic<std::uint64_t> blocksInAll{ 0 };
    std::atomic<std::uint64_t> blocksSincePrepare{ 0 };
    std::atomic<float> loadPeakSincePrepare{ 0.0f };
    std::atomic<float> loadPeakWindow{ 0.0f }; // taken and zeroed by the timer
    std::atomic<double> loadSum{ 0.0 };        // written by the audio thread alone
    std::atomic<float> inPeak{ 0.0f };         // taken and zeroed by the timer
    std::atomic<float> outPeak{ 0.0f };        // taken and zeroed by the timer
    std::atomic<std::uint32_t> overRealTime{ 0 };
    std::atomic<std::uint32_t> nanBlocks{ 0 }; // written by the processor's output guard
    std::atomic<std::uint32_t> beforePrepare{ 0 };
    std::atomic<std::uint32_t> oversized{ 0 }; // since construction, not reset by prepare
    std::atomic<int> oversizedSize{ 0 };
    std::atomic<int> nanChannel{ -1 }; // written by the processor's output guard
    std::atomic<bool> playing{ false };
    std::atomic<bool> offline{ false };
    std::atomic<double> bpm{ 0.0 }; // 0 = not given
    std::atomic<int> timeSigNum{ 0 }, timeSigDen{ 0 };
    std::atomic<std::uint32_t> lastBlockMs{ 0 }; // millisecond counter; 0 = no block yet

    mutable juce::CriticalSection linesLock; // guards `lines` only
    std::deque<juce::String> lines;          // at most kMaxMemoryLines, oldest first

    // Timer state (message thread).
    PeakSlot ring[10];
    std::size_t ringIndex = 0;
    int idleTicks = 0;
    bool oversizeLogged = false;
    std::uint64_t lastBlockCount = 0;
    bool wasRunning = false;
    bool lastPlaying = false;
    bool lastOffline = false;
    int lastChannels = 0;
    std::uint32_t lastOver = 0, lastNan = 0, lastBefore = 0;

    static constexpr std::size_t kMaxMemoryLines = 400;

private:
    JUCE_DECLARE_NON_COPYABLE (Diagnostics)
};

// "%02d:%02d:%02d" of the whole seconds in `milliseconds` (negative counts as 0); hours are not
// wrapped, so 100 hours print as 100:00:00. Shared by the monitor, the editor and the report.
juce::String formatDuration (juce::int64 milliseconds);
} // namespace qv
