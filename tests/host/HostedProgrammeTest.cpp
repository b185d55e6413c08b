#include "HostedPlugin.h"

#include "../processor/ProgrammeMaterial.h"

#include <memory>

// The music-like table through the built VST3, as a host drives it: Nimbra at 0 after a loud
// passage, drops, phrases after pauses, a loud hit in quiet music, speech-like bursts and plucked
// notes, Wow Rnd moving and Nimbra leaving 0 in tiny chunks. Here every kind at 48 kHz in blocks
// of 64 and 4096 (the drops at their extremes), the other rates in blocks of 512, the tiny chunks
// in single samples; the processor's own test runs more. NIMBRA_PROGRAMME_ALL=1 runs every row.
TEST (HostedProgramme, LevelAndClicksFollowTheMusic)
{
    {
        const hosttest::HostedPlugin probe (hosttest::Format::vst3);
        ASSERT_NE (probe.instance, nullptr) << probe.error;
    }
    const auto rows = programme::rowsWhere (
        [] (const programme::Row& r)
        {
            using programme::Kind;
            if (r.kind == Kind::nimbraLeavesZero)
                return r.block == 1;
            if (r.kind == Kind::drop && !((r.a == 6.0 && r.b == 40.0) || (r.a == -6.0 && r.b == 10.0) || (r.a == 0.0 && r.b == 55.0)))
                return false;
            if (r.kind == Kind::phraseAfterPause && r.a != -60.0)
                return false;
            return (r.rate == 48000.0 && (r.block == 64 || r.block == 4096)) || (r.rate != 48000.0 && r.block == 512);
        });
    for (const auto& row : rows)
    {
        const auto make = [&row]
        {
            auto owner = std::make_shared<hosttest::HostedPlugin> (hosttest::Format::vst3, row.rate, row.block);
            return std::shared_ptr<juce::AudioProcessor> (owner, owner->instance.get());
        };
        programme::expectWithinLimit (row, programme::measure (row, make));
    }
}
