#include "HostedPlugin.h"

#include "../processor/SoundAtTheEdges.h"

// The level at the edges in time through the built VST3, as a host drives it: prepare, a state
// load, Nimbra coming in, and a phrase after a pause with a noise floor or in silence. The full
// table of rates and block sizes runs through the processor itself (SoundAtTheEdgesTest); here
// every event in the smallest, a middle and the largest block at 48 kHz with both settings, and
// the other rates in blocks of 512.
TEST (HostedEdges, NoBurstAndNoClickAfterAnyEvent)
{
    std::vector<edges::Case> cases;
    for (auto event : edges::kEvents)
    {
        for (int block : { 1, 64, 4096 })
            for (auto setting : { edges::Setting::defaults, edges::Setting::drive1Derez05 })
                cases.push_back ({ event, 48000.0, block, setting });
        for (double rate : { 44100.0, 96000.0, 192000.0 })
            cases.push_back ({ event, rate, 512, edges::Setting::defaults });
    }

    for (const auto& c : cases)
    {
        hosttest::HostedPlugin plugin (hosttest::Format::vst3, c.rate, c.block);
        ASSERT_NE (plugin.instance, nullptr) << plugin.error;
        edges::expectWithinLimits (c, edges::run (*plugin.instance, c));
    }
}
