// Load and save times of the crafted-state table through the built VST3, hosted through JUCE's
// VST3 hosting; the component chunk is handed to IComponent::setState as a host hands over what a
// project holds. See bench/README.md.
//
//   vst3_state_times [runs] [path of a .vst3 bundle: the built one unless given]

#include "StateTimes.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The SDK's interfaces have virtual functions and no virtual destructors, by design.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wnon-virtual-dtor", "-Wshadow", "-Wconversion", "-Wsign-conversion")
#include <pluginterfaces/vst/ivstcomponent.h>
#include <public.sdk/source/common/memorystream.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <algorithm>
#include <cstdlib>

namespace
{
// The plug-in's audio-effect component, as the host holds it.
Steinberg::Vst::IComponent* componentOf (juce::AudioPluginInstance& instance)
{
    struct Finder : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } finder;
    instance.getExtensions (finder);
    return finder.component;
}

class Vst3Instance : public statetimes::Instance
{
public:
    explicit Vst3Instance (std::unique_ptr<juce::AudioPluginInstance> made)
        : instance (std::move (made))
    {
        component = componentOf (*instance);
    }

    void load (const std::string& chunk) override
    {
        Steinberg::MemoryStream stream (const_cast<char*> (chunk.data()), (Steinberg::TSize) chunk.size());
        component->setState (&stream);
    }

    std::string save() override
    {
        Steinberg::MemoryStream stream;
        component->getState (&stream);
        return std::string (stream.getData(), (size_t) stream.getSize());
    }

private:
    std::unique_ptr<juce::AudioPluginInstance> instance;
    Steinberg::Vst::IComponent* component = nullptr;
};
} // namespace

int main (int argc, char** argv)
{
    const int runs = argc > 1 ? std::max (1, std::atoi (argv[1])) : 5;
    const juce::String path = argc > 2 ? juce::String (argv[2]) : juce::String (NIMBRA_VST3_PATH);
    const juce::ScopedJuceInitialiser_GUI juce;

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, path);
    if (found.isEmpty())
    {
        std::printf ("no VST3 plug-in in %s\n", path.toRawUTF8());
        return 1;
    }

    const statetimes::Subject subject{
        "VST3",
        [&]() -> std::unique_ptr<statetimes::Instance>
        {
            juce::String error;
            auto instance = format.createInstanceFromDescription (*found.getFirst(), 48000.0, 512, error);
            if (instance == nullptr)
            {
                std::printf ("cannot load %s: %s\n", path.toRawUTF8(), error.toRawUTF8());
                return nullptr;
            }
            return std::make_unique<Vst3Instance> (std::move (instance));
        },
        [] (const craftedstates::CraftedState& row, const std::string& block)
        { return craftedstates::vst3Chunk (block, craftedstates::privateDataNaming (row.privateNames)); },
    };
    return statetimes::run (subject, runs, true) == 0 ? 0 : 2;
}
