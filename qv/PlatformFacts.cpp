#include "qv/PlatformFacts.h"

namespace qv::platform
{
#if JUCE_LINUX || JUCE_BSD
bool runsTranslated() { return false; }

juce::String operatingSystem() { return juce::SystemStats::getOperatingSystemName(); }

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

// On Linux JUCE reads these from the CPU description only, so a PC usually has neither.
juce::String deviceManufacturer() { return juce::SystemStats::getDeviceManufacturer(); }
juce::String deviceModel() { return juce::SystemStats::getDeviceDescription(); }

juce::String languageCode() { return juce::SystemStats::getUserLanguage(); }
juce::String countryCode() { return juce::SystemStats::getUserRegion(); }
juce::String preferredLanguage() { return juce::SystemStats::getDisplayLanguage(); }

HostBundle hostBundle() { return {}; }
#else
#error "No platform facts for this platform yet"
#endif
} // namespace qv::platform
