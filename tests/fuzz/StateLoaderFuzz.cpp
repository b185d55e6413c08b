// libFuzzer target for the saved-state loader: any block of bytes must load or be refused
// without a crash, must leave every setting in range, and what is saved after it must hold only
// what the plug-in knows and load back to itself.
//
// Built only with clang and -DNIMBRA_FUZZ=ON (see tests/fuzz/CMakeLists.txt); run with e.g.
//   mkdir -p /tmp/corpus && cp tests/fuzz/corpus/* /tmp/corpus
//   build/fuzz/tests/fuzz/state_loader_fuzz -max_total_time=300 -timeout=10 -max_len=16384 /tmp/corpus
// tests/fuzz/corpus holds seeds: our own state, and inputs that once crashed, hung or corrupted.

#include "processor/NimbraVeskMiniProcessor.h"
#include "../support/FreshHome.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace
{
NimbraVeskMiniProcessor& processor()
{
    // One instance for the whole run: the loader must cope with whatever the previous input left.
    // Both live until the process ends (libFuzzer exits without unwinding them in order).
    static auto* juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    static auto* instance = new NimbraVeskMiniProcessor();
    juce::ignoreUnused (juceInitialiser);
    return *instance;
}

void check (bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Keep the diagnostics log out of the real user's folder; removed when the fuzzer exits.
    static const testsupport::FreshHomeFolder home ("nimbra-fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t) std::numeric_limits<int>::max())
        return 0;

    auto& p = processor();
    p.setStateInformation (data, (int) size);

    for (auto* parameter : p.getParameters())
    {
        const float value = parameter->getValue();
        check (value >= 0.0f && value <= 1.0f);
    }
    for (auto& entry : p.ccToParam)
    {
        const int index = entry.load();
        check (index >= -1 && index < nimbravesk::params::kNumParameters);
    }

    // Whatever was loaded, the block saved now holds only what the plug-in knows (no state it
    // writes comes near 16 KiB), and it loads back to itself.
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    check (saved.getSize() < 16384);
    p.engineResetRequested = false;
    p.setStateInformation (saved.getData(), (int) saved.getSize());
    check (p.engineResetRequested.load());
    juce::MemoryBlock again;
    p.getStateInformation (again);
    check (again == saved);
    return 0;
}
