/*
 * Turns the figures Diagnostics has gathered, and the processor's own answers, into readable
 * report text. describeAudio builds the lines and takes its bus, speaker and tempo parts from the
 * other methods here. The figures are loaded one after another, not as one snapshot, so two of
 * them can come from different moments. No member is changed.
 */
#include "qv/Diagnostics.h"

#include <algorithm>
#include <cmath>

namespace qv
{
namespace
{
// Relaxed loads give no order between values, which is enough for figures that are only printed.
constexpr auto relaxed = std::memory_order_relaxed;

// The main channel set in one direction; disabled when the layout lists no bus there.
juce::AudioChannelSet mainChannelSet (juce::AudioProcessor& processor, bool isInput)
{
    const auto layout = processor.getBusesLayout();
    return isInput ? layout.getMainInputChannelSet() : layout.getMainOutputChannelSet();
}

juce::String oneDecimal (double value) { return juce::String (value, 1); }

juce::String level (float peak)
{
    // Negated so that NaN, which fails the comparison, also ends here and never reaches log10.
    if (!(peak > 0.0f))
        return "silence";
    // A peak of 0.5 gives 20 * log10 (0.5) = -6.02, shown as "-6.0 dBFS"; 1e-12 would give -240
    // and is held at -200.0.
    return oneDecimal (std::max (20.0f * std::log10 (peak), -200.0f)) + " dBFS";
}
} // namespace

juce::String Diagnostics::describeBus (juce::AudioProcessor& processor, bool isInput)
{
    // No bus at all reads "none"; a main bus that is switched off reads "Disabled (0 ch)".
    if (processor.getBusCount (isInput) == 0)
        return "none";

    // JUCE 7 counts an empty set as a discrete layout ("Discrete #0"); name it for what it is.
    const auto set = mainChannelSet (processor, isInput);
    const auto description = set.isDisabled() ? juce::String ("Disabled") : set.getDescription();
    return description + " (" + juce::String (set.size()) + " ch)";
}

juce::String Diagnostics::speakerOrder (juce::AudioProcessor& processor, bool isInput)
{
    if (processor.getBusCount (isInput) == 0)
        return "-";

    juce::StringArray names;
    // JUCE lists the types in buffer channel order, so stereo reads "L R". A disabled set has none
    // and gives an empty text.
    for (const auto type : mainChannelSet (processor, isInput).getChannelTypes())
        names.add (juce::AudioChannelSet::getAbbreviatedChannelTypeName (type));
    return names.joinIntoString (" ");
}

juce::String Diagnostics::tempo() const
{
    const double beatsPerMinute = bpm.load (relaxed);
    // Zero, negative and NaN tempos all count as unknown.
    if (!(beatsPerMinute > 0.0))
        return {};

    // Starts with a comma because it is joined straight to the transport word: "playing, 120.00
    // bpm, 4/4".
    return ", " + juce::String (beatsPerMinute, 2) + " bpm, " + juce::String (timeSigNum.load (relaxed)) + "/"
           + juce::String (timeSigDen.load (relaxed));
}

juce::StringArray Diagnostics::describeAudio (juce::AudioProcessor& processor) const
{
    // One read, shared by lines 1 and 8, so the two agree.
    const auto sincePrepare = blocksSincePrepare.load();

    float inputPeak = 0.0f, outputPeak = 0.0f, windowLoadPeak = 0.0f;
    // A maximum does not depend on order, so the slots are taken as they lie, whichever is newest.
    for (const auto& slot : ring)
    {
        inputPeak = std::max (inputPeak, slot.inPeak);
        outputPeak = std::max (outputPeak, slot.outPeak);
        windowLoadPeak = std::max (windowLoadPeak, slot.dspPeak);
    }

    // loadSum holds fractions of real time: 30.0 over 120 blocks gives 0.25, so 25 %. The zero
    // test avoids a division by zero before the first block.
    const float averageLoad = sincePrepare == 0 ? 0.0f : (float) (loadSum.load() / (double) sincePrepare) * 100.0f;

    const auto lastMs = lastBlockMs.load (relaxed);
    // Zero stands for no block yet. The unsigned 32-bit subtraction survives a wrap of the
    // counter: a block at 4294967000 and a counter at 704 give 1000 ms, "1.0 s ago".
    const juce::String lastBlock =
        lastMs == 0
            ? juce::String ("never")
            : oneDecimal ((double) (std::uint32_t) (juce::Time::getMillisecondCounter() - lastMs) / 1000.0) + " s ago";

    juce::StringArray out;
    out.add ("Sample rate " + juce::String (processor.getSampleRate()) + " Hz, prepared block "
             + juce::String (processor.getBlockSize()) + " (seen " + juce::String (minBlock.load (relaxed)) + " .. "
             + juce::String (maxBlock.load (relaxed)) + " in " + juce::String (sincePrepare) + " blocks since prepare; "
             + juce::String (blocksInAll.load()) + " in all)");
    out.add ("In:  " + describeBus (processor, true) + "  [buffer order: " + speakerOrder (processor, true) + "]");
    out.add ("Out: " + describeBus (processor, false) + "  [buffer order: " + speakerOrder (processor, false) + "]");
    // These counts cover all buses, while the two lines above describe only the main one of each
    // direction.
    out.add ("Buses: " + juce::String (processor.getBusCount (true)) + " in, "
             + juce::String (processor.getBusCount (false)) + " out; host buffer "
             + juce::String (hostChannels.load (relaxed)) + " channels");
    out.add ("Latency " + juce::String (processor.getLatencySamples()) + " samples; tail "
             + oneDecimal (processor.getTailLengthSeconds()) + " s; "
             + (processor.isNonRealtime() ? "OFFLINE render" : "realtime") + "; "
             + (processor.getProcessingPrecision() == juce::AudioProcessor::doublePrecision ? "double" : "float")
             + (processor.isSuspended() ? "; SUSPENDED" : ""));
    out.add ("Transport: " + juce::String (playing.load (relaxed) ? "playing" : "stopped") + tempo());
    out.add ("Levels, last 10 s: input peak " + level (inputPeak) + ", output peak " + level (outputPeak));
    // averageLoad is already a percentage; both peaks are still fractions and are scaled here.
    out.add ("DSP time per block (% of the block's real time): average " + oneDecimal (averageLoad) + " %" + ", peak "
             + oneDecimal (loadPeakSincePrepare.load (relaxed) * 100.0f) + " %" + " since prepare, peak "
             + oneDecimal (windowLoadPeak * 100.0f) + " %" + " in the last 10 s");
    out.add ("Problems counted: " + juce::String (overRealTime.load()) + " blocks over real time, "
             + juce::String (nanBlocks.load()) + " blocks of NaN / Inf output, " + juce::String (oversized.load())
             + " blocks larger than prepared, " + juce::String (beforePrepare.load()) + " blocks before prepare");
    out.add ("Last block: " + lastBlock);
    return out;
}
} // namespace qv
