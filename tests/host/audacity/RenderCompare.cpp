// Plays a sound file through the plug-in as JUCE's hosting runs it, and compares the result with
// another host's rendering of the same file through the plug-in (Audacity's, exported as a 32-bit
// float WAV file):
//
//   render_compare INPUT.wav RENDERED.wav [--block FRAMES] [--prepared FRAMES] [--lv2]
//                  [--write OURS.wav]
//
// The input runs in blocks of FRAMES (default 8192) after the plug-in was prepared for blocks of
// up to --prepared FRAMES (default 1048576), at the input's sample rate, with the plug-in's own
// settings (a fresh instance). The VST3 is hosted unless --lv2 asks for the LV2: JUCE's LV2 hosting
// makes a new instance when it prepares one and hands it the old one's state, which the plug-in
// takes as a state load (a fade through silence over its first 6 ms), where another host's fresh
// instance plays from the first sample. --write keeps JUCE's rendering as a 32-bit float WAV file.
// Prints the largest difference per channel and exits 0 when every sample agrees within one float
// step at full scale (2^-23), 1 when one does not, 2 when a file or the plug-in cannot be read.

#include "HostedPlugin.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>

namespace
{
constexpr float kFloatPrecision = 1.0f / 8388608.0f; // 2^-23: one float step at full scale

std::unique_ptr<juce::AudioBuffer<float>> readFile (const juce::File& file, double& sampleRate)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->lengthInSamples > (1 << 28))
        return nullptr;
    sampleRate = reader->sampleRate;
    auto buffer = std::make_unique<juce::AudioBuffer<float>> ((int) reader->numChannels, (int) reader->lengthInSamples);
    if (!reader->read (buffer.get(), 0, buffer->getNumSamples(), 0, true, true))
        return nullptr;
    return buffer;
}

int argumentAfter (const juce::StringArray& arguments, const char* name, int fallback)
{
    const auto at = arguments.indexOf (name);
    return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1].getIntValue() : fallback;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));
    if (arguments.size() < 2)
    {
        std::cerr << "usage: render_compare INPUT.wav RENDERED.wav [--block FRAMES] [--prepared FRAMES] [--lv2] "
                     "[--write OURS.wav]\n";
        return 2;
    }
    const auto block = argumentAfter (arguments, "--block", 8192);
    const auto prepared = argumentAfter (arguments, "--prepared", 1048576);

    double inputRate = 0, renderedRate = 0;
    const auto input = readFile (juce::File::getCurrentWorkingDirectory().getChildFile (arguments[0]), inputRate);
    const auto rendered = readFile (juce::File::getCurrentWorkingDirectory().getChildFile (arguments[1]), renderedRate);
    if (input == nullptr || rendered == nullptr)
    {
        std::cerr << "cannot read " << (input == nullptr ? arguments[0] : arguments[1]) << " as a WAV file\n";
        return 2;
    }
    if (input->getNumChannels() != 2 || rendered->getNumChannels() != 2 || inputRate != renderedRate
        || input->getNumSamples() != rendered->getNumSamples() || block < 1 || block > prepared)
    {
        std::cerr << "the files differ in layout: " << input->getNumChannels() << " / " << rendered->getNumChannels()
                  << " channels, " << inputRate << " / " << renderedRate << " Hz, " << input->getNumSamples() << " / "
                  << rendered->getNumSamples() << " frames (blocks of " << block << ", prepared for " << prepared
                  << ")\n";
        return 2;
    }

    const auto format = arguments.contains ("--lv2") ? hosttest::Format::lv2 : hosttest::Format::vst3;
    hosttest::HostedPlugin plugin (format, inputRate, prepared);
    if (plugin.instance == nullptr)
    {
        std::cerr << "the plug-in did not load through JUCE's hosting: " << plugin.error << "\n";
        return 2;
    }

    juce::AudioBuffer<float> ours (*input);
    juce::MidiBuffer midi;
    for (int start = 0; start < ours.getNumSamples(); start += block)
    {
        juce::AudioBuffer<float> piece (ours.getArrayOfWritePointers(), 2, start,
                                        juce::jmin (block, ours.getNumSamples() - start));
        plugin.instance->processBlock (piece, midi);
        midi.clear();
    }

    if (const auto at = arguments.indexOf ("--write"); at >= 0 && at + 1 < arguments.size())
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (arguments[at + 1]);
        file.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (file.createOutputStream().release(), inputRate, 2, 32, {}, 0));
        if (writer == nullptr || !writer->writeFromAudioSampleBuffer (ours, 0, ours.getNumSamples()))
            std::cerr << "could not write " << file.getFullPathName() << "\n";
    }

    bool agree = true;
    for (int channel = 0; channel < 2; ++channel)
    {
        float largest = 0.0f, largestInput = 0.0f, largestOutput = 0.0f;
        int at = 0;
        for (int i = 0; i < ours.getNumSamples(); ++i)
        {
            const auto difference = std::abs (ours.getSample (channel, i) - rendered->getSample (channel, i));
            if (!(difference <= largest)) // NaN counts as the largest
            {
                largest = difference;
                at = i;
            }
            largestInput = std::max (largestInput, std::abs (input->getSample (channel, i)));
            largestOutput = std::max (largestOutput, std::abs (ours.getSample (channel, i)));
        }
        agree = agree && largest <= kFloatPrecision;
        std::cout << "channel " << channel << ": largest difference " << largest << " (frame " << at << "); peak in "
                  << largestInput << ", out " << largestOutput << "\n";
    }
    std::cout << (agree ? "the renderings agree" : "the renderings differ") << " to within " << kFloatPrecision << " ("
              << ours.getNumSamples() << " frames at " << inputRate << " Hz, blocks of " << block << ")\n";
    return agree ? 0 : 1;
}
