#include "HostedPlugin.h"

#include "../processor/SoundAtTheEdges.h"

// The level at the edges in time through the built VST3, as a host drives it: prepare, a state
// load, Nimbra coming in, and a phrase after a pause with a noise floor or in silence. The full
// table of rates and block sizes runs through the processor itself (SoundAtTheEdgesTest); here
// every event in the smallest, a middle and the largest block at 48 kHz with both settings, and
// the other rates in blocks of 512. NIMBRA_EDGES_ALL=1 runs and prints every combination.
TEST (HostedEdges, NoBurstAndNoClickAfterAnyEvent)
{
    const auto cases = edges::casesWhere (
        [] (const edges::Case& c)
        {
            const bool at48 = c.rate == 48000.0 && (c.block == 1 || c.block == 64 || c.block == 4096);
            return at48 || (c.rate != 48000.0 && c.block == 512 && c.setting == edges::Setting::defaults);
        });
    for (const auto& c : cases)
    {
        hosttest::HostedPlugin plugin (hosttest::Format::vst3, c.rate, c.block);
        ASSERT_NE (plugin.instance, nullptr) << plugin.error;
        edges::expectWithinLimits (c, edges::run (*plugin.instance, c));
    }
}
