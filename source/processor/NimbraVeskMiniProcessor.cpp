/*
 * Carries each host block through the plug-in. The constructor looks up the parameters and clears
 * the MIDI tables, and prepareToPlay readies the engine, the reset fade and the analyser for the
 * sample rate. processBlock then cleans the input, takes MIDI and parameter values, runs the
 * engine in place through the reset fade, and checks the result before meters and spectrum read
 * it. Resets are requested through flags and carried out on the audio thread between samples.
 */
#include "processor/NimbraVeskMiniProcessor.h"

#include "editor/NimbraVeskMiniEditor.h"
#include "qv/SampleScan.h"

#include <cmath>
#include <limits>

namespace
{
struct AudioParameter
{
    const char* id;
    // In the parameter's own units, exactly as the parameter table gives it (the parameter objects
    // hold it normalised, and converting that back can be off in the last bit).
    float defaultValue;
};

// In AudioParameterIndex order.
constexpr AudioParameter kAudioParameters[NimbraVeskMiniProcessor::kNumAudioParameters] = {
    { "drive", 0.2f },        { "nimbra", 0.701f },      { "derez", 0.0f },        { "char_order", 0.0f },
    { "drive_mode", 0.0f },   { "drive_band", 3.0f },    { "drive_freq", 400.0f }, { "drive_slope", 0.0f },
    { "input_gain", 0.909f }, { "output_gain", 0.909f }, { "hiss", 1.0f },         { "saturation", 1.0f },
    { "wow_rate", 0.028f },   { "wow_rnd", 0.02f },
};
// Ties the enum's last index, 13, to the 14 rows of the table. Only the count is checked, so a new
// parameter has to go in at the same position in both.
static_assert (NimbraVeskMiniProcessor::kWowRndIndex + 1 == NimbraVeskMiniProcessor::kNumAudioParameters);
} // namespace

NimbraVeskMiniProcessor::NimbraVeskMiniProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier ("NimbraVeskMiniParameters"),
                  nimbravesk::params::createParameterLayout())
{
    // The pointers are looked up by id here once, so the audio thread reads the cells without any
    // search by string.
    for (int i = 0; i < kNumAudioParameters; ++i)
        rawParameterValues[(size_t) i] = parameters.getRawParameterValue (kAudioParameters[i].id);

    // Zero is a valid parameter index: left at zero, every controller would be mapped to the first
    // parameter.
    for (auto& entry : ccToParam)
        entry.store (-1, std::memory_order_relaxed);
    // NaN stands for "nothing pending" because 0 is a value a controller can really send.
    for (auto& value : pendingCcValue)
        value.store (std::numeric_limits<float>::quiet_NaN());
    for (int i = 0; i < nimbravesk::params::kNumParameters; ++i)
        parameterByIndex[(size_t) i] = parameters.getParameter (nimbravesk::params::kOrderedIds[i]);

    // Started last, so that no callback can meet the tables above half filled.
    startTimerHz (60);
}

NimbraVeskMiniProcessor::~NimbraVeskMiniProcessor()
{
    // No timer callback may run while members go away.
    stopTimer();
}

const juce::String NimbraVeskMiniProcessor::getName() const { return "THE NIMBRA v1.5"; }
double NimbraVeskMiniProcessor::getTailLengthSeconds() const { return 0.0; }
bool NimbraVeskMiniProcessor::acceptsMidi() const { return true; }
bool NimbraVeskMiniProcessor::producesMidi() const { return false; }
bool NimbraVeskMiniProcessor::isMidiEffect() const { return false; }
bool NimbraVeskMiniProcessor::hasEditor() const { return true; }
// JUCE expects at least one program, so there is a single unnamed one, and selecting or renaming
// it does nothing.
int NimbraVeskMiniProcessor::getNumPrograms() { return 1; }
int NimbraVeskMiniProcessor::getCurrentProgram() { return 0; }
void NimbraVeskMiniProcessor::setCurrentProgram (int) {}
const juce::String NimbraVeskMiniProcessor::getProgramName (int) { return {}; }
void NimbraVeskMiniProcessor::changeProgramName (int, const juce::String&) {}

// Output must be stereo; input may be stereo or mono, and processBlock copies a mono input to the
// second channel.
bool NimbraVeskMiniProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();
    return output == juce::AudioChannelSet::stereo()
           && (input == juce::AudioChannelSet::stereo() || input == juce::AudioChannelSet::mono());
}

void NimbraVeskMiniProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    // A reset still waiting from before is dropped, since the engine is prepared afresh on the
    // next line.
    engineResetRequested.store (false);
    engine.prepare (sampleRate, maximumBlockSize);
    resetFade.prepare (sampleRate);
    prepareAnalyser (sampleRate);
    setLatencySamples (0);
    diagnostics.resetForPrepare (sampleRate, maximumBlockSize);
    diagnostics.log (qv::Diagnostics::preparedLine (*this, sampleRate, maximumBlockSize));
    // The LV2 wrapper prepares once, right after it starts listening to the parameters.
    announceParameterValuesToLv2Host();
}

void NimbraVeskMiniProcessor::releaseResources()
{
    engine.reset();
    diagnostics.log ("released");
}

void NimbraVeskMiniProcessor::handOverParameters()
{
    // Each cell is read once. The parameters keep finite values (FiniteParameters.h); should a
    // cell hold anything else all the same, it counts as the parameter's default for this block,
    // so that no NaN ever becomes a table index or a gain.
    auto value = [this] (AudioParameterIndex index)
    {
        const float v = rawParameterValues[(size_t) index]->load (std::memory_order_relaxed);
        return std::isfinite (v) ? v : kAudioParameters[index].defaultValue;
    };
    auto& snapshot = engine.parameterSnapshot;

    snapshot.inputGain = value (kInputGainIndex);
    snapshot.drive = value (kDriveIndex);
    snapshot.driveTube = std::lround (value (kDriveModeIndex)) == 1;
    // Choices arrive as floats, so they are rounded and then limited to the valid indices: 2.9
    // gives 3, and 4.0 is held at 3.
    snapshot.driveBand = juce::jlimit (0, 3, (int) std::lround (value (kDriveBandIndex)));
    const float freq = value (kDriveFreqIndex);
    // Keeps the frequency within 20 to 20000: 12 becomes 20, while the default 400 passes
    // unchanged.
    snapshot.driveFreq = freq < 20.0f ? 20.0f : std::min (freq, 20000.0f);
    snapshot.driveSlope = std::lround (value (kDriveSlopeIndex)) > 0 ? 1 : 0;
    snapshot.nimbra = value (kNimbraIndex);
    snapshot.derez = value (kDerezIndex);
    engine.charOrderTarget = juce::jlimit (0, 5, (int) std::lround (value (kCharOrderIndex)));
    snapshot.hiss = value (kHissIndex);
    snapshot.saturation = value (kSaturationIndex);
    snapshot.wowRate = value (kWowRateIndex);
    snapshot.wowRnd = value (kWowRndIndex);
    snapshot.outputGain = value (kOutputGainIndex);

    engine.nimbraEffect.setHissEnabled (true);
}

void NimbraVeskMiniProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;

    processedBlockCount.fetch_add (1);

    const int numChannels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    const int totalIn = getTotalNumInputChannels();
    const int totalOut = getTotalNumOutputChannels();

    // With mono input, channel 1 carries no input of its own; it gets a copy of channel 0 so the
    // engine works on a filled pair.
    if (totalIn == 1 && totalOut >= 2 && n > 0)
        buffer.copyFrom (1, 0, buffer, 0, 0, n);

    // Starts at channel 2 at the earliest, so the copy just made for a mono input is not wiped.
    for (int channel = std::max (totalIn, 2); channel < totalOut; ++channel)
        buffer.clear (channel, 0, n);

    // Lives until processBlock returns. It is made ahead of the scrub, so it is handed the buffer
    // with any non-finite input still in it.
    const qv::Diagnostics::BlockScope blockScope (diagnostics, *this, buffer);

    // Input scrub: the engine never sees a non-finite sample.
    const int scrubbedChannels = std::min (numChannels, std::max (totalIn, 2));
    for (int channel = 0; channel < scrubbedChannels; ++channel)
        qv::sampleScan::zeroNonFinite (buffer.getWritePointer (channel), n);

    // The exchange takes and clears the request in one step, so one made later in this block waits
    // for the next. It comes before the parameters are read, so values stored ahead of the request
    // are in force here.
    const bool resetNow = engineResetRequested.exchange (false);

    handleMidi (midi);
    handOverParameters();
    // Measured after the scrub, so no NaN reaches the meters, and before the engine overwrites the
    // input in place.
    updateInputMeters (buffer);

    if (resetNow)
        resetFade.requestReset();

    // ResetFade is given two callbacks, one to render a span of the block and one to reset the
    // engine, so it decides where in the block the reset falls.
    if (n == 0)
        engine.processChunk (buffer); // hands the parameters over; a reset waits for samples
    else
        resetFade.process (
            buffer, n, [this, &buffer] (int start, int count) { processThroughEngine (buffer, start, count); },
            [this] { engine.reset(); });

    // Output guard: a block holding a non-finite sample goes out silent and the engine is reset
    // at the start of the next block.
    if (numChannels > 0 && n > 0)
    {
        for (int channel = 0; channel < numChannels; ++channel)
        {
            // One bad sample silences all channels. The search ends there, so a block is counted
            // once and the lowest bad channel is the one recorded.
            if (qv::sampleScan::anyNonFinite (buffer.getReadPointer (channel), n))
            {
                diagnostics.nanBlocks.fetch_add (1);
                diagnostics.nanChannel.store (channel);
                buffer.clear();
                resetFade.requestResetAtOnce();
                break;
            }
        }
    }

    updateOutputMeters (buffer);

    // Reads the guarded output, so the analyser takes in no NaN from the engine. Each frame is
    // averaged to mono: 0.5 left and 0.1 right push 0.3.
    if (spectrumEnabled.load() && n > 0)
    {
        for (int i = 0; i < n; ++i)
        {
            float sum = 0.0f;
            for (int channel = 0; channel < numChannels; ++channel)
                sum += buffer.getSample (channel, i);
            pushSampleToFFT (static_cast<float> (sum / static_cast<float> (numChannels)));
        }
    }
}

void NimbraVeskMiniProcessor::processThroughEngine (juce::AudioBuffer<float>& buffer, int start, int count)
{
    // A block may be longer than the engine's chunk: with a capacity of 512, a count of 1200 runs
    // as 512, 512 and 176. A capacity of 0 makes the whole span one chunk.
    const int capacity = engine.chunkCapacity;
    const int step = capacity > 0 ? capacity : count;
    for (int offset = 0; offset < count; offset += step)
    {
        // This buffer only refers to the caller's samples, so the engine's output lands directly
        // in `buffer`.
        juce::AudioBuffer<float> chunk (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start + offset,
                                        std::min (step, count - offset));
        engine.processChunk (chunk);
    }
}

juce::AudioProcessorEditor* NimbraVeskMiniProcessor::createEditor()
{
    // The caller takes ownership of the editor, which holds a reference to this processor and so
    // must be deleted before it.
    return new NimbraVeskMiniEditor (*this);
}

// The entry point JUCE's plug-in wrappers call for each new instance; the wrapper owns the result.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new NimbraVeskMiniProcessor();
}
