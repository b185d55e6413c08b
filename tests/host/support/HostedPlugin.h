#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// Loads the freshly built plug-in binaries through JUCE's own hosting code, as a host would.
namespace hosttest
{
enum class Format { vst3, lv2 };

inline const char* formatName (Format format) { return format == Format::vst3 ? "VST3" : "LV2"; }

// The plug-in's description as the format lists it, or nothing when the binary is not found.
inline std::unique_ptr<juce::PluginDescription> findPlugin (juce::AudioPluginFormat& pluginFormat, Format format)
{
    juce::OwnedArray<juce::PluginDescription> found;
    if (format == Format::vst3)
    {
        pluginFormat.findAllTypesForFile (found, NIMBRA_VST3_PATH);
    }
    else
    {
        // JUCE's LV2 hosting only reads the default folders unless told where to look.
        const juce::File bundle (NIMBRA_LV2_DIR);
        pluginFormat.searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false, true);
        pluginFormat.findAllTypesForFile (found, NIMBRA_LV2_URI);
    }
    if (found.isEmpty())
        return nullptr;
    return std::make_unique<juce::PluginDescription> (*found.getFirst());
}

inline std::unique_ptr<juce::AudioPluginFormat> makeFormat (Format format)
{
    if (format == Format::vst3)
        return std::make_unique<juce::VST3PluginFormat>();
    return std::make_unique<juce::LV2PluginFormat>();
}

// One loaded instance, prepared for stereo in and out.
struct HostedPlugin
{
    std::unique_ptr<juce::AudioPluginFormat> pluginFormat;
    std::unique_ptr<juce::PluginDescription> description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String error;

    HostedPlugin (Format format, double sampleRate = 48000.0, int blockSize = 512)
        : pluginFormat (makeFormat (format)), description (findPlugin (*pluginFormat, format))
    {
        if (description == nullptr)
        {
            error = "plug-in not found";
            return;
        }
        instance = pluginFormat->createInstanceFromDescription (*description, sampleRate, blockSize, error);
        if (instance == nullptr)
            return;
        instance->enableAllBuses();
        instance->setPlayConfigDetails (2, 2, sampleRate, blockSize);
        instance->prepareToPlay (sampleRate, blockSize);
    }

    ~HostedPlugin()
    {
        if (instance != nullptr)
            instance->releaseResources();
    }

    // The plug-in's own parameters: those whose names are not the format's additions.
    juce::Array<juce::AudioProcessorParameter*> ownParameters() const
    {
        juce::Array<juce::AudioProcessorParameter*> own;
        for (auto* p : instance->getParameters())
        {
            const auto name = p->getName (100);
            if (name == "Bypass" || name.startsWith ("MIDI CC "))
                continue;
            own.add (p);
        }
        return own;
    }

    // Runs `count` blocks of silence (512 samples, stereo): a host hands values over in them.
    void runBlocks (int count)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int i = 0; i < count; ++i)
        {
            buffer.clear();
            instance->processBlock (buffer, midi);
        }
    }
};
} // namespace hosttest
