#include "qv/PlatformFacts.h"
#include "qv/LinuxSystemFacts.h"

namespace qv::platform
{
#if JUCE_LINUX || JUCE_BSD
bool runsTranslated() { return false; }

juce::String operatingSystem() { return linuxfacts::operatingSystem ({}, linuxfacts::kernelRelease()); }

juce::String cpuVendor() { return juce::SystemStats::getCpuVendor(); }
juce::String cpuBrand() { return juce::SystemStats::getCpuModel().trim(); }
int logicalCores() { return juce::SystemStats::getNumCpus(); }
int physicalCores() { return juce::SystemStats::getNumPhysicalCpus(); }
int cpuMegahertz() { return juce::jmax (0, juce::SystemStats::getCpuSpeedInMegahertz()); }

juce::StringArray cpuFeatures()
{
    juce::StringArray flags;
    if (juce::SystemStats::hasSSE41())
        flags.add ("SSE4.1");
    if (juce::SystemStats::hasAVX())
        flags.add ("AVX");
    if (juce::SystemStats::hasAVX2())
        flags.add ("AVX2");
    if (juce::SystemStats::hasAVX512F())
        flags.add ("AVX-512");
    if (juce::SystemStats::hasNeon())
        flags.add ("NEON");
    return flags;
}

int memoryMegabytes() { return juce::SystemStats::getMemorySizeInMegabytes(); }

// The firmware's names; JUCE's own answers on Linux come from the CPU description and are
// usually empty on a PC.
juce::String deviceManufacturer() { return linuxfacts::machineVendor ({}); }
juce::String deviceModel() { return linuxfacts::machineProduct ({}); }

// Read from the environment rather than through JUCE, which switches the whole process's C
// locale to find them (and gives language names, not codes).
juce::String languageCode() { return linuxfacts::userLocale().language; }
juce::String countryCode() { return linuxfacts::userLocale().region; }
juce::String preferredLanguage() { return linuxfacts::userLocale().preferred; }

HostBundle hostBundle() { return {}; }
#else
#error "No platform facts for this platform yet"
#endif
} // namespace qv::platform
