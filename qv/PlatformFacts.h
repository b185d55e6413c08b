#pragma once

#include <juce_core/juce_core.h>

// The few system facts the problem report reads that have no framework call on every
// platform: one place for each platform's answers. None of them is a user name, a computer
// name or a network address.
namespace qv::platform
{
// True when the process runs translated for another CPU (never on Linux).
bool runsTranslated();

// The operating system's name and version, where the report writes it (on Linux the
// distribution and the kernel release).
juce::String operatingSystem();

// CPU facts: vendor, brand text, logical and physical core counts, clock in MHz (0 when the
// system does not give it) and the set flags among SSE4.1, AVX, AVX2, AVX-512, NEON, in that
// order.
juce::String cpuVendor();
juce::String cpuBrand();
int logicalCores();
int physicalCores();
int cpuMegahertz();
juce::StringArray cpuFeatures();

// Physical memory in whole MiB.
int memoryMegabytes();

// The machine's maker and model as the system names them (may be empty; the report then
// writes "unknown").
juce::String deviceManufacturer();
juce::String deviceModel();

// Locale: language code, country code ("none" when the locale names no country) and the first
// preferred language as a tag such as "de-DE".
juce::String languageCode();
juce::String countryCode();
juce::String preferredLanguage();

// The host application's bundle facts; a Linux host has no bundle.
struct HostBundle
{
    bool present = false;
    juce::String identifier, shortVersion, version;
};
HostBundle hostBundle();
} // namespace qv::platform
