// libFuzzer target for the VST3 state path: any bytes a host hands to IComponent::setState (a
// project's component chunk) must load or be refused without a crash, and what the component then
// saves must load back to the same chunk.
//
// JUCE's VST3 wrapper, as the plug-in builds it (patches/juce applied), is compiled into this
// program with the plug-in's code; the component comes from the plug-in's factory, as a host
// makes it. Built only with clang and -DNIMBRA_FUZZ=ON (see tests/fuzz/CMakeLists.txt); run with
// e.g.
//   mkdir -p /tmp/vst3-corpus && cp tests/fuzz/vst3-corpus/* /tmp/vst3-corpus
//   build/sanitize/tests/fuzz/vst3_state_fuzz -max_total_time=1800 -timeout=20 -rss_limit_mb=4096 /tmp/vst3-corpus
// tests/fuzz/vst3-corpus holds seeds: the plug-in's own chunk, and chunks that once crashed it.

#include "FuzzHome.h"

#include <juce_core/juce_core.h>

// The SDK's interfaces have virtual functions and no virtual destructors, by design.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wnon-virtual-dtor")
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <public.sdk/source/common/memorystream.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

extern "C" Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory();

namespace
{
void check (bool condition)
{
    if (!condition)
        std::abort();
}

// The plug-in's audio-effect component, made and initialised once for the whole run (the wrapper
// must cope with whatever the previous input left); it lives until the process exits.
Steinberg::Vst::IComponent& component()
{
    static Steinberg::Vst::IComponent* const instance = [] {
        auto* factory = GetPluginFactory();
        check (factory != nullptr);
        for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
        {
            Steinberg::PClassInfo info{};
            if (factory->getClassInfo (i, &info) != Steinberg::kResultOk
                || std::strcmp (info.category, kVstAudioEffectClass) != 0)
                continue;
            void* object = nullptr;
            check (factory->createInstance (info.cid, Steinberg::Vst::IComponent::iid, &object) == Steinberg::kResultOk);
            auto* made = static_cast<Steinberg::Vst::IComponent*> (object);
            check (made->initialize (nullptr) == Steinberg::kResultOk);
            // Ended before the framework's statics go at exit: the wrapper's message thread runs as
            // long as a component does, and would meet them half destroyed.
            std::atexit ([] {
                instance->terminate();
                instance->release();
            });
            return made;
        }
        std::abort();
    }();
    return *instance;
}

juce::MemoryBlock savedChunk()
{
    Steinberg::MemoryStream stream;
    check (component().getState (&stream) == Steinberg::kResultOk);
    return juce::MemoryBlock (stream.getData(), (size_t) stream.getSize());
}

void loadChunk (const void* data, size_t size)
{
    // Over the caller's bytes, read-only: the wrapper reads the stream and never writes to it.
    Steinberg::MemoryStream stream (const_cast<void*> (data), (Steinberg::TSize) size);
    component().setState (&stream);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzzhome::keepLogOutOfTheUsersHome ("nimbra-vst3-fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t) std::numeric_limits<int>::max())
        return 0;

    loadChunk (data, size);

    // Whatever was loaded or kept, the chunk saved now loads back to itself.
    const auto saved = savedChunk();
    loadChunk (saved.getData(), saved.getSize());
    check (savedChunk() == saved);
    return 0;
}
